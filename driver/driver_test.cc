#include "driver/driver.h"

#include "driver/diagnostics.h"
#include "driver/names.h"
#include "driver/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/records.h"
#include "tests/scripted_test.h"
#include "tests/transcripts.h"

namespace quorvel {
namespace {

using records::kEndRecord;
using records::kS2End;
using scripted::contents;
using scripted::world;
using transcripts::kBanner;

const std::string kHex = records::data_record(0x10, {0xAB}) + kEndRecord;
const std::string kS2 = records::s2_line(0x10, {0xAB}) + kS2End;

// Standard output as the standard mode writes it on the scripted platform, whose lines end in LF
// alone: `text` with each CR LF as LF.
std::string lf_lines(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

class DriverTest : public ScriptedTest {
 protected:
  // A whole process: the run, then the end-of-process clean-up. Returns standard output.
  static std::string run(std::vector<const char*> arguments) {
    EXPECT_EQ(run_quorvel(arguments), 0);
    close_open_streams();
    return contents(scripted::kStandardOutput);
  }

  static std::string message(const std::string& text) { return kBanner + text + "\r\n"; }
  static std::string standard_message(const std::string& text) { return lf_lines(message(text)); }

  static std::vector<std::string> opens_and_closes() {
    return scripted::logged_calls("read ", false);
  }
};

TEST_F(DriverTest, SuccessfulRunInOrder) {
  file("prog.hex", kHex);
  EXPECT_EQ(run({"prog"}), message("Complete !!"));
  EXPECT_EQ(contents("prog.s2"), kS2);
  EXPECT_EQ(opens_and_closes(),
            (std::vector<std::string>{"open input prog.hex", "open existing output prog.s2",
                                      "create output prog.s2", "look up open prog.s2",
                                      "look up open prog.hex", "truncate prog.s2", "close prog.hex",
                                      "write prog.s2 31", "close prog.s2", "write <stdout> 207"}));
}

TEST_F(DriverTest, MissingFileNameShowsTheUsage) {
  EXPECT_EQ(run({}), message("Missing file name.") + "Usage: quorvel filename\r\n");
  EXPECT_TRUE(opens_and_closes().size() == 1) << "only standard output is written";
}

TEST_F(DriverTest, TwoOrMoreArguments) {
  file("a.hex", kHex);
  EXPECT_EQ(run({"a", "b"}), message("Too many parameter."));
  EXPECT_EQ(run({"a", "b", "c"}), message("Too many parameter.") + message("Too many parameter."));
  EXPECT_EQ(world().files.count("a.s2"), 0u);
}

struct NameCase {
  const char* argument;
  const char* input;  // nullptr: refused with "Illegal file name."
  const char* output;
};

const NameCase kNames[] = {
    {"prog", "prog.hex", "prog.s2"},
    {"prog.hex", "prog.hex", "prog.s2"},
    {"prog.HEX", "prog.hex", "prog.s2"},
    {"prog.hEx", "prog.hex", "prog.s2"},
    {"PROG", "PROG.hex", "PROG.s2"},
    {"dir/sub/prog.hex", "dir/sub/prog.hex", "dir/sub/prog.s2"},
    {".hex", ".hex", ".s2"},
    {"", ".hex", ".s2"},
    {"prog.txt", nullptr, nullptr},
    {"prog.hexx", nullptr, nullptr},
    {"prog.he", nullptr, nullptr},
    {"prog.", nullptr, nullptr},
    {"a.b.hex", nullptr, nullptr},
    {"./prog.hex", nullptr, nullptr},
    {"../prog", nullptr, nullptr},
    {"dir.d/prog", nullptr, nullptr},
};

const NameCase kStandardNames[] = {
    // No extension in the file's own name: ".hex" is added, whatever the directories hold.
    {"prog", "prog.hex", "prog.s2"},
    {"sub.dir/prog", "sub.dir/prog.hex", "sub.dir/prog.s2"},
    {"./prog", "./prog.hex", "./prog.s2"},
    {"../fw/prog", "../fw/prog.hex", "../fw/prog.s2"},
    {"/home/first.last/prog", "/home/first.last/prog.hex", "/home/first.last/prog.s2"},
    // An extension: the name is read exactly as given; the s2 name is cut at its last dot.
    {"prog.hex", "prog.hex", "prog.s2"},
    {"APP.HEX", "APP.HEX", "APP.s2"},
    {"app.ihx", "app.ihx", "app.s2"},
    {"a.b.hex", "a.b.hex", "a.b.s2"},
    {"sub.dir/fw.v2.hex", "sub.dir/fw.v2.hex", "sub.dir/fw.v2.s2"},
    {"prog.", "prog.", "prog.s2"},
    {".hex", ".hex", ".s2"},
    {"", ".hex", ".s2"},
};

TEST(DeriveFileNames, TheStandardModeLooksAtTheFilesOwnName) {
  for (const NameCase& c : kStandardNames) {
    SCOPED_TRACE(c.argument);
    FileNames names = derive_standard_file_names(c.argument);
    ASSERT_EQ(names.result, RC_COMPLETE);
    EXPECT_STREQ(names.input, c.input);
    EXPECT_STREQ(names.output, c.output);
    release_file_names(names);
  }
}

TEST(DeriveFileNames, TheFirstDotMustStartTheHexExtension) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.argument);
    FileNames names = derive_file_names(c.argument);
    if (c.input == nullptr) {
      EXPECT_EQ(names.result, RC_BAD_FILE_NAME);
    } else {
      EXPECT_EQ(names.result, RC_COMPLETE);
      EXPECT_STREQ(names.input, c.input);
      EXPECT_STREQ(names.output, c.output);
    }
    release_file_names(names);
  }
}

TEST_F(DriverTest, IllegalFileNameOpensNothing) {
  file("prog.txt", kHex);
  EXPECT_EQ(run({"prog.txt"}), message("Illegal file name."));
  EXPECT_EQ(opens_and_closes().size(), 1u);
}

TEST_F(DriverTest, NamesOfAnyLengthAreAccommodated) {
  std::string stem(1000, 'n');
  file(stem + ".hex", kHex);
  EXPECT_EQ(run({stem.c_str()}), message("Complete !!"));
  EXPECT_EQ(contents(stem + ".s2"), kS2);
}

TEST_F(DriverTest, MissingHexFileTouchesNoS2File) {
  file("prog.s2", "earlier output");
  EXPECT_EQ(run({"prog"}), message("Can't open hex file."));
  EXPECT_EQ(contents("prog.s2"), "earlier output");
  EXPECT_EQ(opens_and_closes(),
            (std::vector<std::string>{"open input prog.hex", "write <stdout> 216"}));
}

TEST_F(DriverTest, S2FileThatCannotBeOpenedStillClosesTheHexFile) {
  file("prog.hex", kHex);
  file("prog.s2").directory = true;
  EXPECT_EQ(run({"prog"}), message("Can't open s2 file."));
  EXPECT_EQ(
      opens_and_closes(),
      (std::vector<std::string>{"open input prog.hex", "open existing output prog.s2",
                                "create output prog.s2", "close prog.hex", "write <stdout> 215"}));
  EXPECT_EQ(world().files["prog.hex"].reads, 0u) << "no conversion ran";
}

TEST_F(DriverTest, FailedCloseOfTheHexFileLeavesTheS2FileToTheCleanUp) {
  file("prog.hex", kHex).refuse_close = true;
  EXPECT_EQ(run({"prog"}), message("Can't close hex file."));
  EXPECT_EQ(contents("prog.s2"), kS2) << "written out by the clean-up";
  EXPECT_EQ(world().files["prog.s2"].open_handles, 0u);
}

TEST_F(DriverTest, FailedFlushIsOutOfDiskSpace) {
  file("prog.hex", kHex);
  file("prog.s2").capacity = 0;
  EXPECT_EQ(run({"prog"}), message("Out of disk space."));
  EXPECT_EQ(world().files["prog.s2"].open_handles, 0u) << "closed by the clean-up";
}

TEST_F(DriverTest, FailedCloseOfTheS2File) {
  file("prog.hex", kHex);
  file("prog.s2").refuse_close = true;
  EXPECT_EQ(run({"prog"}), message("Can't close s2 file."));
  EXPECT_EQ(contents("prog.s2"), kS2);
}

TEST_F(DriverTest, TheEarlierCodeAlwaysWins) {
  file("prog.hex", ":00000001FE\n").refuse_close = true;
  file("prog.s2").refuse_close = true;
  EXPECT_EQ(run({"prog"}), message("Check sum error in hex file."));

  scripted::reset();
  file("prog.hex", ":00000001FE\n");
  file("prog.s2").write_fails_at = 1;
  EXPECT_EQ(run({"prog"}), message("Check sum error in hex file."));
  EXPECT_EQ(contents("prog.s2"), "");

  scripted::reset();
  file("prog.hex", kHex).refuse_close = true;
  file("prog.s2").directory = true;
  EXPECT_EQ(run({"prog"}), message("Can't open s2 file."));

  scripted::reset();
  file("prog.hex", kHex);
  file("prog.s2").capacity = 0;
  file("prog.s2").refuse_close = true;
  EXPECT_EQ(run({"prog"}), message("Out of disk space."));
}

