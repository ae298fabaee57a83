#include "image/crc_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image.h"
#include "testing/random.h"
#include "tests/put_reference.h"

namespace quorvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(std::uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// Texts put together by appending: GCC 12 warns falsely (-Wrestrict) about a literal +
// std::string&&.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) {
    text += part;
  }
  return text;
}

const Bytes kCheckBytes = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// ---- The references, written apart from the engine ----

// The catalogue's bit-at-a-time model and the STM32 unit's word-at-a-time one, as the tool's tests
// of --put hold its words to them.
using put_reference::bitwise_crc;
using put_reference::stm32_unit;

CrcKind kind_of(std::string_view text) {
  CrcKind kind;
  EXPECT_EQ(parse_crc_kind(text, kind), "") << text;
  return kind;
}

// ---- Check values ----

struct CheckCase {
  std::string_view kind;
  std::uint64_t check;  // of the nine bytes "123456789"
};

// The catalogue's CRCs by name, then others of the catalogue in the custom form: widths under a
// byte, between bytes, and past 32 bits, and REFOUT without REFIN.
const CheckCase kCheckCases[] = {
    {"crc32", 0xCBF43926},
    {"crc32c", 0xE3069283},
    {"crc32-mpeg2", 0x0376E6E7},
    {"crc16-xmodem", 0x31C3},
    {"crc16-ibm-3740", 0x29B1},
    {"crc16-aug-ccitt", 0xE5CC},
    {"crc16-kermit", 0x2189},
    {"crc16-modbus", 0x4B37},
    {"crc:3:0x3:0x0:false:false:0x7", 0x4},                               // CRC-3/GSM
    {"crc:5:0x05:0x1F:true:true:0x1F", 0x19},                             // CRC-5/USB
    {"crc:7:0x09:0x00:false:false:0x00", 0x75},                           // CRC-7/MMC
    {"crc:8:0x07:0x00:false:false:0x00", 0xF4},                           // CRC-8/SMBUS
    {"crc:8:0x31:0x00:true:true:0x00", 0xA1},                             // CRC-8/MAXIM-DOW
    {"crc:12:0x80F:0x000:false:true:0x000", 0xDAF},                       // CRC-12/UMTS
    {"crc:16:0x8005:0x0000:true:true:0x0000", 0xBB3D},                    // CRC-16/ARC
    {"crc:24:0x864CFB:0xB704CE:false:false:0x000000", 0x21CF02},          // CRC-24/OPENPGP
    {"crc:31:0x04C11DB7:0x7FFFFFFF:false:false:0x7FFFFFFF", 0x0CE9E46C},  // CRC-31/PHILIPS
    {"crc:32:0x04C11DB7:0xFFFFFFFF:false:false:0xFFFFFFFF", 0xFC891918},  // CRC-32/BZIP2
    {"crc:32:0x04c11db7:0XFFFFFFFF:true:true:0xffffffff", 0xCBF43926},    // crc32, either case
    {"crc:40:0x0004820009:0x0000000000:false:false:0xFFFFFFFFFF", 0xD4164FC646},  // CRC-40/GSM
    {"crc:64:0x42F0E1EBA9EA3693:0x0:false:false:0x0", 0x6C40DF5F0B497347},        // CRC-64/ECMA-182
    {"crc:64:0x42F0E1EBA9EA3693:0xFFFFFFFFFFFFFFFF:true:true:0xFFFFFFFFFFFFFFFF",
     0x995DC9BBDF1939FA},  // CRC-64/XZ
};

TEST(CrcEngineTest, EveryKindGivesItsCheckValue) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(std::string(c.kind));
    const CrcKind kind = kind_of(c.kind);
    const CrcEngine engine = make_crc_engine(kind);
    EXPECT_EQ(hex(crc_of_bytes(engine, kCheckBytes)), hex(c.check));
    EXPECT_EQ(hex(bitwise_crc(kind.parameters, kCheckBytes)), hex(c.check));
  }
}

