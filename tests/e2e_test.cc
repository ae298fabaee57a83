// The built quorvel, run as a user runs it: in a directory of its own, on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "testing/records.h"
#include "tests/run_program.h"
#include "tests/transcripts.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace records;
using namespace transcripts;
using testing_support::names_in;
using testing_support::read_file_bytes;
using testing_support::run_program;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;

// Runs the built executable as a child process on real files and compares its messages, exit
// status, diagnostics and resulting s2 files with the expected ones. Two tables drive most of it:
// kCases feeds EndToEnd, which checks the message and the s2 file, and kReports feeds
// StandardReport, which checks the standard mode's status and diagnostic with and without an
// earlier s2 file. The remaining tests build situations a table row cannot hold, such as links,
// odd names, permissions and large images. Files must be in place before the program starts, and
// tests that run it repeatedly in one directory clear or reuse what the last run left.
const std::string kProgram = QUORVEL_EXECUTABLE;

// One run: its files, its arguments and what must come of them. An s2 of "" differs from nullopt:
// the first demands a file that exists and is empty, the second that no regular file has the name,
// so a directory or a link there still passes.
struct EndToEndCase {
  const char* name;
  std::vector<std::string> arguments;
  std::function<void(const fs::path&)> prepare;
  std::string message;            // the line after the banner, without its CR LF
  std::optional<std::string> s2;  // prog.s2 afterwards; nullopt: no such file
  // The default lets the other rows leave the field out. A row that sets it is skipped on Windows
  // before its prepare function runs.
  bool posix_only = false;        // needs a device that Windows does not have

  // GoogleTest finds this by argument-dependent lookup and prints the case's name in failures;
  // without it the struct would appear as raw bytes.
  friend void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.name; }
};

// The name is fixed, which is why rows pass "prog" or "prog.hex" and the checks look for prog.s2.
void hex_file(const fs::path& dir, const std::string& bytes) {
  write_file_bytes(dir / "prog.hex", bytes);
}

// Fields follow the order of EndToEndCase. The name becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores. Rows without --standard expect the default
// mode's behaviour, where a fault leaves the lines written so far: in invalid_data the S8 line is
// out before the blank after the checksum is met.
const EndToEndCase kCases[] = {
    {"worked_example",
     {"prog"},
     [](const fs::path& d) { hex_file(d, kWorkedExampleHex); },
     "Complete !!",
     kWorkedExampleS2},
    {"extension_in_upper_case",
     {"prog.HEX"},
     [](const fs::path& d) { hex_file(d, kWorkedExampleHex); },
     "Complete !!",
     kWorkedExampleS2},
    {"existing_s2_file_is_replaced",
     {"prog.hex"},
     [](const fs::path& d) {
       hex_file(d, kEndRecord);
       // Longer than the new output, so a file that was overwritten without being cut short would
       // still end in x's.
       write_file_bytes(d / "prog.s2", std::string(10000, 'x'));
     },
     "Complete !!",
     kS2End},
    {"too_many_parameters",
     {"prog", "other"},
     [](const fs::path& d) { hex_file(d, kEndRecord); },
     "Too many parameter.",
     std::nullopt},
    {"missing_hex_file", {"prog"}, [](const fs::path&) {}, "Can't open hex file.", std::nullopt},
    {"hex_file_is_a_directory",
     {"prog"},
     [](const fs::path& d) { fs::create_directory(d / "prog.hex"); },
     "Can't open hex file.",
     std::nullopt},
    {"name_too_long_for_the_platform",
     {std::string(5000, 'p')},
     [](const fs::path&) {},
     "Can't open hex file.",
     std::nullopt},
    {"s2_file_is_a_directory",
     {"prog"},
     [](const fs::path& d) {
       hex_file(d, kEndRecord);
       // The hex file is valid, so the directory in the output's place is the one reason to fail.
       fs::create_directory(d / "prog.s2");
     },
     "Can't open s2 file.",
     std::nullopt},
    {"s2_file_on_a_full_device",
     {"prog"},
     [](const fs::path& d) {
       hex_file(d, kWorkedExampleHex);
       // Linux's /dev/full accepts the open and fails writes with "no space left", which reaches
       // the disk-full message without filling a disk. What stays at prog.s2 is the link, not a
       // regular file, so nullopt holds.
       fs::create_symlink("/dev/full", d / "prog.s2");
     },
     "Out of disk space.",
     std::nullopt,
     true},
    {"illegal_file_name",
     {"prog.txt"},
     [](const fs::path& d) { hex_file(d, kEndRecord); },
     "Illegal file name.",
     std::nullopt},
    {"invalid_data",
     {"prog"},
     [](const fs::path& d) { hex_file(d, ":00000001FF \r\n"); },
     "Invalid data in hex file.",
     kS8Line},
    {"checksum_error",
     {"prog"},
     [](const fs::path& d) { hex_file(d, data_record(0, {1}) + ":00000001FE\r\n"); },
     "Check sum error in hex file.",
     s2_line(0, {1}) + kS8Line},
    {"no_data",
     {"prog"},
     [](const fs::path& d) { hex_file(d, ""); },
     "Can't find data in hex file.",
     ""},
    {"invalid_record_type",
     {"prog"},
     [](const fs::path& d) { hex_file(d, ":020000040012E8\r\n"); },
     "Invalid record type.",
     ""},
    {"standard_reads_types_04_and_05",
     {"--standard", "prog"},
     [](const fs::path& d) {
       // Upper address 0012 puts the data at 0x120000 + 0x0100 = 0x120100, and the type 05
       // record's 00000100 becomes the S8 address. Without --standard the same first record is
       // refused, as the row before this one shows.
       hex_file(d, crlf(":020000040012E8\n" + data_record(0x0100, {1, 2}) +
                        ":0400000500000100F6\n" + kEndRecord));
     },
     "Complete !!",
     s2_line(0x120100, {1, 2}) + s8_line(0x100) + "\x1a"},
    {"standard_after_the_name",
     {"prog.hex", "--standard"},
     [](const fs::path& d) { hex_file(d, ":0400000300007E007B\n" + kEndRecord); },
     "Complete !!",
     s8_line(0x7E00) + "\x1a"},
    {"unknown_option",
     {"--frob", "prog"},
     [](const fs::path& d) { hex_file(d, kEndRecord); },
     "Unknown option: --frob\r\nUsage: quorvel filename, quorvel --standard filename, or quorvel "
     "--help",
     std::nullopt},
};

