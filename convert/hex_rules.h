// The rules of the hex file that the record reader and the whole conversion share: the dialects
// and their record types, a record's header and checksum, the address window that keeps and moves
// data bytes, and the highest address that an S2 line can carry.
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

/// The data bytes that a conversion keeps, and where it writes them: those whose address in the
/// hex file (after the address records) lies in [low, high), each at that address plus `offset`,
/// which must lie in the 24 bits of an S2 record. The others are read and checked in full, and
/// dropped. Within a window a type 04 record may hold any upper address, 0000 to FFFF.
struct AddressWindow {
  std::uint64_t low = 0;
  std::uint64_t high = UINT64_MAX;  // no end: every byte from `low` on
  std::int64_t offset = 0;
};

}  // namespace quorvel
