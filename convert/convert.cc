// The conversion of a whole file: records until the end record, then the end of the data and the
// closing 0x1A; and, when a fault of the text stops it, where and why.

#include "convert/convert.h"

#include <optional>
#include <span>

#include "convert/in_place.h"
#include "convert/record_reader.h"
#include "convert/s2_line.h"
#include "textstream/format.h"

namespace quorvel {

namespace {

constexpr char kEndOfFile = 0x1A;

// Builds the text of a fault in its place.
class FaultText {
 public:
  explicit FaultText(ConversionFault& fault) : what_(fault.what) { what_.size = 0; }

  FaultText& text(std::string_view words) {
    what_.append(words);
    return *this;
  }

  // `digits` upper-case hex digits of `value`, as the file writes them.
  FaultText& hex(std::uint64_t value, int digits) {
    what_.append_hex(value, digits);
    return *this;
  }

  // An address of 32 bits or more, in 8 digits, or 9 past FFFFFFFF.
  FaultText& address(std::uint64_t value) { return hex(value, value > 0xFFFFFFFF ? 9 : 8); }

  // A character of the file in quotes, or \xNN when it is not printable ASCII.
  FaultText& character(int c) {
    what_.append("'");
    if (c >= 0x20 && c < 0x7F) {
      const char printable = static_cast<char>(c);
      what_.append(std::string_view(&printable, 1));
    } else {
      what_.append("\\x");
      what_.append_hex(static_cast<std::uint32_t>(c), 2);
    }
    what_.append("'");
    return *this;
  }

 private:
  decltype(ConversionFault::what)& what_;
};

void describe(const TextFault& fault, HexDialect dialect, ConversionFault& out) {
  FaultText text(out);
  switch (fault.kind) {
    case FaultKind::none:
      break;
    case FaultKind::no_end_record:
      text.text("the file ends without an end record (type 01)");
      break;
    case FaultKind::ends_inside_record:
      text.text("the file ends inside a record");
      break;
    case FaultKind::no_start_mark:
      text.text("a record starts with ':', not ").character(fault.character);
      break;
    case FaultKind::not_hex_digit:
      text.character(fault.character).text(" is not a hex digit");
      break;
    case FaultKind::count_not_allowed:
      text.text("count ").hex(fault.found, 2).text(" is not allowed in a record of type ");
      text.hex(fault.type, 2).text(", which must have count ").hex(fault.needed, 2);
      break;
    case FaultKind::offset_not_allowed:
      text.text("offset ").hex(fault.found, 4).text(" is not allowed in a record of type ");
      text.hex(fault.type, 2).text(", which must have offset 0000");
      break;
    case FaultKind::upper_address_above:
      text.text("upper address ").hex(fault.found, 4).text(" is above 00FF");
      break;
    case FaultKind::data_address_above:
      text.text("data address ").hex(fault.found, fault.found > 0xFFFFFFF ? 8 : 7);
      text.text(" is above FFFFFF");
      break;
    case FaultKind::moved_outside:
      text.text("data address ").address(fault.address).text(" moves to ");
      if (fault.moved < 0) {
        text.text("-").address(static_cast<std::uint64_t>(-fault.moved));
      } else {
        text.address(static_cast<std::uint64_t>(fault.moved));
      }
      text.text(", outside 000000 to FFFFFF");
      break;
    case FaultKind::type_not_allowed:
      text.text("record type ").hex(fault.found, 2).text(" is not allowed: the types are ");
      text.text(dialect == HexDialect::standard ? "00 to 05 and FF" : "00, 01, 02 and FF");
      break;
    case FaultKind::checksum_mismatch:
      text.text("checksum ").hex(fault.found, 2).text(" does not match: the record's bytes need ");
      text.hex(fault.needed, 2);
      break;
    case FaultKind::no_line_end:
      if (fault.character < 0) {
        text.text("the file ends inside a record");
      } else {
        text.character(fault.character).text(" follows the checksum instead of the line end");
      }
      break;
    case FaultKind::text_after_end:
      text.text("text follows the end record");
      break;
  }
}

// Where the in-place path may write the records under `base_address`: at the base itself without
// a window. With one, at the moved base, when every byte that a record there can hold lies inside
// the window and moves to no address below 0, so that each record is kept whole and only the
// 24-bit limit, which the in-place path checks, is left; otherwise the reader takes them.
std::optional<std::uint32_t> in_place_base(const AddressWindow* window,
                                           std::uint32_t base_address) {
  if (window == nullptr) {
    return base_address;
  }
  constexpr std::uint64_t kReach = 0xFFFF + 0xFF - 1;  // the furthest byte past its record's base
  const std::int64_t moved = std::int64_t{base_address} + window->offset;
  if (base_address < window->low || base_address + kReach >= window->high || moved < 0 ||
      moved > std::int64_t{kTopAddress}) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(moved);
}

}  // namespace

ResultCode convert_records(TextStream* input, TextStream* output, HexDialect dialect,
                           ConversionFault* fault, const AddressWindow* window) {
  std::uint32_t base_address = 0;
  bool finished = false;
  in_place::CarriedRecord carried;
  // Every record that is taken ends one line; the one being read starts the next, at
  // `record_start` in the file.
  std::uint64_t records = 0;
  std::uint64_t record_start = 0;
  TextFault text_fault;
  ResultCode result = RC_COMPLETE;
  RecordInput reader{input, {}};
  while (!finished && result == RC_COMPLETE) {
    // The data records that lie whole in the input buffer go in place; the record that stops
    // them goes through the reader, from what was carried of it across a fill, if anything.
    if (const std::optional<std::uint32_t> base = in_place_base(window, base_address)) {
      result = in_place::convert_data(input, output, *base, carried, records);
    } else {
      carried.size = 0;  // nothing left from an earlier turn for the reader
    }
    if (result == RC_COMPLETE) {
      record_start = input_position(input) - carried.size;
      reader = {input, std::span(carried.chars).first(carried.size), record_start, 0, record_start};
      result = convert_record(reader, output, dialect, window, base_address, finished, text_fault);
      records += result == RC_COMPLETE ? 1 : 0;
    }
  }
  if (result == RC_COMPLETE) {
    record_start = input_position(input);
    reader = {input, {}, record_start, 0, record_start};
    result = expect_end_of_data(reader, text_fault);
  }
  if (result == RC_COMPLETE && write_text(output, "%c", kEndOfFile) < 0) {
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
      describe(text_fault, dialect, *fault);
    }
  }
  return result;
}

}  // namespace quorvel
