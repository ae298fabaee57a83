// The upper-case hex digits that every output of this tool is written in: the formatter's %X and
// the S2 lines both take them from here.
#pragma once

#include <array>

namespace quorvel {

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

/// The two digits of every byte value, high digit first: pair v is at [2 * v].
inline constexpr std::array<char, 512> kUpperHexPairs = [] {
  std::array<char, 512> pairs{};
  for (int value = 0; value < 256; ++value) {
    pairs[2 * value] = kUpperHexDigits[value >> 4];
    pairs[2 * value + 1] = kUpperHexDigits[value & 0xF];
  }
  return pairs;
}();

}  // namespace quorvel