TEST(CrcEngineTest, EveryNameOfTheCatalogueIsCheckedAndListedWhenTheNameIsWrong) {
  for (const NamedCrcKind& named : kCrcKinds) {
    SCOPED_TRACE(std::string(named.name));
    const bool checked = std::any_of(std::begin(kCheckCases), std::end(kCheckCases),
                                     [&](const CheckCase& c) { return c.kind == named.name; });
    EXPECT_TRUE(checked || named.name == "crc32-stm32");
    const std::string name(named.name);
    EXPECT_TRUE(kUnknownCrcKind.find(name + ",") != std::string_view::npos ||
                kUnknownCrcKind.find(name + " ") != std::string_view::npos);
  }
}

// ---- Pieces in any order ----

// A run of bytes at its position in the image.
struct ImageRun {
  std::uint32_t position = 0;
  Bytes bytes;
};

// The image cut into runs of 1 to 40 bytes, now and then up to 3000; about one in eight is left
// out, its bytes set to 0 in the image, and the others come in groups of up to four runs that
// follow each other, the groups in a random order.
std::vector<ImageRun> shuffled_runs(Random& random, Bytes& image) {
  std::vector<std::vector<ImageRun>> groups;
  const auto size = static_cast<std::uint32_t>(image.size());
  for (std::uint32_t at = 0; at < size;) {
    std::vector<ImageRun>& group = groups.emplace_back();
    for (std::uint32_t i = 1 + random() % 4; i != 0 && at < size; --i) {
      const std::uint32_t longest = random() % 16 == 0 ? 3000 : 40;
      const std::uint32_t length = std::min(size - at, 1 + random() % longest);
      const auto begin = image.begin() + at;
      if (random() % 8 == 0) {
        std::fill(begin, begin + length, 0);
      } else {
        group.push_back({at, Bytes(begin, begin + length)});
      }
      at += length;
    }
  }
  std::shuffle(groups.begin(), groups.end(), random);
  std::vector<ImageRun> runs;
  for (const auto& group : groups) {
    runs.insert(runs.end(), group.begin(), group.end());
  }
  return runs;
}

std::uint64_t crc_of_shuffled(const CrcEngine& engine, const std::vector<ImageRun>& runs,
                              std::size_t length) {
  CrcRuns state;
  for (const ImageRun& run : runs) {
    add_crc_run(engine, state, run.position, run.bytes);
  }
  return crc_of_runs(engine, state, static_cast<std::uint32_t>(length));
}

// The bytes in the order a CRC that reads words takes them: each word's high byte first, a last
// part of a word with 0 in the bytes missing.
Bytes in_word_order(Bytes bytes) {
  bytes.resize((bytes.size() + 3) / 4 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
  }
  return bytes;
}

// The value of the bitwise model for `kind`, the words read as it reads them.
std::uint64_t reference_crc(const CrcKind& kind, const Bytes& bytes) {
  return bitwise_crc(kind.parameters, kind.reads_words ? in_word_order(bytes) : bytes);
}

struct KindCase {
  std::string_view label;  // the test's name
  std::string_view kind;
  bool read_as_words = false;  // though the kind reads bytes: a reflected CRC that reads words
};

// The catalogue, and widths and forms of the custom CRC beyond it: under a byte, between bytes,
// REFIN without REFOUT and the reverse, 40 bits, both forms at 64; and a reflected CRC that reads
// words, which no KIND is.
std::vector<KindCase> kinds_under_test() {
  std::vector<KindCase> kinds;
  for (const NamedCrcKind& named : kCrcKinds) {
    kinds.push_back({named.name, named.name});
  }
  kinds.push_back({"custom_3_bits", "crc:3:0x3:0x0:false:false:0x7"});
  kinds.push_back({"custom_5_bits_reflected", "crc:5:0x05:0x1F:true:true:0x1F"});
  kinds.push_back({"custom_12_bits_reflected_out", "crc:12:0x80F:0x000:false:true:0x000"});
  kinds.push_back({"custom_31_bits_reflected_in", "crc:31:0x04C11DB7:0x7FFFFFFF:true:false:0x1"});
  kinds.push_back({"custom_40_bits", "crc:40:0x0004820009:0x0:false:false:0xFFFFFFFFFF"});
  kinds.push_back({"custom_64_bits", "crc:64:0x42F0E1EBA9EA3693:0x0:false:false:0x0"});
  kinds.push_back({"custom_64_bits_reflected",
                   "crc:64:0x42F0E1EBA9EA3693:0xFFFFFFFFFFFFFFFF:true:true:0xFFFFFFFFFFFFFFFF"});
  kinds.push_back({"crc32_read_as_words", "crc32", true});
  kinds.push_back({"custom_64_bits_reflected_read_as_words",
                   "crc:64:0x42F0E1EBA9EA3693:0xFFFFFFFFFFFFFFFF:true:true:0xFFFFFFFFFFFFFFFF",
                   true});
  return kinds;
}

