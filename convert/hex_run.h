// Runs of hex digits checked, added up and copied many at a time, for the data records that are
// converted where they lie in the input buffer.
//
// The portable forms work on eight characters as the bytes of a 64-bit word, the first character
// in the low byte. Each step works on every byte at once and relies on the bytes being below
// 0x80, so that no sum carries into the next byte; a byte of 0x80 or more fails the check by
// itself. Where the compiler targets SSE2, sixteen characters go at a time, and with AVX2 a whole
// S2 line's thirty-two; the tests hold every form to the same results.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUORVEL_HEX_RUN_SSE2 1
#endif
// On x86-64 an AVX2 form is compiled besides, for the processors that have it; it is chosen at
// run time.
#if QUORVEL_HEX_RUN_SSE2 && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVEL_HEX_RUN_AVX2 1
#define QUORVEL_AVX2 [[gnu::target("avx2")]]
#endif

namespace quorvel::hex_run {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;
inline constexpr std::uint64_t kLowByteOfEachPair = 0x00FF00FF00FF00FFu;

/// The most bytes that one run describes: one S2 line's data.
inline constexpr std::size_t kMaxBytes = 16;

/// The low 8 bits of the sums of two whole S2 lines' bytes.
struct LineSums {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

inline std::uint64_t load_characters(const char* at) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, at, 8);
  } else {
    for (int i = 7; i >= 0; --i) {
      word = word << 8 | static_cast<unsigned char>(at[i]);
    }
  }
  return word;
}

inline void store_characters(char* at, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &word, 8);
  } else {
    for (int i = 0; i < 8; ++i) {
      at[i] = static_cast<char>(word >> (8 * i));
    }
  }
}

/// The top bit of each byte that is not a hex digit of either case.
inline std::uint64_t non_hex_digits(std::uint64_t word) {
  // x lies in [low, high] when x + (0x80 - low) has its top bit set and x + (0x7F - high) not.
  std::uint64_t digit = (word + kOnes * (0x80 - '0')) & ~(word + kOnes * (0x7F - '9'));
  std::uint64_t folded = word | kOnes * 0x20;  // 'A'..'F' as 'a'..'f'
  std::uint64_t letter = (folded + kOnes * (0x80 - 'a')) & ~(folded + kOnes * (0x7F - 'f'));
  return (word | ~(digit | letter)) & kHighBits;
}

/// The value 0..15 of each of eight hex digits: a letter's is its low four bits plus 9.
inline std::uint64_t digit_values(std::uint64_t word) {
  return (word & kOnes * 0x0F) + ((word >> 6) & kOnes) * 9;
}

/// The bytes that eight digit values spell, as four 16-bit lanes: lane i holds 16 times value 2i
/// (the high digit) plus value 2i + 1.
inline std::uint64_t byte_lanes(std::uint64_t values) {
  return ((values & kLowByteOfEachPair) << 4) + ((values >> 8) & kLowByteOfEachPair);
}

/// The sum of the four 16-bit lanes, which must not exceed 65535 together.
inline std::uint32_t lane_sum(std::uint64_t lanes) {
  return static_cast<std::uint32_t>((lanes * 0x0001000100010001u) >> 48);
}

/// The four bytes that four 16-bit lanes hold, one in the low byte of each, lane 0 in the low
/// byte.
inline std::uint32_t lane_bytes(std::uint64_t lanes) {
  return static_cast<std::uint32_t>((lanes & 0xFF) | ((lanes >> 8) & 0xFF00) |
                                    ((lanes >> 16) & 0xFF0000) | ((lanes >> 24) & 0xFF000000));
}

/// Eight hex digits in upper case: 0x20 off each lower-case letter, the bytes from 0x61 on.
inline std::uint64_t upper_case(std::uint64_t word) {
  return word - (((word + kOnes * 0x1F) & kHighBits) >> 2);
}

namespace portable {

/// Whether every character that runs were checked for so far was a hex digit.
struct DigitCheck {
  std::uint64_t invalid = 0;  // the top bit of each byte that was not
  bool all_hex() const { return invalid == 0; }
  void restart() { invalid = 0; }
};

/// Copies the 2n hex digits of n <= 16 bytes to `out` in upper case, notes in `check` whether all
/// of them are hex digits, and gives the low 8 bits of the sum of the bytes they spell, all that
/// a checksum looks at. Once a character is not a hex digit, `out` and the sum are meaningless.
inline std::uint32_t copy_hex_bytes(const char* digits, std::size_t n, char* out,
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
    store_characters(out + at, take(load_characters(digits + at)));
  }
  if (at < 2 * n) {
    char rest[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};  // zeros add nothing
    std::memcpy(rest, digits + at, 2 * n - at);
    store_characters(rest, take(load_characters(rest)));
    std::memcpy(out + at, rest, 2 * n - at);
  }
  return lane_sum(byte_lanes(values)) & 0xFF;
}

