// The conversion of a whole file: records until the end record, then the end of the data and the
// closing 0x1A; and, when a fault of the text stops it, where and why.

#include "convert/convert.h"

#include <optional>
#include <span>

#include "convert/after_end.h"
#include "convert/image_watch.h"
#include "convert/in_place/in_place.h"
#include "convert/record_reader.h"
#include "convert/s2_line.h"
#include "textstream/format.h"

namespace quorvel {

namespace {

// The furthest byte that a record can hold past its base: offset FFFF, 255 bytes.
constexpr std::uint64_t kReach = 0xFFFF + 0xFF - 1;

// Where the in-place path may write the records under `base_address`: at the base itself without
// a window. With one, at the moved base, when every byte that a record there can hold lies inside
// the window and moves to no address below 0, so that each record is kept whole and only the
// 24-bit limit, which the in-place path checks, is left; otherwise the reader takes them.
std::optional<std::uint32_t> in_place_base(const AddressWindow* window,
                                           std::uint32_t base_address) {
  if (window == nullptr) {
    return base_address;
  }
  const std::int64_t moved = std::int64_t{base_address} + window->offset;
  if (base_address < window->low || base_address + kReach >= window->high || moved < 0 ||
      moved > std::int64_t{kTopAddress}) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(moved);
}

// Whether no byte that a record under `base_address` can hold lies inside the window: the
// in-place path then checks those records and drops them.
bool outside_window(const AddressWindow* window, std::uint32_t base_address) {
  return window != nullptr && (base_address + kReach < window->low || base_address >= window->high);
}

}  // namespace

ResultCode convert_records(TextStream* input, TextStream* output, const ConversionOptions& options,
                           ConversionFault* fault, const in_place::Form* form) {
  const in_place::Form& in_place_form = form != nullptr ? *form : in_place::best_form();
  const AddressWindow* window = options.window;
  ImageWatch* watch = options.image;
  ReaderState state;
  if (watch != nullptr) {
    // The start address runs on from the earlier inputs of the same output.
    watch->output = output;
    state.start = watch->start;
    state.start_line = watch->start_line;
    state.start_file = watch->start_file;
  }
  // With lines of a set length, the in-place path checks the records and leaves their lines to
  // the watch.
  const bool keep = watch == nullptr || watch->line_bytes == 0;
  // Every record or line that is taken ends one line; the one being read starts the next, at
  // `record_start` in the file.
  std::uint64_t records = 0;
  std::uint64_t record_start = 0;
  TextFault text_fault;
  ResultCode result = RC_COMPLETE;
  RecordInput reader{input};
  auto start_reading = [&] {
    record_start = input_position(input);
    reader = {.stream = input, .line_start = record_start, .line = records + 1};
  };
  while (!state.finished && result == RC_COMPLETE) {
    // The data records that lie whole in the input buffer go in place, kept or, outside the
    // window, dropped; the record that stops them, and every record under a base whose reach the
    // window cuts, goes through the reader.
    if (const std::optional<std::uint32_t> base = in_place_base(window, state.base_address)) {
      result =
          in_place::convert_held_records(input, output, *base, in_place_form, records, keep, watch);
    } else if (outside_window(window, state.base_address)) {
      // At base 0, so that no record is declined for an address past FFFFFF, which is no fault
      // of a dropped byte.
      result = in_place::convert_held_records(input, output, 0, in_place_form, records, false);
    }
    if (result == RC_COMPLETE) {
      start_reading();
      result = convert_record(reader, output, options, state, text_fault);
      records += result == RC_COMPLETE ? 1 : 0;
    }
  }
  if (result == RC_COMPLETE && options.dialect == HexDialect::standard) {
    for (bool done = false; !done && result == RC_COMPLETE;) {
      start_reading();
      result = take_line_after_end(reader, done, text_fault);
      records += result == RC_COMPLETE && !done ? 1 : 0;
    }
  } else if (result == RC_COMPLETE) {
    start_reading();
    result = expect_end_of_data(reader, text_fault);
  }
  if (watch != nullptr) {
    if (state.start && !watch->start) {
      watch->start = state.start;
      watch->start_line = state.start_line;
      watch->start_file = watch->file;
    }
    if (result == RC_COMPLETE && watch->write_failed) {
      result = RC_DISK_FULL;
    }
  } else if (result == RC_COMPLETE && write_text(output, "%c", static_cast<char>(kEndOfData)) < 0) {
    result = RC_DISK_FULL;
  }
  if (fault != nullptr) {
    *fault = {};
    if (text_fault.kind != FaultKind::none && result != RC_COMPLETE && result != RC_DISK_FULL) {
      // The line ends that the reader took before the fault count: only a record that the file
      // cuts short has any, as any other line end inside a record is the fault itself. Those it
      // took at or after the fault's character do not.
      const bool after_line_ends = reader.line_start <= text_fault.at;
      fault->line = records + 1 + (after_line_ends ? reader.line_ends : 0);
      fault->column = text_fault.at - (after_line_ends ? reader.line_start : record_start) + 1;
      describe(text_fault, options.dialect, fault->what);
    }
  }
  return result;
}

}  // namespace quorvel
