// The conversion's fast path: data records converted where they lie in the input buffer, in one
// of three forms of the same steps, and carried across a fill when they run past its end. Every
// record it takes is one that the record reader would take without a fault, with the same bytes,
// the same writes and the same reads before each write; the first record that it does not take is
// left to the reader. in_place_form.h defines the words it uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/result_code.h"
#include "convert/s2_line.h"
#include "textstream/textstream.h"

namespace quorvel::in_place {

/// The forms of the in-place path: the same steps with other kernels.
enum class Form {
  portable,  // 64-bit words: any processor
  sse2,      // 16 characters at a time: every x86-64 processor, and 32-bit x86 ones with SSE2
  avx2,      // 32 characters at a time: x86 processors with AVX2, on a system that saves its
             // registers
};

inline constexpr Form kForms[] = {Form::portable, Form::sse2, Form::avx2};

/// Whether this build has the form and this processor can run it.
bool runs_here(Form form);

/// The fastest form that runs here, which the conversion uses unless told otherwise.
Form best_form();

/// Makes the conversion use `form` from now on, which must run here; for the tests, which hold
/// every form to the record reader.
void use_form(Form form);

/// The form that the conversion uses.
Form form_in_use();

// The longest record: ":", the header, 255 data bytes, the checksum and a CR LF.
inline constexpr std::size_t kLongestRecord = 1 + 8 + 2 * 255 + 2 + 2;

/// The characters of a record carried across a fill: those taken before it, then the fill's first
/// ones.
struct CarriedRecord {
  // Room for the longest record, and for the digit checks' runs past its end.
  std::array<char, kLongestRecord + 2 * kChunkSize> chars;
  std::size_t size = 0;  // taken before the fill; 0 when no record is carried
};

/// Converts the data records that lie whole in the input buffer, one after another, and takes
/// them; a record that runs past the buffer's end is carried across the fill and goes the same
/// way. Stops at the first record that it declines, with nothing taken or written for it; when
/// that one was carried, `carried` holds what the record reader is to read before the input.
/// Gives RC_COMPLETE, or RC_DISK_FULL when a write failed. `records` counts the records taken.
ResultCode convert_data(TextStream* input, TextStream* output, std::uint32_t base_address,
                        CarriedRecord& carried, std::uint64_t& records);

}  // namespace quorvel::in_place
