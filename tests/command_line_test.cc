// The built quorvel's command line as build systems and pipelines use it: an output name,
// standard input and output, several inputs, "--", quiet runs and the options that are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
using testing_support::ProgramRun;
using testing_support::read_file_bytes;
using testing_support::run_quorvel;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;

// Tests here put hex files in a temporary directory, run the built program there with an argument
// list, and compare the exit status, the output streams and the files left behind with what is
// expected. Two modes show in the expectations: a lone argument that is not a help option is a
// file name for the default mode, whose messages end in CR LF, while an option such as -o or
// --standard selects the standard mode, with the platform's line end, status 1 for a failed
// conversion and 2 for refused arguments. Where a test runs the program several times in one
// directory, later checks depend on the files earlier runs left.
const std::string kHex = kWorkedExampleHex;
const std::string kS2 = kWorkedExampleS2;
// A record whose checksum is wrong, after one that converts.
const std::string kFaultyHex = data_record(0, {1}) + ":00000001FE\n";

#ifdef _WIN32
// The standard mode's messages and diagnostics end this way. The default mode's end in CR LF on
// every platform, so expectations for it spell out \r\n and must not use this constant.
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif

TEST(Output, DashOWritesTheNamedFileAnywhereWithAnyExtension) {
  TemporaryDirectory dir;
  fs::create_directories(dir.path() / "build" / "fw");
  write_file_bytes(dir.path() / "prog.hex", kHex);
  const std::vector<std::vector<std::string>> calls = {
      {"-o", "build/fw/prog.srec", "prog.hex"},
      {"prog", "--output", "build/fw/prog.srec"},
      {"--output=build/fw/prog.srec", "prog"},
#ifdef _WIN32
      {"-o", "build\\fw\\prog.srec", "prog"},
#endif
  };
  for (const std::vector<std::string>& call : calls) {
    SCOPED_TRACE(call[0] + " " + call[1]);
    write_file_bytes(dir.path() / "build" / "fw" / "prog.srec", "earlier");
    ProgramRun run = run_quorvel(dir.path(), call);
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output, kStandardBanner + "Complete !!" + kLineEnd);
    EXPECT_EQ(read_file_bytes(dir.path() / "build" / "fw" / "prog.srec"), kS2);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"build", "prog.hex"}));
    EXPECT_EQ(names_in(dir.path() / "build" / "fw"), std::vector<std::string>{"prog.srec"});
  }
  // The hex file itself is refused, and left as it was.
  ProgramRun run = run_quorvel(dir.path(), {"-o", "prog.hex", "prog"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error,
            "quorvel: error: prog.hex: is the hex file itself; name another s2 file with -o FILE" +
                kLineEnd);
  EXPECT_EQ(read_file_bytes(dir.path() / "prog.hex"), kHex);
}

TEST(Output, DashOToStandardOutputWritesTheSRecordsAlone) {
  // The same bytes as the s2 file, CR LF and 0x1A included, and nothing else there; a fault
  // leaves what was written, as in any pipe, with its status and diagnostic.
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "prog.hex", kHex);
  write_file_bytes(dir.path() / "bad.hex", kFaultyHex);
  ProgramRun run = run_quorvel(dir.path(), {"-o", "-", "prog"});
  EXPECT_EQ(run.exit_status, 0);
  // Neither banner nor "Complete !!" may appear, since either would corrupt the S-records for
  // whatever reads the pipe.
  EXPECT_EQ(run.standard_output, kS2);
  EXPECT_EQ(run.standard_error, "");
  run = run_quorvel(dir.path(), {"--output=-", "-q", "bad"});
  EXPECT_EQ(run.exit_status, 1);
  // The S8 line is there although its record is the faulty one: the end record's line is already
  // written when the checksum is compared. The closing 0x1A of a complete file is missing.
  EXPECT_EQ(run.standard_output, s2_line(0, {1}) + kS8Line) << "the lines before the fault";
  // Column 10 is the first checksum digit, after the ':' and eight header digits. The bytes 00 00
  // 00 01 add up to 01, so the checksum must be FF. -q does not silence this line.
  EXPECT_EQ(
      run.standard_error,
      "bad.hex:2:10: error: checksum FE does not match: the record's bytes need FF" + kLineEnd);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"bad.hex", "prog.hex"}));
}

