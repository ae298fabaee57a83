// The portable form of the kernels (kernels.h): eight characters as the bytes of a 64-bit word.
// Each step works on every byte at once and relies on the bytes being below 0x80, so that no sum
// carries into the next byte; a byte of 0x80 or more fails the check by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/kernels.h"
#include "textstream/swar.h"

namespace quorvel::kernels {

struct Portable {
  struct DigitCheck {
    std::uint64_t invalid = 0;  // the top bit of each byte that was not a hex digit
    bool all_hex() const { return invalid == 0; }
    void restart() { invalid = 0; }
  };

  static constexpr std::uint64_t kOnes = swar::kOnes;
  static constexpr std::uint64_t kLowByteOfEachPair = 0x00FF00FF00FF00FFu;

  /// The top bit of each byte whose value plus `shift` lies among the `size` bytes from 0x80 on:
  /// the sum has its top bit set from the range's first byte on, and the sum less `size` from the
  /// byte after its last.
  static std::uint64_t in_range(std::uint64_t word, std::int8_t shift, std::int8_t below) {
    const auto first = static_cast<std::uint8_t>(shift);
    const auto past = static_cast<std::uint8_t>(shift - (below + 128));
    return (word + kOnes * first) & ~(word + kOnes * past) & swar::kHighBits;
  }

  /// The top bit of each byte that is not a hex digit of either case.
  static std::uint64_t non_hex_digits(std::uint64_t word) {
    const std::uint64_t digit = in_range(word, kDigitShift, kBelowDigits);
    const std::uint64_t letter =
        in_range(word | kOnes * static_cast<std::uint8_t>(kCaseBit), kLetterShift, kBelowLetters);
    return (word | ~(digit | letter)) & swar::kHighBits;
  }

  /// The value 0..15 of each of eight hex digits: a letter's is its low four bits plus 9, and
  /// only a letter has the bit 0x40.
  static std::uint64_t digit_values(std::uint64_t word) {
    return (word & kOnes * 0x0F) + ((word >> 6) & kOnes) * kLetterValue;
  }

  /// The bytes that eight digit values spell, as four 16-bit lanes: lane i holds 16 times value 2i
  /// (the high digit) plus value 2i + 1.
  static std::uint64_t byte_lanes(std::uint64_t values) {
    return ((values & kLowByteOfEachPair) << 4) + ((values >> 8) & kLowByteOfEachPair);
  }

  /// The sum of the four 16-bit lanes, which must not exceed 65535 together.
  static std::uint32_t lane_sum(std::uint64_t lanes) {
    return static_cast<std::uint32_t>((lanes * 0x0001000100010001u) >> 48);
  }

  /// The four bytes that four 16-bit lanes hold, one in the low byte of each, lane 0 in the low
  /// byte.
  static std::uint32_t lane_bytes(std::uint64_t lanes) {
    return static_cast<std::uint32_t>((lanes & 0xFF) | ((lanes >> 8) & 0xFF00) |
                                      ((lanes >> 16) & 0xFF0000) | ((lanes >> 24) & 0xFF000000));
  }

  /// Eight hex digits in upper case: the case bit off each lower-case letter, the bytes from 0x61
  /// on.
  static std::uint64_t upper_case(std::uint64_t word) {
    return word - (((word + kOnes * 0x1F) & swar::kHighBits) >> 2);
  }

  static std::uint32_t copy_hex_bytes(const char* digits, std::size_t n, char* out,
                                      DigitCheck& check) {
    // The digit values are added byte by byte first: at most four words of values up to 15.
    std::uint64_t values = 0;
    auto take = [&](std::uint64_t word) {
      check.invalid |= non_hex_digits(word);
      values += digit_values(word);
      return upper_case(word);
    };
    std::size_t at = 0;
    for (; at + 8 <= 2 * n; at += 8) {
      swar::store(out + at, take(swar::load(digits + at)));
    }
    if (at < 2 * n) {
      char rest[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};  // zeros add nothing
      std::memcpy(rest, digits + at, 2 * n - at);
      swar::store(rest, take(swar::load(rest)));
      std::memcpy(out + at, rest, 2 * n - at);
    }
    return lane_sum(byte_lanes(values)) & 0xFF;
  }

  static LineSums copy_hex_line_pair(const char* digits, char* first, char* second,
                                     DigitCheck& check) {
    const std::uint32_t first_sum = copy_hex_bytes(digits, kMaxBytes, first, check);
    return {first_sum, copy_hex_bytes(digits + 2 * kMaxBytes, kMaxBytes, second, check)};
  }

  static bool header_bytes(const char* at, std::uint32_t& bytes, const DigitCheck&) {
    const std::uint64_t word = swar::load(at);
    bytes = lane_bytes(byte_lanes(digit_values(word)));
    return non_hex_digits(word) == 0;
  }

  static bool header_and_checksum(const char* header, const char* checksum, std::uint32_t& bytes,
                                  std::uint32_t& sum, const DigitCheck&) {
    char pair[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};  // zeros add nothing
    std::memcpy(pair, checksum, 2);
    const std::uint64_t header_word = swar::load(header);
    const std::uint64_t checksum_word = swar::load(pair);
    const std::uint64_t header_lanes = byte_lanes(digit_values(header_word));
    bytes = lane_bytes(header_lanes);
    // The header's lanes and the checksum's, each byte alone in its lane, added up.
    sum = lane_sum(header_lanes + byte_lanes(digit_values(checksum_word))) & 0xFF;
    return (non_hex_digits(header_word) | non_hex_digits(checksum_word)) == 0;
  }
};

}  // namespace quorvel::kernels
