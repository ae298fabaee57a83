// The upper-case hex digits that every output of this tool is written in: the formatter's %X and
// the S2 lines both take them from here; and the value of each digit that it reads, in records
// and in options.
#pragma once

#include <array>
#include <cstdint>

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

}  // namespace quorvel