TEST_F(DriverTest, ConversionFaultKeepsWhatWasWritten) {
  file("prog.hex", records::data_record(0, {1, 2}) + ":00000001FF \n");
  EXPECT_EQ(run({"prog"}), message("Invalid data in hex file."));
  EXPECT_EQ(contents("prog.s2"), records::s2_line(0, {1, 2}) + records::kS8Line);
}

TEST_F(DriverTest, NoMemoryForTheNamesOrAStream) {
  // The allocations in order: the standard-output buffer, the two names, the hex stream, the s2
  // stream. Without memory for the names nothing is opened.
  const std::pair<std::size_t, const char*> kFailing[] = {
      {2, "Can't open hex file."}, {3, "Can't open hex file."}, {4, "Can't open s2 file."}};
  for (auto [number, text] : kFailing) {
    SCOPED_TRACE("allocation " + std::to_string(number) + " fails");
    scripted::reset();
    file("prog.hex", kHex);
    world().allocation_fails = [number = number](std::size_t, std::size_t n) {
      return n == number;
    };
    EXPECT_EQ(run({"prog"}), message(text));
    EXPECT_EQ(contents("prog.hex"), kHex);
    if (number < 4) {
      EXPECT_EQ(world().files.count("prog.s2"), 0u);
    }
    if (number == 2) {
      for (const std::string& call : opens_and_closes()) {
        EXPECT_TRUE(call.starts_with("write <stdout> "))
            << "only standard output is written: " << call;
      }
    }
  }
}

TEST_F(DriverTest, S2NameThatIsTheHexFileLeavesItUntouched) {
  // prog.s2 a hard or a symbolic link to prog.hex, or prog.hex a symbolic link to prog.s2:
  // cutting the output would lose the input before a byte of it is read. The s2 file is opened as
  // it is, seen by what is open to be the hex file, and closed again, never cut.
  const std::function<void()> links[] = {
      [] { file("prog.s2").same_file_as = "prog.hex"; },
      [] { file("prog.s2").link_to = "prog.hex"; },
      [] {
        file("prog.s2", kHex);
        world().files["prog.hex"] = scripted::File{};
        world().files["prog.hex"].link_to = "prog.s2";
      },
  };
  for (const auto& link : links) {
    scripted::reset();
    file("prog.hex", kHex);
    link();
    const std::string image = contents(scripted::node_of("prog.hex"));
    EXPECT_EQ(run({"prog"}), message("Can't open s2 file."));
    EXPECT_EQ(contents(scripted::node_of("prog.hex")), image);
    EXPECT_EQ(opens_and_closes(),
              (std::vector<std::string>{"open input prog.hex", "open existing output prog.s2",
                                        "look up open prog.s2", "look up open prog.hex",
                                        "close prog.s2", "close prog.hex", "write <stdout> 215"}));
  }
}

TEST_F(DriverTest, ShortTransfersAndOneByteBuffersChangeNoByte) {
  std::string hex;
  std::string s2;
  for (unsigned i = 0; i < 200; ++i) {
    hex += records::data_record(i * 32, records::counting(32, i));
    s2 += records::s2_lines(i * 32, records::counting(32, i));
  }
  hex += kEndRecord;
  s2 += kS2End;
  const std::function<void()> quirks[] = {
      [] { world().files["prog.hex"].read_limit = 3; },
      [] { world().files["prog.s2"].write_limit = 7; },
      [] { world().allocation_fails = [](std::size_t size, std::size_t) { return size >= 134; }; },
  };
  for (const auto& quirk : quirks) {
    scripted::reset();
    file("prog.hex", hex);
    file("prog.s2");
    quirk();
    EXPECT_EQ(run({"prog"}), message("Complete !!"));
    EXPECT_EQ(contents("prog.s2"), s2);
  }
}

TEST_F(DriverTest, ReadErrorInMidFileEndsTheData) {
  std::string hex;
  for (unsigned i = 0; i < 400; ++i) {
    hex += records::data_record(i, {1});  // 14 bytes a record
  }
  file("prog.hex", hex + kEndRecord).read_fails_at = 2;
  EXPECT_EQ(run({"prog"}), message("Can't find data in hex file."));
  // 4096 bytes hold 292 whole records and the start of the next.
  std::string s2;
  for (unsigned i = 0; i < 292; ++i) {
    s2 += records::s2_line(i, {1});
  }
  EXPECT_EQ(contents("prog.s2"), s2);
}

TEST_F(DriverTest, ConsoleGetsEachLineAsItIsComplete) {
  world().files[scripted::kStandardOutput].character_device = true;
  EXPECT_EQ(run({"absent"}), message("Can't open hex file."));
  EXPECT_EQ(world().files[scripted::kStandardOutput].writes, 6u);
}

// ---- options ----

const std::string kHexWithType04 =
    ":020000040012E8\n" + records::data_record(0x10, {0xAB}) + kEndRecord;
const std::string kUnknownOption =
    "Usage: quorvel filename, quorvel --standard filename, or quorvel --help\r\n";

// The call as a shell shows it.
std::string command_line(const std::vector<const char*>& arguments) {
  std::string shown = "quorvel";
  for (const char* argument : arguments) {
    shown += std::string(" ") + argument;
  }
  return shown;
}

struct ArgumentCase {
  std::vector<const char*> arguments;
  std::string printed;            // after the banner
  std::optional<std::string> s2;  // prog.s2 afterwards; nullopt: not created
  int status = 0;                 // 0 always without --standard
  bool banner = true;             // printed before
};

const std::string kS2At120010 = records::s2_line(0x120010, {0xAB}) + kS2End;

// What --version prints, alone, as GNU's tools do.
const std::string kVersionLines =
    "quorvel " QUORVEL_VERSION "\r\nCopyright (C) 1998 the quorvel authors.\r\n";

const ArgumentCase kArgumentCases[] = {
    // One argument keeps its meaning as a file name, except the two options that stand alone.
    {{"prog"}, "Invalid record type.\r\n", ""},
    {{"--version"}, kVersionLines, std::nullopt, 0, false},
    {{"--standard", "--version"}, kVersionLines, std::nullopt, 0, false},
    // Where standard input's S-records would go, a fault of the arguments prints nothing.
    {{"--fill=300", "-"}, "", std::nullopt, 2, false},
    {{"-", "--", "--fill=300"}, "", std::nullopt, 1, false},
    {{"--standard", "-o", "out.s2", "--fill=300", "-"},
     "Invalid option: --fill=300\r\n" + kUnknownOption,
     std::nullopt,
     2},
    {{"--version", "--standard"}, kVersionLines, std::nullopt, 0, false},
    {{"--standard"}, "Can't open hex file.\r\n", std::nullopt},  // reads "--standard.hex"
    {{"--frob"}, "Can't open hex file.\r\n", std::nullopt},
    // --standard with one name, in either order.
    {{"--standard", "prog"}, "Complete !!\r\n", kS2At120010},
    {{"prog", "--standard"}, "Complete !!\r\n", kS2At120010},
    {{"--standard", "--standard"}, "Can't open hex file.\r\n", std::nullopt, 1},
    // An unknown option among more arguments is named, and nothing is opened.
    {{"--frob", "prog"}, "Unknown option: --frob\r\n" + kUnknownOption, std::nullopt},
    {{"prog", "--frob"}, "Unknown option: --frob\r\n" + kUnknownOption, std::nullopt},
    {{"--standard", "--Standard"},
     "Unknown option: --Standard\r\n" + kUnknownOption,
     std::nullopt,
     2},
    {{"a", "b", "--x=1"}, "Unknown option: --x=1\r\n" + kUnknownOption, std::nullopt},
    // The default mode shows it as it always has, with only its control characters escaped; the
    // standard mode escapes the C1 controls and every byte that is no part of valid UTF-8 too.
    {{"prog", "--x\x1B\x9B\xC3\xA9\xFF"},
     "Unknown option: --x\\x1B\x9B\xC3\xA9\xFF\r\n" + kUnknownOption,
     std::nullopt},
    {{"--standard", "--x\x1B\x9B\xC3\xA9\xFF"},
     "Unknown option: --x\\x1B\\x9B\xC3\xA9\\xFF\r\n" + kUnknownOption,
     std::nullopt,
     2},
    // Everything else with two or more arguments is refused as before.
    {{"prog", "other"}, "Too many parameter.\r\n", std::nullopt},
    {{"-s", "prog"}, "Too many parameter.\r\n", std::nullopt},
    {{"--help", "prog"}, "Too many parameter.\r\n", std::nullopt},
    {{"--version", "--help"}, "Too many parameter.\r\n", std::nullopt},
    // The standard mode converts every name in turn, each with its message.
    {{"--standard", "prog", "other"},
     "prog: Complete !!\r\nother: Can't open hex file.\r\n",
     kS2At120010,
     1},
};

TEST_F(DriverTest, ArgumentsAndOptions) {
  for (const ArgumentCase& c : kArgumentCases) {
    SCOPED_TRACE(command_line(c.arguments));
    scripted::reset();
    file("prog.hex", kHexWithType04);
    EXPECT_EQ(run_quorvel(c.arguments), c.status);
    close_open_streams();
    const bool standard =
        c.arguments.size() > 1 && std::find_if(c.arguments.begin(), c.arguments.end(), [](auto a) {
                                    return std::string_view(a) == "--standard";
                                  }) != c.arguments.end();
    const std::string printed = (c.banner ? kBanner : "") + c.printed;
    EXPECT_EQ(contents(scripted::kStandardOutput), standard ? lf_lines(printed) : printed);
    EXPECT_EQ(contents(scripted::kStandardError).empty(), c.status == 0);
    if (!c.s2) {
      EXPECT_EQ(world().files.count("prog.s2"), 0u);
    } else {
      EXPECT_EQ(contents("prog.s2"), *c.s2);
    }
  }
}

