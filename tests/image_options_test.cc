// The image that a programmer checks, through the built quorvel: several inputs merged into one
// output, the fill, and the report card, held to srec_cat's reading of the same inputs where it is
// installed and to sums and CRCs computed here byte by byte; and the bytes written again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/records.h"
#include "tests/hex_reference.h"
#include "tests/run_program.h"
#include "tests/transcripts.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace records;
using reference::Image;
using testing_support::find_on_path;
using testing_support::names_in;
using testing_support::ProgramRun;
using testing_support::read_file_bytes;
using testing_support::run_program;
using testing_support::run_quorvel;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;
using transcripts::lines_of;

// The image and the start address of S-records of any address length as srec_cat writes them;
// its header and count records are passed over.
struct SRecords {
  Image image;
  // Stays empty when the text holds no S7, S8 or S9 record, which the merge test reads as a start
  // address of 0.
  std::optional<std::uint32_t> start;
};

SRecords read_s_records(const std::string& text) {
  SRecords read;
  for (const std::string& line : lines_of(text)) {
    if (line.size() < 4 || line[0] != 'S') {
      continue;
    }
    // After the two type characters, bytes[0] is the count, then come the address, the data and
    // the checksum as the last byte.
    const auto bytes = reference::hex_bytes(std::string_view(line).substr(2));
    const int kind = line[1] - '0';
    // S1 and S9 carry two address bytes, S2 and S8 three, S3 and S7 four. Header and count records
    // also land on four here, but the next condition drops them before the width is used.
    const std::size_t address_bytes = kind == 1 || kind == 9 ? 2 : kind == 2 || kind == 8 ? 3 : 4;
    if (!bytes || (kind != 1 && kind != 2 && kind != 3 && kind != 7 && kind != 8 && kind != 9)) {
      continue;
    }
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < address_bytes; ++i) {
      // The address is stored high byte first: 01 23 45 builds up as 01, 0123, 012345.
      address = address << 8 | (*bytes)[1 + i];
    }
    if (kind >= 7) {
      read.start = address;
      continue;
    }
    // Starts after the count and the address and stops before the checksum. For an S2 record of
    // bytes 06 00 00 10 AA BB and a checksum, i runs over 4 and 5 and puts AA at 000010 and BB at
    // 000011.
    for (std::size_t i = 1 + address_bytes; i + 1 < bytes->size(); ++i) {
      read.image[address++] = (*bytes)[i];
    }
  }
  return read;
}

// What srec_cat makes of `arguments` (its inputs and filters), written as S-records.
std::optional<SRecords> srec_cat(const fs::path& dir, std::vector<std::string> arguments) {
  // An empty result here means that the tool is not installed, which callers must tell apart from
  // a failed run: that one is reported by the EXPECT on the exit status below.
  const std::string program = find_on_path("srec_cat");
  if (program.empty()) {
    return std::nullopt;
  }
  // The argument list includes argv[0], so the program's name goes in front of the caller's inputs
  // and filters. The output options follow them.
  arguments.insert(arguments.begin(), "srec_cat");
  for (const char* output : {"-o", "reference.srec", "-motorola", "-address-length=3"}) {
    arguments.push_back(output);
  }
  const ProgramRun run = run_program(program, arguments, dir);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  return read_s_records(read_file_bytes(dir / "reference.srec"));
}

// The CRC-32 of zlib, one bit at a time.
std::uint32_t bitwise_crc32(const std::vector<std::uint8_t>& bytes) {
  // The register starts as all ones and is complemented at the end, and the polynomial is in its
  // bit-reversed form, so each byte enters at the low end and the register shifts right. The check
  // value of "123456789" under these rules is CBF43926.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // The shift binds tighter than the exclusive or: the register is shifted first, and the
      // polynomial is then applied if the bit shifted out was 1.
      crc = crc & 1 ? crc >> 1 ^ 0xEDB88320 : crc >> 1;
    }
  }
  return ~crc;
}

