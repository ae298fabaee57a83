// The in-place path's steps that are the same in every form: the table of forms, made from the
// list in forms.h, the choice among them, and the loop that places what it can, joins a record cut
// by the buffer's end with the next fill, and writes the record that fills the output buffer.

#include "convert/in_place/in_place.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "convert/hex_rules.h"
#include "convert/image_watch.h"
#include "convert/in_place/in_place_path.h"
#include "convert/in_place/kernels_portable.h"
#include "textstream/lending.h"

namespace quorvel::in_place {

namespace {

template <class... Kernels>
constexpr std::array<const Form*, sizeof...(Kernels)> table_of(FormList<Kernels...>) {
  return {&FormOf<Kernels>::form...};
}

constexpr std::array kForms = table_of(Forms{});

// The longest record: ":", the header, 255 data bytes, the checksum and a CR LF.
constexpr std::size_t kLongestRecord = 1 + kRecordHeader - 1 + 2 * 255 + 2 + 2;

// Whether the record reader, reading the record cut by the buffer's end (`cut`, from its ":"),
// would reach the buffer's end, and so make the next fill, without a fault and without a write
// that comes before that fill: the S2 lines of the chunks whose digits the cut part holds whole,
// which it writes as it goes, must fit in `room` bytes, where storing them writes nothing, unless
// `window` drops the record, when it writes none. Then the fill may be made at once, and the
// record taken whole after it. Conservative: a record with anything unusual so far (a type other
// than 00, a CR, a 0x1A, bytes that the window neither keeps whole nor drops whole, its whole
// checksum) is left to the reader. Runs once a fill, in the portable form, a word at a time.
bool reader_fills_first(std::span<const char> cut, const AddressWindow& window,
                        std::uint32_t base_address, std::size_t room) {
  using kernels::Portable;
  if (cut.empty()) {
    return true;  // the next record starts the next fill
  }
  if (cut.size() >= kLongestRecord || cut[0] != ':') {
    return false;
  }
  // Hex digits alone after the ":". Zeros after them, which pass, make whole words for the check,
  // and stand for the header's digits still to come.
  std::array<char, kLongestRecord + 2 * kChunkSize> chars;
  std::memcpy(chars.data(), cut.data(), cut.size());
  std::memset(chars.data() + cut.size(), '0', 2 * kChunkSize);
  for (std::size_t at = 1; at < cut.size(); at += Portable::kCharacters) {
    if (Portable::non_hex_digits(Portable::load(chars.data() + at)) != 0) {
      return false;
    }
  }
  // Until the header is whole, nothing is written and nothing else can be wrong.
  if (cut.size() < kRecordHeader) {
    return true;
  }
  std::uint32_t header;
  Portable::header_bytes(chars.data() + 1, header, {});
  const std::uint32_t count = header & 0xFF;
  const std::uint32_t offset = record_offset(header);
  if (header >> 24 != kData || cut.size() >= kRecordHeader + 2 * std::size_t{count} + 2) {
    return false;
  }
  const WindowTakes takes = window_takes(window, std::uint64_t{base_address} + offset, count);
  if (takes != WindowTakes::kept) {
    return takes == WindowTakes::dropped;
  }
  // Each chunk is written as soon as its digits are read.
  const std::size_t bytes = std::min<std::size_t>((cut.size() - kRecordHeader) / 2, count);
  const std::size_t written = bytes == count ? bytes : bytes / kChunkSize * kChunkSize;
  return stored_lines_size(static_cast<std::uint32_t>(written)) <= room;
}

}  // namespace

std::span<const Form* const> all_forms() {
  return kForms;
}

const Form& best_form() {
  for (const Form* form : kForms) {
    if (form->runs_here()) {
      return *form;
    }
  }
  return FormOf<kernels::Portable>::form;
}

namespace {

// Stores what was placed in the output's lent room; a comparison, which keeps nothing, reads into
// no output.
void take_output(TextStream* output, std::size_t placed) {
  if (output != nullptr) {
    take_lent_output(output, placed);
  }
}

}  // namespace

// The record that reaches the output buffer's end is formatted here in the stored form, as it
// would be placed, and handed to the stream in one call, which writes the buffer out where
// writing the lines piece by piece would. So both paths write the same bytes in the same writes.
ResultCode convert_held_records(TextStream* input, TextStream* output, const AddressWindow& window,
                                std::uint32_t base_address, const Form& form,
                                std::uint64_t& records, bool keep, ImageWatch* watch) {
  // Unless `keep`, the lines of the records kept are placed in a room of their own, which is then
  // forgotten. Records that are all dropped write nothing either: they are given that room when
  // the window keeps nothing that a record under this base can hold (offset FFFF, 255 bytes), so
  // that however full the output's is, a form may still take two of them at a time.
  std::array<char, 8 * kMostLines * kStoredLine> dropped;
  const KeptSpan kept = kept_span(window);
  const std::uint64_t reach_end = std::uint64_t{base_address} + 0xFFFF + 0xFF;
  const bool lent = keep && std::max<std::uint64_t>(kept.begin, base_address) <
                                std::min<std::uint64_t>(kept.end, reach_end);
  auto room = [&] { return lent ? lend_output(output) : std::span<char>(dropped); };
  InPlace in_place{.held = lend_input(input), .room = room(), .watch = watch};
  ResultCode result = RC_COMPLETE;
  for (;;) {
    HeldRecord record = form.place_records(in_place, window, base_address);
    records += std::exchange(in_place.records, 0);
    if (record.size == 0) {
      // Declined. A record cut by the buffer's end, after records that were taken, is joined with
      // the next fill when the reader would make that fill first; one that starts the held bytes
      // was joined already, or is longer than a fill, which only short reads bring.
      const std::span<const char> cut = in_place.held.subspan(in_place.taken);
      if (in_place.taken == 0 || cut.size() > input_kept_room(input) ||
          !reader_fills_first(cut, window, base_address, in_place.room.size() - in_place.placed)) {
        break;
      }
      take_output(output, lent ? in_place.placed : 0);
      take_lent_input(input, in_place.taken);
      in_place = {.held = lend_input_joined(input),
                  .room = room(),
                  .dropped = in_place.dropped,
                  .watch = watch};
      continue;
    }
    char lines[kMostLines * kStoredLine];
    if (!form.format_stored_lines(lines, record) ||
        (watch != nullptr && !placed_record(*watch, record.address, record.count, record.digits))) {
      break;
    }
    if (!keep) {
      in_place.taken += record.size;
      in_place.placed = 0;
      ++records;
      continue;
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
  take_output(output, lent ? in_place.placed : 0);
  take_lent_input(input, in_place.taken);
  if (const DroppedRecords& dropped = in_place.dropped; watch != nullptr && dropped.bytes != 0) {
    add_dropped(watch->dropped, dropped.bytes, std::uint64_t{base_address} + dropped.lowest,
                std::uint64_t{base_address} + dropped.highest);
  }
  return result;
}

}  // namespace quorvel::in_place
