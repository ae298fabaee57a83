// The forms of the in-place path: what each is (Form), the list of them, the fastest first, by the
// struct of kernels that each runs, and the choice among them. The list is the one that the
// choice, the benchmarks and the tests read; each form's file makes its Form.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "convert/address_window.h"
#include "convert/in_place/kernels.h"
#include "convert/in_place/kernels_portable.h"

namespace quorvel::kernels {
struct Sse2;
}

namespace quorvel::in_place {

struct InPlace;
struct HeldRecord;

/// The instruction sets that a form needs besides those of every processor that the build
/// targets, one bit each.
enum InstructionSet : unsigned {
  kSse2 = 1 << 0,
  kAvx2 = 1 << 1,
};

/// A form of the in-place path: the same steps over other kernels.
struct Form {
  std::string_view name;
  /// The instruction sets that it needs, InstructionSet bits.
  unsigned needs;
  /// Whether this processor, and for AVX2 the system, can run it.
  bool (*runs_here)();
  /// Takes the data records at the start of what is held, under `base_address`, one after another,
  /// placing the lines of those that `window` keeps whole in the room and dropping those that it
  /// drops whole, for as long as each is found and its lines fit. Gives the first record that is
  /// found but does not fit, or one of size 0 when the next record was declined.
  HeldRecord (*place_records)(InPlace& in_place, const AddressWindow& window,
                              std::uint32_t base_address);
  /// Formats the lines of a found record at `out` in the stored form, as they are placed; false
  /// when its data or its checksum are wrong.
  bool (*format_stored_lines)(char* out, const HeldRecord& record);
};

/// The structs of kernels of the forms, in their order.
template <class... Kernels>
struct FormList {};

// The AVX2 form's struct, form_avx2.h.
struct Avx2RecordRuns;

/// Every form that this build compiles, the fastest first (kernels.h says which): the one list.
using Forms = FormList<
#if QUORVEL_HAS_AVX2_FORM
    Avx2RecordRuns,
#endif
#if QUORVEL_HAS_SSE2_FORM
    kernels::Sse2,
#endif
    kernels::Portable>;

/// The form that runs the kernels K, made in K's form file.
template <class K>
struct FormOf {
  static const Form form;
};

#if QUORVEL_HAS_AVX2_FORM
template <>
const Form FormOf<Avx2RecordRuns>::form;
#endif
#if QUORVEL_HAS_SSE2_FORM
template <>
const Form FormOf<kernels::Sse2>::form;
#endif
template <>
const Form FormOf<kernels::Portable>::form;

/// Every form of Forms, in its order.
std::span<const Form* const> all_forms();

/// The first form of all_forms() that runs here, which the conversion uses unless told otherwise.
/// Asked anew each time rather than kept in a local static, whose guard would bring the C++
/// runtime's thread support into the Windows executables.
const Form& best_form();

}  // namespace quorvel::in_place
