// S-records in, through the built quorvel: the s2 files that quorvel writes read back to the very
// same lines; the real firmware fixtures as objcopy and srec_cat write them, where they are
// installed, read to the image that their Intel HEX holds; random files of S-records read as the
// same records in Intel HEX do; a bootloader in S-records merged with an application in Intel
// HEX; standard input; the warning for a file without an end record; a fault at its place.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/records.h"
#include "tests/hex_reference.h"
#include "tests/real_files.h"
#include "tests/run_program.h"
#include "tests/transcripts.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace records;
using real_files::kRealFiles;
using real_files::RealFile;
using testing_support::find_on_path;
using testing_support::ProgramRun;
using testing_support::read_file_bytes;
using testing_support::run_program;
using testing_support::run_quorvel;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;

// quorvel -q -o OUT, with `options`, on IN in `dir`: the image and start address of what it
// wrote, which must be well formed; a failure of the test when the run fails.
reference::SRecordCheck converted(const fs::path& dir, const std::string& in,
                                  std::vector<std::string> options, const std::string& out) {
  options.insert(options.end(), {"-q", "-o", out, in});
  const ProgramRun run = run_quorvel(dir, options);
  EXPECT_EQ(run.exit_status, 0) << in << ": " << run.standard_error;
  reference::SRecordCheck check = reference::check_s_records(read_file_bytes(dir / out), 251);
  EXPECT_TRUE(check.well_formed && check.has_end_mark) << out << ": " << check.fault;
  return check;
}

TEST(OwnFiles, AnS2FileThatQuorvelWroteReadsBackToTheSameLines) {
  for (const RealFile& fixture : kRealFiles) {
    SCOPED_TRACE(fixture.path);
    TemporaryDirectory dir;
    for (const char* record_bytes : {"", "64"}) {
      std::vector<std::string> options = fixture.options;
      if (*record_bytes != 0) {
        options.insert(options.end(), {"--record-bytes", record_bytes});
      }
      converted(dir.path(), fixture.path, options, "first.s2");
      // Read back without the window: the bytes have moved already.
      options.erase(options.begin(), options.begin() + static_cast<long>(fixture.options.size()));
      converted(dir.path(), "first.s2", options, "second.s2");
      EXPECT_EQ(read_file_bytes(dir.path() / "second.s2"),
                read_file_bytes(dir.path() / "first.s2"));
    }
  }
}

// How another tool writes S-records from Intel HEX: its arguments around the two names.
struct Writer {
  const char* program;
  std::vector<std::string> before;  // the hex file's name follows
  std::vector<std::string> after;   // the S-record file's name follows
  bool refuses_overlaps;            // it refuses a hex file that writes an address twice
};

const Writer kWriters[] = {
    {"objcopy", {"-I", "ihex", "-O", "srec"}, {}, false},
    {"objcopy", {"-I", "ihex", "-O", "srec", "--srec-forceS3"}, {}, false},
    {"objcopy", {"-I", "ihex", "-O", "srec", "--srec-len=64"}, {}, false},
    {"srec_cat", {}, {"-intel", "-o"}, true},
    {"srec_cat", {}, {"-intel", "-address-length=4", "-o"}, true},
};

TEST(OtherTools, TheirSRecordsOfTheFixturesReadToTheImageOfTheIntelHex) {
  int compared = 0;
  for (const Writer& writer : kWriters) {
    const std::string program = find_on_path(writer.program);
    if (program.empty()) {
      continue;
    }
    for (const RealFile& fixture : kRealFiles) {
      std::string name = writer.program;
      for (const std::string& argument : writer.before) {
        name += " " + argument;
      }
      for (const std::string& argument : writer.after) {
        name += " " + argument;
      }
      SCOPED_TRACE(name + " on " + fixture.path);
      TemporaryDirectory dir;
      const reference::SRecordCheck from_hex =
          converted(dir.path(), fixture.path, fixture.options, "hex.s2");
      std::vector<std::string> argv{writer.program};
      argv.insert(argv.end(), writer.before.begin(), writer.before.end());
      argv.push_back(fixture.path);
      argv.insert(argv.end(), writer.after.begin(), writer.after.end());
      argv.push_back("other.srec");
      const ProgramRun wrote = run_program(program, argv, dir.path());
      if (wrote.exit_status != 0 && writer.refuses_overlaps) {
        // srec_cat refuses the Optiboot file, which writes 7FFE and 7FFF twice.
        EXPECT_NE(wrote.standard_error.find("multiple"), std::string::npos) << wrote.standard_error;
        continue;
      }
      ASSERT_EQ(wrote.exit_status, 0) << wrote.standard_error;
      const reference::SRecordCheck from_s_records =
          converted(dir.path(), "other.srec", fixture.options, "srec.s2");
      EXPECT_EQ(from_s_records.image, from_hex.image);
      EXPECT_EQ(from_s_records.start, from_hex.start);
      ++compared;
    }
  }
  if (compared == 0) {
    GTEST_SKIP() << "neither objcopy (binutils) nor srec_cat (srecord) is installed: the "
                    "S-records of other tools were NOT read";
  }
  RecordProperty("files_compared", compared);
}

