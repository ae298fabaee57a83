// The words of each fault of the text.

#include "convert/text_fault.h"

#include <string_view>

namespace quorvel {

namespace {

// What mends an image that lies beyond the S2 records' 24 bits.
constexpr std::string_view kMoveOrCrop =
    "; move the image with --offset N or keep a part of it with --crop LO:HI";

// What mends a record after the end record, the sign of two files joined into one.
constexpr std::string_view kTwoInputs = "; to merge two files, give each as an input: -o OUT A B";

// Builds the text of a fault in its place.
class FaultWriter {
 public:
  // Clearing the size drops the words of an earlier fault, so one FaultWords can serve several
  // reports.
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

  // Where an address that lies outside the 24 bits lies: where the window moves it, with a "-"
  // when below 0, unless it does not move it.
  FaultWriter& outside(std::uint64_t at, std::int64_t moved) {
    if (moved == static_cast<std::int64_t>(at)) {
      return text(" lies outside 000000 to FFFFFF");
    }
    text(" moves to ");
    if (moved < 0) {
      text("-");
    }
    address(moved < 0 ? static_cast<std::uint64_t>(-moved) : static_cast<std::uint64_t>(moved));
    return text(", outside 000000 to FFFFFF");
  }

  FaultWriter& number(std::uint64_t value) {
    what_.append_number(value);
    return *this;
  }

  // A printable character of the file as it is.
  FaultWriter& character_as_is(int c) {
    shown(c);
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
    // Control characters fall outside this range, so a line feed becomes \x0A and the report stays
    // on one line. Quotes and backslashes are printable and stand as they are.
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
      if (fault.type == kUpperAddress) {
        text.text(", the highest that a type FF record holds");
      } else {
        text.text(": S2 addresses end at FFFFFF").text(kMoveOrCrop);
      }
      break;
    case FaultKind::data_outside:
      text.text("data address ").address(fault.address).outside(fault.address, fault.moved);
      text.text(kMoveOrCrop);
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
    case FaultKind::start_outside:
      text.text("start address ").address(fault.address).outside(fault.address, fault.moved);
      text.text("; set the S8 address with --start ADDR");
      break;
    case FaultKind::data_after_end:
      text.text("a data record follows the end record").text(kTwoInputs);
      break;
    case FaultKind::end_after_end:
      text.text("a second end record follows the end record").text(kTwoInputs);
      break;
    case FaultKind::start_after_end:
      text.text("a start record follows the end record").text(kTwoInputs);
      break;
    case FaultKind::overlap:
      text.text("data address ").hex(fault.found, 6).text(" is written again");
      break;
    case FaultKind::no_s_record_mark:
      text.text("a record starts with 'S', not ").character(fault.character);
      break;
    case FaultKind::line_ends_in_s_header:
      text.text("the line ends inside the record: its type and count must follow the 'S'");
      break;
    case FaultKind::s_type_not_allowed:
      if (fault.character >= '0' && fault.character <= '9') {
        text.text("record type S").character_as_is(fault.character).text(" is not allowed");
      } else {
        text.character(fault.character).text(" is not a record type");
      }
      text.text(": the types are S0 to S3 and S5 to S9");
      break;
    case FaultKind::count_not_line_length:
      text.text("count ").hex(fault.found, 2).text(" needs ").number(2 * fault.found);
      text.text(" digits after it, and the line holds ").number(fault.needed);
      break;
    case FaultKind::s_count_not_allowed:
    case FaultKind::s_count_too_small:
      text.text("count ").hex(fault.found, 2).text(" is not allowed in an S").number(fault.type);
      text.text(" record, which must have count ").hex(fault.needed, 2);
      text.text(fault.kind == FaultKind::s_count_too_small ? " or more" : "");
      break;
    case FaultKind::record_count_differs:
      text.text("the S").number(fault.type).text(" record counts ").number(fault.found);
      text.text(" data records, and ").number(fault.needed);
      text.text(fault.needed == 1 ? " comes before it" : " come before it");
      break;
    case FaultKind::put_word_written:
      text.text("data address ").hex(fault.found, 6).text(" is where --put writes ");
      text.text(fault.put_kind);
      break;
  }
}

}  // namespace quorvel