// ---- the address window: --offset and --crop ----

const std::string kStm32Hex =
    records::linear_address_record(0x0800) + records::data_record(0x10, {0xAB, 0xCD}) + kEndRecord;
const std::string kMovedTo10 = records::s2_line(0x10, {0xAB, 0xCD}) + kS2End;
// One byte at the highest address that a hex file can give.
const std::string kTopByteHex =
    records::linear_address_record(0xFFFF) + records::data_record(0xFFFF, {0xEF}) + kEndRecord;

struct WindowArgumentCase {
  std::vector<const char*> arguments;
  std::optional<std::string> s2;  // prog.s2 afterwards; nullopt: nothing opened
  std::string refused = "";       // the option shown as refused, when it is
  std::string why = "";           // the diagnostic after "quorvel: " and the option
  const std::string* hex = &kStm32Hex;
  std::string warning = "";  // of a run that completes
};

const WindowArgumentCase kWindowArguments[] = {
    // Every form of number, and the options in any order around the name
    {{"--offset", "-0x08000000", "prog"}, kMovedTo10},
    {{"prog", "--offset=-0x08000000"}, kMovedTo10},
    {{"--offset", "-134217728", "prog"}, kMovedTo10},
    {{"--offset", "-0X8000000", "--standard", "prog"}, kMovedTo10},
    {{"prog", "--standard", "--offset=-0x08000000"}, kMovedTo10},
    {{"--offset", "-0x7fffff0", "prog"}, records::s2_line(0x20, {0xAB, 0xCD}) + kS2End},
    {{"--crop", "0x08000000:0x08000011", "prog", "--offset", "-0x08000000"},
     records::s2_line(0x10, {0xAB}) + kS2End},
    {{"--offset=-0x08000000", "--crop=0x08000011:0x100000000", "prog"},
     records::s2_line(0x11, {0xCD}) + kS2End},
    {{"--crop", "0:4294967296", "--offset", "-0x08000000", "prog"}, kMovedTo10},
    // Keeps nothing: only the S8 line, and a warning.
    {{"--crop=0:0x80000", "prog"},
     kS2End,
     "",
     "",
     &kStm32Hex,
     "quorvel: warning: prog.hex: --crop 000000:080000 keeps none of its 2 data bytes\n"},
    {{"--crop", "0x08000010:0x0800001F", "--offset", "-0X7FFFF00", "prog"},
     records::s2_line(0x110, {0xAB, 0xCD}) + kS2End},
    {{"--offset", "-0", "--crop=00:016", "prog"},
     kS2End,
     "",
     "",
     &kStm32Hex,
     "quorvel: warning: prog.hex: --crop 000000:000010 keeps none of its 2 data bytes\n"},
    // The bounds: the largest move down, and a fill range that ends at the top of the 24 bits
    {{"--offset", "-0xFFFFFFFF", "prog"},
     records::s2_line(0, {0xEF}) + kS2End,
     "",
     "",
     &kTopByteHex},
    {{"--crop", "0xFFFFF0:0x1000000", "--fill", "0xFF", "prog"},
     records::s2_line(0xFFFFF0, records::Bytes(16, 0xFF)) + kS2End,
     "",
     "",
     &kStm32Hex,
     "quorvel: warning: prog.hex: --crop FFFFF0:01000000 keeps none of its 2 data bytes\n"},
    {{"--fill=0", "--crop", "0x08FFFFFF:0x09000000", "--offset", "-0x08000000", "prog"},
     records::s2_line(0xFFFFFF, {0}) + kS2End,
     "",
     "",
     &kStm32Hex,
     "quorvel: warning: prog.hex: --crop 08FFFFFF:09000000 keeps none of its 2 data bytes\n"},
    // Values that are no number, or out of range
    {{"--offset", "prog"},
     std::nullopt,
     "--offset prog",
     "the offset must be a number: decimal, or hex after 0x, with - to move down"},
    {{"prog", "--offset"}, std::nullopt, "--offset", "a value must follow"},
    {{"--offset=", "prog"},
     std::nullopt,
     "--offset=",
     "the offset must be a number: decimal, or hex after 0x, with - to move down"},
    {{"--offset", "0x", "prog"},
     std::nullopt,
     "--offset 0x",
     "the offset must be a number: decimal, or hex after 0x, with - to move down"},
    {{"--offset", "+5", "prog"},
     std::nullopt,
     "--offset +5",
     "the offset must be a number: decimal, or hex after 0x, with - to move down"},
    {{"--offset", "0x1G", "prog"},
     std::nullopt,
     "--offset 0x1G",
     "the offset must be a number: decimal, or hex after 0x, with - to move down"},
    {{"--offset", "1e3", "prog"},
     std::nullopt,
     "--offset 1e3",
     "the offset must be a number: decimal, or hex after 0x, with - to move down"},
    {{"--offset", " 5", "prog"},
     std::nullopt,
     "--offset  5",
     "the offset must be a number: decimal, or hex after 0x, with - to move down"},
    {{"--offset", "--5", "prog"},
     std::nullopt,
     "--offset --5",
     "the offset must be a number: decimal, or hex after 0x, with - to move down"},
    {{"--offset", "-0x100000000", "prog"},
     std::nullopt,
     "--offset -0x100000000",
     "the offset must lie within -0xFFFFFFFF to 0xFFFFFFFF"},
    {{"--offset=4294967296", "prog"},
     std::nullopt,
     "--offset=4294967296",
     "the offset must lie within -0xFFFFFFFF to 0xFFFFFFFF"},
    {{"--offset", "99999999999999999999999", "prog"},
     std::nullopt,
     "--offset 99999999999999999999999",
     "the offset must lie within -0xFFFFFFFF to 0xFFFFFFFF"},
    {{"--offset", "0x10000000000000000", "prog"},
     std::nullopt,
     "--offset 0x10000000000000000",
     "the offset must lie within -0xFFFFFFFF to 0xFFFFFFFF"},
    {{"--crop", "0x80000", "prog"},
     std::nullopt,
     "--crop 0x80000",
     "the window must be given as LO:HI"},
    {{"--crop=:", "prog"},
     std::nullopt,
     "--crop=:",
     "LO and HI must be numbers: decimal, or hex after 0x"},
    {{"--crop", "-1:5", "prog"},
     std::nullopt,
     "--crop -1:5",
     "LO and HI must be numbers: decimal, or hex after 0x"},
    {{"--crop", "0:1:2", "prog"},
     std::nullopt,
     "--crop 0:1:2",
     "LO and HI must be numbers: decimal, or hex after 0x"},
    {{"--crop", "0:0x100000001", "prog"},
     std::nullopt,
     "--crop 0:0x100000001",
     "LO and HI must lie within 0 to 0x100000000"},
    {{"--crop", "5:5", "prog"}, std::nullopt, "--crop 5:5", "LO must be below HI"},
    {{"--crop=0x100000000:0x100000000", "prog"},
     std::nullopt,
     "--crop=0x100000000:0x100000000",
     "LO must be below HI"},
    // Each option once; the first fault in the arguments' order is the one reported
    {{"--offset", "1", "prog", "--offset", "1"},
     std::nullopt,
     "--offset 1",
     "the option is given twice"},
    {{"--crop=0:1", "--crop=0:2", "prog"}, std::nullopt, "--crop=0:2", "the option is given twice"},
    {{"--sync", "prog", "--sync"}, std::nullopt, "--sync", "the option is given twice"},
    {{"--offset", "x", "--frob", "prog"},
     std::nullopt,
     "--offset x",
     "the offset must be a number: decimal, or hex after 0x, with - to move down"},
};

TEST_F(DriverTest, WindowOptions) {
  for (const WindowArgumentCase& c : kWindowArguments) {
    SCOPED_TRACE(command_line(c.arguments));
    scripted::reset();
    file("prog.hex", *c.hex);
    const bool refused = !c.refused.empty();
    EXPECT_EQ(run_quorvel(c.arguments), refused ? 2 : 0);
    close_open_streams();
    if (refused) {
      EXPECT_EQ(contents(scripted::kStandardOutput),
                lf_lines(kBanner + "Invalid option: " + c.refused + "\r\n" + kUnknownOption));
      EXPECT_EQ(contents(scripted::kStandardError),
                "quorvel: error: " + c.refused + ": " + c.why + "\n");
      for (const std::string& call : opens_and_closes()) {
        EXPECT_TRUE(call.starts_with("write <std") || call == "close <stdout>")
            << "nothing is opened: " << call;
      }
    } else {
      EXPECT_EQ(contents(scripted::kStandardOutput), standard_message("Complete !!"));
      EXPECT_EQ(contents(scripted::kStandardError), c.warning);
    }
    if (!c.s2) {
      EXPECT_EQ(world().files.count("prog.s2"), 0u);
    } else {
      EXPECT_EQ(contents("prog.s2"), *c.s2);
    }
  }
}