// ---- the standard mode's report: an exit status and one diagnostic line ----

#ifdef _WIN32
const std::string kDiagnosticLineEnd = "\r\n";
#else
// For standard error only. Expected standard output goes through native_lines() instead, since its
// messages may hold inner line ends.
const std::string kDiagnosticLineEnd = "\n";
#endif

// One standard mode run and its report. An empty hex means that prog.hex is not created at all, so
// this table cannot describe an empty hex file. A diagnostic that ends in a blank is a prefix: the
// system's own wording follows it.
struct ReportCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string hex;      // prog.hex, when not empty
  std::string message;  // the line after the banner, without its CR LF
  int status;
  std::string diagnostic;  // without the line end

  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

const ReportCase kReports[] = {
    {"complete", {"--standard", "prog"}, kEndRecord, "Complete !!", 0, ""},
    // A record of no bytes holds no address, wherever its upper address puts it.
    {"empty_record_beyond_the_space_cropped",
     {"--crop", "0:0x100000000", "prog"},
     linear_address_record(0x0800) + data_record(0, {}) + kEndRecord,
     "Complete !!",
     0,
     ""},
    {"empty_record_beyond_the_space_moved",
     {"--offset", "0", "prog"},
     linear_address_record(0xFFFF) + data_record(0xFFFF, {}) + kEndRecord,
     "Complete !!",
     0,
     ""},
    {"checksum",
     {"--standard", "prog"},
     data_record(0, {1}) + ":100000000102030405060708090A0B0C0D0E0F1067\r\n" + kEndRecord,
     "Check sum error in hex file.",
     1,
     "prog.hex:2:42: error: checksum 67 does not match: the record's bytes need 68"},
    {"blank_lines_anywhere",
     {"--standard", "prog"},
     "\n" + data_record(0, {1}) + " \t\r\n" + kEndRecord + "\n",
     "Complete !!",
     0,
     ""},
    {"a_fault_after_blank_lines",
     {"--standard", "prog"},
     "\r\n\t\n:0100000001FF\n",
     "Check sum error in hex file.",
     1,
     "prog.hex:3:12: error: checksum FF does not match: the record's bytes need FE"},
    {"bad_digit",
     {"--standard", "prog"},
     ":10000000010203040506070809GA0B0C0D0E0F1068\n",
     "Invalid data in hex file.",
     1,
     "prog.hex:1:28: error: 'G' is not a hex digit"},
    {"line_end_inside_a_record",
     {"prog", "--standard"},
     ":0300000001020\r\n",
     "Invalid data in hex file.",
     1,
     "prog.hex:1:15: error: the line ends inside the record: count 03 needs 6 data digits and a "
     "checksum"},
    {"line_end_inside_a_header",
     {"prog", "--standard"},
     data_record(0, {1}) + ":1000\n" + kEndRecord,
     "Invalid data in hex file.",
     1,
     "prog.hex:2:6: error: the line ends inside the record: its header needs 8 digits after the "
     "':'"},
    {"escape_in_the_file",
     {"--standard", "prog"},
     ":00000001FF\x1b\n",
     "Invalid data in hex file.",
     1,
     "prog.hex:1:12: error: '\\x1B' follows the checksum instead of the line end"},
    {"no_start_mark",
     {"--standard", "prog"},
     kEndRecord.substr(1),
     "Invalid data in hex file.",
     1,
     "prog.hex:1:1: error: a record starts with ':', not '0'"},
    {"count_not_allowed",
     {"--standard", "prog"},
     ":0300000200000100FA\n",
     "Invalid data in hex file.",
     1,
     "prog.hex:1:2: error: count 03 is not allowed in a record of type 02, which must have count "
     "02"},
    {"offset_not_allowed",
     {"--standard", "prog"},
     ":020001FF0012EC\n",
     "Invalid data in hex file.",
     1,
     "prog.hex:1:4: error: offset 0001 is not allowed in a record of type FF, which must have "
     "offset "
     "0000"},
    {"upper_address",
     {"--standard", "prog"},
     ":020000040100F9\n",
     "Invalid data in hex file.",
     1,
     "prog.hex:1:10: error: upper address 0100 is above 00FF: S2 addresses end at FFFFFF; move the "
     "image with --offset N or keep a part of it with --crop LO:HI"},
    {"data_past_the_top",
     {"--standard", "prog"},
     upper_address_record(0xFF) + data_record(0xFFF8, counting(16)),
     "Invalid data in hex file.",
     1,
     "prog.hex:2:26: error: data address 01000000 lies outside 000000 to FFFFFF; move the image "
     "with --offset N or keep a part of it with --crop LO:HI"},
    {"record_type",
     {"--standard", "prog"},
     ":0000000600\n",
     "Invalid record type.",
     1,
     "prog.hex:1:8: error: record type 06 is not allowed: the types are 00 to 05 and FF"},
    {"ends_inside_a_record",
     {"--standard", "prog"},
     data_record(0, {1}) + ":0400000001020",
     "Can't find data in hex file.",
     1,
     "prog.hex:2:15: error: the file ends inside a record"},
    {"end_record_without_line_end", {"--standard", "prog"}, ":00000001FF", "Complete !!", 0, ""},
    {"ends_without_a_line_end_after_the_end_record",
     {"--standard", "prog"},
     kEndRecord + ":0000000AF6",
     "Invalid data in hex file.",
     1,
     "prog.hex:2:12: error: the file ends inside a record"},
    {"ends_without_an_end_record",
     {"--standard", "prog"},
     data_record(0, {1}),
     "Can't find data in hex file.",
     1,
     "prog.hex:2:1: error: the file ends without an end record (type 01)"},
    {"text_after_the_end_record",
     {"--standard", "prog"},
     kEndRecord + "\n-- \n",
     "Can't find data in hex file.",
     1,
     "prog.hex:3:1: error: text follows the end record"},
    {"blank_lines_and_altos_symbols_after_the_end_record",
     {"--standard", "prog"},
     kEndRecord + " \t\r\n\n:020000040000fa\n:0e0000fe616f5f696e746572727570742e6347\n" +
         ":020000040800f2\n:0211d8fe24747f\n\n",
     "Complete !!",
     0,
     ""},
    {"checksum_after_the_end_record",
     {"--standard", "prog"},
     kEndRecord + ":020000040800f2\n:0211d8fe24747e\n",
     "Check sum error in hex file.",
     1,
     "prog.hex:3:14: error: checksum 7E does not match: the record's bytes need 7F"},
    {"data_after_the_end_record",
     {"--standard", "prog"},
     kEndRecord + "\n" + data_record(0x100, {1}),
     "Can't find data in hex file.",
     1,
     "prog.hex:3:1: error: a data record follows the end record; to merge two files, give each as "
     "an input: -o OUT A B"},
    {"end_record_after_the_end_record",
     {"--standard", "prog"},
     crlf(kEndRecord + kEndRecord),
     "Can't find data in hex file.",
     1,
     "prog.hex:2:1: error: a second end record follows the end record; to merge two files, give "
     "each as an input: -o OUT A B"},
    {"start_record_after_the_end_record",
     {"--standard", "prog"},
     kEndRecord + start_address_record(0x05, 0x100),
     "Can't find data in hex file.",
     1,
     "prog.hex:2:1: error: a start record follows the end record; to merge two files, give each as "
     "an input: -o OUT A B"},
    {"start_address_with_start_option",
     {"--start", "0x1234", "prog"},
     start_address_record(0x05, 0xBFC00000) + kEndRecord,
     "Complete !!",
     0,
     ""},
    {"start_address_above_ffffff",
     {"--standard", "prog"},
     data_record(0, {1}) + start_address_record(0x05, 0xBFC00000) + kEndRecord,
     "Invalid data in hex file.",
     1,
     "prog.hex:2:10: error: start address BFC00000 lies outside 000000 to FFFFFF; set the S8 "
     "address with --start ADDR"},
    {"start_address_moved_below_0",
     {"--offset", "-0x08000000", "prog"},
     start_address_record(0x05, 0x00000131) + kEndRecord,
     "Invalid data in hex file.",
     1,
     "prog.hex:1:10: error: start address 00000131 moves to -07FFFECF, outside 000000 to FFFFFF"
     "; set the S8 address with --start ADDR"},
    {"start_addresses_that_differ",
     {"--standard", "prog"},
     data_record(0, {1}) + start_address_record(0x05, 0x10000) + data_record(0x10, {2}) +
         start_address_record(0x03, 0xF000) + kEndRecord,
     "Complete !!",
     0,
     "prog.hex:4:10: warning: start address 0000F000 differs from 00010000 (prog.hex:2), which "
     "is kept"},
    {"missing_hex_file",
     {"--standard", "nothing"},
     "",
     "Can't open hex file.",
     1,
     "quorvel: error: nothing.hex: "},
    {"unknown_option",
     {"--standard", "--frob\x1b[2J", "prog"},
     kEndRecord,
     "Unknown option: --frob\\x1B[2J\r\nUsage: quorvel filename, quorvel --standard filename, or "
     "quorvel --help",
     2,
     "quorvel: error: unknown option --frob\\x1B[2J; quorvel --help lists the options"},
    {"window_complete",
     {"prog", "--crop=0:0x100", "--offset", "0x10"},
     data_record(0, {1}) + linear_address_record(0x1000) + data_record(0, {2}) + kEndRecord,
     "Complete !!",
     0,
     ""},
    {"window_moves_below_0",
     {"--offset", "-0x20", "prog"},
     data_record(0x1E, {1, 2, 3}) + kEndRecord,
     "Invalid data in hex file.",
     1,
     "prog.hex:1:10: error: data address 0000001E moves to -00000002, outside 000000 to FFFFFF"
     "; move the image with --offset N or keep a part of it with --crop LO:HI"},
    {"window_option_without_a_number",
     {"--offset", "prog"},
     kEndRecord,
     "Invalid option: --offset prog\r\nUsage: quorvel filename, quorvel --standard filename, or "
     "quorvel --help",
     2,
     "quorvel: error: --offset prog: the offset must be a number: decimal, or hex after 0x, with "
     "- to move down"},
    {"window_option_twice",
     {"--crop", "0:1", "prog", "--crop=0:2"},
     kEndRecord,
     "Invalid option: --crop=0:2\r\nUsage: quorvel filename, quorvel --standard filename, or "
     "quorvel --help",
     2,
     "quorvel: error: --crop=0:2: the option is given twice"},
};

