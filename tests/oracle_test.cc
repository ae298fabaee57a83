// quorvel against an independent tool: binutils' objcopy reads the memory image from the hex
// file and from quorvel's s2 file, and the two images must be identical.

#include <gtest/gtest.h>

#include <algorithm>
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
using testing_support::find_on_path;
using testing_support::read_file_bytes;
using testing_support::run_program;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;
using Image = reference::Image;

// Whether standard output ends with `lines`, given with CR LF, in the line ends of either mode.
bool output_ends_with(const std::string& output, const std::string& lines) {
  return output.ends_with(lines) || output.ends_with(transcripts::native_lines(lines));
}

constexpr int kImages = 300;

std::string lower_case(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// One random image as quorvel reads it (upper-address records of type FF, or of type 04 with start
// addresses of types 03 and 05 among the records for a --standard run) and as objcopy reads it
// (the same records as type 04, which means the same for values up to 00FF).
struct RandomImage {
  std::string hex;
  std::string hex_for_objcopy;
  std::optional<std::uint32_t> start;  // of its start records, which all hold the same
};

// With `wide`, the image lies anywhere in the 32-bit space, through type 04 records of any value,
// as for a run with an address window. Start records come only with `standard` and `starts`.
RandomImage random_image(std::mt19937& random, bool standard, bool wide = false,
                         bool starts = true) {
  const std::uint64_t top = wide ? 0xFFFFFFFF : 0xFFFFFF;
  auto below = [&random](unsigned limit) {
    return std::uniform_int_distribution<unsigned>(0, limit - 1)(random);
  };
  bool crlf_line_ends = below(2) == 0;
  RandomImage image;
  auto add = [&](std::string record, std::string objcopy_record) {
    if (below(3) == 0) {
      record = lower_case(record);
      objcopy_record = lower_case(objcopy_record);
    }
    image.hex += crlf_line_ends ? records::crlf(record) : record;
    image.hex_for_objcopy += crlf_line_ends ? records::crlf(objcopy_record) : objcopy_record;
  };

  // Records at rising, disjoint addresses, each within one 64 KiB window of its base.
  std::uint64_t address = below(wide ? 0x10000 : 0xFF) << 16 | below(0x10000);
  std::uint64_t base = 0;
  std::string start_record;
  const std::uint64_t first_address = address;
  unsigned records = 1 + below(60);
  for (unsigned r = 0; r < records; ++r) {
    // The first record holds data, so that both images have a start.
    unsigned count = r > 0 && below(8) == 0 ? 0 : 1 + below(255);
    address += below(4) == 0 ? below(0x3000) : 0;
    if (address + count > top) {
      break;
    }
    bool fits = address >= base && address - base + count <= 0x10000;
    if (!fits || below(10) == 0) {
      if (address + count < 0x100000 && below(2) == 0) {
        unsigned segment = static_cast<unsigned>(address >> 4);  // offset 0..15, always fits
        base = segment << 4;
        // objcopy adds a segment base to an upper-address base where quorvel replaces one with
        // the other, so its copy clears the other kind first.
        add(records::segment_address_record(segment),
            records::hex_record(0x04, 0, {0, 0}) + records::segment_address_record(segment));
      } else {
        unsigned upper = static_cast<unsigned>(address >> 16);
        if (address + count > std::uint64_t{upper + 1} << 16) {
          address = std::uint64_t{upper + 1} << 16;  // start the record in the next window instead
          upper += 1;
          if (address + count > top) {
            break;
          }
        }
        base = upper << 16;
        std::string linear = records::linear_address_record(upper);
        add(standard ? linear : records::upper_address_record(upper),
            records::segment_address_record(0) + linear);
      }
    }
    if (standard && starts && below(6) == 0) {
      // A start address, which both tools write into the end record: CS and IP of any value, or
      // a 32-bit address near the image's start in a wide image and anywhere in the 24 bits
      // otherwise.
      // Every later start record repeats the first; objcopy, which adds each one's address to
      // the start address, is given the first alone.
      const bool first = start_record.empty();
      if (first) {
        if (below(2) == 0) {
          const std::uint32_t segment = below(0x10000);
          const std::uint32_t pointer = below(0x10000);
          image.start = segment * 16 + pointer;
          start_record = records::start_address_record(0x03, segment << 16 | pointer);
        } else {
          image.start =
              static_cast<std::uint32_t>(wide ? first_address + below(0x100) : below(0x1000000));
          start_record = records::start_address_record(0x05, *image.start);
        }
      }
      add(start_record, first ? start_record : "");
    }
    records::Bytes data(count);
    for (auto& byte : data) {
      byte = static_cast<std::uint8_t>(below(256));
    }
    std::string record = records::data_record(static_cast<unsigned>(address - base), data);
    add(record, record);
    address += count;
  }
  add(records::kEndRecord, records::kEndRecord);
  return image;
}

// The start address that objcopy writes from a hex file, moved by `offset` as --change-addresses
// moves it (modulo 2^32): the address of its S7, S8 or S9 record, whichever fits it.
std::uint32_t objcopy_start(const std::string& objcopy, const fs::path& dir,
                            const std::string& hex_name, std::int64_t offset = 0) {
  std::vector<std::string> argv{"objcopy", "-I", "ihex", "-O", "srec"};
  if (offset != 0) {
    argv.insert(argv.end(), {"--change-addresses", std::to_string(offset)});
  }
  argv.insert(argv.end(), {hex_name, "objcopy-start.srec"});
  EXPECT_EQ(run_program(objcopy, argv, dir).exit_status, 0);
  std::istringstream lines(read_file_bytes(dir / "objcopy-start.srec"));
  for (std::string line; std::getline(lines, line);) {
    if (line.size() >= 4 && line[0] == 'S' && line[1] >= '7' && line[1] <= '9') {
      const std::size_t digits = 2 * static_cast<std::size_t>(11 - (line[1] - '0'));
      return static_cast<std::uint32_t>(std::stoul(line.substr(4, digits), nullptr, 16));
    }
  }
  ADD_FAILURE() << "objcopy wrote no end record";
  return 0;
}

// Every comparison needs objcopy, and says so loudly when it cannot run.
class Oracle : public testing::Test {
 protected:
  void SetUp() override {
    objcopy = find_on_path("objcopy");
    if (objcopy.empty()) {
      GTEST_SKIP() << "objcopy (Debian package binutils) is not installed: the comparison with "
                      "an independent tool did NOT run";
    }
  }

  std::string objcopy;
};

TEST_F(Oracle, RandomImagesReadTheSameThroughObjcopy) {
  std::mt19937 random(20261221);
  TemporaryDirectory dir;
  int compared = 0;
  for (int i = 0; i < kImages; ++i) {
    // Every other image is a --standard run.
    const bool standard = i % 2 == 1;
    SCOPED_TRACE("image " + std::to_string(i) + (standard ? ", --standard" : ""));
    RandomImage image = random_image(random, standard);
    write_file_bytes(dir.path() / "image.hex", image.hex);
    write_file_bytes(dir.path() / "objcopy.hex", image.hex_for_objcopy);
    std::vector<std::string> argv{"quorvel", "image"};
    if (standard) {
      argv.insert(argv.begin() + 1, "--standard");
    }
    auto run = run_program(QUORVEL_EXECUTABLE, argv, dir.path());
    ASSERT_TRUE(output_ends_with(run.standard_output, "Complete !!\r\n")) << run.standard_output;

    std::string s2 = read_file_bytes(dir.path() / "image.s2");
    const reference::SRecordCheck check = reference::check_s_records(s2);
    ASSERT_TRUE(check.well_formed && check.has_end_mark) << check.fault;
    EXPECT_EQ(check.start, objcopy_start(objcopy, dir.path(), "objcopy.hex"));
    EXPECT_EQ(check.start, image.start.value_or(0));
    s2.pop_back();  // objcopy reads S-records without the closing 0x1A
    write_file_bytes(dir.path() / "image.srec", s2);
    ASSERT_EQ(
        run_program(objcopy, {"objcopy", "-I", "ihex", "-O", "binary", "objcopy.hex", "a.bin"},
                    dir.path())
            .exit_status,
        0);
    ASSERT_EQ(run_program(objcopy, {"objcopy", "-I", "srec", "-O", "binary", "image.srec", "b.bin"},
                          dir.path())
                  .exit_status,
              0);
    std::string from_hex = read_file_bytes(dir.path() / "a.bin");
    std::string from_s2 = read_file_bytes(dir.path() / "b.bin");
    ASSERT_FALSE(from_hex.empty());
    ASSERT_TRUE(from_hex == from_s2)
        << "images of " << from_hex.size() << " and " << from_s2.size() << " bytes differ";
    ++compared;
  }
  RecordProperty("images_compared", compared);
  std::printf("%d random images read the same through objcopy\n", compared);
}

// The memory image of S-records of any address size (S1, S2, S3 data; everything else skipped),
// read from objcopy's output.
Image s_record_image(const std::string& text) {
  Image image;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3') {
      continue;
    }
    std::size_t address_bytes = static_cast<std::size_t>(line[1] - '0') + 1;
    auto bytes = reference::hex_bytes(line.substr(2));
    EXPECT_TRUE(bytes.has_value()) << line;
    if (!bytes) {
      continue;
    }
    std::uint32_t address = 0;
    for (std::size_t i = 1; i <= address_bytes; ++i) {
      address = address << 8 | (*bytes)[i];
    }
    for (std::size_t i = 1 + address_bytes; i + 1 < bytes->size(); ++i) {
      image[address++] = (*bytes)[i];
    }
  }
  return image;
}

