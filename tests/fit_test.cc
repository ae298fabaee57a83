// The image fitted to the hardware, through the built quorvel: the integrity word that --put
// writes, held to the values of put_reference.h over the bytes that the S-records hold, on random
// images whose records come in a random order; the chip files of --split, put back together into
// the bus image by the layout's formulas; and each fault of either with its status and words.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/random.h"
#include "testing/records.h"
#include "tests/hex_reference.h"
#include "tests/put_reference.h"
#include "tests/run_program.h"
#include "tests/transcripts.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace records;
using put_reference::KindCase;
using testing_support::names_in;
using testing_support::ProgramRun;
using testing_support::read_file_bytes;
using testing_support::run_quorvel;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;
using transcripts::kStandardBanner;
using transcripts::lines_of;
using transcripts::native_lines;

std::string hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// A run of data bytes at an address.
struct DataRun {
  std::uint32_t address;
  Bytes bytes;
};

// The runs as data records of 1 to 40 bytes, now and then 255, in a random order, each under the
// type 04 record of its upper address.
std::string records_in_random_order(Random& random, const std::vector<DataRun>& runs) {
  std::vector<DataRun> records;
  for (const DataRun& run : runs) {
    for (std::size_t at = 0; at < run.bytes.size();) {
      const std::size_t longest = random() % 8 == 0 ? 255 : 40;
      const auto address = static_cast<std::uint32_t>(run.address + at);
      // A record stays within its 64 KiB segment.
      const std::size_t room = 0x10000 - (address & 0xFFFF);
      const std::size_t n = std::min({run.bytes.size() - at, 1 + random() % longest, room});
      records.push_back({address, Bytes(run.bytes.begin() + at, run.bytes.begin() + at + n)});
      at += n;
    }
  }
  std::shuffle(records.begin(), records.end(), random);
  std::string hex_text;
  for (const DataRun& record : records) {
    hex_text += linear_address_record(record.address >> 16) +
                data_record(record.address & 0xFFFF, record.bytes);
  }
  return hex_text + kEndRecord;
}

class PutKind : public testing::TestWithParam<KindCase> {};