CrcKind kind_of(const KindCase& c) {
  CrcKind kind = kind_of(c.kind);
  kind.reads_words = kind.reads_words || c.read_as_words;
  return kind;
}

void PrintTo(const KindCase& c, std::ostream* out) {
  *out << c.label;
}

class CrcKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(CrcKindTest, RunsInAnyOrderGiveTheCrcOfTheImage) {
  const CrcKind kind = kind_of(GetParam());
  const CrcEngine engine = make_crc_engine(kind);
  const bool crc32 = GetParam().kind == "crc32" && !kind.reads_words;
  Random random(35);
  for (int i = 0; i < 160; ++i) {
    // Every short size, then sizes past each byte of the zero tables' counts.
    // A CRC that reads words is given a last part of a word now and then.
    std::size_t size = i < 64 ? i : i < 150 ? random() % 70000 : 65536 + random() % 300000;
    if (kind.reads_words && i >= 64 && i % 4 != 0) {
      size &= ~std::size_t{3};
    }
    Bytes image = random_bytes(random, size);
    const std::vector<ImageRun> runs = shuffled_runs(random, image);
    SCOPED_TRACE(std::to_string(size) + " bytes in " + std::to_string(runs.size()) + " runs");
    const std::uint64_t expected = reference_crc(kind, image);
    ASSERT_EQ(hex(crc_of_bytes(engine, image)), hex(expected));
    ASSERT_EQ(hex(crc_of_shuffled(engine, runs, size)), hex(expected));
    if (crc32) {
      ASSERT_EQ(hex(crc_of_bytes(engine, image)), hex(~crc32_raw(~0u, image)));
    }
    // The register carried on from one call to the next, which takes whole words of a CRC that
    // reads them.
    if (kind.reads_words && size % 4 != 0) {
      continue;
    }
    std::size_t split = size == 0 ? 0 : random() % (size + 1);
    if (kind.reads_words) {
      split &= ~std::size_t{3};
    }
    const std::span<const std::uint8_t> all(image);
    const std::uint64_t first = crc_raw(engine, crc_start(engine), all.first(split));
    ASSERT_EQ(hex(crc_finish(engine, crc_raw(engine, first, all.subspan(split)))), hex(expected))
        << "split at " << split;
  }
}

TEST_P(CrcKindTest, RunsAndFillsInAnyOrderFromAnyFirstPositionGiveTheCrcOfTheirBytes) {
  // An image that starts at `first`, made of runs of bytes and of fills of one value, long and
  // short, that start and end anywhere in a word; given in a random order, at their positions
  // from 0, the fills as repeats. The raw CRC of the positions up to the end, finished with the
  // image's own length, is the CRC of the image alone.
  const CrcKind kind = kind_of(GetParam());
  const CrcEngine engine = make_crc_engine(kind);
  Random random(77);
  for (int i = 0; i < 80; ++i) {
    std::uint32_t first = i % 3 == 0 ? 0 : random() % 5000;
    if (kind.reads_words) {
      first &= ~3u;
    }
    struct Piece {
      std::uint32_t position;
      Bytes bytes;
      bool fill;
    };
    std::vector<Piece> pieces;
    Bytes image;
    for (int n = 1 + random() % 12; n != 0; --n) {
      const bool fill = random() % 2 == 0;
      const std::uint32_t longest = random() % 8 == 0 ? 70000 : 40;
      const std::uint32_t length = 1 + random() % longest;
      const auto position = static_cast<std::uint32_t>(first + image.size());
      const Bytes bytes =
          fill ? Bytes(length, static_cast<std::uint8_t>(random())) : random_bytes(random, length);
      image.insert(image.end(), bytes.begin(), bytes.end());
      pieces.push_back({position, bytes, fill});
    }
    if (kind.reads_words && image.size() % 4 != 0) {
      const std::size_t pad = 4 - image.size() % 4;
      const auto position = static_cast<std::uint32_t>(first + image.size());
      image.insert(image.end(), pad, 0x5A);
      pieces.push_back({position, Bytes(pad, 0x5A), true});
    }
    std::shuffle(pieces.begin(), pieces.end(), random);
    CrcRuns runs;
    for (const Piece& piece : pieces) {
      if (piece.fill) {
        add_crc_repeat(engine, runs, piece.position, piece.bytes[0],
                       static_cast<std::uint32_t>(piece.bytes.size()));
      } else {
        add_crc_run(engine, runs, piece.position, piece.bytes);
      }
    }
    const auto size = static_cast<std::uint32_t>(image.size());
    SCOPED_TRACE(std::to_string(size) + " bytes from " + std::to_string(first) + " in " +
                 std::to_string(pieces.size()) + " pieces");
    const std::uint64_t raw = crc_raw_of_runs(engine, runs, first + size);
    ASSERT_EQ(hex(crc_of_raw(engine, raw, size)), hex(reference_crc(kind, image)));
    if (first == 0) {
      ASSERT_EQ(hex(crc_of_runs(engine, runs, size)), hex(reference_crc(kind, image)));
    }
  }
}

