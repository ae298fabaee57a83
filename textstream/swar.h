// Eight bytes as one 64-bit word, the first byte in the low byte, so that a test or a sum runs on
// all eight at once ("SIMD within a register"): the stream layer looks for the bytes it
// translates this way, and the conversion's portable form checks and adds up hex digits.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quorvel::swar {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

/// The eight bytes at `at`, the first in the low byte.
inline std::uint64_t load(const void* at) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, at, 8);
  } else {
    const auto* bytes = static_cast<const unsigned char*>(at);
    for (int i = 7; i >= 0; --i) {
      word = word << 8 | bytes[i];
    }
  }
  return word;
}

/// Stores the eight bytes of `word` at `at`, the low byte first.
inline void store(void* at, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &word, 8);
  } else {
    auto* bytes = static_cast<unsigned char*>(at);
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    }
  }
}

/// The top bit of each byte of `word` that equals `byte`.
inline std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
  const std::uint64_t differences = word ^ (kOnes * byte);
  return (differences - kOnes) & ~differences & kHighBits;
}

}  // namespace quorvel::swar
