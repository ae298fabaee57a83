// The record reader: one Intel HEX record at a time, character by character, as the rules say.
// Every other path of the conversion must give exactly what this one gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/hex_digits.h"
#include "convert/hex_rules.h"
#include "convert/result_code.h"
#include "convert/text_fault.h"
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

/// The characters of a record's header: ":", then the count, offset and type digits.
inline constexpr std::size_t kRecordHeader = 9;

/// Where the reader reads from, and the line ends that it met there: the LFs read so far, and
/// where the line after the last of them starts (where the reading started, before the first). A
/// record that the file cuts short may take line ends as data.
struct RecordInput {
  TextStream* stream;
  std::uint64_t line_ends = 0;
  std::uint64_t line_start = 0;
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
