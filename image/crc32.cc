// The CRC-32 of zlib and Ethernet: the sliced loop, eight bytes at a time and with the sum on the
// way, and the multiplications modulo the polynomial that move a register over zero bytes, over
// repeats of one byte and over masked words. In the reflected form: bit 31 of a register is the
// coefficient of x^0, and shifting right multiplies by x, so the polynomial 04C11DB7 is EDB88320.

#include <algorithm>
#include <array>

#include "common/swar.h"
#include "image/image.h"

namespace quorvel {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320;
constexpr std::uint32_t kOne = 0x80000000;  // the polynomial 1

// a times b modulo the polynomial: b times x^i added for every term x^i of a.
constexpr std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (int i = 0; i < 32; ++i) {
    product ^= b & (0u - (a >> 31));
    a <<= 1;
    b = (b >> 1) ^ (kPolynomial & (0u - (b & 1)));
  }
  return product;
}

// kSlices[k][v]: the raw CRC of the byte v followed by k zero bytes; kSlices[0] is the table of
// the byte-at-a-time loop.
constexpr auto kSlices = [] {
  std::array<std::array<std::uint32_t, 256>, 8> slices{};
  for (std::uint32_t v = 0; v < 256; ++v) {
    std::uint32_t raw = v;
    for (int i = 0; i < 8; ++i) {
      raw = (raw >> 1) ^ (kPolynomial & (0u - (raw & 1)));
    }
    slices[0][v] = raw;
  }
  for (std::size_t k = 1; k < slices.size(); ++k) {
    for (std::uint32_t v = 0; v < 256; ++v) {
      const std::uint32_t before = slices[k - 1][v];
      slices[k][v] = (before >> 8) ^ slices[0][before & 0xFF];
    }
  }
  return slices;
}();

// kZeros[i][j]: x^(8 j 256^i), which moves a register on by j 256^i zero bytes.
constexpr auto kZeros = [] {
  std::array<std::array<std::uint32_t, 256>, 4> zeros{};
  std::uint32_t step = kOne >> 8;  // x^8: one zero byte
  for (auto& table : zeros) {
    table[0] = kOne;
    for (std::size_t j = 1; j < 256; ++j) {
      table[j] = multiply(table[j - 1], step);
    }
    step = multiply(table[255], step);  // x^(8 256^(i+1))
  }
  return zeros;
}();

std::uint32_t byte_step(std::uint32_t raw, std::uint8_t byte) {
  return (raw >> 8) ^ kSlices[0][(raw ^ byte) & 0xFF];
}

// The register after eight bytes, the first in the low byte of `bytes`.
std::uint32_t eight_bytes_step(std::uint32_t raw, std::uint64_t bytes) {
  const auto& t = kSlices;
  const std::uint32_t low = static_cast<std::uint32_t>(bytes) ^ raw;
  const std::uint32_t high = static_cast<std::uint32_t>(bytes >> 32);
  return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
         t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
         t[0][high >> 24];
}

// The register moved on by 2^k zero bytes.
std::uint32_t zeros_power_of_two(std::uint32_t raw, int k) {
  return multiply(kZeros[k / 8][1u << (k % 8)], raw);
}

// kSpread[m]: the byte FF in place of every set bit of m, the low bit's in the low byte.
constexpr auto kSpread = [] {
  std::array<std::uint64_t, 256> spread{};
  for (std::uint32_t m = 0; m < 256; ++m) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((m >> bit & 1) != 0) {
        spread[m] |= std::uint64_t{0xFF} << (8 * bit);
      }
    }
  }
  return spread;
}();

// Runs shorter than this go through the byte loop rather than the multiplications.
constexpr std::uint32_t kShortRun = 32;

// The raw CRC of `count` bytes of `value` from 0: doubled a power of two at a time.
std::uint32_t raw_repeat(std::uint8_t value, std::uint32_t count) {
  std::uint32_t raw = 0;
  if (count < kShortRun) {
    for (std::uint32_t i = 0; i < count; ++i) {
      raw = byte_step(raw, value);
    }
    return raw;
  }
  std::uint32_t power = kSlices[0][value];  // the raw CRC of 2^k bytes of value
  for (int k = 0; count != 0; ++k, count >>= 1) {
    const std::uint32_t zeros = kZeros[k / 8][1u << (k % 8)];
    if ((count & 1) != 0) {
      raw = multiply(zeros, raw) ^ power;
    }
    power = multiply(zeros, power) ^ power;
  }
  return raw;
}

}  // namespace