TEST(Output, StandardOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  // Standard output opened on a hex file of the run, as "1<>e.hex" or ">>e.hex" open it: the run
  // is refused, and every input keeps each of its bytes. A large input shows that nothing at all
  // was written, not just the end.
  using testing_support::OutputOpening;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* standard_output;  // the file it is opened on
    OutputOpening opening;
    const char* standard_input;  // the file, or nullptr
    const char* refused;         // as the diagnostic names it
  };
  const Case cases[] = {
      {"the_input_in_place",
       {"-o", "-", "e.hex"},
       "e.hex",
       OutputOpening::in_place,
       nullptr,
       "e.hex"},
      {"the_input_appended", {"-o", "-", "e"}, "e.hex", OutputOpening::appended, nullptr, "e.hex"},
      {"standard_input_appended",
       {"-o", "-", "-"},
       "big.hex",
       OutputOpening::appended,
       "big.hex",
       "<stdin>"},
      {"standard_input_without_dash_o",
       {"--standard", "-"},
       "big.hex",
       OutputOpening::in_place,
       "big.hex",
       "<stdin>"},
      {"the_second_input_of_a_merge",
       {"-o", "-", "big.hex", "e.hex"},
       "e.hex",
       OutputOpening::appended,
       nullptr,
       "e.hex"},
      {"standard_input_second",
       {"-o", "-", "e.hex", "-"},
       "big.hex",
       OutputOpening::appended,
       "big.hex",
       "<stdin>"},
  };
  const std::string big = large_hex();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "e.hex", kHex);
    write_file_bytes(dir.path() / "big.hex", big);
    std::vector<std::string> argv = c.arguments;
    argv.insert(argv.begin(), "quorvel");
    const ProgramRun run = testing_support::run_program(
        QUORVEL_EXECUTABLE, argv, dir.path(), (dir.path() / c.standard_output).string(),
        c.standard_input == nullptr ? std::string() : (dir.path() / c.standard_input).string(),
        c.opening);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.standard_error, std::string("quorvel: error: standard output is the hex file ") +
                                      c.refused + kLineEnd);
    EXPECT_EQ(read_file_bytes(dir.path() / "e.hex"), kHex);
    EXPECT_EQ(read_file_bytes(dir.path() / "big.hex"), big);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.hex", "e.hex"}));
  }
  // Another file opened the same ways is written as any standard output is.
  for (OutputOpening opening : {OutputOpening::in_place, OutputOpening::appended}) {
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "e.hex", kHex);
    write_file_bytes(dir.path() / "out.s2", "");
    const ProgramRun run = testing_support::run_program(
        QUORVEL_EXECUTABLE, {"quorvel", "-o", "-", "-"}, dir.path(),
        (dir.path() / "out.s2").string(), (dir.path() / "e.hex").string(), opening);
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(read_file_bytes(dir.path() / "out.s2"), kS2);
  }
}

TEST(Input, DashReadsStandardInput) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "in.hex", kHex);
  write_file_bytes(dir.path() / "bad.hex", kFaultyHex);
  const std::string in = (dir.path() / "in.hex").string();
  const std::string bad = (dir.path() / "bad.hex").string();
  // Into standard output without -o, into a file with it.
  ProgramRun run = run_quorvel(dir.path(), {"--standard", "-"}, in);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, kS2);
  // With the records going to a file, standard output is free again for the banner and the
  // message.
  run = run_quorvel(dir.path(), {"-o", "out.s2", "-"}, in);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, kStandardBanner + "Complete !!" + kLineEnd);
  EXPECT_EQ(read_file_bytes(dir.path() / "out.s2"), kS2);
  // Its faults name it <stdin>.
  run = run_quorvel(dir.path(), {"-o", "out.s2", "-"}, bad);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(
      run.standard_error,
      "<stdin>:2:10: error: checksum FE does not match: the record's bytes need FF" + kLineEnd);
  // These are the bytes of the run before, so the order of the two runs matters: the failing one
  // must not replace them.
  EXPECT_EQ(read_file_bytes(dir.path() / "out.s2"), kS2) << "the earlier file stays";
  // One argument keeps the default mode's meaning: "-" is a file name.
  run = run_quorvel(dir.path(), {"-"}, in);
  // This mode adds the extension and looks for "-.hex", which does not exist, even though valid
  // hex text waits on standard input.
  EXPECT_EQ(run.standard_output, kBanner + "Can't open hex file.\r\n");
}