std::string hex8(std::uint32_t value) {
  // Eight digits and the terminator. The fixed width is what lets the report test take substr(4)
  // as the low 16 bits: 007F8000 gives 8000.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The figures that a range line of the card ends in, computed here from the range's bytes.
std::string range_figures(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 0;
  for (std::uint8_t byte : bytes) {
    sum += byte;
  }
  return ", sum " + hex8(sum) + " (16-bit " + hex8(sum).substr(4) + "), CRC-32 " +
         hex8(bitwise_crc32(bytes));
}

// The card's lines of an image that no address is written twice in, but the fill line: the image
// line, a line for each maximal range of its addresses with the figures of its bytes, and the sum
// line.
std::vector<std::string> card_of(const Image& image) {
  std::vector<std::string> lines;
  std::uint32_t sum = 0;
  for (auto at = image.begin(); at != image.end();) {
    const std::uint32_t begin = at->first;
    std::vector<std::uint8_t> bytes;
    for (; at != image.end() && at->first == begin + bytes.size(); ++at) {
      bytes.push_back(at->second);
      sum += at->second;
    }
    lines.push_back("  " + hex8(begin).substr(2) + "-" +
                    hex8(begin + static_cast<std::uint32_t>(bytes.size()) - 1).substr(2) + " " +
                    std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes") +
                    range_figures(bytes));
  }
  const std::size_t ranges = lines.size();
  lines.insert(lines.begin(),
               "image: " + std::to_string(ranges) + (ranges == 1 ? " range, " : " ranges, ") +
                   std::to_string(image.size()) + (image.size() == 1 ? " byte" : " bytes"));
  lines.push_back("sum: " + hex8(sum) + " (16-bit " + hex8(sum).substr(4) + ")");
  return lines;
}

// Random inputs of disjoint data: input i holds the records at 0x3000 * i + 0x800 * k, a few
// segments apart, one of them a start record.
std::vector<std::string> random_inputs(std::mt19937& random, std::size_t count) {
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < count; ++i) {
    std::string hex;
    // Inputs may draw the same segment, so the offsets alone must keep them apart. The last record
    // of input i starts at 0x3000 * i + 0x2000 and holds at most 200 bytes, which ends below
    // 0x3000 * (i + 1). With the four inputs used at most, the offsets also stay within 16 bits.
    const unsigned segment = static_cast<unsigned>(random() % 4);
    hex += linear_address_record(segment);
    for (unsigned k = 0; k < 5; ++k) {
      // 1 to 200 bytes: not empty, within the one-byte count of a record, and short of the 0x800
      // step to the next record.
      const auto size = static_cast<std::size_t>(1 + random() % 200);
      hex += data_record(static_cast<unsigned>(0x3000 * i + 0x800 * k),
                         counting(size, static_cast<unsigned>(random())));
    }
    // The second input carries the start address, so a caller needs at least two inputs to get
    // one. The merge test relies on this when it expects 012345.
    if (i == 1) {
      hex += start_address_record(0x05, 0x00012345);
    }
    inputs.push_back(hex + kEndRecord);
  }
  return inputs;
}

TEST(Merge, SeveralInputsReadAsSrecCatReadsThemInOneOutput) {
  // The skip leaves the test body, so the srec_cat call below runs with the tool present and its
  // result can be asserted.
  if (find_on_path("srec_cat").empty()) {
    GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed: the merge was NOT "
                    "compared with an independent tool";
  }
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 random(2026);
  for (int round = 0; round < 20; ++round) {
    TemporaryDirectory dir;
    // Rounds cycle through two, three and four inputs.
    const std::vector<std::string> inputs = random_inputs(random, 2 + round % 3);
    std::vector<std::string> arguments = {"-q", "-o", "merged.s2"};
    std::vector<std::string> reference_arguments;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::string name = "in" + std::to_string(i) + ".hex";
      write_file_bytes(dir.path() / name, inputs[i]);
      arguments.push_back(name);
      // srec_cat takes the format after the name of each input file, so the two are added as a
      // pair.
      reference_arguments.insert(reference_arguments.end(), {name, "-intel"});
    }
    const ProgramRun run = run_quorvel(dir.path(), arguments);
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    const reference::SRecordCheck merged =
        reference::check_s_records(read_file_bytes(dir.path() / "merged.s2"));
    EXPECT_TRUE(merged.well_formed && merged.has_end_mark) << merged.fault;
    const std::optional<SRecords> expected = srec_cat(dir.path(), reference_arguments);
    ASSERT_TRUE(expected);
    EXPECT_EQ(merged.image, expected->image);
    EXPECT_EQ(merged.start, expected->start.value_or(0));
    // Pins the value itself: the comparison above would also hold if both sides had lost the start
    // record and given 0.
    EXPECT_EQ(merged.start, 0x012345u);
  }
}