// No members are needed: each run makes its own directory, so cases share no state.
class StandardReport : public testing::TestWithParam<ReportCase> {};

// Runs each row twice, because a fault has two promises to keep: an earlier s2 file stays as it
// was, and where there was none, none appears. The first run checks only status and files; the
// messages are compared after the second.
TEST_P(StandardReport, StatusAndDiagnostic) {
  const ReportCase& c = GetParam();
  // Once with an earlier s2 file, which a fault leaves as it was, with nothing beside it.
  {
    TemporaryDirectory dir;
    if (!c.hex.empty()) {
      hex_file(dir.path(), c.hex);
    }
    write_file_bytes(dir.path() / "prog.s2", "earlier");
    // The vector is the child's complete argument list, so the program's name must come first,
    // before the row's arguments.
    std::vector<std::string> argv{"quorvel"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    testing_support::ProgramRun run = run_program(kProgram, argv, dir.path());
    EXPECT_EQ(run.exit_status, c.status);
    std::vector<std::string> names = {"prog.s2"};
    if (!c.hex.empty()) {
      // Inserted at the front because the comparison is ordered and prog.hex sorts before prog.s2.
      names.insert(names.begin(), "prog.hex");
    }
    EXPECT_EQ(names_in(dir.path()), names);
    if (c.status != 0) {
      // Checked for faults alone. A row that completes has replaced the file, and the bytes of
      // complete conversions are compared by other tests.
      EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), "earlier");
    }
  }
  // A fresh directory, since the first one holds an s2 file that would hide a stray one made by
  // this run.
  TemporaryDirectory dir;
  if (!c.hex.empty()) {
    hex_file(dir.path(), c.hex);
  }
  std::vector<std::string> argv{"quorvel"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  testing_support::ProgramRun run = run_program(kProgram, argv, dir.path());
  if (c.status != 0) {
    // The directory must look just as it did before the run, so a working file left behind by a
    // failed conversion shows up too.
    EXPECT_EQ(names_in(dir.path()),
              c.hex.empty() ? std::vector<std::string>{} : std::vector<std::string>{"prog.hex"})
        << "no s2 file, and nothing else";
  }
  EXPECT_EQ(run.exit_status, c.status);
  // Rows write line ends as CR LF, some of them inside the message before the usage text;
  // native_lines() turns them all into the platform's.
  EXPECT_EQ(run.standard_output, kStandardBanner + native_lines(c.message + "\r\n"));
  if (c.diagnostic.empty()) {
    EXPECT_EQ(run.standard_error, "");
  } else if (c.diagnostic.back() == ' ') {
    // A file fault, in the system's own words, which differ between systems.
    EXPECT_TRUE(run.standard_error.starts_with(c.diagnostic)) << run.standard_error;
    // Longer than prefix and line end together, so some reason must stand between them.
    EXPECT_GT(run.standard_error.size(), c.diagnostic.size() + kDiagnosticLineEnd.size());
    EXPECT_TRUE(run.standard_error.ends_with(kDiagnosticLineEnd));
    // The first newline is also the last character, so the report is a single line whatever the
    // system's wording is.
    EXPECT_EQ(run.standard_error.find('\n'), run.standard_error.size() - 1) << "one line";
  } else {
    EXPECT_EQ(run.standard_error, c.diagnostic + kDiagnosticLineEnd);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, StandardReport, testing::ValuesIn(kReports),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
TEST(StandardReportRun, FileFaultsInTheSystemsWords) {
  TemporaryDirectory dir;
  auto run = run_program(kProgram, {"quorvel", "--standard", "nothing"}, dir.path());
  EXPECT_EQ(run.standard_error, "quorvel: error: nothing.hex: No such file or directory\n");
  hex_file(dir.path(), kEndRecord);
  fs::create_directory(dir.path() / "prog.s2");
  run = run_program(kProgram, {"quorvel", "--standard", "prog"}, dir.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error, "quorvel: error: prog.s2: Is a directory\n");
  fs::remove(dir.path() / "prog.s2");
  fs::create_hard_link(dir.path() / "prog.hex", dir.path() / "prog.s2");
  run = run_program(kProgram, {"quorvel", "--standard", "prog"}, dir.path());
  EXPECT_EQ(run.standard_error,
            "quorvel: error: prog.s2: is the hex file itself; name another s2 file with -o FILE\n");
  EXPECT_EQ(read_file_bytes(dir.path() / "prog.hex"), kEndRecord);
}

// A Windows program is given its arguments in the system's code page, not as these bytes.
TEST(StandardReportRun, NamesReachTheTerminalEscapedButValidUtf8AsItIs) {
  // 9B, the 8-bit CSI, alone and as U+009B; an overlong "/", a stray continuation byte, FF.
  const std::string csi_name = "\x9B[31mred\xC0\xAF";
  const std::string letters_name = "caf\xC3\xA9\xC2\x9B";
  const std::string usage =
      "Usage: quorvel filename, quorvel --standard filename, or quorvel --help\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string standard_output;  // after the banner
    std::string standard_error;
  };
  const Case cases[] = {
      {"missing_files",
       {"--standard", csi_name, letters_name},
       1,
       "\\x9B[31mred\\xC0\\xAF: Can't open hex file.\n"
       "caf\xC3\xA9\\xC2\\x9B: Can't open hex file.\n",
       "quorvel: error: \\x9B[31mred\\xC0\\xAF.hex: No such file or directory\n"
       "quorvel: error: caf\xC3\xA9\\xC2\\x9B.hex: No such file or directory\n"},
      {"fault_in_the_text",
       {"--standard", "bad\x80\xFF\x9B.hex"},
       1,
       "Check sum error in hex file.\n",
       "bad\\x80\\xFF\\x9B.hex:1:10: error: checksum FE does not match: the record's bytes need "
       "FF\n"},
      {"earlier_file_in_a_warning",
       {"-o", "out.s2", "\xC3\xA9t\xC3\xA9\x9B.hex", "b.hex"},
       0,
       "Complete !!\n",
       "b.hex:1:10: warning: start address 00000200 differs from 00000100 "
       "(\xC3\xA9t\xC3\xA9\\x9B.hex:2), which is kept\n"},
      {"unknown_option",
       {"--standard", "--x\x9B\xFF\xE2\x82\xAC", "prog"},
       2,
       "Unknown option: --x\\x9B\\xFF\xE2\x82\xAC\n" + usage,
       "quorvel: error: unknown option --x\\x9B\\xFF\xE2\x82\xAC; quorvel --help lists the "
       "options\n"},
      {"option_value",
       {"--crop", "\xED\xA0\x80:\xF4\x90\x80\x80", "prog"},
       2,
       "Invalid option: --crop \\xED\\xA0\\x80:\\xF4\\x90\\x80\\x80\n" + usage,
       "quorvel: error: --crop \\xED\\xA0\\x80:\\xF4\\x90\\x80\\x80: LO and HI must be numbers: "
       "decimal, or hex after 0x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "bad\x80\xFF\x9B.hex", ":00000001FE\n");
    write_file_bytes(dir.path() / "\xC3\xA9t\xC3\xA9\x9B.hex",
                     data_record(0, {1}) + start_address_record(0x05, 0x100) + kEndRecord);
    write_file_bytes(dir.path() / "b.hex", start_address_record(0x05, 0x200) + kEndRecord);
    std::vector<std::string> argv{"quorvel"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const testing_support::ProgramRun run = run_program(kProgram, argv, dir.path());
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.standard_output, kStandardBanner + c.standard_output);
    EXPECT_EQ(run.standard_error, c.standard_error);
  }
}
#endif

// In the standard mode only a dot in the last part of the path starts an extension, and the
// extension found is replaced by .s2 whatever it is.
TEST(StandardReportRun, NamesAsAUserGivesThem) {
  // Directories with dots, the current directory, any extension in any case.
  TemporaryDirectory dir;
  fs::create_directory(dir.path() / "sub.dir");
  write_file_bytes(dir.path() / "sub.dir" / "prog.hex", kWorkedExampleHex);
  write_file_bytes(dir.path() / "APP.HEX", kWorkedExampleHex);
  write_file_bytes(dir.path() / "app.ihx", kWorkedExampleHex);
  // Each argument with the s2 file it must produce. The first two name the same file, once without
  // and once with its extension.
  std::vector<std::pair<std::string, fs::path>> runs = {
      {"sub.dir/prog", dir.path() / "sub.dir" / "prog.s2"},
      {"./sub.dir/prog.hex", dir.path() / "sub.dir" / "prog.s2"},
      {"APP.HEX", dir.path() / "APP.s2"},
      {"app.ihx", dir.path() / "app.s2"},
  };
#ifdef _WIN32
  runs.push_back({"sub.dir\\prog", dir.path() / "sub.dir" / "prog.s2"});
#endif
  for (const auto& [argument, s2] : runs) {
    SCOPED_TRACE(argument);
    // Removed first, because two rows share an output, and on a file system that ignores case
    // APP.s2 and app.s2 are one file as well. A file from the row before would let a run that
    // wrote nothing pass.
    fs::remove(s2);
    auto run = run_program(kProgram, {"quorvel", "--standard", argument}, dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(read_file_bytes(s2), kWorkedExampleS2);
  }
  // Without --standard the first dot still decides.
  auto run = run_program(kProgram, {"quorvel", "sub.dir/prog"}, dir.path());
  // In the default mode everything after the first dot counts as the extension, here "dir/prog",
  // so the name is refused although the hex file exists.
  EXPECT_EQ(run.standard_output, kBanner + "Illegal file name.\r\n");
}

// Runs quorvel with `argument` in `dir` and expects a complete conversion into `s2`.
void expect_conversion(const fs::path& dir, const std::string& argument, const fs::path& s2,
                       const std::string& expected) {
  // One argument and no option, so this is the default mode. The caller must have written the hex
  // file already; `s2` is a path for reading the result, not an argument to the program.
  auto run = run_program(kProgram, {"quorvel", argument}, dir);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, kBanner + "Complete !!\r\n");
  EXPECT_EQ(read_file_bytes(s2), expected);
}

// Without members, like StandardReport: the directory is made in the test body.
class EndToEnd : public testing::TestWithParam<EndToEndCase> {};

TEST_P(EndToEnd, MessageAndS2File) {
  const EndToEndCase& c = GetParam();
#ifdef _WIN32
  // Tested before prepare, which would otherwise try to link to a device that is not there.
  // GTEST_SKIP returns from the test at once.
  if (c.posix_only) {
    GTEST_SKIP() << "POSIX only";
  }
#endif
  TemporaryDirectory dir;
  // Must come before the run, as it creates the hex file and whatever stands in the output's way.
  c.prepare(dir.path());
  std::vector<std::string> argv{"quorvel"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  testing_support::ProgramRun run = run_program(kProgram, argv, dir.path());
  // The mode is derived from the row's arguments, wherever the option stands. Only this spelling
  // is looked for, so a row that selects the standard mode by another option would be held to the
  // default mode's banner.
  const bool standard =
      std::find(c.arguments.begin(), c.arguments.end(), "--standard") != c.arguments.end();
  if (!standard) {
    // The default mode ends with 0 even after a fault, and scripts can tell only from the message.
    // The status of standard mode rows is left to StandardReport.
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.standard_error, "") << "the default mode reports on standard output alone";
  }
  // The default mode's CR LF is expected as it stands on every platform, while the standard mode's
  // is converted first.
  EXPECT_EQ(run.standard_output, standard ? kStandardBanner + native_lines(c.message + "\r\n")
                                          : kBanner + c.message + "\r\n");
  fs::path s2 = dir.path() / "prog.s2";
  if (!c.s2) {
    // symlink_status looks at the link itself. Following it would lead the full-device row to the
    // device and no longer describe what is in the directory.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(s2))) << "no s2 file may be created";
  } else {
    // An expected "" comes here too, and demands that the file's content is empty.
    EXPECT_EQ(read_file_bytes(s2), *c.s2);
  }
}

// Gives the tests the rows' names, as for StandardReport.
INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEndRun, MissingFileNameAndEmptyArgumentVector) {
  TemporaryDirectory dir;
  const std::string expected = kBanner + "Missing file name.\r\nUsage: quorvel filename\r\n";
  EXPECT_EQ(run_program(kProgram, {"quorvel"}, dir.path()).standard_output, expected);
#ifndef _WIN32  // a Windows process always has a command line to take its name from
  // POSIX lets a process start with no arguments at all, not even its own name. The program must
  // then answer as if only the file name were missing.
  testing_support::ProgramRun bare = run_program(kProgram, {}, dir.path());
  EXPECT_EQ(bare.exit_status, 0);
  EXPECT_EQ(bare.standard_output, expected);
#endif
}

// Checks both kinds of link in both modes. The hex file's bytes are the main point; the message
// shows that the run was refused and did not merely turn out harmless.
TEST(EndToEndRun, S2NameLinkedToTheHexFileLeavesItUntouched) {
  // Opening the s2 file would truncate the hex file through the link before it is read.
  const std::pair<const char*, void (*)(const fs::path&, const fs::path&)> kLinks[] = {
      {"symbolic link", [](const fs::path& to, const fs::path& at) { fs::create_symlink(to, at); }},
      {"hard link", [](const fs::path& to, const fs::path& at) { fs::create_hard_link(to, at); }},
  };
  // Each kind gets a directory of its own, so one that cannot be made does not affect the other.
  for (auto [kind, make_link] : kLinks) {
    SCOPED_TRACE(kind);
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "prog.hex", kWorkedExampleHex);
    try {
      make_link(dir.path() / "prog.hex", dir.path() / "prog.s2");
    } catch (const fs::filesystem_error& error) {
      // Creating a link can need a privilege or a file system that supports it, as symbolic links
      // do on Windows. That is no fault of the program, so the kind is passed over with a note and
      // the test goes on.
      std::cout << "skipped, no " << kind << " here: " << error.what() << "\n";
      continue;
    }
    // Both runs use the same files. The second relies on the first having left both the link and
    // the hex file in place.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"quorvel", "prog"}, {"quorvel", "--standard", "prog"}}) {
      auto run = run_program(kProgram, argv, dir.path());
      // Two elements are the program's name and "prog", so the size tells the default mode from
      // the run with --standard.
      EXPECT_EQ(run.standard_output,
                argv.size() == 2 ? kBanner + "Can't open s2 file.\r\n"
                                 : kStandardBanner + native_lines("Can't open s2 file.\r\n"));
      EXPECT_EQ(read_file_bytes(dir.path() / "prog.hex"), kWorkedExampleHex);
      // The hex file and the link, and no third entry: a refused run leaves no working file
      // behind.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
  }
}