TEST_F(DriverTest, EveryOptionGivenTwiceIsRefusedAlike) {
  const std::pair<std::vector<const char*>, std::string> kCases[] = {
      // The option shown is the second, as given.
      {{"-q", "-q", "prog"}, "-q"},
      {{"-q", "prog", "--quiet"}, "--quiet"},  // one option in two spellings
      {{"--quiet", "-q", "prog"}, "-q"},
      {{"--report", "prog", "--report"}, "--report"},
      {{"--report", "--report", "-q", "prog"}, "--report"},  // the first fault wins
      {{"--offset", "1", "prog", "--offset=2"}, "--offset=2"},
      {{"-o", "a.s2", "--output", "b.s2", "prog"}, "--output b.s2"},
      {{"--fill=0", "--fill", "0", "prog"}, "--fill 0"},
      {{"--overlap=warn", "--overlap=error", "prog"}, "--overlap=error"},
      {{"--record-bytes=8", "prog", "--record-bytes=8"}, "--record-bytes=8"},
      {{"--start", "1", "--start", "1", "prog"}, "--start 1"},
      {{"--put=sum8@0", "prog", "--put", "sum8@1"}, "--put sum8@1"},
  };
  for (const auto& [arguments, shown] : kCases) {
    SCOPED_TRACE(command_line(arguments));
    scripted::reset();
    file("prog.hex", kHex);
    EXPECT_EQ(run_quorvel(arguments), 2);
    close_open_streams();
    EXPECT_EQ(contents(scripted::kStandardError),
              "quorvel: error: " + shown + ": the option is given twice\n");
    const bool quiet = std::any_of(arguments.begin(), arguments.end(),
                                   [](std::string_view a) { return a == "-q" || a == "--quiet"; });
    EXPECT_EQ(
        contents(scripted::kStandardOutput),
        quiet ? "" : lf_lines(kBanner + "Invalid option: " + shown + "\r\n" + kUnknownOption));
    for (const std::string& call : opens_and_closes()) {
      EXPECT_TRUE(call.starts_with("write <std") || call == "close <stdout>")
          << "nothing is opened: " << call;
    }
  }
}

TEST_F(DriverTest, WindowOptionsWithoutOneName) {
  const std::pair<std::vector<const char*>, std::string> kCases[] = {
      {{"--offset", "5"}, "Missing file name.\r\nUsage: quorvel filename\r\n"},
      {{"--crop=0:1", "--standard"}, "Missing file name.\r\nUsage: quorvel filename\r\n"},
      {{"--offset", "5", "--fill", "256", "a", "b"},
       "Invalid option: --fill 256\r\n" + kUnknownOption},
      {{"--frob", "--offset", "x", "prog"}, "Unknown option: --frob\r\n" + kUnknownOption},
  };
  for (const auto& [arguments, printed] : kCases) {
    SCOPED_TRACE(printed);
    scripted::reset();
    EXPECT_EQ(run_quorvel(arguments), 2);
    close_open_streams();
    EXPECT_EQ(contents(scripted::kStandardOutput), lf_lines(kBanner + printed));
    const std::string diagnostic = contents(scripted::kStandardError);
    EXPECT_TRUE(diagnostic.starts_with("quorvel: error: ") && diagnostic.ends_with("\n") &&
                diagnostic.find('\n') == diagnostic.size() - 1)
        << diagnostic;
  }
}

TEST_F(DriverTest, HelpPrintsTheUsageAndTouchesNoFile) {
  std::string printed = run({"--help"});
  ASSERT_TRUE(printed.starts_with(kBanner + "Usage: quorvel filename\r\n"));
  for (const char* topic : {"--standard [options] filename... | -",
                            "-h | --help | --version",
                            "exits with status 0",
                            "grep -q '^Complete !!'",
                            "find \"Complete !!\" >nul",
                            "if errorlevel 1",
                            "2 for a fault of the arguments",
                            "sub.dir/prog.hex",
                            "quorvel -q -o $@ $<",
                            "-o -",
                            "quorvel --offset -0x08000000 app",
                            "quorvel --crop 0:0x80000 microbit",
                            "--start ADDR",
                            "\"prog.hex:12:44: error: ...\"",
                            "  --  ",
                            "--fill BYTE",
                            "--record-bytes N",
                            "--report",
                            "--overlap=error",
                            "--sync",
                            "quorvel -o flash.s2 boot.hex app.hex"}) {
    EXPECT_NE(printed.find(topic), std::string::npos) << topic;
  }
  for (const std::string& call : opens_and_closes()) {
    EXPECT_TRUE(call.starts_with("write <stdout> ")) << "only standard output is written: " << call;
  }
}

TEST_F(DriverTest, EveryMessage) {
  const std::pair<int, const char*> kExpected[] = {
      {0, "Complete !!\r\n"},
      {1, "Too many parameter.\r\n"},
      {2, "Can't open hex file.\r\n"},
      {3, "Can't open s2 file.\r\n"},
      {4, "Can't close hex file.\r\n"},
      {5, "Out of disk space.\r\n"},
      {6, "Can't close s2 file.\r\n"},
      {7, "Illegal file name.\r\n"},
      {8, "Invalid data in hex file.\r\n"},
      {9, "Missing file name.\r\nUsage: quorvel filename\r\n"},
      {10, "Check sum error in hex file.\r\n"},
      {11, "Error code miss match.\r\n"},
      {12, "Can't find data in hex file.\r\n"},
      {13, "Invalid record type.\r\n"},
      {14,
       "Unknown option: \r\nUsage: quorvel filename, quorvel --standard filename, or quorvel "
       "--help\r\n"},
      {15,
       "Invalid option: \r\nUsage: quorvel filename, quorvel --standard filename, or quorvel "
       "--help\r\n"},
      {16, "Can't read hex file.\r\n"},
      {17, "Not enough memory.\r\n"},
      {18, "Error code miss match.\r\n"},
      {-1, "Error code miss match.\r\n"},
  };
  for (auto [code, text] : kExpected) {
    scripted::reset();
    print_result(static_cast<ResultCode>(code));
    close_open_streams();
    EXPECT_EQ(contents(scripted::kStandardOutput), text) << "code " << code;
  }
}

// ---- the standard mode's report ----

struct StandardFault {
  const char* name;
  std::function<void()> prepare;
  // A fault of the s2 file: of prog.s2 in the default mode, of the new file that the standard
  // mode writes instead.
  std::function<void(scripted::File&)> output_fault;
  std::string message;
  std::string diagnostic;  // on standard error, line end included
};

TEST_F(DriverTest, StandardModeReportsEveryFileFaultOnce) {
  // Each file fault of a run with --standard: exit status 1, the message on standard output as in
  // the default mode, and one line on standard error naming the file with the system's words
  // (the scripted platform's "error N"). The same runs without --standard say nothing there.
  const auto with_hex = [] { file("prog.hex", kHex); };
  const StandardFault faults[] = {
      {"missing_hex_file",
       [] {},
       {},
       "Can't open hex file.",
       "quorvel: error: prog.hex: error 2\n"},
      {"hex_file_refused",
       [] { file("prog.hex", kHex).refuse_open = true; },
       {},
       "Can't open hex file.",
       "quorvel: error: prog.hex: error 13\n"},
      {"s2_file_read_only",
       [] {
         file("prog.hex", kHex);
         file("prog.s2").read_only = true;
       },
       {},
       "Can't open s2 file.",
       "quorvel: error: prog.s2: error 13\n"},
      {"s2_name_is_the_hex_file",
       [] {
         file("prog.hex", kHex);
         file("prog.s2").same_file_as = "prog.hex";
       },
       {},
       "Can't open s2 file.",
       "quorvel: error: prog.s2: is the hex file itself; name another s2 file with -o FILE\n"},
      {"hex_close_refused",
       [] { file("prog.hex", kHex).refuse_close = true; },
       {},
       "Can't close hex file.",
       "quorvel: error: prog.hex: error 5\n"},
      {"device_full", with_hex, [](scripted::File& out) { out.capacity = 0; }, "Out of disk space.",
       "quorvel: error: prog.s2: error 28\n"},
      {"write_fails", with_hex, [](scripted::File& out) { out.write_fails_at = 1; },
       "Out of disk space.", "quorvel: error: prog.s2: error 5\n"},
      {"s2_close_refused", with_hex, [](scripted::File& out) { out.refuse_close = true; },
       "Can't close s2 file.", "quorvel: error: prog.s2: error 5\n"},
      {"the_conversion_fault_wins_over_a_close",
       [] { file("prog.hex", ":00000001FE\n").refuse_close = true; },
       [](scripted::File& out) { out.refuse_close = true; }, "Check sum error in hex file.",
       "prog.hex:1:10: error: checksum FE does not match: the record's bytes need FF\n"},
  };
  for (const StandardFault& fault : faults) {
    for (bool standard : {true, false}) {
      SCOPED_TRACE(std::string(fault.name) + (standard ? " with --standard" : ""));
      scripted::reset();
      fault.prepare();
      if (fault.output_fault && standard) {
        world().new_file_faults = fault.output_fault;
      } else if (fault.output_fault) {
        fault.output_fault(file("prog.s2"));
      }
      std::vector<const char*> arguments = {"prog"};
      if (standard) {
        arguments.insert(arguments.begin(), "--standard");
      }
      EXPECT_EQ(run_quorvel(arguments), standard ? 1 : 0);
      close_open_streams();
      EXPECT_EQ(contents(scripted::kStandardOutput),
                standard ? standard_message(fault.message) : message(fault.message));
      EXPECT_EQ(contents(scripted::kStandardError), standard ? fault.diagnostic : "");
    }
  }
}