TEST_P(CrcKindTest, FoldingGivesWhatTheTablesGive) {
  // The folded loop against the tables, from random registers, over every length around the
  // shortest run that folds and many past it, at every alignment of the bytes.
  if (!crc_folding_runs_here()) {
    GTEST_SKIP() << "this processor cannot fold (PCLMULQDQ): the folding was NOT run";
  }
  CrcEngine folding = make_crc_engine(kind_of(GetParam()));
  ASSERT_TRUE(folding.folds);
  CrcEngine tables = folding;
  tables.folds = false;
  Random random(16);
  const Bytes bytes = random_bytes(random, 70000);
  const std::uint64_t mask = ~std::uint64_t{0} >> (64 - folding.kind.parameters.width);
  for (int i = 0; i < 600; ++i) {
    std::size_t size = i < 300 ? i : random() % 69000;
    if (folding.kind.reads_words) {
      size &= ~std::size_t{3};
    }
    const std::size_t offset = random() % 16;
    const std::span<const std::uint8_t> run = std::span(bytes).subspan(offset, size);
    // A register in either form: the engine's start after some bytes.
    const std::uint64_t start =
        crc_raw(tables, crc_start(tables), std::span(bytes).first(random() % 8 * 4));
    ASSERT_EQ(hex(crc_raw(folding, start, run)), hex(crc_raw(tables, start, run)))
        << size << " bytes from " << offset;
    ASSERT_EQ(hex(crc_finish(folding, crc_raw(folding, start, run)) & mask),
              hex(crc_finish(tables, crc_raw(tables, start, run)) & mask));
  }
}