TEST(EndToEndRun, HelpAndVersionTouchNoFile) {
  TemporaryDirectory dir;
  auto help = run_program(kProgram, {"quorvel", "--help"}, dir.path());
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.standard_output.starts_with(kBanner + "Usage: quorvel filename\r\n"))
      << help.standard_output;
  EXPECT_NE(help.standard_output.find("--standard"), std::string::npos);
  auto version = run_program(kProgram, {"quorvel", "--version"}, dir.path());
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.standard_output,
            "quorvel " QUORVEL_VERSION "\r\nCopyright (C) 1998 the quorvel authors.\r\n");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(EndToEndRun, NameWithABlankAndAPath) {
  TemporaryDirectory dir;
  fs::create_directory(dir.path() / "sub dir");
  write_file_bytes(dir.path() / "sub dir" / "my prog.hex", kWorkedExampleHex);
  // The whole path is one argument. Were it split at the blank, the program would see two and
  // answer "Too many parameter."
  expect_conversion(dir.path(), "sub dir/my prog", dir.path() / "sub dir" / "my prog.s2",
                    kWorkedExampleS2);
}

TEST(EndToEndRun, EmptyStemReadsDotHex) {
  TemporaryDirectory dir;
  // A name that is nothing but an extension. The s2 name is formed in the same way, so the output
  // is .s2 in the same directory.
  write_file_bytes(dir.path() / ".hex", kEndRecord);
  expect_conversion(dir.path(), "", dir.path() / ".s2", kS2End);
}