// The same random records in both formats, each S-record data record as the Intel HEX data
// record of the same bytes, so that quorvel must write the same lines for both.
struct SameRecords {
  std::string s_records;
  std::string hex;
  std::vector<std::string> options;
};

SameRecords random_records(std::mt19937& random) {
  auto below = [&random](std::uint32_t limit) {
    return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(random);
  };
  SameRecords made;
  const bool wide = below(2) == 0;  // 32-bit addresses, through a window
  const bool crlf_lines = below(2) == 0;
  auto add = [&](std::string s_record_text, const std::string& hex_text) {
    if (below(4) == 0) {
      // Lower-case hex digits after the type.
      for (std::size_t at = 2; at < s_record_text.size(); ++at) {
        s_record_text[at] = static_cast<char>(std::tolower(s_record_text[at]));
      }
    }
    made.s_records += crlf_lines ? crlf(s_record_text) : s_record_text;
    made.hex += hex_text;
  };
  add(s_record(0, 0, {'t', 'e', 's', 't'}), "");
  const std::uint32_t base = wide ? 0x08000000 + below(0x10) * 0x10000 : below(0xF0) << 16;
  std::uint32_t upper = ~0u;
  unsigned data_records = 0;
  for (unsigned r = 0, records = 1 + below(80); r < records; ++r) {
    const std::uint32_t address = base + below(0x40000);
    const Bytes data = counting(1 + below(64), below(256));
    // Within one 64 KiB segment, as an Intel HEX data record must lie.
    if ((address & 0xFFFF) + data.size() > 0x10000) {
      continue;
    }
    if (address >> 16 != upper) {
      upper = address >> 16;
      made.hex += linear_address_record(upper);
    }
    const unsigned type = address > 0xFFFFFF ? 3 : address > 0xFFFF ? 2 + below(2) : 1 + below(3);
    add(s_record(type, address, data), data_record(address & 0xFFFF, data));
    if (++data_records % 16 == 0) {
      add(s_record(5, data_records), "");
    }
  }
  const std::uint32_t start = base + below(0x100);
  const unsigned end_type = wide ? 7 : 7 + below(2);
  add(s_record(end_type, start), start_address_record(0x05, start) + kEndRecord);
  if (wide) {
    made.options = {"--offset", "-0x08000000"};
  }
  if (below(3) == 0) {
    made.options.insert(made.options.end(),
                        {"--crop", wide ? "0x08010000:0x08030000" : "0:0x20000"});
  }
  return made;
}

TEST(SameRecords, RandomSRecordsConvertAsTheSameRecordsInIntelHex) {
  std::mt19937 random(19980227);
  for (int round = 0; round < 60; ++round) {
    const SameRecords same = random_records(random);
    SCOPED_TRACE("round " + std::to_string(round));
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "image.srec", same.s_records);
    write_file_bytes(dir.path() / "image.hex", same.hex);
    converted(dir.path(), "image.srec", same.options, "from_srec.s2");
    converted(dir.path(), "image.hex", same.options, "from_hex.s2");
    ASSERT_EQ(read_file_bytes(dir.path() / "from_srec.s2"),
              read_file_bytes(dir.path() / "from_hex.s2"));
  }
}

// A bootloader of 2 KiB at 000000 with its start address, in both formats, and an application at
// 004000 in Intel HEX.
const Bytes kBoot = counting(2048, 0x11);
std::string boot_s_records() {
  std::string text = s_record(0, 0, {'b', 'o', 'o', 't'});
  for (unsigned at = 0; at < kBoot.size(); at += 32) {
    text += s_record(1, at, Bytes(kBoot.begin() + at, kBoot.begin() + at + 32));
  }
  return text + s_record(5, 64) + s_record(9, 0xC1);
}
std::string boot_hex() {
  std::string text;
  for (unsigned at = 0; at < kBoot.size(); at += 32) {
    text += data_record(at, Bytes(kBoot.begin() + at, kBoot.begin() + at + 32));
  }
  return text + start_address_record(0x05, 0xC1) + kEndRecord;
}
std::string app_hex() {
  std::string text;
  for (unsigned at = 0; at < 3072; at += 16) {
    text += data_record(0x4000 + at, counting(16, at));
  }
  return text + kEndRecord;
}