/// The four bytes that the eight hex digits at `at` spell (a record's count, offset and type),
/// the first in the low byte; false when any of them is not a hex digit, and `bytes` is then
/// meaningless.
inline bool header_bytes(const char* at, std::uint32_t& bytes, const DigitCheck& = {}) {
  std::uint64_t word = load_characters(at);
  bytes = lane_bytes(byte_lanes(digit_values(word)));
  return non_hex_digits(word) == 0;
}

/// The four header bytes as header_bytes gives them, and the low 8 bits of their sum with the
/// checksum byte that the two digits at `checksum` spell; false when any of the ten characters is
/// not a hex digit, and both are then meaningless.
inline bool header_and_checksum(const char* header, const char* checksum, std::uint32_t& bytes,
                                std::uint32_t& sum, const DigitCheck& = {}) {
  char pair[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};  // zeros add nothing
  std::memcpy(pair, checksum, 2);
  std::uint64_t header_word = load_characters(header);
  std::uint64_t checksum_word = load_characters(pair);
  std::uint64_t header_lanes = byte_lanes(digit_values(header_word));
  bytes = lane_bytes(header_lanes);
  // The header's lanes and the checksum's, each byte alone in its lane, added up.
  sum = lane_sum(header_lanes + byte_lanes(digit_values(checksum_word))) & 0xFF;
  return (non_hex_digits(header_word) | non_hex_digits(checksum_word)) == 0;
}

/// As copy_hex_bytes for two runs of 16 bytes back to back in `digits`, the first copied to
/// `first` and the second to `second`.
inline LineSums copy_hex_line_pair(const char* digits, char* first, char* second,
                                   DigitCheck& check) {
  std::uint32_t first_sum = copy_hex_bytes(digits, kMaxBytes, first, check);
  return {first_sum, copy_hex_bytes(digits + 2 * kMaxBytes, kMaxBytes, second, check)};
}

}  // namespace portable

#if QUORVEL_HEX_RUN_SSE2
namespace sse2 {

/// As portable::DigitCheck.
struct DigitCheck {
  __m128i valid = _mm_set1_epi8(-1);  // every byte set while all were digits
  bool all_hex() const { return _mm_movemask_epi8(valid) == 0xFFFF; }
  void restart() { valid = _mm_set1_epi8(-1); }
};

// Sixteen characters: marks in `valid` those that are hex digits, adds their digit values to
// `values`, and gives them in upper case.
inline __m128i take_sixteen(__m128i x, __m128i& valid, __m128i& values) {
  // x is a digit when x + 0x50 is below -118 as a signed byte, which holds for '0'..'9' alone;
  // a letter when (x | 0x20) + 0x1F is below -122, for 'a'..'f' and 'A'..'F' alone.
  __m128i digit = _mm_cmpgt_epi8(_mm_set1_epi8(-118), _mm_add_epi8(x, _mm_set1_epi8(0x50)));
  __m128i letter = _mm_cmpgt_epi8(
      _mm_set1_epi8(-122), _mm_add_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x1F)));
  valid = _mm_and_si128(valid, _mm_or_si128(digit, letter));
  // A digit's value is its low four bits; a letter's is that plus 9.
  values = _mm_add_epi8(values, _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0F)),
                                             _mm_and_si128(letter, _mm_set1_epi8(9))));
  return _mm_andnot_si128(_mm_and_si128(letter, _mm_set1_epi8(0x20)), x);
}

// Digit values, the high digit of each byte in the even bytes, as 16-bit lanes whose low byte is
// the byte they spell, or, for values added up from several runs, that sum's low 8 bits.
inline __m128i spelled_bytes(__m128i values) {
  return _mm_and_si128(_mm_add_epi16(_mm_slli_epi16(values, 4), _mm_srli_epi16(values, 8)),
                       _mm_set1_epi16(0x00FF));
}