std::uint32_t crc32_raw(std::uint32_t raw, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  while (left >= 8) {
    raw = eight_bytes_step(raw, swar::load_word<std::uint64_t>(at));
    at += 8;
    left -= 8;
  }
  for (; left != 0; --left) {
    raw = byte_step(raw, *at++);
  }
  return raw;
}

// The sum goes eight bytes at a time in four lanes of 16 bits: each word adds at most 2 x 255 to
// a lane, so a lane holds the sum of 128 words.
std::uint32_t crc32_raw_adding(std::uint32_t raw, std::span<const std::uint8_t> bytes,
                               std::uint32_t& sum) {
  constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FF;
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  while (left >= 8) {
    const std::size_t words = std::min<std::size_t>(left / 8, 128);
    std::uint64_t lanes = 0;
    for (std::size_t i = 0; i < words; ++i, at += 8) {
      const std::uint64_t word = swar::load_word<std::uint64_t>(at);
      raw = eight_bytes_step(raw, word);
      lanes += (word & kLanes) + (word >> 8 & kLanes);
    }
    left -= 8 * words;
    lanes = (lanes & 0x0000FFFF0000FFFF) + (lanes >> 16 & 0x0000FFFF0000FFFF);
    sum += static_cast<std::uint32_t>(lanes) + static_cast<std::uint32_t>(lanes >> 32);
  }
  for (; left != 0; --left) {
    sum += *at;
    raw = byte_step(raw, *at++);
  }
  return raw;
}

std::uint32_t crc32_raw_zeros(std::uint32_t raw, std::uint32_t count) {
  if (count < kShortRun) {
    for (std::uint32_t i = 0; i < count; ++i) {
      raw = byte_step(raw, 0);
    }
    return raw;
  }
  for (const auto& table : kZeros) {
    if ((count & 0xFF) != 0) {
      raw = multiply(table[count & 0xFF], raw);
    }
    count >>= 8;
  }
  return raw;
}

// The register from all ones, less the final complement, is the raw CRC of the bytes and that of
// the ones moved over them.
std::uint32_t crc32_of_raw(std::uint32_t raw, std::uint32_t count) {
  return ~(crc32_raw_zeros(~0u, count) ^ raw);
}

std::uint32_t crc32_raw_masked(std::uint32_t raw, std::span<const std::uint64_t> mask,
                               std::uint8_t value) {
  const std::uint64_t values = value * std::uint64_t{0x0101010101010101};
  // The raw CRC of 64 2^k bytes of value, as far as the mask's length needs.
  std::uint32_t fill_words[32];
  int fill_known = 0;
  // Words alike wait in a stretch, which is moved in at once: words all set as zero bytes, words
  // all clear as bytes of value.
  std::uint64_t stretch_word = 0;
  std::uint32_t stretch = 0;
  auto move_in_stretch = [&] {
    if (stretch == 0) {
      return;
    }
    if (stretch_word != 0 || value == 0) {
      raw = crc32_raw_zeros(raw, 64 * stretch);
    } else {
      for (int k = 0; stretch >> k != 0; ++k) {
        if (k == fill_known) {
          fill_words[k] = k == 0 ? raw_repeat(value, 64)
                                 : zeros_power_of_two(fill_words[k - 1], k + 5) ^ fill_words[k - 1];
          ++fill_known;
        }
        if ((stretch >> k & 1) != 0) {
          raw = zeros_power_of_two(raw, k + 6) ^ fill_words[k];
        }
      }
    }
    stretch = 0;
  };
  for (const std::uint64_t word : mask) {
    if (word == 0 || word == ~std::uint64_t{0}) {
      if (stretch != 0 && word != stretch_word) {
        move_in_stretch();
      }
      stretch_word = word;
      ++stretch;
      continue;
    }
    move_in_stretch();
    for (int byte = 0; byte < 8; ++byte) {
      raw = eight_bytes_step(raw, values & ~kSpread[word >> (8 * byte) & 0xFF]);
    }
  }
  move_in_stretch();
  return raw;
}

std::uint32_t crc32_repeat(std::uint32_t crc, std::uint8_t value, std::uint32_t count) {
  return ~(crc32_raw_zeros(~crc, count) ^ raw_repeat(value, count));
}

}  // namespace quorvel
