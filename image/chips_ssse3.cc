// A chip's bytes of whole bus words in SSSE3, sixteen bytes at a time: one byte shuffle (PSHUFB)
// picks the chip's group of each bus word. Built for x86 with GCC's or clang's function
// attributes and chosen at run time; chip_bytes_one_by_one is the rule.

#include "image/chips.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

namespace quorvel {

bool chip_shuffles_run_here() {
  return __builtin_cpu_supports("ssse3");
}

[[gnu::target("sse2,ssse3")]] std::uint32_t chip_bytes_of_blocks_shuffled(const ChipLayout& layout,
                                                                          std::uint32_t chip,
                                                                          const std::uint8_t* at,
                                                                          std::size_t blocks,
                                                                          std::uint8_t* out) {
  // Where each of the chip's bytes lies in a block: group K of each of its 16 / N bus words;
  // the other lanes of the shuffle give 0.
  alignas(16) std::int8_t picks[16];
  std::uint32_t count = 0;
  for (std::uint32_t word = 0; word < 16; word += layout.bus_bytes) {
    for (std::uint32_t i = 0; i < layout.chip_bytes; ++i) {
      picks[count++] = static_cast<std::int8_t>(word + chip * layout.chip_bytes + i);
    }
  }
  for (std::uint32_t i = count; i < 16; ++i) {
    picks[i] = -1;
  }
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(picks));
  for (std::size_t block = 0; block < blocks; ++block) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * block));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count * block), _mm_shuffle_epi8(v, mask));
  }
  return static_cast<std::uint32_t>(count * blocks);
}

}  // namespace quorvel

#else

namespace quorvel {

bool chip_shuffles_run_here() {
  return false;
}

std::uint32_t chip_bytes_of_blocks_shuffled(const ChipLayout&, std::uint32_t, const std::uint8_t*,
                                            std::size_t, std::uint8_t*) {
  return 0;
}

}  // namespace quorvel

#endif
