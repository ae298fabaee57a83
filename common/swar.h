// Bytes as one machine word, the first byte in the low byte, so that a test or a sum runs on all
// of them at once ("SIMD within a register"), whatever the machine's byte order: the conversion's
// portable form checks and adds up hex digits this way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel::swar {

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

}  // namespace quorvel::swar
