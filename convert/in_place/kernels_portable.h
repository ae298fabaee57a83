// The portable form of the kernels (kernels.h): characters as the bytes of a machine word, eight
// in a 64-bit word and four in a 32-bit one, whichever the target's registers hold. Each step
// works on every byte at once and relies on the bytes being below 0x80, so that no sum carries
// into the next byte; a byte of 0x80 or more fails the check by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/swar.h"
#include "convert/in_place/kernels.h"

namespace quorvel::kernels {

template <class Word>
struct WordKernels {
  // All its kernels its own, none of them optional.
  using Overrides = KernelOverrides<WordKernels>;

  static constexpr std::size_t kCharacters = sizeof(Word);
  static constexpr Word kOnes = static_cast<Word>(~Word{0} / 0xFF);
  static constexpr Word kHighBits = kOnes * 0x80;
  static constexpr Word kLowByteOfEachPair = static_cast<Word>(~Word{0} / 0xFFFF * 0xFF);
  static constexpr Word kOneInEachPair = static_cast<Word>(~Word{0} / 0xFFFF);

  struct DigitCheck {
    Word invalid = 0;  // the top bit of each byte that was not a hex digit
    bool all_hex() const { return invalid == 0; }
    void restart() { invalid = 0; }
  };

  static Word load(const char* at) { return swar::load_word<Word>(at); }
  static void store(char* at, Word word) { swar::store_word<Word>(at, word); }

  /// The top bit of each byte whose value plus `shift` lies among the bytes from 0x80 up to
  /// `below` + 256: the sum has its top bit set from the range's first byte on, and the sum less
  /// the range's size from the byte after its last.
  static Word in_range(Word word, std::int8_t shift, std::int8_t below) {
    const auto first = static_cast<std::uint8_t>(shift);
    const auto past = static_cast<std::uint8_t>(shift - (below + 128));
    return (word + kOnes * first) & ~(word + kOnes * past) & kHighBits;
  }

  /// The top bit of each byte that is not a hex digit of either case.
  static Word non_hex_digits(Word word) {
    const Word digit = in_range(word, kDigitShift, kBelowDigits);
    const Word letter =
        in_range(word | kOnes * static_cast<std::uint8_t>(kCaseBit), kLetterShift, kBelowLetters);
    return (word | ~(digit | letter)) & kHighBits;
  }

  /// The value 0..15 of each hex digit: a letter's is its low four bits plus 9, and only a
  /// letter has the bit 0x40.
  static Word digit_values(Word word) {
    return (word & kOnes * 0x0F) + ((word >> 6) & kOnes) * kLetterValue;
  }

  /// The bytes that digit values spell, as 16-bit lanes: lane i holds 16 times value 2i (the high
  /// digit) plus value 2i + 1.
  static Word byte_lanes(Word values) {
    return ((values & kLowByteOfEachPair) << 4) + ((values >> 8) & kLowByteOfEachPair);
  }

  /// The sum of the 16-bit lanes, which must not exceed 65535 together.
  static std::uint32_t lane_sum(Word lanes) {
    return static_cast<std::uint32_t>((lanes * kOneInEachPair) >> (8 * kCharacters - 16));
  }

  /// The bytes that the 16-bit lanes hold, one in the low byte of each, lane 0 in the low byte.
  static std::uint32_t lane_bytes(Word lanes) {
    std::uint32_t bytes = 0;
    for (std::size_t lane = 0; lane < kCharacters / 2; ++lane) {
      bytes |= static_cast<std::uint32_t>((lanes >> (16 * lane)) & 0xFF) << (8 * lane);
    }
    return bytes;
  }

  /// Hex digits in upper case: the case bit off each lower-case letter, the bytes from 0x61 on.
  static Word upper_case(Word word) { return word - (((word + kOnes * 0x1F) & kHighBits) >> 2); }

  static std::uint32_t copy_hex_bytes(const char* digits, std::size_t n, char* out,
                                      DigitCheck& check) {
    // The digit values are added byte by byte first: at most 32 characters, so at most 120 in a
    // byte of a 32-bit word.
    Word values = 0;
    auto take = [&](Word word) {
      check.invalid |= non_hex_digits(word);
      values += digit_values(word);
      return upper_case(word);
    };
    std::size_t at = 0;
    for (; at + kCharacters <= 2 * n; at += kCharacters) {
      store(out + at, take(load(digits + at)));
    }
    if (at < 2 * n) {
      char rest[kCharacters];
      std::memset(rest, '0', sizeof rest);  // zeros add nothing
      std::memcpy(rest, digits + at, 2 * n - at);
      store(rest, take(load(rest)));
      std::memcpy(out + at, rest, 2 * n - at);
    }
    return lane_sum(byte_lanes(values)) & 0xFF;
  }

  static LineSums copy_hex_line_pair(const char* digits, char* first, char* second,
                                     DigitCheck& check) {
    const std::uint32_t first_sum = copy_hex_bytes(digits, kChunkSize, first, check);
    return {first_sum, copy_hex_bytes(digits + 2 * kChunkSize, kChunkSize, second, check)};
  }

  // The header's eight characters as words, their lanes, and whether all are hex digits.
  struct HeaderLanes {
    Word lanes[8 / kCharacters];
    bool hex;
  };

  static HeaderLanes header_lanes(const char* at) {
    HeaderLanes header{{}, true};
    for (std::size_t word = 0; word < 8 / kCharacters; ++word) {
      const Word characters = load(at + word * kCharacters);
      header.lanes[word] = byte_lanes(digit_values(characters));
      header.hex = header.hex && non_hex_digits(characters) == 0;
    }
    return header;
  }

  static std::uint32_t bytes_of(const HeaderLanes& header) {
    std::uint32_t bytes = 0;
    for (std::size_t word = 0; word < 8 / kCharacters; ++word) {
      bytes |= lane_bytes(header.lanes[word]) << (4 * kCharacters * word);
    }
    return bytes;
  }

  static bool header_bytes(const char* at, std::uint32_t& bytes, const DigitCheck&) {
    const HeaderLanes header = header_lanes(at);
    bytes = bytes_of(header);
    return header.hex;
  }

  static bool header_and_checksum(const char* header, const char* checksum, std::uint32_t& bytes,
                                  std::uint32_t& sum, const DigitCheck&) {
    char pair[kCharacters];
    std::memset(pair, '0', sizeof pair);  // zeros add nothing
    std::memcpy(pair, checksum, 2);
    const HeaderLanes lanes = header_lanes(header);
    const Word checksum_word = load(pair);
    bytes = bytes_of(lanes);
    // The header's lanes and the checksum's, each byte alone in its lane, added up.
    Word all = byte_lanes(digit_values(checksum_word));
    for (Word word_lanes : lanes.lanes) {
      all += word_lanes;
    }
    sum = lane_sum(all) & 0xFF;
    return lanes.hex && non_hex_digits(checksum_word) == 0;
  }
};

/// The portable form in the target's own word: 64 bits where a register holds them.
using Portable = WordKernels<std::conditional_t<sizeof(void*) >= 8, std::uint64_t, std::uint32_t>>;

}  // namespace quorvel::kernels
