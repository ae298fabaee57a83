// The folding loop in SSE2, SSSE3 and PCLMULQDQ, built for x86 with GCC's or clang's function
// attributes and chosen at run time.

#include "image/crc_folding.h"

#include "image/crc_engine.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVEL_CRC_FOLDING [[gnu::target("sse2,ssse3,pclmul")]]

namespace quorvel {

bool crc_folding_runs_here() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

namespace {

// How the sixteen bytes of a block become the 128-bit polynomial, byte i of the register at
// byte i of the block where the mask says: a reflected register takes the first byte fed in its
// low byte, the other in its high byte; a CRC that reads words feeds each word's bytes from its
// high one.
QUORVEL_CRC_FOLDING __m128i order_mask(bool reflected, bool words) {
  if (reflected) {
    return words ? _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12)
                 : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  return words ? _mm_setr_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3)
               : _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

QUORVEL_CRC_FOLDING __m128i load_block(const std::uint8_t* at, __m128i mask) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), mask);
}

// The 64-bit value in one half of a vector, without a 64-bit register, which 32-bit x86 lacks.
QUORVEL_CRC_FOLDING __m128i in_half(std::uint64_t value, bool high) {
  const __m128i low = _mm_set_epi32(0, 0, static_cast<int>(value >> 32), static_cast<int>(value));
  return high ? _mm_slli_si128(low, 8) : low;
}

// The constants where the multiplications find them: a reflected remainder's high terms are in
// its low half, whose constant goes in the low half too.
QUORVEL_CRC_FOLDING __m128i constants_of(const CrcFoldConstants& constants, bool reflected) {
  const std::uint64_t low = reflected ? constants.high : constants.low;
  const std::uint64_t high = reflected ? constants.low : constants.high;
  return _mm_set_epi32(static_cast<int>(high >> 32), static_cast<int>(high),
                       static_cast<int>(low >> 32), static_cast<int>(low));
}

// The remainder moved on by the constants' bits, plus `next`.
QUORVEL_CRC_FOLDING __m128i fold(__m128i remainder, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(remainder, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(remainder, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

}  // namespace

QUORVEL_CRC_FOLDING void fold_crc_blocks(const CrcEngine& engine, std::uint64_t raw,
                                         const std::uint8_t* at, std::size_t blocks,
                                         std::uint8_t (&remainder)[16]) {
  const bool reflected = engine.kind.parameters.refin;
  const __m128i mask = order_mask(reflected, engine.kind.reads_words);
  const __m128i by_one = constants_of(engine.folding.one_block, reflected);
  // The register meets the first bytes fed: the low half of a reflected remainder, the high half
  // of the other, where the highest terms are.
  __m128i folded = _mm_xor_si128(load_block(at, mask), in_half(raw, !reflected));
  std::size_t done = 1;
  if (blocks >= 8) {
    const __m128i by_four = constants_of(engine.folding.four_blocks, reflected);
    __m128i lanes[4] = {folded, load_block(at + 16, mask), load_block(at + 32, mask),
                        load_block(at + 48, mask)};
    for (done = 4; done + 4 <= blocks; done += 4) {
      for (int i = 0; i < 4; ++i) {
        lanes[i] = fold(lanes[i], by_four, load_block(at + 16 * (done + i), mask));
      }
    }
    folded = fold(fold(fold(lanes[0], by_one, lanes[1]), by_one, lanes[2]), by_one, lanes[3]);
  }
  for (; done < blocks; ++done) {
    folded = fold(folded, by_one, load_block(at + 16 * done, mask));
  }
  // Back into the order of the bytes fed: the reflected one as it is, the other reversed.
  if (!reflected) {
    folded = _mm_shuffle_epi8(folded, order_mask(false, false));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), folded);
}

}  // namespace quorvel

#else

namespace quorvel {

bool crc_folding_runs_here() {
  return false;
}

void fold_crc_blocks(const CrcEngine&, std::uint64_t, const std::uint8_t*, std::size_t,
                     std::uint8_t (&)[16]) {}

}  // namespace quorvel

#endif
