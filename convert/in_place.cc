// The in-place path's steps that are the same in every form: the choice of form, the records
// carried across fills, and the loop that places what it can and writes the record that fills the
// output buffer.

#include "convert/in_place.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "convert/in_place_form.h"
#include "convert/kernels_portable.h"
#include "convert/record_reader.h"
#include "textstream/lending.h"

namespace quorvel::in_place {

namespace {

const FormFunctions* functions_of(Form form) {
  switch (form) {
#if QUORVEL_HAS_AVX2_FORM
    case Form::avx2:
      return &kAvx2Form;
#endif
#if QUORVEL_HAS_SSE2_FORM
    case Form::sse2:
      return &kSse2Form;
#endif
    case Form::portable:
      return &kPortableForm;
    default:
      return nullptr;
  }
}

bool processor_has(Form form) {
  switch (form) {
#if QUORVEL_HAS_AVX2_FORM
    case Form::avx2:
      return __builtin_cpu_supports("avx2");
#endif
#if QUORVEL_HAS_SSE2_FORM
    case Form::sse2:
#if defined(__SSE2__)
      return true;
#else
      // A 32-bit build runs on processors from before SSE2 too; the processor says which it is.
      __builtin_cpu_init();
      return __builtin_cpu_supports("sse2");
#endif
#endif
    case Form::portable:
      return true;
    default:
      return false;
  }
}

// The form that use_form chose; none until it is first asked for, when the best one runs.
std::optional<Form> chosen;

const FormFunctions& form_functions() {
  return *functions_of(form_in_use());
}

// Whether the record reader would take the first `size` characters of a record, at the start of
// `chars` and without its line end, with no fault and without making a write that a record placed
// after the next fill would not make: the S2 lines of the chunks whose digits they hold whole,
// which it writes before that fill, must fit in `room` bytes, where storing them writes nothing.
// Conservative: a record with anything unusual so far (a type other than 00, a CR, a 0x1A, data
// past FFFFFF, its whole checksum) is left to the reader. `most` is then how many characters the
// record can have. Runs once a fill, in the portable form, a word of characters at a time.
bool takes_carried_characters(std::span<char> chars, std::size_t size, std::uint32_t base_address,
                              std::size_t room, std::size_t& most) {
  using kernels::Portable;
  // Hex digits alone after the ":". Zeros after them, which pass, make whole words for the check,
  // and stand for the header's digits still to come.
  std::memset(chars.data() + size, '0', 2 * kChunkSize);
  for (std::size_t at = 1; at < size; at += Portable::kCharacters) {
    if (Portable::non_hex_digits(Portable::load(chars.data() + at)) != 0) {
      return false;
    }
  }
  // The header as far as it goes: the count is known from the third character on. Until the
  // header is whole, nothing is tested.
  std::uint32_t header;
  Portable::header_bytes(chars.data() + 1, header, {});
  const std::uint32_t count = header & 0xFF;
  most = size < 3 ? kLongestRecord : 9 + 2 * std::size_t{count} + 4;
  if (size < 9) {
    return true;
  }
  const std::uint32_t address = base_address + record_offset(header);
  if (header >> 24 != kData || size >= 9 + 2 * std::size_t{count} + 2 ||
      (count != 0 && address + count - 1 > kTopAddress)) {
    return false;
  }
  // Each chunk is written as soon as its digits are read.
  const std::size_t bytes = std::min<std::size_t>((size - 9) / 2, count);
  const std::size_t written = bytes == count ? bytes : bytes / kChunkSize * kChunkSize;
  return stored_lines_size(static_cast<std::uint32_t>(written)) <= room;
}

// Carries a data record that starts at in_place.taken and runs past the end of the held bytes
// across the next fill, when the record reader would take its first characters without a fault:
// makes the fill, and gives `in_place` the record joined from those characters and the fill's
// first bytes, to be placed or written like any other. The lines that the reader would write
// before the fill are written after it, which stores them where they fit, as before it. False,
// with nothing taken, when the reader is to take the record instead. A record that starts the held
// bytes is longer than a whole fill, which only short reads bring: it goes to the reader.
bool carry_record(TextStream* input, TextStream* output, InPlace& in_place,
                  std::uint32_t base_address, CarriedRecord& carried) {
  const std::span<const char> rest = in_place.held.subspan(in_place.taken);
  if (in_place.taken == 0 || rest.empty() || rest.size() >= kLongestRecord || rest[0] != ':') {
    return false;
  }
  std::memcpy(carried.chars.data(), rest.data(), rest.size());
  std::size_t most;
  if (!takes_carried_characters(carried.chars, rest.size(), base_address,
                                in_place.room.size() - in_place.placed, most)) {
    return false;
  }
  take_lent_output(output, in_place.placed);
  take_lent_input(input, in_place.taken + rest.size());
  carried.size = rest.size();
  // The fill that the reader would make next.
  const std::span<const char> held = lend_input(input);
  const std::size_t joined = std::min(held.size(), most - carried.size);
  if (joined != 0) {
    std::memcpy(carried.chars.data() + carried.size, held.data(), joined);
  }
  in_place = {std::span(carried.chars).first(carried.size + joined), lend_output(output), 0, 0,
              carried.size};
  return true;
}

}  // namespace

bool runs_here(Form form) {
  return functions_of(form) != nullptr && processor_has(form);
}

Form best_form() {
  // Asked anew each time rather than kept in a local static, whose guard would bring the C++
  // runtime's thread support into the Windows executables.
  for (Form form : {Form::avx2, Form::sse2}) {
    if (runs_here(form)) {
      return form;
    }
  }
  return Form::portable;
}

void use_form(Form form) {
  chosen = form;
}

Form form_in_use() {
  if (!chosen) {
    chosen = best_form();
  }
  return *chosen;
}

// The record that reaches the output buffer's end is formatted here in the stored form, as it
// would be placed, and handed to the stream in one call, which writes the buffer out where
// writing the lines piece by piece would. So both paths write the same bytes in the same writes.
ResultCode convert_data(TextStream* input, TextStream* output, std::uint32_t base_address,
                        CarriedRecord& carried, std::uint64_t& records) {
  const FormFunctions& form = form_functions();
  InPlace in_place{lend_input(input), lend_output(output)};
  carried.size = 0;
  ResultCode result = RC_COMPLETE;
  for (;;) {
    HeldRecord record = form.place_records(in_place, base_address);
    records += std::exchange(in_place.records, 0);
    if (record.size == 0) {
      if (in_place.carried != 0 && in_place.taken != 0) {
        // The carried record is done: on with the fill's bytes after it.
        take_lent_output(output, in_place.placed);
        take_lent_input(input, in_place.taken - in_place.carried);
        in_place = {lend_input(input), lend_output(output)};
        carried.size = 0;
        continue;
      }
      if (in_place.carried == 0 && carry_record(input, output, in_place, base_address, carried)) {
        continue;
      }
      break;
    }
    char lines[kMostLines * kStoredLine];
    if (!form.format_stored_lines(lines, record)) {
      break;
    }
    take_lent_output(output, std::exchange(in_place.placed, 0));
    in_place.taken += record.size;
    ++records;
    if (!write_stored_lines(output, lines, record.count)) {
      result = RC_DISK_FULL;
      break;
    }
    in_place.room = lend_output(output);
  }
  take_lent_output(output, in_place.placed);
  if (in_place.taken != 0) {
    take_lent_input(input, in_place.taken - in_place.carried);
    carried.size = 0;
  }
  return result;
}

}  // namespace quorvel::in_place