/// As portable::copy_hex_bytes, sixteen characters at a time.
inline std::uint32_t copy_hex_bytes(const char* digits, std::size_t n, char* out,
                                    DigitCheck& check) {
  __m128i values = _mm_setzero_si128();  // at most two vectors of digit values up to 15
  std::size_t at = 0;
  for (; at + 16 <= 2 * n; at += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), take_sixteen(x, check.valid, values));
  }
  if (at < 2 * n) {
    char rest[16];
    std::memset(rest, '0', sizeof rest);  // zeros add nothing
    std::memcpy(rest, digits + at, 2 * n - at);
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), take_sixteen(x, check.valid, values));
    std::memcpy(out + at, rest, 2 * n - at);
  }
  __m128i sums = _mm_sad_epu8(spelled_bytes(values), _mm_setzero_si128());
  return static_cast<std::uint32_t>(
             _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8)))) &
         0xFF;
}

/// As portable::header_bytes.
inline bool header_bytes(const char* at, std::uint32_t& bytes, const DigitCheck& = {}) {
  __m128i valid = _mm_set1_epi8(-1);
  __m128i values = _mm_setzero_si128();
  take_sixteen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), valid, values);
  bytes = static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_packus_epi16(spelled_bytes(values), _mm_setzero_si128())));
  return (_mm_movemask_epi8(valid) & 0xFF) == 0xFF;
}

/// As portable::header_and_checksum.
inline bool header_and_checksum(const char* header, const char* checksum, std::uint32_t& bytes,
                                std::uint32_t& sum, const DigitCheck& = {}) {
  std::uint16_t pair;
  std::memcpy(&pair, checksum, 2);
  // The checksum's digits follow the header's; the bytes after them are 0, which add nothing.
  __m128i x = _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(header)), pair, 4);
  __m128i valid = _mm_set1_epi8(-1);
  __m128i values = _mm_setzero_si128();
  take_sixteen(x, valid, values);
  __m128i packed = _mm_packus_epi16(spelled_bytes(values), _mm_setzero_si128());
  bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
  sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(packed, _mm_setzero_si128()))) &
        0xFF;
  return (_mm_movemask_epi8(valid) & 0x3FF) == 0x3FF;
}

/// As portable::copy_hex_line_pair.
inline LineSums copy_hex_line_pair(const char* digits, char* first, char* second,
                                   DigitCheck& check) {
  std::uint32_t first_sum = copy_hex_bytes(digits, kMaxBytes, first, check);
  return {first_sum, copy_hex_bytes(digits + 2 * kMaxBytes, kMaxBytes, second, check)};
}

}  // namespace sse2
#endif

#if QUORVEL_HEX_RUN_AVX2
namespace avx2 {

/// As portable::DigitCheck, made and asked only in code compiled for AVX2. It also holds the
/// constants of copy_hex_bytes, made once with the check: the compiler would otherwise build each
/// of them anew at every use.
struct DigitCheck {
  __m256i valid;  // every byte set while all were digits
  __m256i plus_0x50, below_digits, case_bit, plus_0x1F, below_letters, low_nibble, nine;
  __m256i high_and_low;  // the weights of a byte's two digits: 16 for the first, 1 for the second

