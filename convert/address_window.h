// The address window: which data bytes a conversion keeps, where it writes them, and which it
// drops, in the one rule that the record reader and the in-place path both follow.
#pragma once

#include <cstdint>

#include "convert/hex_rules.h"

namespace quorvel {

/// The data bytes that a conversion keeps, and where it writes them: those whose address in the
/// hex file (after the address records) lies in [low, high), each at that address plus `offset`,
/// which must lie in the 24 bits of an S2 record. The others are read and checked in full, and
/// dropped. Within a window a type 04 record may hold any upper address, 0000 to FFFF. Made once
/// for a run; the window of no option keeps every byte where it is.
struct AddressWindow {
  std::uint64_t low = 0;
  std::uint64_t high = UINT64_MAX;  // no end: every byte from `low` on
  std::int64_t offset = 0;
};

/// The window of a conversion that is given none: every byte kept where it is.
inline constexpr AddressWindow kEveryByteInPlace{};

/// What a window does with a run of data bytes that follow each other in the hex file.
enum class WindowTakes {
  kept,     // every byte lies in the window and moves into 000000..FFFFFF
  dropped,  // no byte lies in the window
  cut,      // some lie in it and some not, or one that does moves out of the 24 bits
};

/// The addresses in the hex file whose bytes a window keeps, [begin, end): those of [low, high)
/// that move into 000000..FFFFFF. None when end <= begin.
struct KeptSpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

constexpr KeptSpan kept_span(const AddressWindow& window) {
  // The addresses that move to 000000 and just past FFFFFF, where they are addresses at all.
  const std::int64_t to_zero = -window.offset;
  const std::int64_t past_top = std::int64_t{kTopAddress} + 1 - window.offset;
  const auto at_least_zero = [](std::int64_t address) {
    return static_cast<std::uint64_t>(address > 0 ? address : 0);
  };
  const std::uint64_t begin = at_least_zero(to_zero);
  const std::uint64_t end = at_least_zero(past_top);
  return {window.low > begin ? window.low : begin, window.high < end ? window.high : end};
}

/// The rule: what `window`, which keeps `kept` (its kept_span), does with the `count` bytes from
/// `first`, an address in the hex file (below 2^33, where a base and a record's offset and count
/// can reach). Of one byte, `cut` means that it lies in the window and moves out of the 24 bits.
constexpr WindowTakes window_takes(const AddressWindow& window, const KeptSpan& kept,
                                   std::uint64_t first, std::uint32_t count) {
  const std::uint64_t end = first + count;
  if (first >= kept.begin && end <= kept.end) {
    return WindowTakes::kept;
  }
  if (end <= window.low || first >= window.high) {
    return WindowTakes::dropped;
  }
  return WindowTakes::cut;
}

/// The same, for a caller that has not worked out the kept span.
constexpr WindowTakes window_takes(const AddressWindow& window, std::uint64_t first,
                                   std::uint32_t count) {
  return window_takes(window, kept_span(window), first, count);
}

/// Where the window writes the byte at `address` in the hex file, as a 64-bit number, which lies
/// in 000000..FFFFFF for a byte that it keeps.
constexpr std::int64_t moved_address(const AddressWindow& window, std::uint64_t address) {
  return static_cast<std::int64_t>(address) + window.offset;
}

}  // namespace quorvel