TEST_P(PutKind, TheWordIsTheValueOfTheCoveredBytesThatTheS2FileHolds) {
  // A device of random size, somewhere in the space through --crop and --offset, with the word at
  // its end, its start or inside it; random data, with gaps that --fill fills, in records of a
  // random order. The S2 file holds the fill range whole, the word where it was asked for, in the
  // order asked for, and its value is that of the other bytes in address order.
  const KindCase& c = GetParam();
  Random random(35);
  for (int round = 0; round < 6; ++round) {
    TemporaryDirectory dir;
    const std::uint32_t align = c.words ? 4 : 1;
    const std::uint32_t size = (64 + random() % (round == 5 ? 70000 : 3000)) / align * align;
    const std::uint32_t begin = (random() % 0x200000) / align * align;
    const std::uint32_t moved = 0x01000000 + (random() % 0x100) * 0x10000;  // in the hex file
    const int where = round % 3;
    const std::uint32_t word_at = (where == 0   ? begin + size - c.size
                                   : where == 1 ? begin
                                                : begin + random() % (size - c.size)) /
                                  align * align;
    const bool big_endian = random() % 2 == 0;
    const bool filled = round != 4;
    const auto fill = static_cast<std::uint8_t>(random());
    std::vector<DataRun> runs;
    for (std::uint32_t at = begin; at < begin + size;) {
      if (at == word_at) {
        at += c.size;
        continue;
      }
      const std::uint32_t limit = at < word_at ? word_at : begin + size;
      const std::uint32_t length = std::min(limit - at, 1 + random() % 500);
      if (!filled || random() % 3 != 0) {
        Bytes bytes(length);
        for (auto& byte : bytes) {
          byte = static_cast<std::uint8_t>(random());
        }
        runs.push_back({moved - begin + at, bytes});
      }
      at += length;
    }
    write_file_bytes(dir.path() / "app.hex", records_in_random_order(random, runs));
    const std::string put =
        std::string(c.kind) + "@0x" + hex(word_at, 6) + (big_endian ? ":be" : ":le");
    std::vector<std::string> arguments = {
        "-q",
        "--offset",
        "-" + std::to_string(moved - begin),
        "--crop",
        std::to_string(moved) + ":" + std::to_string(moved + size),
        "--put",
        put};
    if (filled) {
      arguments.insert(arguments.end(), {"--fill", std::to_string(fill)});
    }
    arguments.insert(arguments.end(), {"-o", "rom.s2", "app.hex"});
    SCOPED_TRACE(std::to_string(size) + " bytes from " + hex(begin, 6) + ", --put " + put);
    const ProgramRun run = run_quorvel(dir.path(), arguments);
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    const reference::SRecordCheck s2 =
        reference::check_s_records(read_file_bytes(dir.path() / "rom.s2"));
    ASSERT_TRUE(s2.well_formed && s2.has_end_mark) << s2.fault;
    ASSERT_EQ(s2.image.size(), size);
    Bytes covered;
    Bytes word;
    for (std::uint32_t address = begin; address < begin + size; ++address) {
      const auto at = s2.image.find(address);
      ASSERT_NE(at, s2.image.end()) << "no byte at " << hex(address, 6);
      (address >= word_at && address < word_at + c.size ? word : covered).push_back(at->second);
    }
    const std::uint64_t value = c.value_of(covered);
    Bytes expected(c.size);
    for (std::uint32_t i = 0; i < c.size; ++i) {
      expected[big_endian ? c.size - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    EXPECT_EQ(word, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PutKind, testing::ValuesIn(put_reference::every_kind()),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           return info.param.name;
                         });

TEST(Put, TheWordsLinesFollowTheFillsAndTheCardReadsTheWordInPlace) {
  // A 27C256 image with its CRC-32 in its last four bytes, little-endian: the CRC-32 of the whole
  // device, word and all, is then CRC-32's residue 2144DF1C, which is what a programmer reads.
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "app.hex", data_record(0x100, counting(200, 7)) +
                                               data_record(0x20, counting(16)) + kEndRecord);
  const ProgramRun run =
      run_quorvel(dir.path(), {"-q", "--crop", "0:0x8000", "--fill", "0xFF", "--record-bytes", "32",
                               "--report", "--put", "crc32@0x7FFC:le", "-o", "rom.s2", "app.hex"});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  const reference::SRecordCheck s2 =
      reference::check_s_records(read_file_bytes(dir.path() / "rom.s2"), 32, true);
  ASSERT_TRUE(s2.well_formed) << s2.fault;
  ASSERT_GE(s2.lines.size(), 2u);
  // The data's lines, then the fill's, which leave the word out, then the word's own line.
  const reference::S2Line& last = s2.lines.back();
  EXPECT_EQ(last.address, 0x7FFCu);
  ASSERT_EQ(last.bytes.size(), 4u);
  EXPECT_EQ(s2.lines[s2.lines.size() - 2].end(), 0x7FFCu);
  const std::uint32_t value = static_cast<std::uint32_t>(last.bytes[0]) |
                              static_cast<std::uint32_t>(last.bytes[1]) << 8 |
                              static_cast<std::uint32_t>(last.bytes[2]) << 16 |
                              static_cast<std::uint32_t>(last.bytes[3]) << 24;
  Bytes before;
  for (std::uint32_t address = 0; address < 0x7FFC; ++address) {
    before.push_back(s2.image.at(address));
  }
  EXPECT_EQ(value, put_reference::bitwise_crc(put_reference::kReferences[0], before));
  const std::vector<std::string> card = lines_of(run.standard_output);
  ASSERT_GE(card.size(), 2u);
  EXPECT_TRUE(card[card.size() - 2].starts_with("fill FF over 000000-007FFF: sum "));
  EXPECT_TRUE(card[card.size() - 2].ends_with(", CRC-32 2144DF1C")) << card[card.size() - 2];
  EXPECT_EQ(card.back(), "put crc32 of 000000-007FFB (little-endian) at 007FFC: " + hex(value, 8));
}

// A fault of the word: the arguments, the hex file, and what the run must say and exit with.
struct FaultCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string hex;
  int status;
  std::string message;
  std::string diagnostic;  // its lines
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kUsage =
    "Usage: quorvel filename, quorvel --standard filename, or quorvel --help\n";

const FaultCase kFaults[] = {
    {"a_gap_without_fill",
     {"--crop", "0:0x8000", "--put", "crc32@0x7FFC:le"},
     data_record(0, counting(255)) + data_record(0xFF, counting(255)) +
         data_record(0x1FE, counting(255)) + kEndRecord,
     1,
     "Can't find data in hex file.\n",
     "quorvel: error: --put crc32 covers 000000-007FFB, and 0002FD-007FFB holds no data: give "
     "--fill BYTE"},
    {"a_gap_below_a_word_inside",
     {"--crop", "0:0x100", "--put", "sum8@0x80"},
     data_record(0, counting(0x40)) + data_record(0x81, counting(0x7F)) + kEndRecord,
     1,
     "Can't find data in hex file.\n",
     "quorvel: error: --put sum8 covers 000000-0000FF without the word, and 000040-00007F holds "
     "no data: give --fill BYTE"},
    {"data_at_the_word",
     {"--crop", "0:0x8000", "--fill", "0xFF", "--put", "crc32@0x7FFC:le"},
     data_record(0, counting(16)) + linear_address_record(0) + data_record(0x7FF0, counting(14)) +
         kEndRecord,
     1,
     "Invalid data in hex file.\n",
     "app.hex:3:34: error: data address 007FFC is where --put writes crc32"},
    {"data_at_the_words_last_byte",
     {"--crop", "0:0x8000", "--fill", "0xFF", "--put", "crc16-xmodem@0x7FFE:be"},
     data_record(0x7FFF, {1}) + kEndRecord,
     1,
     "Invalid data in hex file.\n",
     "app.hex:1:10: error: data address 007FFF is where --put writes crc16-xmodem"},
    {"an_address_written_twice",
     {"--crop", "0:0x20", "--fill", "0", "--put", "sum32-neg@0x1C:be"},
     data_record(0, counting(8)) + data_record(4, counting(8)) + kEndRecord,
     1,
     "Invalid data in hex file.\n",
     "app.hex:2:10: warning: data address 000004 is written again (4 bytes of this file are)\n"
     "quorvel: error: --put sum32-neg covers 000000-00001B, and 4 bytes are written more than "
     "once: which of their values the word covers is not known"},
    {"no_byte_order",
     {"--crop", "0:0x8000", "--put", "crc32@0x7FFC"},
     kEndRecord,
     2,
     "Invalid option: --put crc32@0x7FFC\n" + kUsage,
     "quorvel: error: --put crc32@0x7FFC: a word of more than one byte needs its byte order: "
     "KIND@ADDR:le or KIND@ADDR:be"},
    {"a_wrong_byte_order",
     {"--put=crc16-modbus@0x10:middle"},
     kEndRecord,
     2,
     "Invalid option: --put=crc16-modbus@0x10:middle\n" + kUsage,
     "quorvel: error: --put=crc16-modbus@0x10:middle: ORDER must be le (little-endian: the low "
     "byte first) or be (big-endian)"},
    {"no_address",
     {"--put", "crc32"},
     kEndRecord,
     2,
     "Invalid option: --put crc32\n" + kUsage,
     "quorvel: error: --put crc32: the word is given as KIND@ADDR, and KIND@ADDR:le or "
     "KIND@ADDR:be for a word of more than one byte"},
    {"an_unknown_kind",
     {"--put", "crc-32@0:le"},
     kEndRecord,
     2,
     "Invalid option: --put crc-32@0:le\n" + kUsage,
     "quorvel: error: --put crc-32@0:le: KIND must be sum8, sum16 or sum32, each also as -neg or "
     "-not, or a CRC: crc32, crc32c, crc32-mpeg2, crc32-stm32, crc16-xmodem, crc16-ibm-3740, "
     "crc16-aug-ccitt, crc16-kermit, crc16-modbus, or crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT for "
     "any other"},
    {"a_custom_crc_that_is_wrong",
     {"--put", "crc:16:0x1021:0xFFFF:false:false@0:le"},
     kEndRecord,
     2,
     "Invalid option: --put crc:16:0x1021:0xFFFF:false:false@0:le\n" + kUsage,
     "quorvel: error: --put crc:16:0x1021:0xFFFF:false:false@0:le: the custom CRC is "
     "crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT, six fields after crc:"},
    {"a_word_past_the_space",
     {"--put", "crc32@0xFFFFFE:le"},
     kEndRecord,
     2,
     "Invalid option: --put crc32@0xFFFFFE:le\n" + kUsage,
     "quorvel: error: --put crc32@0xFFFFFE:le: the word must lie within 000000 to FFFFFF"},
    {"a_word_past_the_crop",
     {"--crop", "0:0x8000", "--put", "crc32@0x7FFD:le"},
     kEndRecord,
     2,
     "Invalid option: --put crc32@0x7FFD:le\n" + kUsage,
     "quorvel: error: --put crc32@0x7FFD:le: the word must lie inside the fill range: --crop's "
     "range moved by --offset, or without --crop the data's lowest address to its highest"},
    {"a_word_past_the_data_without_crop",
     {"--fill", "0xFF", "--put", "crc32@0x7FFC:le"},
     data_record(0x100, counting(16)) + kEndRecord,
     2,
     "Invalid option: --put crc32@0x7FFC:le\n" + kUsage,
     "quorvel: error: --put crc32@0x7FFC:le: the word must lie inside the fill range: --crop's "
     "range moved by --offset, or without --crop the data's lowest address to its highest, here "
     "000100-00010F"},
    {"an_stm32_word_off_its_words",
     {"--crop", "0:0x8000", "--fill", "0xFF", "--put", "crc32-stm32@0x7FFA:le"},
     kEndRecord,
     2,
     "Invalid option: --put crc32-stm32@0x7FFA:le\n" + kUsage,
     "quorvel: error: --put crc32-stm32@0x7FFA:le: crc32-stm32 reads 32-bit words: the word's "
     "address, and the fill range's start and end, must be multiples of 4"},
    {"an_stm32_range_off_its_words_without_crop",
     {"--fill", "0xFF", "--put", "crc32-stm32@0x104:le"},
     data_record(0x100, counting(4)) + data_record(0x108, counting(2)) + kEndRecord,
     2,
     "Invalid option: --put crc32-stm32@0x104:le\n" + kUsage,
     "quorvel: error: --put crc32-stm32@0x104:le: crc32-stm32 reads 32-bit words: the word's "
     "address, and the fill range's start and end, must be multiples of 4, here 000100-000109"},
};

// A message of the table, its lines ended by LF, as the tool ends them: CR LF, which standard
// output then shows in the system's own line ends.
std::string crlf_lines(const std::string& text) {
  std::string lines;
  for (char c : text) {
    lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return lines;
}

class PutFault : public testing::TestWithParam<FaultCase> {};

TEST_P(PutFault, StatusMessageAndDiagnosticAndTheEarlierFileLeftAsItWas) {
  const FaultCase& c = GetParam();
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "app.hex", c.hex);
  write_file_bytes(dir.path() / "app.s2", "earlier");
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("app.hex");
  const ProgramRun run = run_quorvel(dir.path(), arguments);
  EXPECT_EQ(run.exit_status, c.status);
  EXPECT_EQ(run.standard_output, kStandardBanner + native_lines(crlf_lines(c.message)));
  EXPECT_EQ(lines_of(run.standard_error), lines_of(c.diagnostic));
  EXPECT_EQ(read_file_bytes(dir.path() / "app.s2"), "earlier");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app.hex", "app.s2"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, PutFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- The EPROM set ----

// An S2 file as the tests read it: well formed, ended by S8 and 0x1A, its lines as they stand.
reference::SRecordCheck read_s2(const fs::path& path, std::size_t most_bytes) {
  const reference::SRecordCheck check =
      reference::check_s_records(read_file_bytes(path), most_bytes, true);
  EXPECT_TRUE(check.well_formed && check.has_end_mark) << path << ": " << check.fault;
  return check;
}

struct SplitCase {
  const char* name;
  std::uint32_t bus;   // N
  std::uint32_t chip;  // W
  bool fill;
  bool crop;  // with --offset, the device somewhere in the space
  std::uint32_t record_bytes;
  bool put;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
  *out << c.name;
}

const SplitCase kSplitCases[] = {
    {"two", 2, 1, false, false, 0, false},
    {"two_filled_cropped", 2, 1, true, true, 0, false},
    {"two_in_lines_of_32_with_a_word", 2, 1, true, true, 32, true},
    {"four", 4, 1, false, false, 0, false},
    {"four_filled_cropped_in_lines_of_7", 4, 1, true, true, 7, false},
    {"four_with_a_word", 4, 1, true, true, 0, true},
    {"four_in_chips_of_two", 4, 2, false, false, 0, false},
    {"four_in_chips_of_two_filled_cropped_with_a_word", 4, 2, true, true, 64, true},
    {"eight", 8, 1, false, true, 0, false},
    {"eight_filled_with_a_word", 8, 1, true, true, 16, true},
    {"eight_in_chips_of_four_filled", 8, 4, true, false, 0, false},
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, TheChipsPutBackTogetherAreTheBusImage) {
  // A random image, in records of a random order, converted once whole and once as a set. Each
  // chip file is a complete S2 file: lines of at most --record-bytes (16 without it), in chip
  // addresses from 000000 where a crop sets the base, the chip's data, then its fill, then the
  // word's bytes, S8 000000 and 0x1A. Chip K's address c is the bus address
  // base + (c div W) N + K W + (c mod W), and every bus byte is in one chip.
  const SplitCase& c = GetParam();
  Random random(48);
  for (int round = 0; round < 4; ++round) {
    TemporaryDirectory dir;
    const std::uint32_t size = (256 + random() % (round == 3 ? 100000 : 4000)) / 8 * 8;
    const std::uint32_t begin = c.crop ? (random() % 0x100000) / 8 * 8 : 0;
    const std::uint32_t moved = c.crop ? 0x02000000 + (random() % 0x200) * 0x100 : 0;
    std::vector<DataRun> runs;
    const std::uint32_t word_at = begin + size - 4;
    for (std::uint32_t at = begin + (c.crop ? random() % 64 : 0); at < word_at;) {
      const std::uint32_t length = std::min(word_at - at, 1 + random() % 700);
      if (!c.fill || random() % 3 != 0) {
        Bytes bytes(length);
        for (auto& byte : bytes) {
          byte = static_cast<std::uint8_t>(random());
        }
        runs.push_back({moved - begin + at, bytes});
      }
      at += length;
    }
    // A start address that the chips do not take.
    std::string hex_text = records_in_random_order(random, runs);
    hex_text.insert(hex_text.size() - kEndRecord.size(), start_address_record(5, moved + 0x123));
    write_file_bytes(dir.path() / "app.hex", hex_text);
    std::vector<std::string> options = {"-q"};
    if (c.crop) {
      options.insert(options.end(), {"--offset", "-" + std::to_string(moved - begin), "--crop",
                                     std::to_string(moved) + ":" + std::to_string(moved + size)});
    }
    if (c.fill) {
      options.insert(options.end(), {"--fill", "0xA5"});
    }
    if (c.record_bytes != 0) {
      options.insert(options.end(), {"--record-bytes", std::to_string(c.record_bytes)});
    }
    if (c.put) {
      options.insert(options.end(), {"--put", "crc32@0x" + hex(word_at, 6) + ":be"});
    }
    std::vector<std::string> whole = options;
    whole.insert(whole.end(), {"-o", "bus.s2", "app.hex"});
    ProgramRun run = run_quorvel(dir.path(), whole);
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    const std::size_t line_bytes = c.record_bytes != 0 ? c.record_bytes : 16;
    const reference::SRecordCheck bus = read_s2(dir.path() / "bus.s2", line_bytes);
    std::vector<std::string> split = options;
    split.insert(split.end(), {"--split", std::to_string(c.bus) + ":" + std::to_string(c.chip),
                               "-o", "rom.s2", "app.hex"});
    run = run_quorvel(dir.path(), split);
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    const std::uint32_t chips = c.bus / c.chip;
    std::vector<std::string> names = {"app.hex", "bus.s2"};
    reference::Image together;
    for (std::uint32_t k = 0; k < chips; ++k) {
      const std::string name = "rom." + std::to_string(k) + ".s2";
      names.push_back(name);
      SCOPED_TRACE(name);
      const reference::SRecordCheck chip = read_s2(dir.path() / name, line_bytes);
      EXPECT_EQ(chip.start, 0u) << "S8 000000, whatever start address the hex file holds";
      if (c.crop) {
        // Within the chip's share of the device from 000000, all of it when filled.
        EXPECT_LT(chip.image.rbegin()->first, size / chips);
        if (c.fill) {
          EXPECT_EQ(chip.image.size(), size / chips);
        }
      }
      // The word's bytes of this chip, if any, are its last line, after the fill's.
      std::vector<std::uint32_t> word_addresses;
      for (std::uint32_t a = word_at; c.put && a < word_at + 4; ++a) {
        const std::uint32_t r = a - begin;
        if (r % c.bus / c.chip == k) {
          word_addresses.push_back(r / c.bus * c.chip + r % c.chip);
        }
      }
      if (!word_addresses.empty()) {
        ASSERT_FALSE(chip.lines.empty());
        EXPECT_EQ(chip.lines.back().address, word_addresses.front());
        EXPECT_EQ(chip.lines.back().bytes.size(), word_addresses.size());
      }
      for (const reference::S2Line& line : chip.lines) {
        EXPECT_EQ(line.address / line_bytes, (line.end() - 1) / line_bytes)
            << "a line crosses no multiple of " << line_bytes;
      }
      for (const auto& [address, byte] : chip.image) {
        const std::uint32_t bus_address =
            begin + address / c.chip * c.bus + k * c.chip + address % c.chip;
        EXPECT_TRUE(together.emplace(bus_address, byte).second)
            << "two chips hold bus address " << hex(bus_address, 6);
      }
    }
    ASSERT_EQ(together, bus.image);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir.path()), names);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Split, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Split, TheCardGivesEachChipsFiguresWithTheFillCounted) {
  // A 68000's pair of 27C256s: 64 KiB of bus, the even bytes in chip 0 and the odd in chip 1,
  // each 32 KiB filled with FF. The figures are the chip files' bytes', computed here.
  TemporaryDirectory dir;
  write_file_bytes(
      dir.path() / "m68k.hex",
      data_record(0, counting(200, 3)) + data_record(0x1001, counting(17, 0x40)) + kEndRecord);
  const ProgramRun run =
      run_quorvel(dir.path(), {"-q", "--crop", "0:0x10000", "--fill", "0xFF", "--split", "2",
                               "--report", "-o", "rom.s2", "m68k.hex"});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  const std::vector<std::string> card = lines_of(run.standard_output);
  ASSERT_GE(card.size(), 2u);
  for (std::uint32_t k = 0; k < 2; ++k) {
    const reference::SRecordCheck chip =
        read_s2(dir.path() / ("rom." + std::to_string(k) + ".s2"), 16);
    ASSERT_EQ(chip.image.size(), 0x8000u);
    Bytes bytes;
    std::uint32_t sum = 0;
    for (const auto& [address, byte] : chip.image) {
      bytes.push_back(byte);
      sum += byte;
    }
    const std::uint32_t crc = static_cast<std::uint32_t>(
        put_reference::bitwise_crc(put_reference::kReferences[0], bytes));
    EXPECT_EQ(card[card.size() - 2 + k],
              "chip " + std::to_string(k) + " of 2 (lane " + std::to_string(k) +
                  " of 2-byte words): 000000-007FFF 32768 bytes, sum " + hex(sum, 8) + " (16-bit " +
                  hex(sum & 0xFFFF, 4) + "), CRC-32 " + hex(crc, 8));
  }
}

TEST(Split, ANameGetsTheChipsNumberBeforeItsLastExtension) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {{"--split", "2", "app.hex"}, {"app.0.s2", "app.1.s2"}},
      {{"--split", "4:2", "-o", "rom.bin.s2", "app.hex"}, {"rom.bin.0.s2", "rom.bin.1.s2"}},
      {{"--split=2", "-o", "rom", "app.hex"}, {"rom.0", "rom.1"}},
      {{"--split", "2", "-o", "out.d/rom", "app.hex"}, {"out.d/rom.0", "out.d/rom.1"}},
  };
  for (const Case& c : cases) {
    TemporaryDirectory dir;
    fs::create_directory(dir.path() / "out.d");
    write_file_bytes(dir.path() / "app.hex", data_record(0, counting(4)) + kEndRecord);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "-q");
    const ProgramRun run = run_quorvel(dir.path(), arguments);
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    for (const std::string& name : c.made) {
      EXPECT_TRUE(fs::is_regular_file(dir.path() / name)) << name;
    }
  }
}

