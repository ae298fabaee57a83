// The faults that the record reader finds in the text of a hex file: their kinds, the numbers that
// each report needs, and the words that describe each.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/fixed_text.h"
#include "convert/hex_rules.h"

namespace quorvel {

/// The kinds of fault in the text of a hex file, each with what its report needs.
enum class FaultKind {
  none,
  no_end_record,        // the file ends between records
  ends_inside_record,   // the file ends inside a record
  no_start_mark,        // `character` where a record's ":" must be
  not_hex_digit,        // `character` in a field of hex digits
  count_not_allowed,    // `found` as the count of a record of type `type`; `needed` is allowed
  offset_not_allowed,   // `found` as the offset of a record of type `type`; it must be 0000
  upper_address_above,  // `found` as the upper address of a record of type `type`, above 00FF
  data_outside,         // `address` as the address of a kept data byte, `moved` where the window
                        // moves it (`address` without a move), outside 000000 to FFFFFF
  type_not_allowed,     // `found` as the record type
  checksum_mismatch,    // `found` as the checksum, `needed` as what the record's bytes need
  no_line_end,          // `character` where the line end must follow the checksum; -1: none
  text_after_end,       // `character` after the end record's line end
  // The standard dialect's:
  line_ends_in_header,  // a line end among the header's digits
  line_ends_in_record,  // a line end among the digits after the header; `found` as the count
  start_outside,        // `address` as the start address, `moved` as for data_outside
  data_after_end,       // a data record after the end record
  end_after_end,        // a second end record
  start_after_end,      // a start record after the end record
  overlap,              // `found` as the address of a data byte that an earlier byte was written to
  // The S-record reader's:
  no_s_record_mark,       // `character` where a record's "S" must be
  line_ends_in_s_header,  // a line end before the type and the count of an S-record
  s_type_not_allowed,     // `character` as the type digit
  count_not_line_length,  // `found` as the count, where the line holds `needed` digits after it
  s_count_not_allowed,    // `found` as the count of an S`type` record, which must be `needed`
  s_count_too_small,      // `found` as the count of an S`type` record, below `needed`
  record_count_differs,   // `found` as the count of an S`type` record, `needed` the data records
  put_word_written,       // `found` as the address of a data byte where --put writes `put_kind`
};

/// A fault in the text of the hex file: its kind, its numbers, and where in the file (counted in
/// the file's own bytes from 0) the first character that shows it lies.
struct TextFault {
  FaultKind kind = FaultKind::none;
  std::uint64_t at = 0;
  std::uint32_t found = 0;
  std::uint32_t needed = 0;
  std::uint32_t type = 0;
  int character = -1;
  std::uint64_t address = 0;
  std::int64_t moved = 0;
  std::string_view put_kind = {};
};

/// The words of a fault's report, on one line of printable ASCII.
using FaultWords = FixedText<192>;

/// Says what `fault` is, in the file's hex numbers.
void describe(const TextFault& fault, HexDialect dialect, FaultWords& words);

}  // namespace quorvel
