// The AVX2 form of the kernels (kernels.h): thirty-two characters, a whole S2 line's data, at a
// time. Compiled function by function for AVX2 alone, and run where the processor has it and the
// system saves its registers (Windows 7 SP1 and later, not XP): no AVX2 copy of a function that
// other code shares can end up in the program that way. A lambda in such a function is not
// compiled for AVX2, so none holds a vector.
#pragma once

#include "convert/in_place/kernels.h"

#if QUORVEL_HAS_AVX2_FORM
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/in_place/kernels_sse2.h"

#define QUORVEL_AVX2 [[gnu::target("avx2")]]

namespace quorvel::kernels {

struct Avx2 {
  // All its kernels its own, none of them optional: the AVX2 form builds on them (form_avx2.cc).
  using Overrides = KernelOverrides<Avx2>;

  /// The digit check, which also holds the constants of the runs, made once with the check: the
  /// compiler would otherwise build each of them anew at every use.
  struct DigitCheck {
    __m256i valid;  // every byte set while all were digits
    __m256i digit_shift, below_digits, case_bit, letter_shift, below_letters, low_nibble,
        letter_value;
    __m256i high_and_low;  // the weights of a byte's two digits: 16 for the first, 1 for the second

    QUORVEL_AVX2 DigitCheck()
        : valid(_mm256_set1_epi8(-1)),
          digit_shift(_mm256_set1_epi8(kDigitShift)),
          below_digits(_mm256_set1_epi8(kBelowDigits)),
          case_bit(_mm256_set1_epi8(kCaseBit)),
          letter_shift(_mm256_set1_epi8(kLetterShift)),
          below_letters(_mm256_set1_epi8(kBelowLetters)),
          low_nibble(_mm256_set1_epi8(0x0F)),
          letter_value(_mm256_set1_epi8(kLetterValue)),
          high_and_low(_mm256_set1_epi16(0x0110)) {
      // Their values hidden from the compiler, so that it keeps them rather than builds them
      // again.
      asm("" : "+x"(digit_shift), "+x"(below_digits), "+x"(case_bit), "+x"(letter_shift));
      asm("" : "+x"(below_letters), "+x"(low_nibble), "+x"(letter_value), "+x"(high_and_low));
    }
    QUORVEL_AVX2 bool all_hex() const { return _mm256_movemask_epi8(valid) == -1; }
    QUORVEL_AVX2 void restart() { valid = _mm256_cmpeq_epi8(valid, valid); }
  };

  // Thirty-two characters spelled, as Sse2::spell does, with the constants that `check` holds:
  // which are hex digits, which are letters, and the bytes they spell, one in each 16-bit lane
  // (16 times the first digit's value plus the second's).
  struct Spelled {
    __m256i hex;
    __m256i letter;
    __m256i bytes;
  };

  QUORVEL_AVX2 static Spelled spell(__m256i x, const DigitCheck& check) {
    const __m256i digit =
        _mm256_cmpgt_epi8(check.below_digits, _mm256_add_epi8(x, check.digit_shift));
    const __m256i letter =
        _mm256_cmpgt_epi8(check.below_letters,
                          _mm256_add_epi8(_mm256_or_si256(x, check.case_bit), check.letter_shift));
    const __m256i values = _mm256_add_epi8(_mm256_and_si256(x, check.low_nibble),
                                           _mm256_and_si256(letter, check.letter_value));
    return {_mm256_or_si256(digit, letter), letter,
            _mm256_maddubs_epi16(values, check.high_and_low)};
  }

  QUORVEL_AVX2 static __m256i load_thirty_two(const char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }

  // Thirty-two characters: marks in check.valid those that are hex digits, stores them in upper
  // case at `out`, and gives the bytes they spell, as spell does.
  QUORVEL_AVX2 static __m256i take_thirty_two(__m256i x, char* out, DigitCheck& check) {
    const Spelled spelled = spell(x, check);
    check.valid = _mm256_and_si256(check.valid, spelled.hex);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_andnot_si256(_mm256_and_si256(spelled.letter, check.case_bit), x));
    return spelled.bytes;
  }

