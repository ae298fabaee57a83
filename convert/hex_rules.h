// The rules of the hex file that the record reader and the whole conversion share: which record
// types a conversion reads, the address window that keeps and moves data bytes, the start address
// that may win over the file's, and the highest address that an S2 line can carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel {

struct ImageWatch;

/// Data bytes per S2 line, at most.
inline constexpr std::size_t kChunkSize = 16;

/// The last address an S2 line can carry in its six address digits.
inline constexpr std::uint32_t kTopAddress = 0xFFFFFF;

/// Which record types a conversion reads besides 00, 01, 02 and FF.
enum class HexDialect {
  classic,   // no others: 03, 04 and 05 are invalid record types
  standard,  // as today's toolchains write: 04 sets the upper address, 03 and 05 the start address
};

/// The data bytes that a conversion keeps, and where it writes them: those whose address in the
/// hex file (after the address records) lies in [low, high), each at that address plus `offset`,
/// which must lie in the 24 bits of an S2 record. The others are read and checked in full, and
/// dropped. Within a window a type 04 record may hold any upper address, 0000 to FFFF.
struct AddressWindow {
  std::uint64_t low = 0;
  std::uint64_t high = UINT64_MAX;  // no end: every byte from `low` on
  std::int64_t offset = 0;
};

/// What a conversion is asked for besides its two streams.
struct ConversionOptions {
  HexDialect dialect = HexDialect::classic;
  /// Without one, every data byte is kept where it is.
  const AddressWindow* window = nullptr;
  /// In the standard dialect, the S8 record's address, whatever start records the file holds:
  /// they are then read and checked as records, and their addresses neither compared nor moved.
  std::optional<std::uint32_t> start;
  /// In the standard dialect, what is told of the data bytes kept (convert/image_watch.h); the
  /// conversion then writes neither the S8 line nor the closing 0x1A.
  ImageWatch* image = nullptr;
};

}  // namespace quorvel
