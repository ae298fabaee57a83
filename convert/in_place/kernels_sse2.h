// The SSE2 form of the kernels (kernels.h): sixteen characters at a time. On x86-64 every
// processor has SSE2; a 32-bit build compiles this form for SSE2 alone, function by function, and
// runs it where the processor has it.
#pragma once

#include "convert/in_place/kernels.h"

#if QUORVEL_HAS_SSE2_FORM
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Code that uses SSE2: every function of this form, and of the in-place path instantiated for it.
#if defined(__SSE2__)
#define QUORVEL_SSE2
#else
#define QUORVEL_SSE2 [[gnu::target("sse2")]]
#endif

namespace quorvel::kernels {

struct Sse2 {
  // All its kernels its own, none of them optional.
  using Overrides = KernelOverrides<Sse2>;

  struct DigitCheck {
    __m128i valid;  // every byte set while all were digits
    QUORVEL_SSE2 DigitCheck() : valid(_mm_set1_epi8(-1)) {}
    QUORVEL_SSE2 bool all_hex() const { return _mm_movemask_epi8(valid) == 0xFFFF; }
    QUORVEL_SSE2 void restart() { valid = _mm_set1_epi8(-1); }
  };

  /// Which of sixteen characters are hex digits, which are letters, and their digit values.
  struct Spelled {
    __m128i hex;
    __m128i letter;
    __m128i values;
  };

  QUORVEL_SSE2 static Spelled spell(__m128i x) {
    const __m128i digit =
        _mm_cmpgt_epi8(_mm_set1_epi8(kBelowDigits), _mm_add_epi8(x, _mm_set1_epi8(kDigitShift)));
    const __m128i letter = _mm_cmpgt_epi8(
        _mm_set1_epi8(kBelowLetters),
        _mm_add_epi8(_mm_or_si128(x, _mm_set1_epi8(kCaseBit)), _mm_set1_epi8(kLetterShift)));
    const __m128i values = _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0F)),
                                        _mm_and_si128(letter, _mm_set1_epi8(kLetterValue)));
    return {_mm_or_si128(digit, letter), letter, values};
  }

  // Sixteen characters: clears in `valid` those that are not hex digits, adds their digit values
  // to `values`, and gives them in upper case.
  QUORVEL_SSE2 static __m128i take_sixteen(__m128i x, __m128i& valid, __m128i& values) {
    const Spelled spelled = spell(x);
    valid = _mm_and_si128(valid, spelled.hex);
    values = _mm_add_epi8(values, spelled.values);
    return _mm_andnot_si128(_mm_and_si128(spelled.letter, _mm_set1_epi8(kCaseBit)), x);
  }

  // Digit values, the high digit of each byte in the even bytes, as 16-bit lanes whose low byte
  // is the byte they spell, or, for values added up from several runs, that sum's low 8 bits.
  QUORVEL_SSE2 static __m128i spelled_bytes(__m128i values) {
    return _mm_and_si128(_mm_add_epi16(_mm_slli_epi16(values, 4), _mm_srli_epi16(values, 8)),
                         _mm_set1_epi16(0x00FF));
  }

  QUORVEL_SSE2 static std::uint32_t copy_hex_bytes(const char* digits, std::size_t n, char* out,
                                                   DigitCheck& check) {
    __m128i values = _mm_setzero_si128();  // at most two vectors of digit values up to 15
    std::size_t at = 0;
    for (; at + 16 <= 2 * n; at += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), take_sixteen(x, check.valid, values));
    }
    if (at < 2 * n) {
      char rest[16];
      std::memset(rest, '0', sizeof rest);  // zeros add nothing
      std::memcpy(rest, digits + at, 2 * n - at);
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), take_sixteen(x, check.valid, values));
      std::memcpy(out + at, rest, 2 * n - at);
    }
    const __m128i sums = _mm_sad_epu8(spelled_bytes(values), _mm_setzero_si128());
    return static_cast<std::uint32_t>(
               _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8)))) &
           0xFF;
  }

  QUORVEL_SSE2 static LineSums copy_hex_line_pair(const char* digits, char* first, char* second,
                                                  DigitCheck& check) {
    const std::uint32_t first_sum = copy_hex_bytes(digits, kChunkSize, first, check);
    return {first_sum, copy_hex_bytes(digits + 2 * kChunkSize, kChunkSize, second, check)};
  }

  QUORVEL_SSE2 static bool header_bytes(const char* at, std::uint32_t& bytes, const DigitCheck&) {
    const Spelled spelled = spell(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
    bytes = static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_packus_epi16(spelled_bytes(spelled.values), _mm_setzero_si128())));
    return (_mm_movemask_epi8(spelled.hex) & 0xFF) == 0xFF;
  }

  // A record's eight header characters, then its checksum's two, and zeros.
  QUORVEL_SSE2 static __m128i header_characters(const char* header, const char* checksum) {
    std::uint16_t pair;
    std::memcpy(&pair, checksum, 2);
    return _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(header)), pair, 4);
  }

  QUORVEL_SSE2 static bool header_and_checksum(const char* header, const char* checksum,
                                               std::uint32_t& bytes, std::uint32_t& sum,
                                               const DigitCheck&) {
    // The checksum's digits follow the header's; the bytes after them are 0, which add nothing.
    const Spelled spelled = spell(header_characters(header, checksum));
    const __m128i packed = _mm_packus_epi16(spelled_bytes(spelled.values), _mm_setzero_si128());
    bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(packed, _mm_setzero_si128()))) &
          0xFF;
    return (_mm_movemask_epi8(spelled.hex) & 0x3FF) == 0x3FF;
  }
};

}  // namespace quorvel::kernels

#endif
