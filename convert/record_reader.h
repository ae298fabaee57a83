// The record reader: one Intel HEX record at a time, character by character, as the rules say.
// Every other path of the conversion must give exactly what this one gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "convert/convert.h"
#include "textstream/hex_digits.h"
#include "textstream/textstream.h"

namespace quorvel {

enum RecordType : std::uint32_t {
  kData = 0x00,
  kEnd = 0x01,
  kSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,  // standard dialect only
  kLinearAddress = 0x04,        // standard dialect only: the upper address, as FF
  kStartLinearAddress = 0x05,   // standard dialect only
  kUpperAddress = 0xFF,
};

/// The value of up to 8 hex digits (either case), most significant first; nullopt when any of
/// them is not a hex digit.
inline std::optional<std::uint32_t> parse_hex_field(std::span<const char> digits) {
  std::uint32_t value = 0;
  for (char character : digits) {
    const int digit = kHexValue[static_cast<unsigned char>(character)];
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

/// Whether a record's bytes, its checksum included, add up as they must: to 0 in their low 8 bits.
constexpr bool adds_up(std::uint32_t record_sum) {
  return (record_sum & 0xFF) == 0;
}

/// Where the reader reads from: the characters of a record that the in-place path took from the
/// stream before it gave the record up, if any, then the stream.
struct RecordInput {
  TextStream* stream;
  std::span<const char> carried;  // taken from the stream already, so translated
  std::uint64_t carried_at = 0;   // where the first of them lies in the file
  // The LFs read so far, and where the line after the last of them starts (where the reading
  // started, before the first): a record that the file cuts short may take line ends as data.
  std::uint64_t line_ends = 0;
  std::uint64_t line_start = 0;
};

/// The kinds of fault in the text of a hex file, each with what its report needs.
enum class FaultKind {
  none,
  no_end_record,        // the file ends between records
  ends_inside_record,   // the file ends inside a record
  no_start_mark,        // `character` where a record's ":" must be
  not_hex_digit,        // `character` in a field of hex digits
  count_not_allowed,    // `found` as the count of a record of type `type`; `needed` is allowed
  offset_not_allowed,   // `found` as the offset of a record of type `type`; it must be 0000
  upper_address_above,  // `found` as the upper address, above 00FF
  data_address_above,   // `found` as the address of a data byte, above FFFFFF
  moved_outside,        // `address` as the address of a kept data byte, `moved` where it moves
  type_not_allowed,     // `found` as the record type
  checksum_mismatch,    // `found` as the checksum, `needed` as what the record's bytes need
  no_line_end,          // `character` where the line end must follow the checksum; -1: none
  text_after_end,       // `character` after the end record's line end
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
};

/// Takes one record from its ":" to its line end and writes what it produces; stops at the first
/// fault, which `fault` then describes when it is one of the text. `base_address` is the base
/// that the address records set; `finished` is set once the end record has been taken. With a
/// `window`, only the data bytes inside it are written, where it moves them.
ResultCode convert_record(RecordInput& input, TextStream* output, HexDialect dialect,
                          const AddressWindow* window, std::uint32_t& base_address, bool& finished,
                          TextFault& fault);

/// Takes what follows the end record: nothing, or the end of the data at a 0x1A. RC_NO_DATA when
/// any character does, which `fault` then describes.
ResultCode expect_end_of_data(RecordInput& input, TextFault& fault);

}  // namespace quorvel
