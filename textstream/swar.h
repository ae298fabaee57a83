// Eight bytes as one 64-bit word, the first byte in the low byte, so that a test or a sum runs on
// all eight at once ("SIMD within a register"): the stream layer looks for the bytes it
// translates this way, and the conversion's portable form checks and adds up hex digits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel::swar {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

/// The bytes at `at` as a word of the type given, the first in the low byte.
template <class Word>
Word load_word(const void* at) {
  Word word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, at, sizeof word);
  } else {
    const auto* bytes = static_cast<const unsigned char*>(at);
    for (int i = static_cast<int>(sizeof word) - 1; i >= 0; --i) {
      word = static_cast<Word>(word << 8 | bytes[i]);
    }
  }
  return word;
}

/// Stores the bytes of `word` at `at`, the low byte first.
template <class Word>
void store_word(void* at, Word word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &word, sizeof word);
  } else {
    auto* bytes = static_cast<unsigned char*>(at);
    for (std::size_t i = 0; i < sizeof word; ++i) {
      bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    }
  }
}

/// The eight bytes at `at`, the first in the low byte.
inline std::uint64_t load(const void* at) {
  return load_word<std::uint64_t>(at);
}

/// The top bit of each byte of `word` that equals `byte`.
inline std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
  const std::uint64_t differences = word ^ (kOnes * byte);
  return (differences - kOnes) & ~differences & kHighBits;
}

}  // namespace quorvel::swar