  QUORVEL_AVX2 DigitCheck()
      : valid(_mm256_set1_epi8(-1)),
        plus_0x50(_mm256_set1_epi8(0x50)),
        below_digits(_mm256_set1_epi8(-118)),
        case_bit(_mm256_set1_epi8(0x20)),
        plus_0x1F(_mm256_set1_epi8(0x1F)),
        below_letters(_mm256_set1_epi8(-122)),
        low_nibble(_mm256_set1_epi8(0x0F)),
        nine(_mm256_set1_epi8(9)),
        high_and_low(_mm256_set1_epi16(0x0110)) {
    // Their values hidden from the compiler, so that it keeps them rather than builds them again.
    asm("" : "+x"(plus_0x50), "+x"(below_digits), "+x"(case_bit), "+x"(plus_0x1F));
    asm("" : "+x"(below_letters), "+x"(low_nibble), "+x"(nine), "+x"(high_and_low));
  }
  QUORVEL_AVX2 bool all_hex() const { return _mm256_movemask_epi8(valid) == -1; }
  QUORVEL_AVX2 void restart() { valid = _mm256_cmpeq_epi8(valid, valid); }
};

// Thirty-two characters spelled, with the constants that `check` holds: which are hex digits,
// which are letters, and the bytes they spell, one in each 16-bit lane (16 times the first
// digit's value plus the second's). sse2::take_sixteen explains the steps.
struct Spelled {
  __m256i hex;
  __m256i letter;
  __m256i bytes;
};

QUORVEL_AVX2 inline Spelled spell(__m256i x, const DigitCheck& check) {
  __m256i digit = _mm256_cmpgt_epi8(check.below_digits, _mm256_add_epi8(x, check.plus_0x50));
  __m256i letter = _mm256_cmpgt_epi8(
      check.below_letters, _mm256_add_epi8(_mm256_or_si256(x, check.case_bit), check.plus_0x1F));
  __m256i values =
      _mm256_add_epi8(_mm256_and_si256(x, check.low_nibble), _mm256_and_si256(letter, check.nine));
  return {_mm256_or_si256(digit, letter), letter, _mm256_maddubs_epi16(values, check.high_and_low)};
}

QUORVEL_AVX2 inline __m256i load_thirty_two(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Thirty-two characters: marks in check.valid those that are hex digits, stores them in upper
// case at `out`, and gives the bytes they spell, as spell does.
QUORVEL_AVX2 inline __m256i take_thirty_two(__m256i x, char* out, DigitCheck& check) {
  Spelled spelled = spell(x, check);
  check.valid = _mm256_and_si256(check.valid, spelled.hex);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_andnot_si256(_mm256_and_si256(spelled.letter, check.case_bit), x));
  return spelled.bytes;
}

/// As portable::copy_hex_bytes, thirty-two characters at a time.
QUORVEL_AVX2 inline std::uint32_t copy_hex_bytes(const char* digits, std::size_t n, char* out,
                                                 DigitCheck& check) {
  __m256i bytes;
  if (n < kMaxBytes) {
    char rest[32];
    std::memset(rest, '0', sizeof rest);  // zeros add nothing
    std::memcpy(rest, digits, 2 * n);
    bytes =
        take_thirty_two(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rest)), rest, check);
    std::memcpy(out, rest, 2 * n);
  } else {
    bytes =
        take_thirty_two(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits)), out, check);
  }
  __m256i sums = _mm256_sad_epu8(bytes, _mm256_setzero_si256());
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::uint32_t>(
             _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 8)))) &
         0xFF;
}

/// As portable::copy_hex_line_pair, the sums left in a vector: the first line's in the low 64
/// bits, the second's in the high, each the whole sum of its 16 bytes.
QUORVEL_AVX2 inline __m128i copy_hex_line_pair_sums(const char* digits, char* first, char* second,
                                                    DigitCheck& check) {
  __m256i first_bytes = take_thirty_two(load_thirty_two(digits), first, check);
  __m256i second_bytes = take_thirty_two(load_thirty_two(digits + 32), second, check);
  // Packed, each half holds eight bytes of the first line, then eight of the second; their sums
  // come out as the first line's, the second's, and again for the other half.
  __m256i sums =
      _mm256_sad_epu8(_mm256_packus_epi16(first_bytes, second_bytes), _mm256_setzero_si256());
  return _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}

/// As copy_hex_line_pair_sums for two pairs of lines, at `digits` and at `next_digits`, the
/// first pair copied to `first` and `second`, the next to `third` and `fourth`: the four lines'
/// sums, each in a 64-bit lane in that order.
QUORVEL_AVX2 inline __m256i copy_hex_line_pairs_sums(const char* digits, const char* next_digits,
                                                     char* first, char* second, char* third,
                                                     char* fourth, DigitCheck& check) {
  // Each run's check is added to the others' at once: otherwise the compiler moves half of each
  // to the end, and keeps the other half of four runs alive across them, on the stack.
  __m256i first_bytes = take_thirty_two(load_thirty_two(digits), first, check);
  asm("" : "+x"(check.valid));
  __m256i second_bytes = take_thirty_two(load_thirty_two(digits + 32), second, check);
  asm("" : "+x"(check.valid));
  __m256i third_bytes = take_thirty_two(load_thirty_two(next_digits), third, check);
  asm("" : "+x"(check.valid));
  __m256i fourth_bytes = take_thirty_two(load_thirty_two(next_digits + 32), fourth, check);
  // As in copy_hex_line_pair_sums, each pair's sums come out per half; the halves of both pairs
  // are then added across.
  __m256i pair =
      _mm256_sad_epu8(_mm256_packus_epi16(first_bytes, second_bytes), _mm256_setzero_si256());
  __m256i next_pair =
      _mm256_sad_epu8(_mm256_packus_epi16(third_bytes, fourth_bytes), _mm256_setzero_si256());
  return _mm256_add_epi64(_mm256_permute2x128_si256(pair, next_pair, 0x20),
                          _mm256_permute2x128_si256(pair, next_pair, 0x31));
}

/// As portable::copy_hex_line_pair, the two lines' sums added up together.
QUORVEL_AVX2 inline LineSums copy_hex_line_pair(const char* digits, char* first, char* second,
                                                DigitCheck& check) {
  __m128i both = copy_hex_line_pair_sums(digits, first, second, check);
  return {static_cast<std::uint32_t>(_mm_cvtsi128_si32(both)) & 0xFF,
          static_cast<std::uint32_t>(_mm_extract_epi16(both, 4)) & 0xFF};
}

