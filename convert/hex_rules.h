// The rules of the hex file that the record reader and the whole conversion share: the dialects
// and their record types, a record's header and checksum, and the highest address that an S2 line
// can carry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

/// Data bytes per S2 line, at most.
inline constexpr std::size_t kChunkSize = 16;

/// The last address an S2 line can carry in its six address digits.
inline constexpr std::uint32_t kTopAddress = 0xFFFFFF;

/// Which record types a conversion reads besides 00, 01, 02 and FF.
enum class HexDialect {
  classic,   // no others: 03, 04 and 05 are invalid record types
  standard,  // as today's toolchains write: 04 sets the upper address, 03 and 05 the start address
};

/// The record types of both dialects.
enum RecordType : std::uint32_t {
  kData = 0x00,
  kEnd = 0x01,
  kSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,  // standard dialect only
  kLinearAddress = 0x04,        // standard dialect only: the upper address, as FF
  kStartLinearAddress = 0x05,   // standard dialect only
  kUpperAddress = 0xFF,
};

/// Whether a record's bytes, its checksum included, add up as they must: to 0 in their low 8 bits.
constexpr bool adds_up(std::uint32_t record_sum) {
  return (record_sum & 0xFF) == 0;
}

/// The sum of the bytes of a value of `bytes` bytes, as a record's checksum counts them.
constexpr std::uint32_t byte_sum(std::uint32_t value, int bytes) {
  std::uint32_t sum = 0;
  for (int i = 0; i < bytes; ++i) {
    sum += (value >> (8 * i)) & 0xFF;
  }
  return sum;
}

/// The characters of a record's header: ":", then the count, offset and type digits.
inline constexpr std::size_t kRecordHeader = 9;

}  // namespace quorvel
