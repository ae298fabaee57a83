// --compare through the built quorvel: every real file of the test corpus against the s2 file
// that quorvel writes from it, and against the S-records that objcopy writes where it is
// installed; and the exit status, -q and standard input as a user meets them.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testing/records.h"
#include "tests/real_files.h"
#include "tests/run_program.h"
#include "tests/transcripts.h"

namespace quorvel {
namespace {

using namespace records;
using real_files::RealFile;
using testing_support::find_on_path;
using testing_support::ProgramRun;
using testing_support::read_file_bytes;
using testing_support::run_program;
using testing_support::run_quorvel;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;

// The corpus's real files, and the worked example, in the tool's own dialect of upper addresses.
const std::vector<RealFile> kFixtures = [] {
  std::vector<RealFile> all(std::begin(real_files::kRealFiles), std::end(real_files::kRealFiles));
  all.push_back({QUORVEL_EXAMPLES "/prog.hex", {}});
  return all;
}();

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// The S2 lines of `s2` as S3 records at their addresses plus `shift`, the start address too:
// where the hex file had them before --offset moved them.
std::string moved_back(const std::string& s2, std::uint32_t shift) {
  std::string text;
  std::istringstream lines(s2);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 12 || line[0] != 'S' || (line[1] != '2' && line[1] != '8')) {
      continue;
    }
    const auto address = static_cast<std::uint32_t>(std::stoul(line.substr(4, 6), nullptr, 16));
    Bytes data;
    for (std::size_t at = 10; at + 4 < line.size(); at += 2) {
      data.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
    }
    if (line[1] == '8') {
      text += s_record(7, address == 0 ? 0 : address + shift);
    }
    // An S3 record holds 250 data bytes at most.
    for (std::size_t at = 0; line[1] == '2' && at < data.size(); at += 128) {
      const std::size_t n = std::min<std::size_t>(data.size() - at, 128);
      text += s_record(3, address + shift + static_cast<std::uint32_t>(at),
                       Bytes(data.begin() + at, data.begin() + at + n));
    }
  }
  return text;
}

TEST(Corpus, EveryFileComparesSameWithTheS2FileThatQuorvelWroteFromIt) {
  for (const RealFile& fixture : kFixtures) {
    SCOPED_TRACE(fixture.path);
    TemporaryDirectory dir;
    const bool moves = std::find(fixture.options.begin(), fixture.options.end(), "--offset") !=
                       fixture.options.end();
    for (const char* record_bytes : {"16", "251"}) {
      const std::string s2 = std::string("out") + record_bytes + ".s2";
      ASSERT_EQ(run_quorvel(dir.path(), with(fixture.options, {"--record-bytes", record_bytes, "-q",
                                                               "-o", s2, fixture.path}))
                    .exit_status,
                0);
      // The same options apply to both files: an s2 file whose bytes moved is compared as the
      // hex file held them.
      std::string other = s2;
      if (moves) {
        other = std::string("back") + record_bytes + ".srec";
        write_file_bytes(dir.path() / other,
                         moved_back(read_file_bytes(dir.path() / s2), 0x08000000));
      }
      const ProgramRun run =
          run_quorvel(dir.path(), with(fixture.options, {"--compare", fixture.path, other}));
      EXPECT_EQ(run.exit_status, 0) << other << ": " << run.standard_output << run.standard_error;
      EXPECT_TRUE(run.standard_output.starts_with("same: ")) << run.standard_output;
    }
    // The same image in other lines.
    const ProgramRun layouts = run_quorvel(dir.path(), {"--compare", "out16.s2", "out251.s2"});
    EXPECT_EQ(layouts.exit_status, 0) << layouts.standard_output;
  }
}

TEST(Corpus, EveryFileComparesSameWithTheSRecordsOfObjcopy) {
  const std::string objcopy = find_on_path("objcopy");
  if (objcopy.empty()) {
    GTEST_SKIP() << "objcopy (binutils) is not installed: its S-records were NOT compared";
  }
  for (const RealFile& fixture : kFixtures) {
    SCOPED_TRACE(fixture.path);
    TemporaryDirectory dir;
    if (std::string(fixture.path).ends_with("prog.hex")) {
      continue;  // its upper-address records are of type FF, which objcopy does not read
    }
    ASSERT_EQ(run_program(objcopy,
                          {"objcopy", "-I", "ihex", "-O", "srec", "--srec-forceS3", fixture.path,
                           "theirs.srec"},
                          dir.path())
                  .exit_status,
              0);
    const ProgramRun run =
        run_quorvel(dir.path(), with(fixture.options, {"--compare", fixture.path, "theirs.srec"}));
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_TRUE(run.standard_output.starts_with("same: ")) << run.standard_output;
  }
}

TEST(Status, SameDifferentAndTroubleAsCmpAndDiffGiveThem) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "app.hex", data_record(0x100, counting(32)) + kEndRecord);
  write_file_bytes(dir.path() / "same.s19", s_record(1, 0x100, counting(32)) + s_record(9, 0));
  write_file_bytes(dir.path() / "other.s19", s_record(1, 0x100, counting(31)) + s_record(9, 0));
  write_file_bytes(dir.path() / "bad.s19", "S1040100017A\n");
  struct Run {
    std::vector<std::string> arguments;
    int status;
    std::string output;
    std::string errors;
  };
  const Run kRuns[] = {
      {{"--compare", "app.hex", "same.s19"}, 0, "same: 32 bytes in 1 range, start 000000\n", ""},
      {{"--compare", "app", "other.s19"}, 1, "only in app.hex: 1 byte in 1 range: 00011F\n", ""},
      {{"-q", "--compare", "app.hex", "other.s19"}, 1, "", ""},
      {{"--compare", "app.hex", "bad.s19"},
       2,
       "",
       "bad.s19:1:11: error: checksum 7A does not match: the record's bytes need F9\n"},
      {{"--compare", "app.hex", "missing.s19"},
       2,
       "",
       "quorvel: error: missing.s19: No such file or directory\n"},
      {{"--compare", "app.hex"},
       2,
       "",
       "quorvel: error: --compare: it compares two files, named after it\n"},
      {{"--compare", "-o", "x.s2", "app.hex", "same.s19"},
       2,
       "",
       "quorvel: error: --compare: it writes no S-records: -o, --record-bytes, --report and "
       "--sync are not for it\n"},
      {{"--compare", "-", "-"},
       2,
       "",
       "quorvel: error: --compare: standard input can be one of them only\n"},
  };
  for (const Run& expected : kRuns) {
    SCOPED_TRACE(expected.arguments.back());
    const ProgramRun run = run_quorvel(dir.path(), expected.arguments);
    EXPECT_EQ(run.exit_status, expected.status);
    EXPECT_EQ(run.standard_output, transcripts::native_lines(crlf(expected.output)));
#ifndef _WIN32
    EXPECT_EQ(run.standard_error, expected.errors);
#endif
  }
  // Standard input as either side.
  // Standard input's file is named as the test's process finds it.
  const ProgramRun second =
      run_quorvel(dir.path(), {"--compare", "app.hex", "-"}, (dir.path() / "other.s19").string());
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.standard_output,
            transcripts::native_lines("only in app.hex: 1 byte in 1 range: 00011F\r\n"));
  const ProgramRun first =
      run_quorvel(dir.path(), {"--compare", "-", "app.hex"}, (dir.path() / "same.s19").string());
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(read_file_bytes(dir.path() / "app.hex"), data_record(0x100, counting(32)) + kEndRecord)
      << "nothing is written";
}

}  // namespace
}  // namespace quorvel