// objcopy's reading of a hex file as S-records, each address moved by `offset` (modulo 2^32,
// as objcopy moves them).
Image objcopy_image(const std::string& objcopy, const fs::path& dir, const std::string& hex_name,
                    std::int64_t offset = 0) {
  std::vector<std::string> argv{"objcopy", "-I", "ihex", "-O", "srec", "--srec-forceS3"};
  if (offset != 0) {
    argv.insert(argv.end(), {"--change-addresses", std::to_string(offset)});
  }
  argv.insert(argv.end(), {hex_name, "objcopy.srec"});
  EXPECT_EQ(run_program(objcopy, argv, dir).exit_status, 0);
  return s_record_image(read_file_bytes(dir / "objcopy.srec"));
}

// The bytes of a moved image whose address before the move lay in [low, high).
Image cropped(const Image& moved, std::int64_t offset, std::uint64_t low, std::uint64_t high) {
  Image kept;
  for (auto [address, byte] : moved) {
    const std::uint64_t source = static_cast<std::uint32_t>(address - offset);
    if (source >= low && source < high) {
      kept[address] = byte;
    }
  }
  return kept;
}

// A number as a user may write it for --offset and --crop.
std::string option_number(std::mt19937& random, std::int64_t value) {
  const std::uint64_t size = static_cast<std::uint64_t>(value < 0 ? -value : value);
  std::ostringstream text;
  if (value < 0) {
    text << '-';
  }
  switch (random() % 3) {
    case 0:
      text << size;
      break;
    case 1:
      text << "0x" << std::hex << size;
      break;
    default:
      text << "0X" << std::uppercase << std::hex << size;
      break;
  }
  return text.str();
}

TEST_F(Oracle, RandomWindowsReadTheSameThroughObjcopy) {
  std::mt19937 random(20261224);
  auto below = [&random](std::uint64_t limit) {
    return std::uniform_int_distribution<std::uint64_t>(0, limit - 1)(random);
  };
  TemporaryDirectory dir;
  int completed = 0;
  int refused = 0;
  for (int i = 0; i < kImages / 2; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    // A start address moves with the data, and out of the 24 bits when the crop is far above it:
    // a third of the images have one.
    RandomImage image = random_image(random, true, true, below(3) == 0);
    write_file_bytes(dir.path() / "image.hex", image.hex);
    write_file_bytes(dir.path() / "objcopy.hex", image.hex_for_objcopy);
    const Image source = objcopy_image(objcopy, dir.path(), "objcopy.hex");
    ASSERT_FALSE(source.empty());

    // A crop from near one byte of the image to near another, so that records straddle its ends,
    // or none; then a move that takes the first kept byte into the 24 bits, mostly.
    auto near_a_byte = [&] {
      auto byte = std::next(source.begin(), static_cast<long>(below(source.size())));
      const std::int64_t at = std::int64_t{byte->first} + static_cast<std::int64_t>(below(64)) - 32;
      return static_cast<std::uint64_t>(std::clamp<std::int64_t>(at, 0, 0xFFFFFFFF));
    };
    std::uint64_t low = 0;
    std::uint64_t high = 0x100000000;
    const bool crop = below(4) != 0;
    if (crop) {
      low = near_a_byte();
      high = near_a_byte();
      if (low > high) {
        std::swap(low, high);
      }
      high += 1 + below(2) * 0x10000;
    }
    const Image kept_in_place = cropped(source, 0, low, high);
    const std::int64_t first = kept_in_place.empty() ? 0 : kept_in_place.begin()->first;
    std::int64_t offset = below(8) == 0 ? static_cast<std::int64_t>(below(0x2000000)) - first
                                        : static_cast<std::int64_t>(below(0x1000000)) - first;
    const bool move = !crop || below(4) != 0;
    if (!move) {
      offset = 0;
    }
    bool fits = true;
    for (auto [address, byte] : kept_in_place) {
      const std::int64_t moved = std::int64_t{address} + offset;
      fits = fits && moved >= 0 && moved <= 0xFFFFFF;
    }
    // The start address moves with the data, cropped or not.
    const std::int64_t moved_start = std::int64_t{image.start.value_or(0)} + offset;
    fits = fits && (!image.start || (moved_start >= 0 && moved_start <= 0xFFFFFF));

    // The options in any order and form around the name.
    std::vector<std::vector<std::string>> pieces{{"image"}};
    if (crop) {
      std::string window = option_number(random, static_cast<std::int64_t>(low)) + ":" +
                           option_number(random, static_cast<std::int64_t>(high));
      pieces.push_back(below(2) == 0 ? std::vector<std::string>{"--crop", window}
                                     : std::vector<std::string>{"--crop=" + window});
    }
    if (move) {
      std::string by = option_number(random, offset);
      pieces.push_back(below(2) == 0 ? std::vector<std::string>{"--offset", by}
                                     : std::vector<std::string>{"--offset=" + by});
    }
    if (below(3) == 0) {
      pieces.push_back({"--standard"});
    }
    std::shuffle(pieces.begin(), pieces.end(), random);
    std::vector<std::string> argv{"quorvel"};
    for (const auto& piece : pieces) {
      argv.insert(argv.end(), piece.begin(), piece.end());
    }
    std::string shown;
    for (const std::string& argument : argv) {
      shown += argument + " ";
    }
    SCOPED_TRACE(shown);

    fs::remove(dir.path() / "image.s2");
    auto run = run_program(QUORVEL_EXECUTABLE, argv, dir.path());
    if (!fits) {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_TRUE(output_ends_with(run.standard_output, "\r\nInvalid data in hex file.\r\n"))
          << run.standard_output;
      // A data byte or the start address, and what mends it.
      EXPECT_NE(run.standard_error.find(" outside 000000 to FFFFFF; "), std::string::npos)
          << run.standard_error;
      EXPECT_FALSE(fs::exists(dir.path() / "image.s2"));
      ++refused;
      continue;
    }
    ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    reference::SRecordCheck s2 =
        reference::check_s_records(read_file_bytes(dir.path() / "image.s2"));
    ASSERT_TRUE(s2.well_formed) << s2.fault;
    const Image expected =
        cropped(objcopy_image(objcopy, dir.path(), "objcopy.hex", offset), offset, low, high);
    EXPECT_TRUE(s2.image == expected)
        << s2.image.size() << " bytes against objcopy's " << expected.size();
    EXPECT_EQ(s2.start,
              image.start ? objcopy_start(objcopy, dir.path(), "objcopy.hex", offset) : 0);
    ++completed;
  }
  RecordProperty("windows_compared", completed);
  RecordProperty("windows_refused", refused);
  std::printf("%d random windows read the same through objcopy, %d moved out and refused\n",
              completed, refused);
  EXPECT_GT(completed, kImages / 4);
  EXPECT_GT(refused, 0);
}

struct FirmwareCase {
  const char* file;
  const char* standard_message;  // what --standard prints after the banner
};

// Real files (tests/firmware/SOURCES.md): the default mode refuses their 03, 04 or 05 records;
// --standard converts them, and objcopy reads the same memory image from the hex file, up to
// the top of the 24-bit space.
const FirmwareCase kFirmware[] = {
    {"optiboot_atmega328", "Complete !!"},
    {"ATmegaBOOT_168_atmega1280", "Complete !!"},
    {"stk500boot_v2_mega2560", "Complete !!"},
    {"microbit_micropython", "Invalid data in hex file."},
};

TEST_F(Oracle, RealFirmwareFilesReadTheSameThroughObjcopy) {
  for (const FirmwareCase& c : kFirmware) {
    SCOPED_TRACE(c.file);
    TemporaryDirectory dir;
    fs::copy_file(fs::path(QUORVEL_FIRMWARE) / (std::string(c.file) + ".hex"),
                  dir.path() / "firmware.hex");
    auto classic = run_program(QUORVEL_EXECUTABLE, {"quorvel", "firmware"}, dir.path());
    EXPECT_TRUE(output_ends_with(classic.standard_output, "\r\n\r\nInvalid record type.\r\n"));
    const std::string left_by_classic = read_file_bytes(dir.path() / "firmware.s2");

    auto run = run_program(QUORVEL_EXECUTABLE, {"quorvel", "--standard", "firmware"}, dir.path());
    EXPECT_TRUE(output_ends_with(run.standard_output,
                                 std::string("\r\n\r\n") + c.standard_message + "\r\n"))
        << run.standard_output;
    const bool complete = std::string(c.standard_message) == "Complete !!";
    EXPECT_EQ(run.exit_status, complete ? 0 : 1);
    // A run with --standard that fails, here where the data pass FFFFFF, leaves the s2 file that
    // the run before it left, and nothing else.
    if (!complete) {
      EXPECT_EQ(read_file_bytes(dir.path() / "firmware.s2"), left_by_classic);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
    reference::SRecordCheck s2 =
        reference::check_s_records(complete ? read_file_bytes(dir.path() / "firmware.s2") : "");
    ASSERT_TRUE(s2.well_formed) << s2.fault;

    ASSERT_EQ(run_program(objcopy,
                          {"objcopy", "-I", "ihex", "-O", "srec", "--srec-forceS3", "firmware.hex",
                           "objcopy.srec"},
                          dir.path())
                  .exit_status,
              0);
    std::map<std::uint32_t, std::uint8_t> expected =
        s_record_image(read_file_bytes(dir.path() / "objcopy.srec"));
    ASSERT_FALSE(expected.empty());
    bool beyond_24_bits = expected.rbegin()->first > 0xFFFFFF;
    EXPECT_EQ(beyond_24_bits, std::string(c.standard_message) != "Complete !!");
    if (complete) {
      EXPECT_TRUE(s2.image == expected)
          << s2.image.size() << " bytes against objcopy's " << expected.size();
      // Each of these files has a start record, which both tools write into the end record.
      EXPECT_EQ(s2.start, objcopy_start(objcopy, dir.path(), "firmware.hex"));
    }
  }
}

// Real files whose data lie above the 24 bits, each through the window that its users give it:
// the result must be what objcopy reads from the hex file through the same window.
struct WindowedFirmware {
  const char* file;
  std::vector<std::string> options;
  std::uint64_t low;
  std::uint64_t high;
  std::int64_t offset;
  bool start_record;  // the file has one, which objcopy moves as quorvel does
};

const WindowedFirmware kWindowedFirmware[] = {
    // The micro:bit's flash, without the nRF51's UICR at 10001000.
    {"microbit_micropython.hex", {"--crop", "0:0x80000"}, 0, 0x80000, 0, true},
    // ChaosKey, on an STM32F042: its flash from 08000000 moved to 0. AltOS's records of symbol
    // names (type FE, between type 04 records) follow the end record, and are read and dropped.
    {"chaoskey-v1.0-1.9.16.ihx", {"--offset", "-0x08000000"}, 0, 0x100000000, -0x08000000, false},
};

TEST_F(Oracle, RealFirmwareFilesThroughAWindow) {
  for (const WindowedFirmware& c : kWindowedFirmware) {
    SCOPED_TRACE(c.file);
    TemporaryDirectory dir;
    std::string hex = read_file_bytes(fs::path(QUORVEL_FIRMWARE) / c.file);
    std::vector<std::string> argv{"quorvel"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("firmware");
    write_file_bytes(dir.path() / "firmware.hex", hex);
    const Image whole = objcopy_image(objcopy, dir.path(), "firmware.hex");
    ASSERT_FALSE(whole.empty());
    EXPECT_GT(whole.rbegin()->first, 0xFFFFFFu) << "data past the 24 bits, that need the window";

    auto run = run_program(QUORVEL_EXECUTABLE, argv, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_TRUE(output_ends_with(run.standard_output, "\r\nComplete !!\r\n"))
        << run.standard_output;
    reference::SRecordCheck s2 =
        reference::check_s_records(read_file_bytes(dir.path() / "firmware.s2"));
    ASSERT_TRUE(s2.well_formed) << s2.fault;
    const Image expected = cropped(objcopy_image(objcopy, dir.path(), "firmware.hex", c.offset),
                                   c.offset, c.low, c.high);
    EXPECT_GT(expected.size(), 8000u);
    EXPECT_TRUE(s2.image == expected)
        << s2.image.size() << " bytes against objcopy's " << expected.size();
    EXPECT_EQ(s2.start,
              c.start_record ? objcopy_start(objcopy, dir.path(), "firmware.hex", c.offset) : 0);
  }
}

// The second bundled example, as a Cortex-M toolchain writes it: type 04 records, the code from
// 08000000, a settings page at 0801FC00 and the entry point in a type 05 record. Through the
// windows that its users give it, quorvel's image and start address are objcopy's.
struct ExampleWindow {
  std::vector<std::string> options;
  std::uint64_t low;
  std::uint64_t high;
};

const ExampleWindow kExampleWindows[] = {
    {{"--offset", "-0x08000000"}, 0, 0x100000000},
    // The code alone, without the settings page.
    {{"--crop", "0x08000000:0x0801FC00", "--offset", "-0x08000000"}, 0x08000000, 0x0801FC00},
};

TEST_F(Oracle, TheBundledStm32ExampleReadsTheSameThroughObjcopy) {
  constexpr std::int64_t kOffset = -0x08000000;
  TemporaryDirectory dir;
  fs::copy_file(fs::path(QUORVEL_EXAMPLES) / "stm32.hex", dir.path() / "stm32.hex");
  const std::string hex = read_file_bytes(dir.path() / "stm32.hex");
  EXPECT_NE(hex.find(":020000040800F2\n"), std::string::npos);
  EXPECT_NE(hex.find(":020000040801F1\n"), std::string::npos);
  EXPECT_NE(hex.find(":04000005"), std::string::npos);
  const Image whole = objcopy_image(objcopy, dir.path(), "stm32.hex");
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(whole.contains(0x08000000) && whole.contains(0x0801FC00) &&
              !whole.contains(0x0801FBFF))
      << "the code and the settings page, apart";
  const std::uint32_t start = objcopy_start(objcopy, dir.path(), "stm32.hex", kOffset);

  for (const ExampleWindow& window : kExampleWindows) {
    std::vector<std::string> argv{"quorvel"};
    std::string shown = "quorvel";
    for (const std::string& option : window.options) {
      argv.push_back(option);
      shown += " " + option;
    }
    argv.push_back("stm32");
    SCOPED_TRACE(shown + " stm32");
    fs::remove(dir.path() / "stm32.s2");
    const auto run = run_program(QUORVEL_EXECUTABLE, argv, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_TRUE(output_ends_with(run.standard_output, "\r\nComplete !!\r\n"))
        << run.standard_output;
    const reference::SRecordCheck s2 =
        reference::check_s_records(read_file_bytes(dir.path() / "stm32.s2"));
    ASSERT_TRUE(s2.well_formed && s2.has_end_mark) << s2.fault;
    const Image expected = cropped(objcopy_image(objcopy, dir.path(), "stm32.hex", kOffset),
                                   kOffset, window.low, window.high);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(s2.image == expected)
        << s2.image.size() << " bytes against objcopy's " << expected.size();
    EXPECT_EQ(s2.start, start);
  }
}

}  // namespace
}  // namespace quorvel
