// The upper-case hex digits that every output of this tool is written in: the formatter's %X and
// the S2 lines both take them from here; and the value of each digit that it reads, in records
// and in options.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

/// The bytes that the 2n hex digits at `digits` spell, high digit first, into `out`; each of
/// them must be a hex digit, of either case, as a check before has found. Eight digits are taken
/// at once where the machine loads words low byte first: a digit's value is its low four bits,
/// plus 9 for a letter, which bit 6 tells; each pair of values then makes a byte in a 16-bit
/// lane, and the lanes are packed.
inline void decode_checked_hex(const char* digits, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight digits at once only where words have 64 bits: with 32, each step would take two.
    for (; sizeof(void*) >= 8 && i + 4 <= n; i += 4) {
      std::uint64_t word;
      std::memcpy(&word, digits + 2 * i, 8);
      const std::uint64_t values =
          (word & 0x0F0F0F0F0F0F0F0F) + ((word >> 6) & 0x0101010101010101) * 9;
      std::uint64_t bytes =
          ((values & 0x000F000F000F000F) << 4) | ((values >> 8) & 0x000F000F000F000F);
      bytes = (bytes | bytes >> 8) & 0x0000FFFF0000FFFF;
      const auto packed = static_cast<std::uint32_t>(bytes | bytes >> 16);
      std::memcpy(out + i, &packed, 4);
    }
    // Four digits, as a record's offset has, the same way in a word of 32 bits.
    for (; i + 2 <= n; i += 2) {
      std::uint32_t word;
      std::memcpy(&word, digits + 2 * i, 4);
      const std::uint32_t values = (word & 0x0F0F0F0F) + ((word >> 6) & 0x01010101) * 9;
      const std::uint32_t bytes = ((values & 0x000F000F) << 4) | ((values >> 8) & 0x000F000F);
      out[i] = static_cast<std::uint8_t>(bytes);
      out[i + 1] = static_cast<std::uint8_t>(bytes >> 16);
    }
  }
  for (; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(kHexValue[static_cast<unsigned char>(digits[2 * i])] << 4 |
                                       kHexValue[static_cast<unsigned char>(digits[2 * i + 1])]);
  }
}

/// The two upper-case digits of each of the n bytes at `bytes`, high digit first, into `out`, as
/// kUpperHexPairs gives them. Four bytes are taken at once where the machine loads words low byte
/// first and has 64 bits: each byte is spread into a 16-bit lane, its high nibble into the lane's
/// low byte and its low nibble into the high one, and each nibble becomes '0' plus its value, plus
/// 7 more from 10 on, which adding 6 carries into bit 4 of the nibble's byte.
inline void encode_upper_hex(const std::uint8_t* bytes, std::size_t n, char* out) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; sizeof(void*) >= 8 && i + 4 <= n; i += 4) {
      std::uint32_t four;
      std::memcpy(&four, bytes + i, 4);
      std::uint64_t lanes = four;
      lanes = (lanes | lanes << 16) & 0x0000FFFF0000FFFF;
      lanes = (lanes | lanes << 8) & 0x00FF00FF00FF00FF;
      const std::uint64_t nibbles =
          ((lanes >> 4) & 0x000F000F000F000F) | ((lanes & 0x000F000F000F000F) << 8);
      const std::uint64_t letters = ((nibbles + 0x0606060606060606) >> 4) & 0x0101010101010101;
      const std::uint64_t digits = nibbles + 0x3030303030303030 + letters * 7;
      std::memcpy(out + 2 * i, &digits, 8);
    }
  }
  for (; i < n; ++i) {
    std::memcpy(out + 2 * i, &kUpperHexPairs[2 * std::size_t{bytes[i]}], 2);
  }
}

}  // namespace quorvel