TEST(Split, AFaultOfTheSecondInputLeavesEveryEarlierChipFileAndNoNewFile) {
  const std::string first = data_record(0, counting(64)) + kEndRecord;
  const std::string second = data_record(0x100, counting(8)) + ":00000001FE\n";
  for (const char* layout : {"2", "4", "8:2"}) {
    SCOPED_TRACE(layout);
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "a.hex", first);
    write_file_bytes(dir.path() / "b.hex", second);
    const std::uint32_t chips = layout[0] == '2' ? 2 : layout[0] == '4' ? 4 : 4;
    std::vector<std::string> names = {"a.hex", "b.hex"};
    for (std::uint32_t k = 0; k < chips; ++k) {
      const std::string name = "rom." + std::to_string(k) + ".s2";
      write_file_bytes(dir.path() / name, "earlier chip " + std::to_string(k));
      names.push_back(name);
    }
    const ProgramRun run =
        run_quorvel(dir.path(), {"-q", "--split", layout, "-o", "rom.s2", "a.hex", "b.hex"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(lines_of(run.standard_error),
              std::vector<std::string>{
                  "b.hex:2:10: error: checksum FE does not match: the record's bytes need FF"});
    for (std::uint32_t k = 0; k < chips; ++k) {
      EXPECT_EQ(read_file_bytes(dir.path() / ("rom." + std::to_string(k) + ".s2")),
                "earlier chip " + std::to_string(k));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir.path()), names) << "no new file is left";
  }
}