TEST(Inputs, EachNameIsConvertedInTurnAfterAFaultToo) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "a.hex", kHex);
  write_file_bytes(dir.path() / "b.hex", kFaultyHex);
  write_file_bytes(dir.path() / "c.hex", kHex);
  // The two inputs that fail stand between two that convert, so stopping at the first fault would
  // leave c.s2 missing. One failed input is enough for status 1.
  ProgramRun run = run_quorvel(dir.path(), {"--standard", "a", "b", "missing", "c.hex"});
  EXPECT_EQ(run.exit_status, 1);
  // With several inputs each message starts with the name as it was typed, "c.hex" or "missing",
  // whereas the diagnostics use the full file name, "missing.hex".
  EXPECT_EQ(run.standard_output, kStandardBanner + "a: Complete !!" + kLineEnd +
                                     "b: Check sum error in hex file." + kLineEnd +
                                     "missing: Can't open hex file." + kLineEnd +
                                     "c.hex: Complete !!" + kLineEnd);
  // Only the start is compared, because the reason for missing.hex is in the system's words. It
  // also fixes the order: b's fault is reported before the missing file's.
  EXPECT_TRUE(run.standard_error.starts_with(
      "b.hex:2:10: error: checksum FE does not match: the record's bytes need FF" + kLineEnd +
      "quorvel: error: missing.hex: "))
      << run.standard_error;
  EXPECT_EQ(read_file_bytes(dir.path() / "a.s2"), kS2);
  EXPECT_EQ(read_file_bytes(dir.path() / "c.s2"), kS2);
  // There is no b.s2: a failed conversion in this mode leaves no output under its name.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"a.hex", "a.s2", "b.hex", "c.hex", "c.s2"}));
  // Quiet, the status alone tells.
  run = run_quorvel(dir.path(), {"-q", "a", "c"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, "");
  // The option stands between the names and still covers both inputs. Quiet empties standard
  // output only; the fault keeps its diagnostic and status.
  run = run_quorvel(dir.path(), {"b", "--quiet", "a"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_TRUE(run.standard_error.starts_with("b.hex:2:10: error: ")) << run.standard_error;
}

TEST(Arguments, DoubleDashEndsTheOptions) {
  TemporaryDirectory dir;
  write_file_bytes(dir.path() / "-x.hex", kHex);
  write_file_bytes(dir.path() / "-q.hex", kHex);
  ProgramRun run = run_quorvel(dir.path(), {"--", "-x", "-q"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(read_file_bytes(dir.path() / "-x.s2"), kS2);
  EXPECT_EQ(read_file_bytes(dir.path() / "-q.s2"), kS2);
  // Had "-q" still been read as the quiet option, standard output would be empty. This message
  // proves it was taken as a name.
  EXPECT_TRUE(run.standard_output.ends_with("-q: Complete !!" + kLineEnd));
}

TEST(Arguments, FaultsOfTheArgumentsOpenNothing) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string diagnostic;  // without the line end; empty: none
    std::string last_message;
  };
  const std::string usage =
      "Usage: quorvel filename, quorvel --standard filename, or quorvel --help";
  const Case cases[] = {
      {{"--standard", "-x", "prog"},
       2,
       "quorvel: error: unknown option -x; quorvel --help lists the options",
       usage},
      {{"-q", "--x", "prog"},
       2,
       "quorvel: error: unknown option --x; quorvel --help lists the options",
       ""},
      {{"--crop", "0:0x8000", "--offset", "0xFFFF0000", "--fill", "0xFF", "prog"},
       2,
       "quorvel: error: --fill 0xFF: the fill range, --crop's moved by --offset, must lie within "
       "000000 to FFFFFF",
       usage},
      {{"--record-bytes", "252", "prog"},
       2,
       "quorvel: error: --record-bytes 252: the record length must lie within 1 to 251",
       usage},
      {{"--overlap=maybe", "prog"},
       2,
       "quorvel: error: --overlap=maybe: the value must be error or warn",
       usage},
      {{"prog", "-o"}, 2, "quorvel: error: -o: a value must follow", usage},
      {{"--output=", "prog"}, 2, "quorvel: error: --output=: the s2 file's name is empty", usage},
      {{"-q"}, 0, "", "Can't open hex file."},  // one argument: a file name, as it always was
      {{"-q", "--standard"},
       2,
       "quorvel: error: no file name: give the hex file's name, or - "
       "for standard input",
       ""},
      // Without an option of the standard mode, as before: no status, no diagnostic.
      {{"-x", "prog"}, 0, "", "Too many parameter."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    TemporaryDirectory dir;
    write_file_bytes(dir.path() / "prog.hex", kHex);
    ProgramRun run = run_quorvel(dir.path(), c.arguments);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.standard_error, c.diagnostic.empty() ? "" : c.diagnostic + kLineEnd);
    if (c.last_message.empty()) {
      EXPECT_EQ(run.standard_output, "") << "-q keeps standard output clear";
    } else {
      EXPECT_TRUE(
          run.standard_output.ends_with(c.last_message + (c.status == 0 ? "\r\n" : kLineEnd)))
          << run.standard_output;
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prog.hex"});
  }
}

TEST(Arguments, DashHIsHelpAloneAndAmongOptions) {
  TemporaryDirectory dir;
  const ProgramRun alone = run_quorvel(dir.path(), {"-h"});
  EXPECT_EQ(alone.exit_status, 0);
  EXPECT_TRUE(alone.standard_output.starts_with(kBanner + "Usage: quorvel filename\r\n"));
  EXPECT_EQ(alone.standard_output, run_quorvel(dir.path(), {"--help"}).standard_output);
  const ProgramRun among = run_quorvel(dir.path(), {"--standard", "-h"});
  EXPECT_EQ(among.exit_status, 0);
  // The same text in both modes; only the line ends differ, CR LF alone and the platform's among
  // options of the standard mode.
  EXPECT_EQ(among.standard_output, native_lines(alone.standard_output));
  EXPECT_TRUE(names_in(dir.path()).empty());
  // Every line of the help fits 80 columns.
  std::size_t start = 0;
  while (start < alone.standard_output.size()) {
    const std::size_t end = alone.standard_output.find("\r\n", start);
    // The width leaves out the CR LF, and the next line starts two characters after it.
    EXPECT_LE(end - start, 80u) << alone.standard_output.substr(start, end - start);
    start = end + 2;
  }
}

}  // namespace
}  // namespace quorvel