TEST(Merge, ABootloaderInSRecordsWithAnApplicationInIntelHex) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "boot.s19", boot_s_records());
  write_file_bytes(dir.path() / "boot.hex", boot_hex());
  write_file_bytes(dir.path() / "app.hex", app_hex());
  for (const char* fill : {"", "0xFF"}) {
    SCOPED_TRACE(*fill == 0 ? "no fill" : "filled");
    std::vector<std::string> options;
    if (*fill != 0) {
      options = {"--crop", "0:0x10000", "--fill", fill, "--record-bytes", "64"};
    }
    std::vector<std::string> from_s19 = options;
    from_s19.insert(from_s19.end(), {"-q", "-o", "flash.s2", "boot.s19", "app.hex"});
    std::vector<std::string> from_hex = options;
    from_hex.insert(from_hex.end(), {"-q", "-o", "flash_hex.s2", "boot.hex", "app.hex"});
    const ProgramRun run = run_quorvel(dir.path(), from_s19);
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    ASSERT_EQ(run_quorvel(dir.path(), from_hex).exit_status, 0);
    const std::string flash = read_file_bytes(dir.path() / "flash.s2");
    EXPECT_EQ(flash, read_file_bytes(dir.path() / "flash_hex.s2"));
    EXPECT_TRUE(flash.ends_with(s8_line(0xC1) + "\x1a"));
  }
}

TEST(StandardInput, IsReadAsSRecordsWhenItHoldsThem) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "boot.s19", boot_s_records());
  write_file_bytes(dir.path() / "boot.hex", boot_hex());
  ASSERT_EQ(run_quorvel(dir.path(), {"-q", "-o", "expected.s2", "boot.hex"}).exit_status, 0);
  // Standard input's file is named as the test's process finds it.
  const std::string boot = (dir.path() / "boot.s19").string();
  const ProgramRun to_file = run_quorvel(dir.path(), {"-q", "-o", "out.s2", "-"}, boot);
  EXPECT_EQ(to_file.exit_status, 0) << to_file.standard_error;
  EXPECT_EQ(read_file_bytes(dir.path() / "out.s2"), read_file_bytes(dir.path() / "expected.s2"));
  // Its first line is empty: the first character that is not a blank is the "S" of the next.
  write_file_bytes(dir.path() / "boot.s19", "\n" + boot_s_records());
  const ProgramRun to_output = run_quorvel(dir.path(), {"--standard", "-"}, boot);
  EXPECT_EQ(to_output.exit_status, 1);
  EXPECT_EQ(to_output.standard_error,
            transcripts::native_lines("<stdin>:1:1: error: a record starts with 'S', not "
                                      "'\\x0A'\r\n"));
}

TEST(Warnings, AFileWithoutAnEndRecordConvertsWithAWarning) {
  // As srec_cat writes a file without a start address: a header, the data and a count.
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "boot.s19",
                   s_record(0, 0, {'h'}) + s_record(1, 0x100, counting(16)) + s_record(5, 1));
  const ProgramRun run = run_quorvel(dir.path(), {"-o", "boot.s2", "boot.s19"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output,
            transcripts::kStandardBanner + transcripts::native_lines("Complete !!\r\n"));
  EXPECT_EQ(run.standard_error,
            transcripts::native_lines("quorvel: warning: boot.s19: the file ends without an end "
                                      "record (S7, S8 or S9)\r\n"));
  EXPECT_EQ(read_file_bytes(dir.path() / "boot.s2"), s2_line(0x100, counting(16)) + kS2End);
  // srec_cat's own, where it is installed, of a file whose data have no start address.
  if (const std::string srec_cat = find_on_path("srec_cat"); !srec_cat.empty()) {
    write_file_bytes(dir.path() / "app.hex", app_hex());
    ASSERT_EQ(run_program(srec_cat, {"srec_cat", "app.hex", "-intel", "-o", "app.s19"}, dir.path())
                  .exit_status,
              0);
    const ProgramRun theirs = run_quorvel(dir.path(), {"-q", "-o", "app.s2", "app.s19"});
    EXPECT_EQ(theirs.exit_status, 0);
    EXPECT_EQ(theirs.standard_error,
              transcripts::native_lines("quorvel: warning: app.s19: the file ends without an end "
                                        "record (S7, S8 or S9)\r\n"));
    EXPECT_EQ(reference::check_s_records(read_file_bytes(dir.path() / "app.s2")).image,
              reference::decode_intel_hex(app_hex())->image);
  }
}

TEST(Faults, AFaultOfAnSRecordFileIsReportedAtItsPlaceAndLeavesNoS2File) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "boot.s19", boot_s_records().replace(50, 1, "G"));
  const ProgramRun run = run_quorvel(dir.path(), {"-q", "boot.s19"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error,
            transcripts::native_lines("boot.s19:2:32: error: 'G' is not a hex digit\r\n"));
  EXPECT_FALSE(fs::exists(dir.path() / "boot.s2"));
}

}  // namespace
}  // namespace quorvel