TEST(Merge, AFaultOfAnyInputLeavesTheEarlierOutputAndNamesItsPlace) {
  const std::string first = data_record(0, {1, 2}) + start_address_record(0x05, 0x100) + kEndRecord;
  struct Case {
    std::string second;
    std::string diagnostic;
  };
  const Case cases[] = {
      {data_record(0x10, {3}) + ":00000001FE\n",
       "b.hex:2:10: error: checksum FE does not match: the record's bytes need FF"},
      {data_record(0x10, {3}), "b.hex:2:1: error: the file ends without an end record (type 01)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagnostic);
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "a.hex", first);
    write_file_bytes(dir.path() / "b.hex", c.second);
    write_file_bytes(dir.path() / "out.s2", "earlier");
    const ProgramRun run = run_quorvel(dir.path(), {"-q", "-o", "out.s2", "a.hex", "b.hex"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(lines_of(run.standard_error), std::vector<std::string>{c.diagnostic});
    EXPECT_EQ(read_file_bytes(dir.path() / "out.s2"), "earlier");
    EXPECT_EQ(names_in(dir.path()).size(), 3u) << "nothing is left beside the inputs";
  }
}

// Every bootloader and every application carry a start address of their own: the merge keeps the
// first that the inputs give, in their order, and warns once of each input's first record that
// gives another, at its value, whether it is in the same file or a later one.
TEST(Merge, TheFirstStartAddressIsKeptAndOneThatDiffersIsAWarning) {
  // A bootloader whose start record ends it, and an application whose start record comes first.
  const std::string boot = linear_address_record(0) + data_record(0, counting(32, 1)) +
                           data_record(0x20, counting(16, 2)) +
                           start_address_record(0x05, 0x000000C1) + kEndRecord;
  const std::string app = start_address_record(0x05, 0x000080C1) + linear_address_record(0) +
                          data_record(0x8000, counting(32, 3)) + kEndRecord;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> inputs;
    std::vector<std::string> options;
    std::uint32_t s8;
    std::vector<std::string> warnings;
    // The window that the options give.
    std::int64_t offset = 0;
    std::uint64_t low = 0;
    std::uint64_t high = UINT64_MAX;
  };
  const Case cases[] = {
      {"a bootloader and its application",
       {{"boot.hex", boot}, {"app.hex", app}},
       {},
       0x0000C1,
       {"app.hex:1:10: warning: start address 000080C1 differs from 000000C1 (boot.hex:4), which "
        "is kept"}},
      {"the application first",
       {{"app.hex", app}, {"boot.hex", boot}},
       {},
       0x0080C1,
       {"boot.hex:4:10: warning: start address 000000C1 differs from 000080C1 (app.hex:1), which "
        "is kept"}},
      // Of one file's records that differ, the first is warned of; one that gives the kept
      // address again says nothing.
      {"within one file",
       {{"one.hex", data_record(0, {1}) + start_address_record(0x05, 0x100) +
                        start_address_record(0x05, 0x100) + start_address_record(0x03, 0x00000200) +
                        start_address_record(0x05, 0x300) + kEndRecord}},
       {},
       0x000100,
       {"one.hex:4:10: warning: start address 00000200 differs from 00000100 (one.hex:2), which "
        "is kept"}},
      {"the same address twice",
       {{"boot.hex", boot}, {"again.hex", start_address_record(0x03, 0x000C0001) + kEndRecord}},
       {},
       0x0000C1,
       {}},
      {"--start wins over both",
       {{"boot.hex", boot}, {"app.hex", app}},
       {"--start", "0x42"},
       0x000042,
       {}},
      // The S8 line holds the first start address moved, and the warning the addresses as the
      // files hold them.
      {"moved by --offset",
       {{"app.hex", app}, {"boot.hex", boot}},
       {"--offset", "0x10000"},
       0x0180C1,
       {"boot.hex:4:10: warning: start address 000000C1 differs from 000080C1 (app.hex:1), which "
        "is kept"},
       0x10000},
      // A later start address that the move would take below 0 is only compared, as its
      // bootloader, which the crop leaves out, is.
      {"moved by --offset, the bootloader cropped out",
       {{"app.hex", app}, {"boot.hex", boot}},
       {"--offset", "-0x8000", "--crop", "0x8000:0x10000"},
       0x0000C1,
       {"boot.hex:4:10: warning: start address 000000C1 differs from 000080C1 (app.hex:1), which "
        "is kept",
        "quorvel: warning: boot.hex: --crop 008000:010000 keeps none of its 48 data bytes"},
       -0x8000,
       0x8000,
       0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory dir;
    std::vector<std::string> arguments = {"-q", "-o", "flash.s2"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Image expected;
    for (const auto& [name, hex] : c.inputs) {
      write_file_bytes(dir.path() / name, hex);
      arguments.push_back(name);
      const std::optional<reference::Decoded> decoded = reference::decode_intel_hex(hex, true);
      ASSERT_TRUE(decoded);
      for (const auto& [address, byte] : decoded->image) {
        if (address >= c.low && address < c.high) {
          expected[static_cast<std::uint32_t>(address + c.offset)] = byte;
        }
      }
    }
    const ProgramRun run = run_quorvel(dir.path(), arguments);
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(lines_of(run.standard_error), c.warnings);
    EXPECT_EQ(run.standard_output, "");
    const reference::SRecordCheck flash =
        reference::check_s_records(read_file_bytes(dir.path() / "flash.s2"));
    EXPECT_TRUE(flash.well_formed && flash.has_end_mark) << flash.fault;
    EXPECT_EQ(flash.start, c.s8);
    EXPECT_EQ(flash.image, expected) << "the data of every input";
  }
}

// A crop that keeps none of an input's data bytes is told of, as a warning whatever turns
// warnings into faults, and the card says how many bytes it dropped, and from where to where.
TEST(Crop, AnInputThatTheCropKeepsNothingOfIsWarnedOfAndTheCardCountsTheDrops) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "boot.hex", data_record(0, counting(48)) + kEndRecord);
  write_file_bytes(dir.path() / "app.hex", data_record(0x8000, counting(16)) +
                                               data_record(0x8020, counting(16)) +
                                               linear_address_record(0x0800) +
                                               data_record(0x0010, counting(1)) + kEndRecord);
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> warnings;
    std::vector<std::string> card;  // its lines after the range lines
  };
  const Case cases[] = {
      {{"--crop", "0x800000:0x900000", "--overlap=error"},
       {"quorvel: warning: boot.hex: --crop 800000:900000 keeps none of its 48 data bytes",
        "quorvel: warning: app.hex: --crop 800000:900000 keeps none of its 33 data bytes"},
       {"dropped: 81 bytes outside the crop, from 000000 to 08000010",
        "sum: 00000000 (16-bit 0000)"}},
      {{"--crop", "0:0x8000"},
       {"quorvel: warning: app.hex: --crop 000000:008000 keeps none of its 33 data bytes"},
       {"dropped: 33 bytes outside the crop, from 008000 to 08000010",
        "sum: 00000468 (16-bit 0468)"}},
      // What a crop keeps one byte of is not warned of.
      {{"--crop", "0x802F:0x8030", "--offset", "-0x8000"},
       {"quorvel: warning: boot.hex: --crop 00802F:008030 keeps none of its 48 data bytes"},
       {"dropped: 80 bytes outside the crop, from 000000 to 08000010",
        "sum: 0000000F (16-bit 000F)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    for (const char* more : {"--report", "-o", "flash.s2", "boot.hex", "app.hex"}) {
      arguments.push_back(more);
    }
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    const ProgramRun run = run_quorvel(dir.path(), arguments);
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(lines_of(run.standard_error), c.warnings);
    std::vector<std::string> out = lines_of(run.standard_output);
    ASSERT_GE(out.size(), c.card.size());
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(c.card.size()));
    EXPECT_EQ(out, c.card);
  }
}

