// The tests' random numbers, the same 32-bit values on every platform (std::mt19937, whose
// sequence the standard fixes; the distributions' are not, so the tests draw with these alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace quorvel {

struct Random {
  using result_type = std::uint32_t;
  explicit Random(std::uint32_t seed) : engine(seed) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xFFFFFFFF; }
  result_type operator()() { return static_cast<result_type>(engine()); }
  /// 64 random bits: two draws, the first the high half.
  std::uint64_t wide() { return std::uint64_t{(*this)()} << 32 | (*this)(); }
  std::mt19937 engine;
};

inline std::vector<std::uint8_t> random_bytes(Random& random, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

}  // namespace quorvel
