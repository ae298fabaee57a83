// The words of each fault of the text.

#include "convert/text_fault.h"

#include <string_view>

#include "common/shown_text.h"

namespace quorvel {

namespace {

// Builds the text of a fault in its place.
class FaultWriter {
 public:
  explicit FaultWriter(FaultWords& what) : what_(what) { what_.size = 0; }

  FaultWriter& text(std::string_view words) {
    what_.append(words);
    return *this;
  }

  // `digits` upper-case hex digits of `value`, as the file writes them.
  FaultWriter& hex(std::uint64_t value, int digits) {
    what_.append_hex(value, digits);
    return *this;
  }

  // An address of 32 bits or more, in 8 digits, or 9 past FFFFFFFF.
  FaultWriter& address(std::uint64_t value) { return hex(value, value > 0xFFFFFFFF ? 9 : 8); }

  // A moved address, with a "-" when it moved below 0.
  FaultWriter& moved(std::int64_t value) {
    if (value < 0) {
      text("-");
    }
    return address(value < 0 ? static_cast<std::uint64_t>(-value)
                             : static_cast<std::uint64_t>(value));
  }

  FaultWriter& number(std::uint64_t value) {
    what_.append_number(value);
    return *this;
  }

  // A file's name as every name is shown.
  FaultWriter& name(std::string_view file) {
    append_shown(what_, file);
    return *this;
  }

  // A character of the file in quotes, or \xNN when it is not printable ASCII.
  FaultWriter& character(int c) {
    what_.append("'");
    shown(c);
    what_.append("'");
    return *this;
  }

 private:
  // A byte as it is when it is printable ASCII, else as \xNN.
  void shown(int c) {
    if (c >= 0x20 && c < 0x7F) {
      const char printable = static_cast<char>(c);
      what_.append(std::string_view(&printable, 1));
    } else {
      what_.append("\\x");
      what_.append_hex(static_cast<std::uint32_t>(c), 2);
    }
  }

  FaultWords& what_;
};

}  // namespace

void describe(const TextFault& fault, HexDialect dialect, FaultWords& words) {
  FaultWriter text(words);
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
      text.text("data address ").hex(fault.found, 7);
      text.text(" is above FFFFFF");
      break;
    case FaultKind::moved_outside:
      text.text("data address ").address(fault.address).text(" moves to ").moved(fault.moved);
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
    case FaultKind::line_ends_in_header:
      text.text("the line ends inside the record: its header needs 8 digits after the ':'");
      break;
    case FaultKind::line_ends_in_record:
      text.text("the line ends inside the record: count ").hex(fault.found, 2).text(" needs ");
      if (fault.found != 0) {
        text.number(2 * fault.found).text(" data digits and ");
      }
      text.text("a checksum");
      break;
    case FaultKind::start_differs:
      text.text("start address ").address(fault.found).text(" differs from the start address ");
      text.address(fault.address).text(" of line ").number(fault.line);
      if (!fault.file.empty()) {
        text.text(" of ").name(fault.file);
      }
      break;
    case FaultKind::start_address_above:
      text.text("start address ").address(fault.address).text(" is above FFFFFF");
      break;
    case FaultKind::start_moved_outside:
      text.text("start address ").address(fault.address).text(" moves to ").moved(fault.moved);
      text.text(", outside 000000 to FFFFFF");
      break;
    case FaultKind::data_after_end:
      text.text("a data record follows the end record");
      break;
    case FaultKind::end_after_end:
      text.text("a second end record follows the end record");
      break;
    case FaultKind::start_after_end:
      text.text("a start record follows the end record");
      break;
    case FaultKind::overlap:
      text.text("data address ").hex(fault.found, 6).text(" is written again");
      break;
    case FaultKind::put_word_written:
      text.text("data address ").hex(fault.found, 6).text(" is where --put writes ");
      text.text(fault.put_kind);
      break;
  }
}

}  // namespace quorvel