const std::vector<const char*> kStandardProg = {"--standard", "prog"};

// The files of the scripted world whose names start with `prefix`.
std::vector<std::string> files_starting(const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& [path, unused] : world().files) {
    if (path.starts_with(prefix)) {
      found.push_back(path);
    }
  }
  return found;
}

TEST_F(DriverTest, StandardModeReplacesTheS2FileOnlyWhenEverythingWentWell) {
  // A run that writes several buffers, of the disk's blocks that --standard writes in, into the
  // new file beside prog.s2. Every call of that path fails in turn: creating the new file, each of
  // its writes, its close, the rename, and the removal after a fault. With and without an earlier
  // s2 file, that file stays as it was, and no new file is left but the one whose removal was
  // refused.
  std::string hex;
  for (unsigned i = 0; i < 6000; ++i) {
    if (i * 16 % 0x10000 == 0) {
      hex += records::upper_address_record(i * 16 / 0x10000);
    }
    hex += records::data_record(i * 16 % 0x10000, records::counting(16, i));
  }
  hex += kEndRecord;
  const std::string earlier = "S0 the earlier s2 file\r\n";
  struct Step {
    std::string name;
    std::function<void()> fault;
    std::string message;
  };
  std::vector<Step> steps = {
      {"creating_the_new_file", [] { world().refuse_create_new = true; }, "Can't open s2 file."},
      {"closing_the_new_file",
       [] { world().new_file_faults = [](scripted::File& out) { out.refuse_close = true; }; },
       "Can't close s2 file."},
      {"renaming", [] { world().refuse_replace = true; }, "Can't close s2 file."},
  };
  for (std::size_t write = 1; write <= 4; ++write) {
    steps.push_back({"write_" + std::to_string(write),
                     [write] {
                       world().new_file_faults = [write](scripted::File& out) {
                         out.write_fails_at = write;
                       };
                     },
                     "Out of disk space."});
  }
  for (bool with_earlier : {false, true}) {
    for (const Step& step : steps) {
      for (bool removal_refused : {false, true}) {
        SCOPED_TRACE(step.name + (with_earlier ? ", an earlier s2 file" : "") +
                     (removal_refused ? ", the removal refused" : ""));
        scripted::reset();
        file("prog.hex", hex);
        if (with_earlier) {
          file("prog.s2", earlier);
        }
        step.fault();
        world().refuse_remove = removal_refused;
        EXPECT_EQ(run_quorvel(kStandardProg), 1);
        close_open_streams();
        EXPECT_EQ(contents(scripted::kStandardOutput), standard_message(step.message));
        // A new file that cannot be made is a refusal of the directory, which says why it is
        // needed.
        EXPECT_TRUE(contents(scripted::kStandardError)
                        .starts_with(step.name == "creating_the_new_file"
                                         ? "quorvel: error: ./: error 13 (the s2 file is replaced "
                                           "through a new file in its directory; -o FILE writes "
                                           "it elsewhere)\n"
                                         : "quorvel: error: prog.s2: "))
            << contents(scripted::kStandardError);
        EXPECT_EQ(world().files.count("prog.s2"), with_earlier ? 1u : 0u);
        if (with_earlier) {
          EXPECT_EQ(contents("prog.s2"), earlier);
        }
        EXPECT_EQ(scripted::logged_calls("create new ").size(), 1u) << "one name, tried once";
        const bool made = step.name != "creating_the_new_file";
        EXPECT_EQ(files_starting(".prog.s2.").size(), made && removal_refused ? 1u : 0u);
        EXPECT_TRUE(world().removed_on_interrupt.empty()) << "the interruption's removal is undone";
      }
    }
  }
  // And when everything goes well, the new file becomes prog.s2, and nothing else is left.
  scripted::reset();
  file("prog.hex", kHex);
  file("prog.s2", earlier);
  EXPECT_EQ(run_quorvel(kStandardProg), 0);
  close_open_streams();
  EXPECT_EQ(contents("prog.s2"), kS2);
  EXPECT_TRUE(files_starting(".prog.s2.").empty());
  EXPECT_EQ(scripted::logged_calls("replace "),
            std::vector<std::string>{"replace prog.s2 with .prog.s2.0000000000001234"});
}

// The new file's name beside `s2` for the random part `random`.
std::string new_file_name(const std::string& directory, const std::string& own_name,
                          std::uint64_t random) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(random));
  return directory + "." + own_name + "." + digits;
}

TEST_F(DriverTest, StandardModeNewFileNameAvoidsOnesTaken) {
  // Each attempt draws a random part of its own. A name that another file has taken is passed
  // over, and that file left alone, for 100 attempts: only when every one of them finds its name
  // taken does the run give up.
  struct Case {
    std::uint64_t taken;  // the names of the first attempts that other files have
    int status;
  };
  for (const Case c : {Case{1, 0}, Case{99, 0}, Case{100, 1}}) {
    SCOPED_TRACE(std::to_string(c.taken) + " names taken");
    scripted::reset();
    file("sub/prog.hex", kHex);
    world().next_random = 0xF00D0000CAFE;
    for (std::uint64_t i = 0; i < c.taken; ++i) {
      file(new_file_name("sub/", "prog.s2", 0xF00D0000CAFE + i), "someone else's");
    }
    EXPECT_EQ(run_quorvel(std::vector<const char*>{"--standard", "sub/prog"}), c.status);
    close_open_streams();
    const std::size_t attempts = std::min<std::size_t>(c.taken + 1, 100);
    EXPECT_EQ(scripted::logged_calls("create new ").size(), attempts);
    for (std::uint64_t i = 0; i < c.taken; ++i) {
      EXPECT_EQ(contents(new_file_name("sub/", "prog.s2", 0xF00D0000CAFE + i)), "someone else's");
    }
    EXPECT_EQ(files_starting("sub/.prog.s2.").size(), c.taken) << "nothing of the run's own left";
    if (c.status == 0) {
      EXPECT_EQ(contents("sub/prog.s2"), kS2);
      EXPECT_EQ(
          scripted::logged_calls("replace "),
          std::vector<std::string>{"replace sub/prog.s2 with " +
                                   new_file_name("sub/", "prog.s2", 0xF00D0000CAFE + c.taken)});
    } else {
      EXPECT_EQ(world().files.count("sub/prog.s2"), 0u);
      EXPECT_EQ(contents(scripted::kStandardError),
                "quorvel: error: sub/: error 17 (the s2 file is replaced through a new file in "
                "its directory; -o FILE writes it elsewhere)\n");
    }
  }
}

TEST_F(DriverTest, StandardModeWithoutARandomNameMakesNoNewFile) {
  file("prog.hex", kHex);
  file("prog.s2", "earlier");
  world().refuse_random = true;
  EXPECT_EQ(run_quorvel(kStandardProg), 1);
  close_open_streams();
  EXPECT_EQ(contents(scripted::kStandardOutput), standard_message("Can't open s2 file."));
  EXPECT_EQ(contents(scripted::kStandardError),
            "quorvel: error: prog.s2: error 2 (the new file that replaces it takes a random "
            "name)\n");
  EXPECT_TRUE(scripted::logged_calls("create new ").empty());
  EXPECT_EQ(contents("prog.s2"), "earlier");
}

TEST_F(DriverTest, StandardModeWritesADeviceWhereItIs) {
  file("prog.hex", kHex);
  file("prog.s2").character_device = true;
  EXPECT_EQ(run_quorvel(kStandardProg), 0);
  close_open_streams();
  EXPECT_EQ(contents("prog.s2"), kS2);
  EXPECT_TRUE(scripted::logged_calls("create new ").empty());
}

// ---- the user's files, when the checks that guard them fail ----

// A file of the scripted world, for the tables outside the tests.
scripted::File& place(const std::string& path, std::string bytes = {}) {
  scripted::File& added = world().files[path];
  added.bytes = std::move(bytes);
  return added;
}

// What stands at the s2 name before a run.
struct S2Name {
  const char* name;
  std::function<void()> arrange;
};

const S2Name kS2Names[] = {
    {"nothing", [] {}},
    {"an_earlier_s2_file", [] { place("prog.s2", "earlier"); }},
    {"a_hard_link_to_the_hex_file", [] { place("prog.s2").same_file_as = "prog.hex"; }},
    {"a_symbolic_link_to_the_hex_file", [] { place("prog.s2").link_to = "prog.hex"; }},
    {"a_symbolic_link_to_an_s2_file",
     [] {
       place("sub/real.s2", "earlier");
       place("prog.s2").link_to = "sub/real.s2";
     }},
    {"a_dangling_link", [] { place("prog.s2").link_to = "missing.s2"; }},
    {"a_fifo_or_device", [] { place("prog.s2").character_device = true; }},
};

// The world's files as a test compares them: each path with its bytes and what it is.
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> files;
  for (const auto& [path, f] : world().files) {
    if (path != scripted::kStandardOutput && path != scripted::kStandardError) {
      files[path] =
          f.bytes + "|" + f.link_to + "|" + f.same_file_as + (f.character_device ? "|device" : "");
    }
  }
  return files;
}