// Both modes must give the output the permissions of any newly created file. A file made by
// mkstemp, for example, has mode 0600 and would fail the last check if it were renamed into place
// unchanged.
TEST(EndToEndRun, CreatedS2FileIsAnOrdinaryWritableFile) {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"quorvel", "prog"}, {"quorvel", "--standard", "prog"}}) {
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "prog.hex", kEndRecord);
    run_program(kProgram, argv, dir.path());
    fs::perms perms = fs::status(dir.path() / "prog.s2").permissions();
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
#ifndef _WIN32
    // umask() can be read only by setting it, so a value is set and the old one put back at once.
    // The child inherited that same mask.
    mode_t mask = umask(022);
    umask(mask);
    // The usual rule for new files: with a mask of 022, 0666 becomes 0644.
    EXPECT_EQ(static_cast<mode_t>(perms) & 0777, 0666 & ~mask);
#endif
  }
}

TEST(StandardReportRun, NothingBrokenIsLeftBehind) {
  // In both modes, with and without an earlier s2 file, a conversion that fails and one that
  // completes: the default mode leaves what it wrote; --standard leaves the earlier file as it
  // was, or none, and nothing else in the directory.
  const std::string earlier = "S0 the earlier s2 file\r\n";
  // One good record, then an end record whose checksum should be FF. The fault comes after output
  // has been produced, so there is something that could be left behind.
  const std::string failing = data_record(0, {1, 2}) + ":00000001FE\n";
  // Eight combinations, each in a new directory. Only one of them ends without an s2 file:
  // --standard, failing, with no earlier file.
  for (bool standard : {false, true}) {
    for (bool with_earlier : {false, true}) {
      for (bool completes : {false, true}) {
        SCOPED_TRACE(std::string(standard ? "--standard" : "default") +
                     (with_earlier ? ", earlier s2 file" : "") + (completes ? ", completes" : ""));
        TemporaryDirectory dir;
        hex_file(dir.path(), completes ? kWorkedExampleHex : failing);
        if (with_earlier) {
          write_file_bytes(dir.path() / "prog.s2", earlier);
        }
        std::vector<std::string> argv = {"quorvel", "prog"};
        if (standard) {
          // Placed after the program's name, which has to stay first.
          argv.insert(argv.begin() + 1, "--standard");
        }
        auto run = run_program(kProgram, argv, dir.path());
        // && binds tighter than ?:, so 1 is expected only for a failure under --standard; the
        // default mode gives 0 either way.
        EXPECT_EQ(run.exit_status, standard && !completes ? 1 : 0);
        // What the default mode leaves on failure: the good record's line and the S8 line, without
        // the 0x1A that ends a complete file. The standard mode's failures replace this value
        // below.
        std::string s2 = completes ? kWorkedExampleS2 : s2_line(0, {1, 2}) + kS8Line;
        if (standard && !completes) {
          s2 = with_earlier ? earlier : "";
        }
        // When this is false, the expected content is not looked at.
        const bool s2_file = !(standard && !completes && !with_earlier);
        const std::vector<std::string> both = {"prog.hex", "prog.s2"};
        const std::vector<std::string> hex_alone = {"prog.hex"};
        EXPECT_EQ(names_in(dir.path()), s2_file ? both : hex_alone);
        if (s2_file) {
          EXPECT_EQ(read_file_bytes(dir.path() / "prog.s2"), s2);
        }
      }
    }
  }
}

