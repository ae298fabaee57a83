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

/// Where the reader reads from, and the line ends that it met there: the LFs read so far, where
/// the line after the last of them starts (where the reading started, before the first), and
/// where the first of them starts, at its CR when the file has one. A record that the file cuts
/// short may take line ends as data.
struct RecordInput {
  TextStream* stream;
  std::uint64_t line_ends = 0;
  std::uint64_t line_start = 0;
  std::uint64_t first_line_end = 0;
  /// The line on which the reading started, from 1, for a fault that names an earlier record.
  std::uint64_t line = 1;
};

/// What the reader keeps from one record to the next.
struct ReaderState {
  /// The base that the address records set.
  std::uint32_t base_address = 0;
  /// Set once the end record has been taken.
  bool finished = false;
  /// In the standard dialect without a start address given: the address of the first start
  /// record as the file holds it, and the line of that record.
  std::optional<std::uint32_t> start;
  std::uint64_t start_line = 0;
};

/// Takes one record from its ":" to its line end and writes what it produces; stops at the first
/// fault, which `fault` then describes when it is one of the text. With a window, only the data
/// bytes inside it are written, where it moves them.
ResultCode convert_record(RecordInput& input, TextStream* output, const ConversionOptions& options,
                          ReaderState& state, TextFault& fault);

/// The S8 record's address once the end record is read: the one given, or the file's start
/// address moved as the window moves data, or 0 when there is neither.
std::uint32_t s8_address(const ConversionOptions& options, const ReaderState& state);

/// Takes what follows the end record in the classic dialect: nothing, or the end of the data at a
/// 0x1A. RC_NO_DATA when any character does, which `fault` then describes.
ResultCode expect_end_of_data(RecordInput& input, TextFault& fault);

/// Takes one line after the end record in the standard dialect, up to its LF: a blank one (blanks
/// and tabs only), or a whole record that carries nothing an S2 file holds (types 02, 04, FF and
/// 06 to FE), read and checked and dropped. `done` is set at the end of the data instead. A data,
/// end or start record there, or any other text, is a fault, which `fault` then describes.
ResultCode take_line_after_end(RecordInput& input, bool& done, TextFault& fault);

}  // namespace quorvel