TEST(Fill, TheGapsOfTheCropsRangeReadAsSrecCatFillsThem) {
  TemporaryDirectory dir;
  // The records test the edges of the crop: the one at 7FF0 runs to 800F and must lose its last 16
  // bytes, and the one at 10000 lies wholly outside. The 200-byte record must be split to meet the
  // limit of 32 bytes a line.
  std::string hex = data_record(0x0010, counting(20)) + data_record(0x0100, counting(200, 5)) +
                    data_record(0x7FF0, counting(32, 9)) + linear_address_record(1) +
                    data_record(0x0000, counting(16)) + kEndRecord;
  write_file_bytes(dir.path() / "app.hex", hex);
  const ProgramRun run =
      run_quorvel(dir.path(), {"--crop", "0:0x8000", "--fill", "0xFF", "-q", "--record-bytes", "32",
                               "-o", "rom.s2", "app.hex"});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  const SRecords made = read_s_records(read_file_bytes(dir.path() / "rom.s2"));
  EXPECT_EQ(made.image.size(), 0x8000u);
  for (const std::string& line : lines_of(read_file_bytes(dir.path() / "rom.s2"))) {
    if (line.starts_with("S2")) {
      // The type, then two digits for each of the count byte, three address bytes, up to 32 data
      // bytes and the checksum: at most 76 characters.
      EXPECT_LE(line.size(), 2u + 2 * (1 + 3 + 32 + 1));
    }
  }
  // The size and line length checks above hold without srec_cat; its presence adds the comparison
  // of each byte.
  if (const std::optional<SRecords> expected =
          srec_cat(dir.path(),
                   {"app.hex", "-intel", "-crop", "0", "0x8000", "-fill", "0xFF", "0", "0x8000"})) {
    EXPECT_EQ(made.image, expected->image);
  } else {
    GTEST_LOG_(INFO) << "srec_cat is not installed: the fill was NOT compared with it";
  }
}