const FaultCase kSplitFaults[] = {
    {"standard_output",
     {"--split", "2", "-o", "-"},
     kEndRecord,
     2,
     "",
     "quorvel: error: --split 2: the chips are written to files named after the s2 file: give -o "
     "FILE, not standard output"},
    {"a_bus_of_three_bytes",
     {"--split=3"},
     kEndRecord,
     2,
     "Invalid option: --split=3\n" + kUsage,
     "quorvel: error: --split=3: N must be the bus's width in bytes: 2, 4 or 8"},
    {"a_chip_wider_than_the_bus",
     {"--split", "2:4"},
     kEndRecord,
     2,
     "Invalid option: --split 2:4\n" + kUsage,
     "quorvel: error: --split 2:4: W must be a chip's width in bytes, 1, 2, 4 or 8, and divide N"},
    {"a_crop_off_the_bus_words",
     {"--split", "4", "--crop", "0x10002:0x20000"},
     kEndRecord,
     2,
     "Invalid option: --split 4\n" + kUsage,
     "quorvel: error: --split 4: --crop's LO and HI, moved by --offset, must be multiples of N, "
     "the bus's width"},
    {"a_chip_file_that_is_the_hex_file",
     {"--split", "2", "-o", "app.hex"},
     kEndRecord,
     1,
     "Can't open s2 file.\n",
     "quorvel: error: app.0.hex: is the hex file itself; name another s2 file with -o FILE"},
};

class SplitFault : public testing::TestWithParam<FaultCase> {};

TEST_P(SplitFault, StatusMessageAndDiagnosticAndNothingWritten) {
  const FaultCase& c = GetParam();
  TemporaryDirectory dir;
  const std::string input =
      c.name == std::string("a_chip_file_that_is_the_hex_file") ? "app.0.hex" : "app.hex";
  write_file_bytes(dir.path() / input, c.hex);
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back(input);
  const ProgramRun run = run_quorvel(dir.path(), arguments);
  EXPECT_EQ(run.exit_status, c.status);
  EXPECT_EQ(run.standard_output,
            c.message.empty() ? "" : kStandardBanner + native_lines(crlf_lines(c.message)));
  EXPECT_EQ(lines_of(run.standard_error), lines_of(c.diagnostic));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{input});
  EXPECT_EQ(read_file_bytes(dir.path() / input), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Faults, SplitFault, testing::ValuesIn(kSplitFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorvel
