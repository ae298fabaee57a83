// The chip files of --split on the scripted platform: all or none, whichever step fails, and a
// rename that fails after others succeeded named for what it left.

#include "driver/chip_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"
#include "testing/records.h"
#include "tests/scripted_test.h"

namespace quorvel {
namespace {

using scripted::contents;
using scripted::world;

class ChipFilesTest : public ScriptedTest {
 protected:
  // Four chips' files, each with an earlier content of its own.
  static void four_earlier_chips() {
    for (int k = 0; k < 4; ++k) {
      file("rom." + std::to_string(k) + ".s2", "earlier " + std::to_string(k));
    }
  }

  static std::vector<std::string> new_files() {
    std::vector<std::string> found;
    for (const auto& [path, unused] : world().files) {
      if (path.starts_with(".rom.")) {
        found.push_back(path);
      }
    }
    return found;
  }
};

const std::string kHex = records::data_record(0, records::counting(64)) + records::kEndRecord;
const std::vector<const char*> kSplitFour = {"--split", "4", "-q", "-o", "rom.s2", "app.hex"};

TEST_F(ChipFilesTest, EveryChipIsWrittenToANewFileAndRenamedOnlyWhenAllAreClosed) {
  file("app.hex", kHex);
  four_earlier_chips();
  EXPECT_EQ(run_quorvel(kSplitFour), 0);
  close_open_streams();
  // The four new files are made, written and closed before the first rename.
  std::vector<std::string> steps;
  for (const std::string& call : scripted::logged_calls("")) {
    if (call.starts_with("create new output") || call.starts_with("close .rom.") ||
        call.starts_with("replace ")) {
      steps.push_back(call.substr(0, call.find(' ', call.find(' ') + 1)));
    }
  }
  EXPECT_EQ(steps,
            (std::vector<std::string>{
                "create new", "create new", "create new", "create new",
                "close .rom.0.s2.0000000000001234", "close .rom.1.s2.0000000000001235",
                "close .rom.2.s2.0000000000001236", "close .rom.3.s2.0000000000001237",
                "replace rom.0.s2", "replace rom.1.s2", "replace rom.2.s2", "replace rom.3.s2"}));
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(contents("rom." + std::to_string(k) + ".s2").starts_with("S2"));
  }
  EXPECT_TRUE(new_files().empty());
  EXPECT_TRUE(world().removed_on_interrupt.empty());
}

TEST_F(ChipFilesTest, AnyFaultBeforeTheRenamesLeavesEveryEarlierChipFileAndNoNewFile) {
  struct Step {
    std::string name;
    std::function<void()> fault;
    std::string diagnostic;
  };
  // The faults of the third chip's file: made, written, closed.
  const auto third = [](std::function<void(scripted::File&)> fault) {
    return [fault] {
      world().new_file_faults = [fault, made = 0](scripted::File& out) mutable {
        if (++made == 3) {
          fault(out);
        }
      };
    };
  };
  const std::vector<Step> steps = {
      {"creating_a_new_file", [] { world().refuse_create_new = true; },
       "quorvel: error: ./: error 13 (the s2 file is replaced through a new file in its "
       "directory; -o FILE writes it elsewhere)\n"},
      {"writing_the_third", third([](scripted::File& out) { out.write_fails_at = 1; }),
       "quorvel: error: rom.2.s2: error 5\n"},
      {"closing_the_third", third([](scripted::File& out) { out.refuse_close = true; }),
       "quorvel: error: rom.2.s2: error 5\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    scripted::reset();
    file("app.hex", kHex);
    four_earlier_chips();
    step.fault();
    EXPECT_EQ(run_quorvel(kSplitFour), 1);
    close_open_streams();
    EXPECT_EQ(contents(scripted::kStandardError), step.diagnostic);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(contents("rom." + std::to_string(k) + ".s2"), "earlier " + std::to_string(k));
    }
    EXPECT_TRUE(new_files().empty());
    EXPECT_TRUE(world().removed_on_interrupt.empty());
    EXPECT_TRUE(scripted::logged_calls("replace ").empty());
  }
}

TEST_F(ChipFilesTest, ARenameThatFailsAfterOthersNamesTheFilesReplacedAndThoseNot) {
  struct Case {
    std::size_t failing;  // the rename that fails, from 1
    std::string diagnostic;
  };
  const Case cases[] = {
      {1, "quorvel: error: rom.0.s2: error 13\n"},
      {2,
       "quorvel: error: rom.1.s2: error 13 (rom.0.s2 is replaced, and rom.1.s2, rom.2.s2 and "
       "rom.3.s2 are not)\n"},
      {4,
       "quorvel: error: rom.3.s2: error 13 (rom.0.s2, rom.1.s2 and rom.2.s2 are replaced, and "
       "rom.3.s2 is not)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    scripted::reset();
    file("app.hex", kHex);
    four_earlier_chips();
    world().replace_fails_at = c.failing;
    EXPECT_EQ(run_quorvel(kSplitFour), 1);
    close_open_streams();
    EXPECT_EQ(contents(scripted::kStandardError), c.diagnostic);
    for (std::size_t k = 0; k < 4; ++k) {
      const std::string name = "rom." + std::to_string(k) + ".s2";
      if (k + 1 < c.failing) {
        EXPECT_TRUE(contents(name).starts_with("S2")) << name << " is replaced";
      } else {
        EXPECT_EQ(contents(name), "earlier " + std::to_string(k)) << name << " is not";
      }
    }
    EXPECT_TRUE(new_files().empty()) << "the new files not renamed are removed";
    EXPECT_TRUE(world().removed_on_interrupt.empty());
  }
}

TEST_F(ChipFilesTest, ChipFilesThatLeadToOneFileOrToAnInputAreRefused) {
  // rom.1.s2 a link to rom.0.s2: the second rename would undo the first.
  file("app.hex", kHex);
  file("rom.0.s2", "earlier");
  file("rom.1.s2").link_to = "rom.0.s2";
  EXPECT_EQ(run_quorvel(std::vector<const char*>{"--split", "2", "-q", "-o", "rom.s2", "app.hex"}),
            1);
  close_open_streams();
  EXPECT_EQ(contents(scripted::kStandardError),
            "quorvel: error: rom.1.s2: is the file of another chip too\n");
  EXPECT_EQ(contents("rom.0.s2"), "earlier");
  EXPECT_TRUE(new_files().empty());
  // A chip file that is the second input of a merge.
  scripted::reset();
  file("app.hex", kHex);
  file("rom.1.s2", kHex);
  EXPECT_EQ(run_quorvel(std::vector<const char*>{"--split", "2", "-q", "-o", "rom.s2", "app.hex",
                                                 "rom.1.s2"}),
            1);
  close_open_streams();
  EXPECT_EQ(
      contents(scripted::kStandardError),
      "quorvel: error: rom.1.s2: is the hex file itself; name another s2 file with -o FILE\n");
  EXPECT_EQ(contents("rom.1.s2"), kHex);
  EXPECT_TRUE(new_files().empty());
}

TEST_F(ChipFilesTest, TheChipsWriteInTheDisksBlocksUntilTheMapHoldsManyAndThenShareOne) {
  // Four chips. A dense image, whose map's blocks are written whole and given back: each chip's
  // 64 KiB of bytes in blocks of 64 KiB. A sparse one, a byte every 65 addresses over 48 blocks:
  // the disk's blocks at first, then, once the map holds 33 blocks, a quarter of one each.
  std::string dense;
  for (unsigned i = 0; i < 0x4000; ++i) {
    if (i % 0x1000 == 0) {
      dense += records::linear_address_record(i / 0x1000);
    }
    dense += records::data_record(i * 16 % 0x10000, records::counting(16, i));
  }
  std::string sparse;
  for (std::uint32_t address = 0; address < 48 * 0x10000; address += 65) {
    if (address % 0x10000 < 65) {
      sparse += records::linear_address_record(address >> 16);
    }
    sparse += records::data_record(address & 0xFFFF, {static_cast<std::uint8_t>(address)});
  }
  for (const bool is_dense : {true, false}) {
    SCOPED_TRACE(is_dense ? "dense" : "sparse");
    scripted::reset();
    file("app.hex", (is_dense ? dense : sparse) + records::kEndRecord);
    EXPECT_EQ(run_quorvel(kSplitFour), 0);
    close_open_streams();
    std::vector<std::size_t> sizes;
    for (const std::string& call : scripted::logged_calls("write .rom.0.")) {
      sizes.push_back(std::stoul(call.substr(call.rfind(' ') + 1)));
    }
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), kDiskBlockSize);
    if (!is_dense) {
      const auto shared = std::find(sizes.begin(), sizes.end(), kDiskBlockSize / 4);
      ASSERT_NE(shared, sizes.end());
      EXPECT_TRUE(std::all_of(shared, sizes.end(),
                              [](std::size_t size) { return size <= kDiskBlockSize / 4; }));
    }
  }
}

TEST(ChipFileName, TheChipsNumberGoesBeforeTheLastExtensionOfTheOwnName) {
  const std::pair<const char*, const char*> cases[] = {
      {"rom.s2", "rom.3.s2"},   {"rom", "rom.3"},
      {"a.b/rom", "a.b/rom.3"}, {"a.b/rom.x.s2", "a.b/rom.x.3.s2"},
      {".s2", ".3.s2"},         {"dir/", "dir/.3"},
  };
  for (const auto& [s2_name, chip_name] : cases) {
    char* made = chip_file_name(s2_name, 3);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(made), chip_name) << s2_name;
    platform::release(made);
  }
}

}  // namespace
}  // namespace quorvel