TEST_P(CrcKindTest, RepeatsAndZerosMatchTheBytesTheyStandFor) {
  const CrcEngine engine = make_crc_engine(kind_of(GetParam()));
  const std::uint64_t after_check =
      crc_raw(engine, crc_start(engine), std::span(kCheckBytes).first(8));
  for (std::uint32_t count :
       {0u, 4u, 8u, 28u, 31u, 32u, 33u, 36u, 255u, 256u, 257u, 4095u, 65536u, 70001u, 1u << 24}) {
    if (engine.kind.reads_words) {
      count &= ~3u;
    }
    for (const std::uint8_t value : {0x00, 0xFF, 0x5A}) {
      SCOPED_TRACE(std::to_string(count) + " bytes of " + hex(value));
      const Bytes bytes(count, value);
      ASSERT_EQ(hex(crc_raw_repeat(engine, after_check, value, count)),
                hex(crc_raw(engine, after_check, bytes)));
      if (value == 0) {
        ASSERT_EQ(hex(crc_raw_zeros(engine, after_check, count)),
                  hex(crc_raw(engine, after_check, bytes)));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrcKindTest, testing::ValuesIn(kinds_under_test()),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           std::string name(info.param.label);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(CrcEngineTest, RandomParametersOfEveryWidthMatchTheModel) {
  Random random(64);
  for (int width = 1; width <= 64; ++width) {
    const std::uint64_t mask = ~std::uint64_t{0} >> (64 - width);
    for (int i = 0; i < 12; ++i) {
      const std::uint64_t poly = (random.wide() & mask) | 1;
      const std::uint64_t init = random.wide() & mask;
      const std::uint64_t xorout = i % 3 == 0 ? 0 : random.wide() & mask;
      const bool refin = (i & 1) != 0;
      const bool refout = (i & 2) != 0;
      // Through the custom form, in digits of its own length.
      const std::string text =
          joined({"crc:", std::to_string(width), ":0x", hex(poly), ":0x", hex(init),
                  refin ? ":true" : ":false", refout ? ":true" : ":false", ":0x", hex(xorout)});
      SCOPED_TRACE(text);
      const CrcKind kind = kind_of(text);
      ASSERT_EQ(kind.parameters.width, width);
      ASSERT_EQ(kind.parameters.poly, poly);
      ASSERT_EQ(kind.parameters.init, init);
      ASSERT_EQ(kind.parameters.refin, refin);
      ASSERT_EQ(kind.parameters.refout, refout);
      ASSERT_EQ(kind.parameters.xorout, xorout);
      const CrcEngine engine = make_crc_engine(kind);
      for (int j = 0; j < 8; ++j) {
        Bytes image = random_bytes(random, j < 6 ? random() % 24 : random() % 2000);
        const std::vector<ImageRun> runs = shuffled_runs(random, image);
        const std::uint64_t expected = bitwise_crc(kind.parameters, image);
        ASSERT_EQ(hex(crc_of_bytes(engine, image)), hex(expected)) << image.size() << " bytes";
        ASSERT_EQ(hex(crc_of_shuffled(engine, runs, image.size())), hex(expected))
            << image.size() << " bytes";
      }
    }
  }
}

TEST(CrcEngineTest, Stm32TakesWordsAsTheUnitDoes) {
  const CrcEngine engine = make_crc_engine(kind_of("crc32-stm32"));
  // What the unit reads back after the word 5, and after the word 12345678.
  EXPECT_EQ(hex(crc_of_bytes(engine, Bytes{0x05, 0x00, 0x00, 0x00})), "D0C1B610");
  EXPECT_EQ(hex(crc_of_bytes(engine, Bytes{0x78, 0x56, 0x34, 0x12})), "DF8A8A2B");
  // Images of whole words, as a straight run and as runs that start and end inside words.
  Random random(32);
  for (int i = 0; i < 200; ++i) {
    const std::size_t words = i < 40 ? i : random() % (i < 190 ? 5000 : 100000);
    Bytes image = random_bytes(random, 4 * words);
    ASSERT_EQ(hex(crc_of_bytes(engine, image)), hex(stm32_unit(image))) << words << " words";
    const std::vector<ImageRun> runs = shuffled_runs(random, image);
    ASSERT_EQ(hex(crc_of_shuffled(engine, runs, image.size())), hex(stm32_unit(image)))
        << words << " words in " << runs.size() << " runs";
  }
}

// ---- The custom form ----

struct RefusalCase {
  std::string_view text;
  std::string_view why;
};

const RefusalCase kRefusals[] = {
    {"", kUnknownCrcKind},
    {"CRC32", kUnknownCrcKind},
    {"crc-32", kUnknownCrcKind},
    {"crc16", kUnknownCrcKind},
    {"crc32:le", kUnknownCrcKind},
    {"crc:", "the custom CRC is crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT, six fields after crc:"},
    {"crc:16:0x1021:0xFFFF:false:false",
     "the custom CRC is crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT, six fields after crc:"},
    {"crc:16:0x1021:0xFFFF:false:false:0x0:",
     "the custom CRC is crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT, six fields after crc:"},
    {"crc:16:0x1021:0xFFFF:false:false:0x0:0x0",
     "the custom CRC is crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT, six fields after crc:"},
    {"crc::0x1021:0xFFFF:false:false:0x0",
     "WIDTH must be a number of bits from 1 to 64, in decimal"},
    {"crc:0:0x1:0x0:false:false:0x0", "WIDTH must be a number of bits from 1 to 64, in decimal"},
    {"crc:65:0x1:0x0:false:false:0x0", "WIDTH must be a number of bits from 1 to 64, in decimal"},
    {"crc:016:0x1021:0x0:false:false:0x0",
     "WIDTH must be a number of bits from 1 to 64, in decimal"},
    {"crc:0x10:0x1021:0x0:false:false:0x0",
     "WIDTH must be a number of bits from 1 to 64, in decimal"},
    {"crc:+8:0x07:0x0:false:false:0x0", "WIDTH must be a number of bits from 1 to 64, in decimal"},
    {"crc:16:1021:0xFFFF:false:false:0x0", "POLY must be hex after 0x, as 0x1021"},
    {"crc:16:0x:0xFFFF:false:false:0x0", "POLY must be hex after 0x, as 0x1021"},
    {"crc:16:0x10G1:0xFFFF:false:false:0x0", "POLY must be hex after 0x, as 0x1021"},
    {"crc:16:0x11021:0xFFFF:false:false:0x0",
     "POLY must fit in WIDTH bits, without its x^WIDTH term"},
    {"crc:64:0x10000000000000001:0x0:false:false:0x0",
     "POLY must fit in WIDTH bits, without its x^WIDTH term"},
    {"crc:32:0xEDB88320:0xFFFFFFFF:true:true:0xFFFFFFFF",
     "POLY must be odd: it is written unreflected, with its x^0 term, as 0x04C11DB7 (not "
     "0xEDB88320)"},
    {"crc:16:0x1022:0xFFFF:false:false:0x0",
     "POLY must be odd: it is written unreflected, with its x^0 term, as 0x04C11DB7 (not "
     "0xEDB88320)"},
    {"crc:16:0x1021:FFFF:false:false:0x0", "INIT must be hex after 0x, as 0xFFFF"},
    {"crc:16:0x1021:0x1FFFF:false:false:0x0", "INIT must fit in WIDTH bits"},
    {"crc:16:0x1021:0xFFFF:yes:false:0x0", "REFIN must be true or false"},
    {"crc:16:0x1021:0xFFFF:True:false:0x0", "REFIN must be true or false"},
    {"crc:16:0x1021:0xFFFF:false:1:0x0", "REFOUT must be true or false"},
    {"crc:16:0x1021:0xFFFF:false:false:", "XOROUT must be hex after 0x, as 0x0000"},
    {"crc:16:0x1021:0xFFFF:false:false:0x0 ", "XOROUT must be hex after 0x, as 0x0000"},
    {"crc:16:0x1021:0xFFFF:false:false:0x10000", "XOROUT must fit in WIDTH bits"},
};

TEST(CrcKindParseTest, EachFieldThatIsWrongIsNamed) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(joined({"\"", c.text, "\""}));
    CrcKind kind = kCrcKinds[2].kind;
    EXPECT_EQ(parse_crc_kind(c.text, kind), c.why);
    EXPECT_EQ(kind.parameters.poly, kCrcKinds[2].kind.parameters.poly);
    EXPECT_EQ(kind.parameters.refin, kCrcKinds[2].kind.parameters.refin);
  }
}

TEST(CrcKindParseTest, TheCustomFormReadsEachField) {
  CrcKind kind;
  ASSERT_EQ(parse_crc_kind("crc:12:0x80f:0X0123:false:true:0xABC", kind), "");
  EXPECT_EQ(kind.parameters.width, 12);
  EXPECT_EQ(kind.parameters.poly, 0x80Fu);
  EXPECT_EQ(kind.parameters.init, 0x123u);
  EXPECT_FALSE(kind.parameters.refin);
  EXPECT_TRUE(kind.parameters.refout);
  EXPECT_EQ(kind.parameters.xorout, 0xABCu);
  EXPECT_FALSE(kind.reads_words);
  // Leading zeros beyond the width are no bits of it.
  ASSERT_EQ(parse_crc_kind("crc:1:0x00000000000000000001:0x0:true:false:0x1", kind), "");
  EXPECT_EQ(kind.parameters.width, 1);
  EXPECT_EQ(kind.parameters.poly, 1u);
  EXPECT_TRUE(kind.parameters.refin);
  EXPECT_EQ(kind.parameters.xorout, 1u);
  ASSERT_EQ(parse_crc_kind("crc32-stm32", kind), "");
  EXPECT_TRUE(kind.reads_words);
}

}  // namespace
}  // namespace quorvel