// The bytes that up to sixteen characters in x spell, as spell gives them, with the constants
// that `check` holds, taken as 128-bit operands from memory; `hex` has a bit set for each
// character that is a hex digit. Where one record's header is read, the narrower form keeps the
// constants out of registers.
QUORVEL_AVX2 inline __m128i spelled_sixteen(__m128i x, int& hex, const DigitCheck& check) {
  auto low = [](const __m256i& constant) { return *reinterpret_cast<const __m128i*>(&constant); };
  __m128i digit = _mm_cmpgt_epi8(low(check.below_digits), _mm_add_epi8(x, low(check.plus_0x50)));
  __m128i letter =
      _mm_cmpgt_epi8(low(check.below_letters),
                     _mm_add_epi8(_mm_or_si128(x, low(check.case_bit)), low(check.plus_0x1F)));
  __m128i values =
      _mm_add_epi8(_mm_and_si128(x, low(check.low_nibble)), _mm_and_si128(letter, low(check.nine)));
  hex = _mm_movemask_epi8(_mm_or_si128(digit, letter));
  return _mm_maddubs_epi16(values, low(check.high_and_low));
}

/// As portable::header_bytes, with the constants that `check` holds.
QUORVEL_AVX2 inline bool header_bytes(const char* at, std::uint32_t& bytes,
                                      const DigitCheck& check) {
  int hex;
  __m128i spelled =
      spelled_sixteen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), hex, check);
  bytes =
      static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(spelled, _mm_setzero_si128())));
  return (hex & 0xFF) == 0xFF;
}

// A record's eight header characters, then its checksum's two, and zeros.
QUORVEL_AVX2 inline __m128i header_characters(const char* header, const char* checksum) {
  std::uint16_t pair;
  std::memcpy(&pair, checksum, 2);
  return _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(header)), pair, 4);
}

/// As portable::header_and_checksum, with the constants that `check` holds.
QUORVEL_AVX2 inline bool header_and_checksum(const char* header, const char* checksum,
                                             std::uint32_t& bytes, std::uint32_t& sum,
                                             const DigitCheck& check) {
  int hex;
  __m128i packed = _mm_packus_epi16(
      spelled_sixteen(header_characters(header, checksum), hex, check), _mm_setzero_si128());
  bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
  sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(packed, _mm_setzero_si128()))) &
        0xFF;
  return (hex & 0x3FF) == 0x3FF;
}

/// As header_and_checksum for two records at once: the first's header and checksum at `header`
/// and `checksum`, the second's at `next_header` and `next_checksum`. Each 128-bit half of
/// `bytes` has one record's four header bytes, in header_bytes' order, then its checksum byte and
/// zeros; false when any of the twenty characters is not a hex digit, and `bytes` is then
/// meaningless.
QUORVEL_AVX2 inline bool header_and_checksum_pair(const char* header, const char* checksum,
                                                  const char* next_header,
                                                  const char* next_checksum, __m256i& bytes,
                                                  const DigitCheck& check) {
  Spelled spelled =
      spell(_mm256_inserti128_si256(_mm256_castsi128_si256(header_characters(header, checksum)),
                                    header_characters(next_header, next_checksum), 1),
            check);
  bytes = _mm256_packus_epi16(spelled.bytes, _mm256_setzero_si256());
  return (_mm256_movemask_epi8(spelled.hex) & 0x03FF03FF) == 0x03FF03FF;
}

/// Whether this processor runs the AVX2 form.
inline bool supported() {
  return __builtin_cpu_supports("avx2");
}

}  // namespace avx2
#endif

// The form that the conversion uses.
#if QUORVEL_HEX_RUN_SSE2
using sse2::copy_hex_bytes;
using sse2::copy_hex_line_pair;
using sse2::DigitCheck;
using sse2::header_and_checksum;
using sse2::header_bytes;
#if QUORVEL_HEX_RUN_AVX2
// For an avx2::DigitCheck, in code compiled for AVX2.
using avx2::copy_hex_bytes;
using avx2::copy_hex_line_pair;
using avx2::header_and_checksum;
using avx2::header_bytes;
#endif
#else
using portable::copy_hex_bytes;
using portable::copy_hex_line_pair;
using portable::DigitCheck;
using portable::header_and_checksum;
using portable::header_bytes;
#endif
}  // namespace quorvel::hex_run
