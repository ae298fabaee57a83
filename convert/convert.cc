// The conversion of a whole file: records until the end record, then the end of the data and the
// closing 0x1A; and, when a fault of the text stops it, where and why.

#include "convert/convert.h"

#include <span>

#include "convert/after_end.h"
#include "convert/image_watch.h"
#include "convert/in_place/in_place.h"
#include "convert/record_reader.h"
#include "convert/s2_line.h"
#include "textstream/format.h"

namespace quorvel {

ResultCode convert_records(TextStream* input, TextStream* output, const ConversionOptions& options,
                           ConversionFault* fault, const in_place::Form* form) {
  const in_place::Form& in_place_form = form != nullptr ? *form : in_place::best_form();
  const AddressWindow& window = window_of(options);
  ImageWatch* watch = options.watch;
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
  const bool keep = !lays_out_lines(watch);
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
    // The data records that lie whole in the input buffer go in place: kept when the window
    // keeps all of their bytes, dropped when it keeps none; the record that stops them, such as
    // one that the window cuts, goes through the reader.
    result = in_place::convert_held_records(input, output, window, state.base_address,
                                            in_place_form, records, keep, watch);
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
      watch->start_file = state.start_file;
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
