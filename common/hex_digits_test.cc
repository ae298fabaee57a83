// The hex digits' faster forms against the plain ones: every byte value, every length, every
// alignment.

#include "common/hex_digits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(HexDigits, EncodingGivesTheTablesPairsAndDecodingGivesTheBytesBack) {
  std::vector<std::uint8_t> bytes(600);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);  // every value, in many orders
  }
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t n = 0; n <= 520; ++n) {
      SCOPED_TRACE(std::to_string(n) + " bytes from " + std::to_string(offset));
      std::string encoded(2 * n + 1, '-');
      encode_upper_hex(bytes.data() + offset, n, encoded.data());
      std::string expected;
      for (std::size_t i = 0; i < n; ++i) {
        expected.append(&kUpperHexPairs[2 * std::size_t{bytes[offset + i]}], 2);
      }
      ASSERT_EQ(encoded, expected + "-") << "nothing past the digits is written";
      std::vector<std::uint8_t> decoded(n);
      decode_checked_hex(encoded.data(), n, decoded.data());
      ASSERT_TRUE(std::equal(decoded.begin(), decoded.end(), bytes.begin() + offset));
    }
  }
}

}  // namespace
}  // namespace quorvel