// The hex file would convert without fault, so a check made only at the end would already have
// produced output. The directory must be neither replaced nor written into.
TEST(StandardReportRun, TheS2NameThatIsADirectoryIsRefusedBeforeConverting) {
  TemporaryDirectory dir;
  hex_file(dir.path(), kWorkedExampleHex);
  fs::create_directory(dir.path() / "prog.s2");
  auto run = run_program(kProgram, {"quorvel", "--standard", "prog"}, dir.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, kStandardBanner + native_lines("Can't open s2 file.\r\n"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"prog.hex", "prog.s2"}));
  // No working file was created inside the directory either.
  EXPECT_TRUE(fs::is_empty(dir.path() / "prog.s2"));
}

#ifndef _WIN32
TEST(StandardReportRun, ALinkAtTheS2NameStaysAndItsTargetIsReplaced) {
  TemporaryDirectory dir;
  hex_file(dir.path(), kWorkedExampleHex);
  fs::create_directory(dir.path() / "out");
  write_file_bytes(dir.path() / "out" / "firmware.s2", "old");
  // A relative target is resolved from the link's own directory, so this means out/firmware.s2
  // under the temporary directory.
  fs::create_symlink("out/firmware.s2", dir.path() / "prog.s2");
  auto run = run_program(kProgram, {"quorvel", "--standard", "prog"}, dir.path());
  EXPECT_EQ(run.exit_status, 0);
  // Renaming new output onto prog.s2 would have put a regular file in place of the link. The
  // program has to follow the link and replace what it points to.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "prog.s2"));
  EXPECT_EQ(read_file_bytes(dir.path() / "out" / "firmware.s2"), kWorkedExampleS2);
  // Shows that no working file stays beside the target, which is in another directory than the
  // link.
  EXPECT_EQ(names_in(dir.path() / "out"), std::vector<std::string>{"firmware.s2"});
  // A device at the s2 name, through a link here, is written where it is.
  fs::remove(dir.path() / "prog.s2");
  // A device cannot be replaced by renaming a file over it, so the output has to be written
  // straight into it. The link must survive that as well.
  fs::create_symlink("/dev/null", dir.path() / "prog.s2");
  run = run_program(kProgram, {"quorvel", "--standard", "prog"}, dir.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "prog.s2"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out", "prog.hex", "prog.s2"}));
}
#endif

TEST(EndToEndRun, LargeImageMatchesTheRecordsLineForLine) {
  // Several buffers' worth in both directions, CR LF line ends, all four record types.
  TemporaryDirectory dir;
  std::string hex;
  std::string s2;
  for (unsigned segment = 0; segment < 4; ++segment) {
    // The upper address steps by 0x10, so the segments start 0x100000 apart: segment 3 has upper
    // address 0x30 and starts at 0x300000.
    hex += crlf(upper_address_record(segment * 0x10));
    for (unsigned i = 0; i < 200; ++i) {
      // 7 and 40 share no factor, so the lengths run through every value from 1 to 40. Records
      // start 64 apart and therefore never touch or overlap, and the last starts at 199 * 64 =
      // 0x31C0, well inside its segment.
      Bytes data = counting(1 + (i * 7) % 40, i);
      hex += crlf(data_record(i * 64, data));
      // Built in step with the hex text from the same data, so the expected output does not depend
      // on the program's own conversion.
      s2 += s2_lines(segment * 0x100000 + i * 64, data);
    }
  }
  // The segment record replaces the upper address of the last segment instead of adding to it:
  // 0x1000 * 16 + 0x0010 = 0x10010. These records skip crlf(), so the file mixes both kinds of
  // line end.
  hex += segment_address_record(0x1000) + data_record(0x0010, {0xEE}) + kEndRecord;
  s2 += s2_line(0x10010, {0xEE}) + kS2End;
  write_file_bytes(dir.path() / "big.hex", hex);
  expect_conversion(dir.path(), "big", dir.path() / "big.s2", s2);
}

TEST(EndToEndRun, LargeImageThroughAWindowThatCutsItsSegments) {
  // An STM32 image of three 64 KiB segments in records of 32 bytes with CR LF, cropped from inside
  // a record of the first segment to inside one of the last, and moved to 0: the bytes inside,
  // and only those, each record's from its first kept byte on.
  TemporaryDirectory dir;
  std::string hex;
  Bytes image;
  for (unsigned segment = 0; segment < 3; ++segment) {
    // Upper addresses 0800 to 0802 put the image at 0x08000000 to 0x0802FFFF. That is above
    // FFFFFF, so it converts only because --offset moves it down.
    hex += crlf(linear_address_record(0x0800 + segment));
    for (unsigned offset = 0; offset < 0x10000; offset += 32) {
      const Bytes data = counting(32, offset / 32 + segment);
      hex += crlf(data_record(offset, data));
      // The image is kept without gaps from 0x08000000 on, so an index into it equals the address
      // after the move.
      image.insert(image.end(), data.begin(), data.end());
    }
  }
  write_file_bytes(dir.path() / "big.hex", hex + crlf(kEndRecord));
  // The crop bounds less 0x08000000. Records start at multiples of 32, and 0x8010 is 16 past one,
  // so the first record kept loses its first half; 0x28010 cuts the last one in the same way. The
  // upper bound is exclusive.
  const unsigned low = 0x8010;
  const unsigned high = 0x28010;
  // --crop is given in the hex file's addresses, before --offset moves them. Either option selects
  // the standard mode without --standard.
  auto run = run_program(
      kProgram, {"quorvel", "--crop", "0x08008010:0x08028010", "--offset", "-0x08000000", "big"},
      dir.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.standard_output.find("Complete !!"), std::string::npos);
  // 0x20000 bytes in one run from 0x8010: the lines must go on without a gap or a repeat across
  // record and segment boundaries.
  EXPECT_EQ(read_file_bytes(dir.path() / "big.s2"),
            s2_lines(low, Bytes(image.begin() + low, image.begin() + high)) + kS2End);
}

TEST(EndToEndRun, BundledExampleConverts) {
  TemporaryDirectory dir;
  // Copied first, so that the s2 file is made in the temporary directory and not beside the
  // bundled file.
  fs::copy_file(QUORVEL_EXAMPLE, dir.path() / "example.hex");
  auto run = run_program(kProgram, {"quorvel", "example"}, dir.path());
  EXPECT_EQ(run.standard_output, kBanner + "Complete !!\r\n");
  std::string s2 = read_file_bytes(dir.path() / "example.s2");
  // The example's content is not spelled out here, so only the shape is checked: a fair amount of
  // output, S2 lines from the start, and a complete ending on a line of its own.
  EXPECT_GT(s2.size(), 1000u);
  EXPECT_EQ(s2.substr(0, 2), "S2");
  EXPECT_TRUE(s2.ends_with("\r\n" + kS2End));
}

TEST(EndToEndRun, IdentificationStringIsInTheExecutable) {
  // Searches the executable's raw bytes, as the Unix what utility does for strings that start with
  // "@(#)". Since a linker may drop data that is not referenced, the string's presence in the
  // source would not be enough.
  EXPECT_NE(read_file_bytes(kProgram).find("@(#)QUORVEL V.2.00.00 1998.02.27"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
