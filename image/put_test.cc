#include "image/put.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "testing/random.h"
#include "tests/put_reference.h"

namespace quorvel {
namespace {

using namespace put_reference;

using Bytes = std::vector<std::uint8_t>;

std::string hex(std::uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

PutWord word_of(std::string_view kind, std::uint32_t address, bool big_endian) {
  PutWord word;
  EXPECT_EQ(parse_put_kind(kind, word), "") << kind;
  word.address = address;
  word.big_endian = big_endian;
  word.order_given = true;
  return word;
}

// The word's bytes as the test expects them, from its value.
Bytes laid_out(std::uint64_t value, std::uint32_t size, bool big_endian) {
  Bytes bytes(size);
  for (std::uint32_t i = 0; i < size; ++i) {
    bytes[big_endian ? size - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return bytes;
}

class PutKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(PutKindTest, TheCheckValueOfTheNineDigits) {
  // "123456789" and the word after it: the catalogue's check value, and the sum 1DD.
  const KindCase& c = GetParam();
  const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  Bytes covered = digits;
  if (c.words) {
    covered.resize(12, 0);  // whole words
  }
  const PutWord word = word_of(c.kind, static_cast<std::uint32_t>(covered.size()), false);
  PutState state;
  ASSERT_TRUE(start_put(state, word));
  WrittenMap map;
  mark_run(map, 0, static_cast<std::uint32_t>(covered.size()));
  add_put_bytes(state, 0, covered);
  ASSERT_EQ(finish_put(state, map, {0, word.range().end}, nullptr), PutFault::none);
  EXPECT_EQ(hex(state.value), hex(c.value_of(covered)));
  if (c.crc != nullptr && !c.words) {
    // The catalogue's own figures, which the model above must give too.
    const std::pair<std::string_view, std::uint64_t> checks[] = {
        {"crc32", 0xCBF43926},    {"crc32c", 0xE3069283},     {"crc32-mpeg2", 0x0376E6E7},
        {"crc16-xmodem", 0x31C3}, {"crc16-ibm-3740", 0x29B1}, {"crc16-aug-ccitt", 0xE5CC},
        {"crc16-kermit", 0x2189}, {"crc16-modbus", 0x4B37},
    };
    for (const auto& [kind, check] : checks) {
      if (kind == c.kind) {
        EXPECT_EQ(hex(state.value), hex(check));
      }
    }
  }
  if (c.sum != nullptr && c.sum->form == '+') {
    EXPECT_EQ(hex(state.value), hex(0x1DD & (c.size == 1 ? 0xFF : 0xFFFF)));
  }
  release_put(state);
  release_map(map);
}

// A run of data bytes at an address.
struct DataRun {
  std::uint32_t address;
  Bytes bytes;
};

TEST_P(PutKindTest, RandomImagesInRandomOrderWithTheirGapsFilled) {
  // A fill range anywhere, the word at its start, its end or inside it, and data runs of random
  // lengths over parts of the rest, given in a random order; the gaps filled with a random byte,
  // or none when there are none. The value is that of the covered bytes, in address order, as
  // the references compute it, and its bytes lie in the order asked for.
  const KindCase& c = GetParam();
  Random random(35);
  for (int round = 0; round < 60; ++round) {
    const std::uint32_t align = c.words ? 4 : 1;
    const std::uint32_t begin = (random() % 0x30000) / align * align;
    const std::uint32_t size =
        (c.size + 1 + random() % (round % 10 == 0 ? 200000 : 3000)) / align * align + align;
    const AddressRange range{begin, begin + size};
    const int where = round % 3;
    std::uint32_t address = where == 0   ? range.begin
                            : where == 1 ? range.end - c.size
                                         : range.begin + random() % (size - c.size + 1);
    address = address / align * align;
    const bool big_endian = random() % 2 == 0;
    const PutWord word = word_of(c.kind, address, big_endian);
    const bool filled = round % 4 != 3;
    const auto fill = static_cast<std::uint8_t>(random());
    // The image: data in runs, gaps where the fill goes, the word's bytes left out.
    Bytes covered;
    std::vector<DataRun> runs;
    for (std::uint32_t at = range.begin; at < range.end;) {
      if (at == word.address) {
        at += c.size;
        continue;
      }
      const std::uint32_t limit = at < word.address ? word.address : range.end;
      const std::uint32_t length = std::min(limit - at, 1 + random() % 300);
      const bool data = !filled || random() % 3 != 0;
      Bytes bytes(length);
      for (auto& byte : bytes) {
        byte = data ? static_cast<std::uint8_t>(random()) : fill;
      }
      covered.insert(covered.end(), bytes.begin(), bytes.end());
      if (data) {
        runs.push_back({at, bytes});
      }
      at += length;
    }
    std::shuffle(runs.begin(), runs.end(), random);
    SCOPED_TRACE(std::to_string(size) + " bytes from " + hex(begin) + ", the word at " +
                 hex(address) + " in " + std::to_string(runs.size()) + " runs");
    PutState state;
    ASSERT_TRUE(start_put(state, word));
    WrittenMap map;
    for (const DataRun& run : runs) {
      mark_run(map, run.address, static_cast<std::uint32_t>(run.bytes.size()));
      add_put_bytes(state, run.address, run.bytes);
    }
    ASSERT_EQ(finish_put(state, map, range, filled ? &fill : nullptr), PutFault::none);
    const std::uint64_t expected = c.value_of(covered);
    EXPECT_EQ(hex(state.value), hex(expected));
    EXPECT_EQ(Bytes(state.bytes, state.bytes + c.size), laid_out(expected, c.size, big_endian));
    release_put(state);
    release_map(map);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PutKindTest, testing::ValuesIn(every_kind()),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           return info.param.name;
                         });

TEST(PutKindParse, EveryKindIsNamedWhenTheNameIsWrong) {
  for (const KindCase& c : every_kind()) {
    if (c.kind.starts_with("crc:")) {
      continue;
    }
    // A sum's complements are named once for all three sums.
    std::string name(c.kind);
    if (name.ends_with("-neg") || name.ends_with("-not")) {
      const std::string suffix = name.substr(name.size() - 4);
      EXPECT_TRUE(kUnknownPutKind.find(suffix + " ") != std::string_view::npos ||
                  kUnknownPutKind.find(suffix + ",") != std::string_view::npos)
          << suffix;
      name.resize(name.size() - 4);
    }
    EXPECT_TRUE(kUnknownPutKind.find(name + ",") != std::string_view::npos ||
                kUnknownPutKind.find(name + " ") != std::string_view::npos)
        << name;
  }
  for (std::string_view wrong : {"", "sum", "sum64", "crc32:le", "CRC32", "sum8-neg-not"}) {
    PutWord word;
    word.size = 3;
    EXPECT_EQ(parse_put_kind(wrong, word), kUnknownPutKind) << wrong;
    EXPECT_EQ(word.size, 3u) << "left as it was";
  }
  // A custom CRC that is wrong says what is wrong with it.
  PutWord word;
  EXPECT_EQ(parse_put_kind("crc:16:0x1021:0xFFFF:false:maybe:0x0", word),
            "REFOUT must be true or false");
  // The word's size is the width in whole bytes.
  for (const auto& [kind, size] : {std::pair{"crc:1:0x1:0x0:false:false:0x0", 1u},
                                   std::pair{"crc:9:0x1:0x0:false:false:0x0", 2u},
                                   std::pair{"crc:24:0x864CFB:0xB704CE:false:false:0x0", 3u},
                                   std::pair{"crc:40:0x1:0x0:false:false:0x0", 5u}}) {
    ASSERT_EQ(parse_put_kind(kind, word), "") << kind;
    EXPECT_EQ(word.size, size) << kind;
  }
}

TEST(PutRange, TheWordLiesInsideAndTheStm32sWordsAreAligned) {
  struct Case {
    std::string_view kind;
    std::uint32_t address;
    AddressRange range;
    bool fits;
  };
  const Case cases[] = {
      {"crc32", 0x7FFC, {0, 0x8000}, true},
      {"crc32", 0x7FFD, {0, 0x8000}, false},  // its last byte past the end, which is left out
      {"crc32", 0, {0, 0x8000}, true},
      {"crc32", 0xFFF, {0x1000, 0x8000}, false},
      {"crc32", 0x8000, {0, 0x8000}, false},
      {"sum8", 0x7FFF, {0, 0x8000}, true},
      {"crc32-stm32", 0x7FFC, {0, 0x8000}, true},
      {"crc32-stm32", 0x4002, {0, 0x8000}, false},
      {"crc32-stm32", 0x7FFC, {0x2, 0x8000}, false},
      {"crc32-stm32", 0x7FF8, {0, 0x7FFE}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " at " + hex(c.address));
    const PutWord word = word_of(c.kind, c.address, false);
    EXPECT_EQ(check_put_range(word, c.range).empty(), c.fits);
  }
}

TEST(PutFaults, AGapAnAddressWrittenTwiceAndAWordOutsideTheDataAreNamed) {
  const PutWord word = word_of("crc32", 0x7FFC, false);
  PutState state;
  ASSERT_TRUE(start_put(state, word));
  WrittenMap map;
  const Bytes data(0x40, 0x5A);
  mark_run(map, 0x100, 0x40);
  add_put_bytes(state, 0x100, data);
  PutFaultText text;
  ASSERT_EQ(finish_put(state, map, {0, 0x8000}, nullptr), PutFault::gap);
  describe_put_fault(state, PutFault::gap, text);
  EXPECT_EQ(text.text(),
            "--put crc32 covers 000000-007FFB, and 000000-0000FF holds no data: give --fill BYTE");
  // Without --crop the fill range is the data's span, which must hold the word.
  state.word = &word;
  text = {};
  PutWord given = word;
  given.given = "crc32@0x7FFC:le";
  state.word = &given;
  ASSERT_EQ(finish_put(state, map, {0x100, 0x140}, nullptr), PutFault::outside);
  describe_put_fault(state, PutFault::outside, text);
  EXPECT_EQ(text.text(),
            "--put crc32@0x7FFC:le: the word must lie inside the fill range: --crop's range moved "
            "by --offset, or without --crop the data's lowest address to its highest, here "
            "000100-00013F");
  mark_run(map, 0x120, 2);
  text = {};
  ASSERT_EQ(finish_put(state, map, {0, 0x8000}, nullptr), PutFault::overlapping);
  describe_put_fault(state, PutFault::overlapping, text);
  EXPECT_EQ(text.text(),
            "--put crc32 covers 000000-007FFB, and 2 bytes are written more than once: which of "
            "their values the word covers is not known");
  release_put(state);
  release_map(map);
}

TEST(PutCard, TheLineSaysWhatWasPutOverWhatWhereAndInWhichOrder) {
  struct Case {
    std::string_view kind;
    std::uint32_t address;
    bool big_endian;
    AddressRange range;
    std::string_view line;
  };
  const Case cases[] = {
      {"crc32",
       0x7FFC,
       false,
       {0, 0x8000},
       "put crc32 of 000000-007FFB (little-endian) at 007FFC: "},
      {"crc16-xmodem",
       0x100,
       true,
       {0x100, 0x200},
       "put crc16-xmodem of 000102-0001FF (big-endian) at 000100: "},
      {"sum8-neg",
       0x180,
       false,
       {0x100, 0x200},
       "put sum8-neg of 000100-0001FF without the word at 000180: "},
  };
  for (const Case& c : cases) {
    const PutWord word = word_of(c.kind, c.address, c.big_endian);
    PutState state;
    ASSERT_TRUE(start_put(state, word));
    WrittenMap map;
    const std::uint8_t fill = 0xFF;
    ASSERT_EQ(finish_put(state, map, c.range, &fill), PutFault::none);
    CardLine line;
    put_card_line(state, line);
    const std::string digits = hex(state.value);
    const std::string padded =
        std::string(static_cast<std::size_t>((word.width + 3) / 4) - digits.size(), '0') + digits;
    EXPECT_EQ(line.text(), std::string(c.line) + padded);
    release_put(state);
    release_map(map);
  }
}

}  // namespace
}  // namespace quorvel