TEST(Report, TheCardGivesTheSumsAndCrcsOfTheBytes) {
  // The check value of CRC-32: "123456789" gives CBF43926.
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "check.hex",
                   data_record(0, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}) + kEndRecord);
  ProgramRun run = run_quorvel(dir.path(), {"-q", "--report", "check.hex"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(lines_of(run.standard_output),
            (std::vector<std::string>{
                "image: 1 range, 9 bytes",
                "  000000-000008 9 bytes, sum 000001DD (16-bit 01DD), CRC-32 CBF43926",
                "sum: 000001DD (16-bit 01DD)"}));
  // A 27C256 with nothing written: 32768 bytes of FF, whose sum is 7F8000.
  write_file_bytes(dir.path() / "blank.hex", kEndRecord);
  run =
      run_quorvel(dir.path(), {"-q", "--report", "--crop", "0:0x8000", "--fill", "0xFF", "blank"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(
      lines_of(run.standard_output),
      (std::vector<std::string>{"image: 0 ranges, 0 bytes", "sum: 00000000 (16-bit 0000)",
                                "fill FF over 000000-007FFF: sum 007F8000 (16-bit 8000), CRC-32 " +
                                    hex8(bitwise_crc32(std::vector<std::uint8_t>(0x8000, 0xFF)))}));
  // Two ranges with a 64 KiB block never written between them; then filled over the whole space,
  // the largest device that a fill range can give.
  write_file_bytes(dir.path() / "apart.hex", linear_address_record(0x0001) +
                                                 data_record(0xFFF0, counting(16, 1)) +
                                                 linear_address_record(0x0003) +
                                                 data_record(0, counting(16, 0x30)) + kEndRecord);
  run = run_quorvel(dir.path(), {"-q", "--report", "apart.hex"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  const std::vector<std::string> apart = {
      "image: 2 ranges, 32 bytes", "  01FFF0-01FFFF 16 bytes" + range_figures(counting(16, 1)),
      "  030000-03000F 16 bytes" + range_figures(counting(16, 0x30)),
      "sum: 00000400 (16-bit 0400)"};
  EXPECT_EQ(lines_of(run.standard_output), apart);
  run = run_quorvel(dir.path(),
                    {"-q", "--report", "--crop", "0:0x1000000", "--fill", "0xFF", "apart.hex"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  std::vector<std::uint8_t> space(0x1000000, 0xFF);
  const std::vector<std::uint8_t> low = counting(16, 1);
  const std::vector<std::uint8_t> high = counting(16, 0x30);
  std::copy(low.begin(), low.end(), space.begin() + 0x1FFF0);
  std::copy(high.begin(), high.end(), space.begin() + 0x30000);
  const std::uint32_t space_sum = std::uint32_t{0xFF} * (0x1000000 - 32) + 0x400;
  std::vector<std::string> filled = apart;
  filled.push_back("fill FF over 000000-FFFFFF: sum " + hex8(space_sum) + " (16-bit " +
                   hex8(space_sum).substr(4) + "), CRC-32 " + hex8(bitwise_crc32(space)));
  EXPECT_EQ(lines_of(run.standard_output), filled);
  // An image of two ranges, moved and filled: the figures of the bytes that the s2 file holds,
  // computed here from them.
  std::mt19937 random(7);
  std::string hex = linear_address_record(0x0800);
  for (unsigned offset = 0; offset < 0x2000; offset += 0x20) {
    hex += data_record(offset, counting(0x20, static_cast<unsigned>(random())));
  }
  hex += data_record(0x6000, counting(0xFF, 3)) + kEndRecord;
  write_file_bytes(dir.path() / "app.hex", hex);
  run = run_quorvel(dir.path(), {"--report", "--offset", "-0x08000000", "--crop",
                                 "0x08000000:0x08008000", "--fill", "0x5A", "-o", "-", "app.hex"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  const reference::SRecordCheck s2 = reference::check_s_records(run.standard_output);
  EXPECT_EQ(s2.image.size(), 0x8000u);
  std::vector<std::uint8_t> rom;
  Image data;
  std::uint32_t rom_sum = 0;
  for (std::uint32_t address = 0; address < 0x8000; ++address) {
    const auto at = s2.image.find(address);
    rom.push_back(at == s2.image.end() ? 0 : at->second);
    rom_sum += rom.back();
    if (address < 0x2000 || (address >= 0x6000 && address < 0x60FF)) {
      data[address] = rom.back();
    }
  }
  std::vector<std::string> card = card_of(data);
  ASSERT_EQ(card.size(), 4u);
  EXPECT_EQ(card[0], "image: 2 ranges, 8447 bytes");
  card.push_back("fill 5A over 000000-007FFF: sum " + hex8(rom_sum) + " (16-bit " +
                 hex8(rom_sum).substr(4) + "), CRC-32 " + hex8(bitwise_crc32(rom)));
  // The card goes to standard error, as the S-records hold standard output.
  EXPECT_EQ(lines_of(run.standard_error), card);
}

TEST(Report, EachRangeOfTheBundledExampleHasTheFiguresOfItsBytes) {
  // The figures of each of its four ranges, computed here from the bytes that the S-records hold.
  TemporaryDirectory dir;
  fs::copy_file(QUORVEL_EXAMPLE, dir.path() / "prog.hex");
  const ProgramRun run = run_quorvel(dir.path(), {"--report", "-o", "-", "prog.hex"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  const reference::SRecordCheck s2 = reference::check_s_records(run.standard_output);
  ASSERT_TRUE(s2.well_formed) << s2.fault;
  const std::vector<std::string> card = card_of(s2.image);
  ASSERT_EQ(card.size(), 6u);
  EXPECT_EQ(card[0], "image: 4 ranges, 2909 bytes");
  EXPECT_EQ(lines_of(run.standard_error), card);
}

TEST(Report, EveryCardKeepsOutOfTheSRecordsOnStandardOutput) {
  // Standard input's S-records hold standard output, so every card of the run goes to standard
  // error, that of a file converted beside it too, before standard input or after it.
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "app.hex", data_record(0x40, {1, 2, 3}) + kEndRecord);
  write_file_bytes(dir.path() / "stdin.hex", data_record(0x10, {4}) + kEndRecord);
  const std::vector<std::string> app_card = {
      "image: 1 range, 3 bytes",
      "  000040-000042 3 bytes, sum 00000006 (16-bit 0006), CRC-32 " +
          hex8(bitwise_crc32(std::vector<std::uint8_t>{1, 2, 3})),
      "sum: 00000006 (16-bit 0006)"};
  const std::vector<std::string> stdin_card = {
      "image: 1 range, 1 byte",
      "  000010-000010 1 byte, sum 00000004 (16-bit 0004), CRC-32 " +
          hex8(bitwise_crc32(std::vector<std::uint8_t>{4})),
      "sum: 00000004 (16-bit 0004)"};
  for (bool app_first : {true, false}) {
    SCOPED_TRACE(app_first ? "app.hex -" : "- app.hex");
    const std::vector<std::string> names = app_first ? std::vector<std::string>{"app.hex", "-"}
                                                     : std::vector<std::string>{"-", "app.hex"};
    ProgramRun run = run_quorvel(dir.path(), {"--report", names[0], names[1]},
                                 (dir.path() / "stdin.hex").string());
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output, s2_line(0x10, {4}) + kS2End);
    std::vector<std::string> cards = app_first ? app_card : stdin_card;
    for (const std::string& line : app_first ? stdin_card : app_card) {
      cards.push_back(line);
    }
    EXPECT_EQ(lines_of(run.standard_error), cards);
    EXPECT_EQ(read_s_records(read_file_bytes(dir.path() / "app.s2")).image,
              (Image{{0x40, 1}, {0x41, 2}, {0x42, 3}}));
  }
}

TEST(Overlap, BytesWrittenAgainAreWarnedOfOncePerInputOrRefused) {
  TemporaryDirectory dir;
  // The second record covers 7FFE to 8000. Its first two bytes repeat addresses of the first
  // record, and 8000 is new, hence the 2 in the warning.
  write_file_bytes(dir.path() / "boot.hex",
                   data_record(0x7FF0, counting(16)) + data_record(0x7FFE, {1, 2, 3}) + kEndRecord);
  // The first record repeats 8000 from boot.hex, one byte. The second covers 7FF8 to 8003: eight
  // bytes repeat boot.hex and four repeat this file's own first record. That makes 13, with 8000
  // counted twice, since writes are counted and not distinct addresses.
  write_file_bytes(dir.path() / "app.hex", data_record(0x8000, counting(8)) +
                                               data_record(0x7FF8, counting(12)) + kEndRecord);
  ProgramRun run = run_quorvel(dir.path(), {"--report", "-o", "rom.s2", "boot.hex", "app.hex"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(lines_of(run.standard_error),
            (std::vector<std::string>{
                "boot.hex:2:10: warning: data address 007FFE is written again (2 bytes of this "
                "file are)",
                "app.hex:1:10: warning: data address 008000 is written again (13 bytes of this "
                "file are)"}));
  const std::vector<std::string> out = lines_of(run.standard_output);
  // Must stop the test when it fails, as the index size() - 2 below would wrap around on a shorter
  // output.
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "  007FF0-008007 24 bytes");
  // The 15 is the total over both inputs, 2 and 13.
  EXPECT_EQ(out.back(), "sum: not given: 15 bytes are written more than once");
  // The bytes are written as the records give them: the last write of an address wins.
  const reference::SRecordCheck rom =
      reference::check_s_records(read_file_bytes(dir.path() / "rom.s2"));
  // 7FFE is written by three records; the last one starts at 7FF8, so its byte at index 6 stays.
  // At 8000 the same record's index 8 replaces the 0 that app.hex wrote first.
  EXPECT_EQ(rom.image.at(0x7FFE), 6u);
  EXPECT_EQ(rom.image.at(0x8000), 8u);
  // With --overlap=error, the first byte written again is a fault, and nothing is left.
  run = run_quorvel(dir.path(), {"--overlap=error", "-q", "-o", "new.s2", "boot.hex", "app.hex"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(lines_of(run.standard_error),
            std::vector<std::string>{"boot.hex:2:10: error: data address 007FFE is written again"});
  EXPECT_FALSE(fs::exists(dir.path() / "new.s2"));
  // boot.hex, app.hex and the rom.s2 of the first run.
  EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

}  // namespace
}  // namespace quorvel
