// The one parser of hex fields, parse_hex_field, that the record reader and the kernel tests use.

#include "convert/record_reader.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ParseHexField, DigitsOfEitherCaseAndNothingElse) {
  EXPECT_EQ(parse_hex_field(std::span("00", 2)), 0u);
  EXPECT_EQ(parse_hex_field(std::span("fF", 2)), 0xFFu);
  EXPECT_EQ(parse_hex_field(std::span("09aF", 4)), 0x09AFu);
  EXPECT_EQ(parse_hex_field(std::span("0001CCd9", 8)), 0x0001CCD9u);
  EXPECT_EQ(parse_hex_field(std::span("FFFFFFFF", 8)), 0xFFFFFFFFu);
  // Blanks, signs and "0x" are what strtoul would accept; '/', ':', '@', 'G' and '`' lie just
  // outside the digit and letter ranges.
  for (const char* bad : {" 1", "1 ", "0x", "G0", "\n0", "+1", "-1", "/0", ":0", "@0", "`0"}) {
    EXPECT_EQ(parse_hex_field(std::span(bad, 2)), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_hex_field(std::span("0000000g", 8)), std::nullopt);
}

}  // namespace
}  // namespace quorvel