TEST_F(DriverTest, EveryLookupThatFailsRefusesTheRunAndHarmsNoFile) {
  // Each lookup of the checks that guard the files fails in turn, in both modes, for everything
  // that may stand at the s2 name. The run is refused, or, when the lookup was not needed,
  // completes; either way the hex file keeps every byte, no link or device is replaced, and
  // nothing is left beside the s2 file.
  for (const S2Name& at : kS2Names) {
    for (bool standard : {false, true}) {
      std::vector<const char*> arguments = {"prog"};
      if (standard) {
        arguments.insert(arguments.begin(), "--standard");
      }
      scripted::reset();
      file("prog.hex", kHex);
      at.arrange();
      run_quorvel(arguments);
      close_open_streams();
      const std::size_t lookups = world().lookups;
      ASSERT_GT(lookups, 0u) << at.name;
      for (std::size_t failing = 1; failing <= lookups; ++failing) {
        SCOPED_TRACE(std::string(at.name) + (standard ? " with --standard" : "") + ", lookup " +
                     std::to_string(failing) + " of " + std::to_string(lookups) + " fails");
        scripted::reset();
        file("prog.hex", kHex);
        at.arrange();
        const std::map<std::string, std::string> before = snapshot();
        world().lookup_fails_at = failing;
        const int status = run_quorvel(arguments);
        close_open_streams();
        EXPECT_EQ(contents(scripted::node_of("prog.hex")), kHex);
        EXPECT_TRUE(files_starting(".prog.s2.").empty());
        EXPECT_TRUE(files_starting("sub/.real.s2.").empty());
        EXPECT_TRUE(world().removed_on_interrupt.empty());
        const std::string printed = contents(scripted::kStandardOutput);
        EXPECT_TRUE(
            printed.ends_with(standard ? "Can't open s2 file.\n" : "Can't open s2 file.\r\n") ||
            printed.ends_with("Can't close s2 file.\n"))
            << printed;
        std::map<std::string, std::string> after = snapshot();
        if (!standard) {
          // The default mode creates the s2 file where nothing was, before it is looked at.
          const std::string created = scripted::node_of("prog.s2");
          if (!before.contains(created) && after[created] == "||") {
            after.erase(created);
          }
        }
        EXPECT_EQ(after, before) << "every file as it was";
        if (standard) {
          EXPECT_EQ(status, 1);
          EXPECT_EQ(contents(scripted::kStandardError), "quorvel: error: prog.s2: error 5\n");
        }
      }
    }
  }
}

TEST_F(DriverTest, StandardModeChecksTheS2NameAgainJustBeforeTheRename) {
  // While the run converts, prog.s2 becomes a hard link to prog.hex: the rename would put the s2
  // file over the hex file's name. It is refused, and the new file removed.
  file("prog.hex", kHex);
  file("prog.s2", "earlier");
  world().new_file_faults = [](scripted::File&) {
    world().files["prog.s2"] = scripted::File{};
    world().files["prog.s2"].same_file_as = "prog.hex";
  };
  EXPECT_EQ(run_quorvel(kStandardProg), 1);
  close_open_streams();
  EXPECT_EQ(contents(scripted::kStandardOutput), standard_message("Can't close s2 file."));
  EXPECT_EQ(contents(scripted::kStandardError),
            "quorvel: error: prog.s2: is the hex file itself; name another s2 file with -o FILE\n");
  EXPECT_EQ(contents("prog.hex"), kHex);
  EXPECT_EQ(world().files["prog.s2"].same_file_as, "prog.hex");
  EXPECT_TRUE(files_starting(".prog.s2.").empty());
}

TEST_F(DriverTest, StandardModeFollowsLinksAtTheS2NameAndKeepsThem) {
  // A link leads to the file that is replaced, even when nothing has that name yet; the link
  // stays. A chain of links that does not end is refused.
  file("prog.hex", kHex);
  file("prog.s2").link_to = "out/fw.s2";
  file("out/fw.s2").link_to = "next.s2";
  file("out/next.s2").link_to = "/fw/final.s2";
  EXPECT_EQ(run_quorvel(kStandardProg), 0);
  close_open_streams();
  EXPECT_EQ(contents("/fw/final.s2"), kS2);
  EXPECT_EQ(world().files["prog.s2"].link_to, "out/fw.s2");
  EXPECT_EQ(world().files["out/fw.s2"].link_to, "next.s2");
  EXPECT_EQ(world().files["out/next.s2"].link_to, "/fw/final.s2");
  EXPECT_EQ(scripted::logged_calls("replace "),
            std::vector<std::string>{"replace /fw/final.s2 with /fw/.final.s2.0000000000001234"});

  scripted::reset();
  file("prog.hex", kHex);
  file("prog.s2").link_to = "prog.s2";
  EXPECT_EQ(run_quorvel(kStandardProg), 1);
  close_open_streams();
  EXPECT_EQ(contents(scripted::kStandardOutput), standard_message("Can't open s2 file."));
  EXPECT_EQ(contents(scripted::kStandardError), "quorvel: error: prog.s2: error 40\n");
  EXPECT_EQ(world().files["prog.s2"].link_to, "prog.s2");
}

TEST_F(DriverTest, StandardModeFollowsFortyLinksAndNoMore) {
  // As the systems count them: a chain of 40 links at the s2 name leads to the file replaced, one
  // of 41 is a chain that does not end.
  for (const int links : {40, 41}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    scripted::reset();
    file("prog.hex", kHex);
    for (int i = 1; i <= links; ++i) {
      file(i == 1 ? "prog.s2" : "chain" + std::to_string(i) + ".s2").link_to =
          i == links ? "final.s2" : "chain" + std::to_string(i + 1) + ".s2";
    }
    EXPECT_EQ(run_quorvel(kStandardProg), links == 40 ? 0 : 1);
    close_open_streams();
    EXPECT_EQ(contents(scripted::kStandardError),
              links == 40 ? "" : "quorvel: error: prog.s2: error 40\n");
    EXPECT_EQ(world().files.count("final.s2"), links == 40 ? 1u : 0u);
    EXPECT_EQ(world().files["prog.s2"].link_to, "chain2.s2");
  }
}

TEST_F(DriverTest, StandardModeNewFileNameFitsTheDirectorysLimit) {
  // The own name of the new file is cut to what the directory takes; the number that sets it
  // apart stays whole. Every name that the default mode can write, the standard mode writes too.
  struct Case {
    std::size_t longest;
    std::string stem;
    std::string new_file;
  };
  const Case cases[] = {
      {255, "prog", ".prog.s2.0000000000001234"},
      {25, "prog", ".prog.s2.0000000000001234"},
      {24, "prog", ".prog.s.0000000000001234"},
      {21, "prog", ".pro.0000000000001234"},
      {18, "prog", "..0000000000001234"},
      {255, std::string(252, 'n'), "." + std::string(237, 'n') + ".0000000000001234"},
      // A character of several bytes is not cut in two.
      {23, "\xC3\xA9\xC3\xA9\xC3\xA9", ".\xC3\xA9\xC3\xA9.0000000000001234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem.substr(0, 8) + "... within " + std::to_string(c.longest));
    scripted::reset();
    world().longest_name = c.longest;
    file(c.stem + ".hex", kHex);
    EXPECT_EQ(run_quorvel(std::vector<const char*>{"--standard", c.stem.c_str()}), 0);
    close_open_streams();
    EXPECT_EQ(contents(c.stem + ".s2"), kS2);
    EXPECT_EQ(scripted::logged_calls("create new "),
              std::vector<std::string>{"create new output " + c.new_file});
  }
}

TEST_F(DriverTest, StandardModeReportsAFailedReadOfTheHexFile) {
  // Wherever the read fails, the last read at the end of the file included, it is a fault of the
  // hex file, not the end of its data; the default mode takes it for that end, as it always has.
  std::string hex;
  for (unsigned i = 0; i < 10000; ++i) {
    hex += records::data_record(i, {1});
  }
  hex += kEndRecord;  // 140 KB: several reads in either mode's blocks
  const auto reads_of_a_clean_run = [&hex](const std::vector<const char*>& arguments) {
    scripted::reset();
    file("prog.hex", hex);
    run_quorvel(arguments);
    close_open_streams();
    return world().files["prog.hex"].reads;
  };
  const std::size_t reads = reads_of_a_clean_run(kStandardProg);
  ASSERT_GE(reads, 3u);
  for (std::size_t failing = 1; failing <= reads; ++failing) {
    SCOPED_TRACE("read " + std::to_string(failing) + " of " + std::to_string(reads) + " fails");
    scripted::reset();
    file("prog.hex", hex).read_fails_at = failing;
    file("prog.s2", "earlier");
    EXPECT_EQ(run_quorvel(kStandardProg), 1);
    close_open_streams();
    EXPECT_EQ(contents(scripted::kStandardOutput), standard_message("Can't read hex file."));
    EXPECT_EQ(contents(scripted::kStandardError), "quorvel: error: prog.hex: error 5\n");
    EXPECT_EQ(contents("prog.s2"), "earlier");
    EXPECT_TRUE(files_starting(".prog.s2.").empty());
  }
  const std::size_t default_reads = reads_of_a_clean_run({"prog"});
  scripted::reset();
  file("prog.hex", hex).read_fails_at = default_reads;
  EXPECT_EQ(run({"prog"}), message("Complete !!"));
}

TEST_F(DriverTest, StandardModeWithoutMemoryLeavesNothingAndSaysWhatFailed) {
  // Each allocation of a run fails in turn. Whatever fails, nothing is left beside the s2 file,
  // no other name is tried for the new file, and the diagnostic says what failed in words.
  file("prog.hex", kHex);
  run_quorvel(kStandardProg);
  close_open_streams();
  const std::size_t allocations = world().allocations;
  for (std::size_t failing = 1; failing <= allocations; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(allocations));
    scripted::reset();
    file("prog.hex", kHex);
    file("prog.s2", "earlier");
    world().allocation_fails = [failing](std::size_t, std::size_t n) { return n == failing; };
    const int status = run_quorvel(kStandardProg);
    close_open_streams();
    const std::string& diagnostic = contents(scripted::kStandardError);
    EXPECT_TRUE(files_starting(".prog.s2.").empty()) << diagnostic;
    EXPECT_LE(scripted::logged_calls("create new output ").size(), 1u);
    EXPECT_EQ(diagnostic.find("error 0"), std::string::npos) << diagnostic;
    EXPECT_EQ(diagnostic.find(": :"), std::string::npos) << diagnostic;
    if (status != 0) {
      EXPECT_EQ(contents("prog.s2"), "earlier");
      EXPECT_TRUE(diagnostic.starts_with("quorvel: error: ")) << diagnostic;
    }
  }
}

