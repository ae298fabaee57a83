// The record reader: one Intel HEX record at a time, character by character, as the rules say.
// Every other path of the conversion must give exactly what this one gives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "convert/convert.h"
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

/// The value of each hex digit, either case; -1 for every other character.
inline constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int digit = 0; digit < 10; ++digit) {
    table['0' + digit] = static_cast<std::int8_t>(digit);
  }
  for (int digit = 0; digit < 6; ++digit) {
    table['A' + digit] = static_cast<std::int8_t>(10 + digit);
    table['a' + digit] = static_cast<std::int8_t>(10 + digit);
  }
  return table;
}();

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
};

/// Takes one record from its ":" to its line end and writes what it produces; stops at the first
/// fault. `base_address` is the base that the address records set; `finished` is set once the end
/// record has been taken.
ResultCode convert_record(RecordInput input, TextStream* output, HexDialect dialect,
                          std::uint32_t& base_address, bool& finished);

}  // namespace quorvel