  QUORVEL_AVX2 static std::uint32_t copy_hex_bytes(const char* digits, std::size_t n, char* out,
                                                   DigitCheck& check) {
    __m256i bytes;
    if (n < kChunkSize) {
      char rest[32];
      std::memset(rest, '0', sizeof rest);  // zeros add nothing
      std::memcpy(rest, digits, 2 * n);
      bytes = take_thirty_two(load_thirty_two(rest), rest, check);
      std::memcpy(out, rest, 2 * n);
    } else {
      bytes = take_thirty_two(load_thirty_two(digits), out, check);
    }
    const __m256i sums = _mm256_sad_epu8(bytes, _mm256_setzero_si256());
    const __m128i half =
        _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::uint32_t>(
               _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 8)))) &
           0xFF;
  }

  /// Copies the 32 hex digits of each of two lines of 16 bytes, at `first_digits` and
  /// `second_digits`, to `first` and `second`, as copy_hex_bytes copies one, and gives their sums
  /// in a vector: the first line's in the low 64 bits, the second's in the high, each the whole sum
  /// of its 16 bytes.
  QUORVEL_AVX2 static __m128i copy_hex_line_pair_sums(const char* first_digits,
                                                      const char* second_digits, char* first,
                                                      char* second, DigitCheck& check) {
    const __m256i first_bytes = take_thirty_two(load_thirty_two(first_digits), first, check);
    const __m256i second_bytes = take_thirty_two(load_thirty_two(second_digits), second, check);
    // Packed, each half holds eight bytes of the first line, then eight of the second; their sums
    // come out as the first line's, the second's, and again for the other half.
    const __m256i sums =
        _mm256_sad_epu8(_mm256_packus_epi16(first_bytes, second_bytes), _mm256_setzero_si256());
    return _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  }

  /// As copy_hex_line_pair_sums for four lines, whose digits are at `digits[i]` and which are
  /// copied to `lines[i]`: the four lines' sums, each in a 64-bit lane in that order.
  QUORVEL_AVX2 static __m256i copy_hex_four_lines_sums(const char* const (&digits)[4],
                                                       char* const (&lines)[4], DigitCheck& check) {
    // Each run's check is added to the others' at once: otherwise the compiler moves half of each
    // to the end, and keeps the other half of four runs alive across them, on the stack.
    const __m256i first_bytes = take_thirty_two(load_thirty_two(digits[0]), lines[0], check);
    asm("" : "+x"(check.valid));
    const __m256i second_bytes = take_thirty_two(load_thirty_two(digits[1]), lines[1], check);
    asm("" : "+x"(check.valid));
    const __m256i third_bytes = take_thirty_two(load_thirty_two(digits[2]), lines[2], check);
    asm("" : "+x"(check.valid));
    const __m256i fourth_bytes = take_thirty_two(load_thirty_two(digits[3]), lines[3], check);
    // As in copy_hex_line_pair_sums, each pair's sums come out per half; the halves of both pairs
    // are then added across.
    const __m256i pair =
        _mm256_sad_epu8(_mm256_packus_epi16(first_bytes, second_bytes), _mm256_setzero_si256());
    const __m256i next_pair =
        _mm256_sad_epu8(_mm256_packus_epi16(third_bytes, fourth_bytes), _mm256_setzero_si256());
    return _mm256_add_epi64(_mm256_permute2x128_si256(pair, next_pair, 0x20),
                            _mm256_permute2x128_si256(pair, next_pair, 0x31));
  }

  // One record's header is read in the low half of a vector, with the same constants as the
  // data.
  QUORVEL_AVX2 static __m128i spelled_bytes_of_sixteen(__m128i x, int& hex,
                                                       const DigitCheck& check) {
    const Spelled spelled = spell(_mm256_zextsi128_si256(x), check);
    hex = _mm256_movemask_epi8(spelled.hex);
    return _mm256_castsi256_si128(spelled.bytes);
  }

  QUORVEL_AVX2 static bool header_bytes(const char* at, std::uint32_t& bytes,
                                        const DigitCheck& check) {
    int hex;
    const __m128i spelled =
        spelled_bytes_of_sixteen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), hex, check);
    bytes = static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_packus_epi16(spelled, _mm_setzero_si128())));
    return (hex & 0xFF) == 0xFF;
  }

  QUORVEL_AVX2 static bool header_and_checksum(const char* header, const char* checksum,
                                               std::uint32_t& bytes, std::uint32_t& sum,
                                               const DigitCheck& check) {
    int hex;
    const __m128i packed = _mm_packus_epi16(
        spelled_bytes_of_sixteen(Sse2::header_characters(header, checksum), hex, check),
        _mm_setzero_si128());
    bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(packed, _mm_setzero_si128()))) &
          0xFF;
    return (hex & 0x3FF) == 0x3FF;
  }

  /// As header_and_checksum for two records at once: the first's header and checksum at `header`
  /// and `checksum`, the second's at `next_header` and `next_checksum`. Each 128-bit half of
  /// `bytes` has one record's four header bytes, in header_bytes' order, then its checksum byte
  /// and zeros; false when any of the twenty characters is not a hex digit, and `bytes` is then
  /// meaningless.
  QUORVEL_AVX2 static bool header_and_checksum_pair(const char* header, const char* checksum,
                                                    const char* next_header,
                                                    const char* next_checksum, __m256i& bytes,
                                                    const DigitCheck& check) {
    const Spelled spelled = spell(
        _mm256_inserti128_si256(_mm256_castsi128_si256(Sse2::header_characters(header, checksum)),
                                Sse2::header_characters(next_header, next_checksum), 1),
        check);
    bytes = _mm256_packus_epi16(spelled.bytes, _mm256_setzero_si256());
    return (_mm256_movemask_epi8(spelled.hex) & 0x03FF03FF) == 0x03FF03FF;
  }
};

}  // namespace quorvel::kernels

#endif