TEST_F(DriverTest, AMapWithoutMemoryHasItsOwnMessage) {
  // The map's blocks are its only allocations of 8 KiB.
  file("prog.hex", kHex);
  file("prog.s2", "earlier");
  world().allocation_fails = [](std::size_t size, std::size_t) {
    return size == kBlockWords * sizeof(std::uint64_t);
  };
  EXPECT_EQ(run_quorvel(kStandardProg), 1);
  close_open_streams();
  EXPECT_EQ(contents(scripted::kStandardOutput), standard_message("Not enough memory."));
  EXPECT_EQ(contents(scripted::kStandardError), "quorvel: error: prog.hex: not enough memory\n");
  EXPECT_EQ(contents("prog.s2"), "earlier");
}

TEST_F(DriverTest, AMergeReadsEveryInputThroughOneBlock) {
  // Blocks of the disk's size: the inputs' one and the output's, however many inputs are merged.
  file("a.hex", records::data_record(0x10, {0xA1}) + kEndRecord);
  file("b.hex", records::data_record(0x20, {0xB2}) + kEndRecord);
  file("c.hex", records::data_record(0x30, {0xC3}) + kEndRecord);
  std::size_t blocks = 0;
  world().allocation_fails = [&blocks](std::size_t size, std::size_t) {
    blocks += size >= kDiskBlockSize;
    return false;
  };
  const std::vector<const char*> merge = {"-q", "-o", "all.s2", "a.hex", "b.hex", "c.hex"};
  EXPECT_EQ(run_quorvel(merge), 0);
  close_open_streams();
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(contents("all.s2"), records::s2_line(0x10, {0xA1}) + records::s2_line(0x20, {0xB2}) +
                                    records::s2_line(0x30, {0xC3}) + kS2End);
  EXPECT_EQ(world().live_allocations, 0u);
}

TEST_F(DriverTest, StandardModeWarnsOfANewFileThatCouldNotBeRemoved) {
  file("sub/prog.hex", ":00000001FE\n");
  world().refuse_remove = true;
  EXPECT_EQ(run_quorvel(std::vector<const char*>{"--standard", "sub/prog"}), 1);
  close_open_streams();
  EXPECT_EQ(contents(scripted::kStandardError),
            "sub/prog.hex:1:10: error: checksum FE does not match: the record's bytes need FF\n"
            "quorvel: warning: sub/.prog.s2.0000000000001234: could not be removed: error 13\n");
}

// ---- standard output against the inputs ----

struct StandardOutputCase {
  const char* name;
  std::vector<const char*> arguments;
  std::function<void()> arrange;  // after a.hex, e.hex and link.hex (a link to e.hex) are there
  const char* refused;            // the input named in the refusal; nullptr: none
};

// Standard output, or standard input, as the same file as `path`.
void standard_output_is(const std::string& path) {
  world().files[scripted::kStandardOutput].same_file_as = path;
}
void standard_input_is(const std::string& path, std::string bytes) {
  place(scripted::kStandardInput, std::move(bytes)).same_file_as = path;
}

const StandardOutputCase kStandardOutputCases[] = {
    {"the_input", {"-o", "-", "e.hex"}, [] { standard_output_is("e.hex"); }, "e.hex"},
    {"the_input_named_without_its_extension",
     {"-o", "-", "e"},
     [] { standard_output_is("e.hex"); },
     "e.hex"},
    {"a_link_to_it", {"-o", "-", "link.hex"}, [] { standard_output_is("e.hex"); }, "link.hex"},
    {"standard_input",
     {"-o", "-", "-"},
     [] {
       standard_input_is("e.hex", kHex);
       standard_output_is("e.hex");
     },
     "<stdin>"},
    {"standard_input_without_dash_o",
     {"--standard", "-"},
     [] {
       standard_input_is("e.hex", kHex);
       standard_output_is("e.hex");
     },
     "<stdin>"},
    {"a_later_input", {"-o", "-", "a.hex", "e.hex"}, [] { standard_output_is("e.hex"); }, "e.hex"},
    {"a_later_link",
     {"-o", "-", "a.hex", "link.hex"},
     [] { standard_output_is("e.hex"); },
     "link.hex"},
    {"a_later_standard_input",
     {"-o", "-", "a.hex", "-"},
     [] {
       standard_input_is("e.hex", kHex);
       standard_output_is("e.hex");
     },
     "<stdin>"},
    // Only an ordinary file can be the hex file: a terminal that is standard input and output.
    {"a_terminal_on_both",
     {"-o", "-", "-"},
     [] {
       standard_input_is("/dev/tty", kHex);
       world().files[scripted::kStandardInput].character_device = true;
       standard_output_is("/dev/tty");
       world().files[scripted::kStandardOutput].character_device = true;
     },
     nullptr},
    {"another_file", {"-o", "-", "a.hex", "e.hex"}, [] { standard_output_is("out.s2"); }, nullptr},
};

TEST_F(DriverTest, StandardOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  // Into standard output, each input is seen to be another file: the later ones before anything
  // is written, and each again as it is opened. Every file keeps each of its bytes.
  for (const StandardOutputCase& c : kStandardOutputCases) {
    SCOPED_TRACE(c.name);
    scripted::reset();
    file("a.hex", records::data_record(0x20, {0xCD}) + kEndRecord);
    file("e.hex", kHex);
    file("link.hex").link_to = "e.hex";
    c.arrange();
    const std::map<std::string, std::string> before = snapshot();
    EXPECT_EQ(run_quorvel(c.arguments), c.refused != nullptr ? 1 : 0);
    close_open_streams();
    if (c.refused != nullptr) {
      EXPECT_EQ(contents(scripted::kStandardError),
                std::string("quorvel: error: standard output is the hex file ") + c.refused + "\n");
      EXPECT_TRUE(scripted::logged_calls("write <stdout>").empty());
      EXPECT_EQ(snapshot(), before);
      for (const auto& [path, f] : world().files) {
        EXPECT_EQ(f.reads, 0u) << path << " is not read";
      }
    } else {
      EXPECT_EQ(contents(scripted::kStandardError), "");
      EXPECT_TRUE(contents(scripted::kStandardOutput).ends_with(kS2));
    }
  }
}

TEST_F(DriverTest, StandardOutputThatCannotBeComparedWithAnInputRefusesTheRun) {
  // Each lookup of a merge into standard output fails in turn: the run is refused, with one line
  // that names what could not be looked at, and no input is harmed.
  const std::vector<const char*> merge = {"-o", "-", "a.hex", "link.hex"};
  const auto arrange = [] {
    file("a.hex", records::data_record(0x20, {0xCD}) + kEndRecord);
    file("e.hex", kHex);
    file("link.hex").link_to = "e.hex";
  };
  arrange();
  EXPECT_EQ(run_quorvel(merge), 0);
  close_open_streams();
  const std::size_t lookups = world().lookups;
  ASSERT_GE(lookups, 6u);
  for (std::size_t failing = 1; failing <= lookups; ++failing) {
    SCOPED_TRACE("lookup " + std::to_string(failing) + " of " + std::to_string(lookups));
    scripted::reset();
    arrange();
    world().lookup_fails_at = failing;
    const std::map<std::string, std::string> before = snapshot();
    EXPECT_EQ(run_quorvel(merge), 1);
    close_open_streams();
    const std::string& diagnostic = contents(scripted::kStandardError);
    EXPECT_TRUE(diagnostic == "quorvel: error: a.hex: error 5\n" ||
                diagnostic == "quorvel: error: link.hex: error 5\n" ||
                diagnostic == "quorvel: error: standard output: error 5\n")
        << diagnostic;
    EXPECT_EQ(snapshot(), before);
  }
}

// ---- the earlier s2 file's permissions ----

