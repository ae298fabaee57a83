// The shuffles in SSSE3, built for x86 with GCC's or clang's function attributes and chosen at
// run time.

#include "convert/shuffles.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#include <algorithm>

#include "common/hex_digits.h"
#include "convert/s2_line.h"
#include "textstream/lending.h"

#define QUORVEL_SSSE3 [[gnu::target("sse2,ssse3")]]

namespace quorvel {

bool shuffles_run_here() {
  return __builtin_cpu_supports("ssse3");
}

QUORVEL_SSSE3 void decode_checked_hex_shuffled(const char* digits, std::size_t n,
                                               std::uint8_t* out) {
  const __m128i low_bits = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i last_decimal = _mm_set1_epi8('9');
  const __m128i high_then_low = _mm_set1_epi16(0x0110);  // 16 for the first digit, 1 for the next
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i pairs[2];
    for (int half = 0; half < 2; ++half) {
      const __m128i d =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * i + 16 * half));
      // A letter, of either case, lies above '9'; its value is its low bits plus 9.
      const __m128i values = _mm_add_epi8(_mm_and_si128(d, low_bits),
                                          _mm_and_si128(_mm_cmpgt_epi8(d, last_decimal), nine));
      pairs[half] = _mm_maddubs_epi16(values, high_then_low);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(pairs[0], pairs[1]));
  }
  decode_checked_hex(digits + 2 * i, n - i, out + i);
}

QUORVEL_SSSE3 char* put_whole_s2_line_shuffled(char* out, std::uint32_t address,
                                               std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  char* digits = put_s2_head(out, n, address);
  const __m128i upper_digits =
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m128i low_bits = _mm_set1_epi8(0x0F);
  __m128i sums = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i high =
        _mm_shuffle_epi8(upper_digits, _mm_and_si128(_mm_srli_epi16(v, 4), low_bits));
    const __m128i low = _mm_shuffle_epi8(upper_digits, _mm_and_si128(v, low_bits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 2 * i), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 2 * i + 16), _mm_unpackhi_epi8(high, low));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
  }
  std::uint32_t sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
                      static_cast<std::uint32_t>(_mm_extract_epi16(sums, 4));
  for (std::size_t j = i; j < n; ++j) {
    sum += bytes[j];
  }
  encode_upper_hex(bytes.data() + i, n - i, digits + 2 * i);
  return put_s2_tail(digits + 2 * n, n, address, sum, kStoredLineEnd);
}

QUORVEL_SSSE3 std::size_t put_whole_s2_lines_shuffled(std::span<char> room, std::uint32_t& address,
                                                      std::span<const std::uint8_t>& bytes,
                                                      std::uint32_t line_bytes) {
  char* out = room.data();
  const char* const end = room.data() + room.size();
  if (line_bytes == 16) {
    // "S214", the address, 32 digits, the checksum and the line end: 46 bytes a line.
    constexpr std::size_t kLine = kS2Head + 2 * 16 + 2 + kStoredLineEnd.size();
    const __m128i upper_digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                               'A', 'B', 'C', 'D', 'E', 'F');
    const __m128i low_bits = _mm_set1_epi8(0x0F);
    for (; bytes.size() >= 16 && static_cast<std::size_t>(end - out) >= kLine; out += kLine) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
      char* digits = put_s2_head(out, 16, address);
      const __m128i high =
          _mm_shuffle_epi8(upper_digits, _mm_and_si128(_mm_srli_epi16(v, 4), low_bits));
      const __m128i low = _mm_shuffle_epi8(upper_digits, _mm_and_si128(v, low_bits));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(digits), _mm_unpacklo_epi8(high, low));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 16), _mm_unpackhi_epi8(high, low));
      const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
      const std::uint32_t sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
                                static_cast<std::uint32_t>(_mm_extract_epi16(sums, 4));
      put_s2_tail(digits + 32, 16, address, sum, kStoredLineEnd);
      address += 16;
      bytes = bytes.subspan(16);
    }
    return static_cast<std::size_t>(out - room.data());
  }
  for (;;) {
    const std::size_t n = std::min<std::size_t>(line_bytes, bytes.size());
    if (n < line_bytes ||
        static_cast<std::size_t>(end - out) < kS2Head + 2 * n + 2 + kStoredLineEnd.size()) {
      break;
    }
    out = put_whole_s2_line_shuffled(out, address, bytes.first(n));
    address += static_cast<std::uint32_t>(n);
    bytes = bytes.subspan(n);
  }
  return static_cast<std::size_t>(out - room.data());
}

}  // namespace quorvel

#else

#include "common/hex_digits.h"
#include "convert/s2_line.h"

namespace quorvel {

bool shuffles_run_here() {
  return false;
}

void decode_checked_hex_shuffled(const char* digits, std::size_t n, std::uint8_t* out) {
  decode_checked_hex(digits, n, out);
}

char* put_whole_s2_line_shuffled(char* out, std::uint32_t address,
                                 std::span<const std::uint8_t> bytes) {
  return put_whole_s2_line(out, address, bytes);
}

std::size_t put_whole_s2_lines_shuffled(std::span<char>, std::uint32_t&,
                                        std::span<const std::uint8_t>&, std::uint32_t) {
  return 0;
}

}  // namespace quorvel

#endif