TEST_F(DriverTest, TheNewFileTakesTheEarlierFilesModeAndOwnerBeforeAByteIsWritten) {
  struct Case {
    const char* name;
    std::uint32_t mode, owner, group;  // of the earlier file
    bool may_give_away;
    std::uint32_t new_mode, new_owner, new_group;  // of the s2 file afterwards
  };
  const Case cases[] = {
      {"private", 0600, 0, 0, true, 0600, 0, 0},
      {"another_users", 0640, 1000, 1001, true, 0640, 1000, 1001},
      // An ordinary user cannot give the file away: it stays theirs, silently, and takes the mode
      // without the set-user and set-group bits.
      {"another_users_not_given_away", 06750, 1000, 1001, false, 0750, 0, 0},
  };
  for (const Case& c : cases) {
    for (bool through_a_link : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (through_a_link ? " through a link" : ""));
      scripted::reset();
      file("prog.hex", kHex);
      scripted::File& earlier = file(through_a_link ? "real.s2" : "prog.s2", "earlier");
      earlier.mode = c.mode;
      earlier.owner = c.owner;
      earlier.group = c.group;
      if (through_a_link) {
        file("prog.s2").link_to = "real.s2";
      }
      world().may_give_away = c.may_give_away;
      EXPECT_EQ(run_quorvel(kStandardProg), 0);
      close_open_streams();
      const scripted::File& replaced = world().files[through_a_link ? "real.s2" : "prog.s2"];
      EXPECT_EQ(replaced.bytes, kS2);
      EXPECT_EQ(replaced.mode, c.new_mode);
      EXPECT_EQ(replaced.owner, c.new_owner);
      EXPECT_EQ(replaced.group, c.new_group);
      const std::vector<std::string> calls = scripted::logged_calls("write <stdout>", false);
      const auto set = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.starts_with("set ");
      });
      const auto first_write =
          std::find_if(calls.begin(), calls.end(),
                       [](const std::string& call) { return call.starts_with("write "); });
      EXPECT_LT(set, first_write) << "the permissions before the first write";
    }
  }
  // A new s2 file keeps the mode that a new file gets.
  scripted::reset();
  file("prog.hex", kHex);
  EXPECT_EQ(run_quorvel(kStandardProg), 0);
  close_open_streams();
  EXPECT_EQ(world().files["prog.s2"].mode, 0644u);
  EXPECT_TRUE(scripted::logged_calls("set permissions ").empty());
}

TEST_F(DriverTest, ANewFileThatCannotTakeTheEarlierFilesModeReplacesNothing) {
  file("prog.hex", kHex);
  file("prog.s2", "earlier").mode = 0600;
  world().refuse_permissions = true;
  EXPECT_EQ(run_quorvel(kStandardProg), 1);
  close_open_streams();
  EXPECT_EQ(contents(scripted::kStandardOutput), standard_message("Can't open s2 file."));
  EXPECT_EQ(contents(scripted::kStandardError),
            "quorvel: error: prog.s2: error 13 (the new file that replaces it takes its "
            "permissions)\n");
  EXPECT_EQ(contents("prog.s2"), "earlier");
  EXPECT_TRUE(files_starting(".prog.s2.").empty());
  EXPECT_TRUE(scripted::logged_calls("write .prog.s2.").empty());
}

// ---- --sync ----

TEST_F(DriverTest, SyncWritesTheNewFileThroughBeforeTheRenameAndTheDirectoryAfter) {
  file("sub/prog.hex", kHex);
  file("sub/prog.s2", "earlier");
  EXPECT_EQ(run_quorvel(std::vector<const char*>{"--sync", "sub/prog"}), 0);
  close_open_streams();
  EXPECT_EQ(contents("sub/prog.s2"), kS2);
  const std::string new_file = new_file_name("sub/", "prog.s2", 0x1234);
  std::vector<std::string> steps;
  for (const std::string& call : scripted::logged_calls("write <stdout>", false)) {
    if (call.starts_with("sync") || call.starts_with("close " + new_file) ||
        call.starts_with("replace ") || call.starts_with("write " + new_file)) {
      steps.push_back(call);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"write " + new_file + " " + std::to_string(kS2.size()),
                                             "sync " + new_file, "close " + new_file,
                                             "replace sub/prog.s2 with " + new_file,
                                             "sync directory sub/"}));
  // Without it, nothing is synced; nor is standard output, or a device written where it is.
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{"--standard", "sub/prog"},
        std::vector<const char*>{"--sync", "-o", "-", "sub/prog"},
        std::vector<const char*>{"--sync", "-o", "tty", "sub/prog"}}) {
    scripted::reset();
    file("sub/prog.hex", kHex);
    file("tty").character_device = true;
    EXPECT_EQ(run_quorvel(arguments), 0);
    close_open_streams();
    EXPECT_TRUE(scripted::logged_calls("sync").empty());
  }
}

TEST_F(DriverTest, AFailedSyncIsAFaultOfTheS2File) {
  // Of the new file: nothing is replaced, and nothing left. Of the directory, after the rename:
  // the s2 file is replaced, and the status still says that it may not last.
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* message;
    const char* diagnostic;
    bool replaced;
  };
  const Case cases[] = {
      {"the_new_file",
       [] { world().new_file_faults = [](scripted::File& out) { out.refuse_sync = true; }; },
       "Out of disk space.", "quorvel: error: prog.s2: error 5\n", false},
      {"the_directory", [] { world().refuse_directory_sync = true; }, "Can't close s2 file.",
       "quorvel: error: ./: error 5 (the s2 file is replaced, but may not last a loss of power)\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted::reset();
    file("prog.hex", kHex);
    file("prog.s2", "earlier");
    c.fault();
    EXPECT_EQ(run_quorvel(std::vector<const char*>{"--sync", "prog"}), 1);
    close_open_streams();
    EXPECT_EQ(contents(scripted::kStandardOutput), standard_message(c.message));
    EXPECT_EQ(contents(scripted::kStandardError), c.diagnostic);
    EXPECT_EQ(contents("prog.s2"), c.replaced ? kS2 : "earlier");
    EXPECT_TRUE(files_starting(".prog.s2.").empty());
    EXPECT_TRUE(world().removed_on_interrupt.empty());
  }
}

TEST_F(DriverTest, StandardModeFailsWhenStandardOutputFails) {
  // The messages that did not arrive make the status 1; the s2 file is written all the same. The
  // default mode says nothing, as it always has.
  for (bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "--standard" : "default mode");
    scripted::reset();
    file("prog.hex", kHex);
    world().files[scripted::kStandardOutput].write_fails_at = 1;
    const std::vector<const char*> arguments =
        standard ? kStandardProg : std::vector<const char*>{"prog"};
    EXPECT_EQ(run_quorvel(arguments), standard ? 1 : 0);
    close_open_streams();
    EXPECT_EQ(contents("prog.s2"), kS2);
    EXPECT_EQ(contents(scripted::kStandardError),
              standard ? "quorvel: error: standard output: error 5\n" : "");
  }
  scripted::reset();
  file("prog.hex", kHex);
  world().files[scripted::kStandardOutput].refuse_close = true;
  EXPECT_EQ(run_quorvel(kStandardProg), 1);
  close_open_streams();
  EXPECT_EQ(contents(scripted::kStandardError), "quorvel: error: standard output: error 5\n");
}

TEST_F(DriverTest, LongNamesAreShortenedInTheMiddleOfADiagnostic) {
  // The line is cut at 4096 bytes; the name gives way, in its middle, so that the reason shows.
  const std::string stem = "dir/" + std::string(6000, 'a') + "\x01" + std::string(2000, 'z');
  EXPECT_EQ(run_quorvel(std::vector<const char*>{"--standard", stem.c_str()}), 1);
  close_open_streams();
  const std::string& diagnostic = contents(scripted::kStandardError);
  EXPECT_EQ(diagnostic.size(), 4096u + 1);
  EXPECT_TRUE(diagnostic.starts_with("quorvel: error: dir/aaaa")) << diagnostic.substr(0, 40);
  EXPECT_NE(diagnostic.find("a...a"), std::string::npos);
  EXPECT_NE(diagnostic.find("a\\x01z"), std::string::npos) << "an escape is never cut";
  EXPECT_TRUE(diagnostic.ends_with("zzzz.hex: error 2\n")) << diagnostic.substr(4000);
}

TEST_F(DriverTest, LongNamesAreShortenedBetweenCharactersAndEscapes) {
  // "quorvel: error: " and ": error 2" leave the name 4071 bytes of the line: 2034 on each side
  // of the "...". The head ends two bytes short of its room, where a 3-byte character would not
  // fit; the tail starts two bytes short of its room, where a 4-byte one or an escape would not.
  const std::string euro = "\xE2\x82\xAC";
  const std::string smile = "\xF0\x9F\x98\x80";
  std::string stem = "dir/";
  for (int i = 0; i < 1000; ++i) {
    stem += euro;
  }
  for (int i = 0; i < 400; ++i) {
    stem += "\x9B" + smile;
  }
  EXPECT_EQ(run_quorvel(std::vector<const char*>{"--standard", stem.c_str()}), 1);
  close_open_streams();
  std::string expected = "quorvel: error: dir/";
  for (int i = 0; i < 676; ++i) {
    expected += euro;
  }
  expected += "..." + smile;
  for (int i = 0; i < 253; ++i) {
    expected += "\\x9B" + smile;
  }
  expected += ".hex: error 2\n";
  EXPECT_EQ(contents(scripted::kStandardError), expected);
}

}  // namespace
}  // namespace quorvel
