// quorvel against an independent tool: binutils' objcopy reads the memory image from the hex
// file and from quorvel's s2 file, and the two images must be identical.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/hex_reference.h"
#include "tests/records.h"
#include "tests/run_program.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file_bytes;
using testing_support::run_program;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;

constexpr int kImages = 300;

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    fs::path candidate = fs::path(directory) / name;
    if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return {};
}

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
};

RandomImage random_image(std::mt19937& random, bool standard) {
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
  std::uint32_t address = below(0xFF) << 16 | below(0x10000);
  std::uint32_t base = 0;
  unsigned records = 1 + below(60);
  for (unsigned r = 0; r < records; ++r) {
    // The first record holds data, so that both images have a start.
    unsigned count = r > 0 && below(8) == 0 ? 0 : 1 + below(255);
    address += below(4) == 0 ? below(0x3000) : 0;
    if (address + count > 0xFFFFFF) {
      break;
    }
    bool fits = address >= base && address - base + count <= 0x10000;
    if (!fits || below(10) == 0) {
      if (address + count < 0x100000 && below(2) == 0) {
        unsigned segment = address >> 4;  // offset 0..15, always fits
        base = segment << 4;
        // objcopy adds a segment base to an upper-address base where quorvel replaces one with
        // the other, so its copy clears the other kind first.
        add(records::segment_address_record(segment),
            records::hex_record(0x04, 0, {0, 0}) + records::segment_address_record(segment));
      } else {
        unsigned upper = address >> 16;
        if (address + count > ((upper + 1) << 16)) {
          address = (upper + 1) << 16;  // start the record in the next window instead
          upper += 1;
          if (address + count > 0xFFFFFF) {
            break;
          }
        }
        base = upper << 16;
        std::string linear = records::hex_record(0x04, 0, {0, static_cast<std::uint8_t>(upper)});
        add(standard ? linear : records::upper_address_record(upper),
            records::segment_address_record(0) + linear);
      }
    }
    if (standard && below(6) == 0) {
      // A start address, which neither tool writes as data.
      records::Bytes start(4);
      for (auto& byte : start) {
        byte = static_cast<std::uint8_t>(below(256));
      }
      std::string record = records::hex_record(below(2) == 0 ? 0x03 : 0x05, 0, start);
      add(record, record);
    }
    records::Bytes data(count);
    for (auto& byte : data) {
      byte = static_cast<std::uint8_t>(below(256));
    }
    std::string record = records::data_record(address - base, data);
    add(record, record);
    address += count;
  }
  add(records::kEndRecord, records::kEndRecord);
  return image;
}

TEST(Oracle, RandomImagesReadTheSameThroughObjcopy) {
  const std::string objcopy = find_on_path("objcopy");
  if (objcopy.empty()) {
    GTEST_SKIP() << "objcopy (Debian package binutils) is not installed: the comparison with an "
                    "independent tool did NOT run";
  }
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
    ASSERT_TRUE(run.standard_output.ends_with("Complete !!\r\n")) << run.standard_output;

    std::string s2 = read_file_bytes(dir.path() / "image.s2");
    ASSERT_TRUE(s2.ends_with("\r\nS804000000FB\r\n\x1a"));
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
std::map<std::uint32_t, std::uint8_t> s_record_image(const std::string& text) {
  std::map<std::uint32_t, std::uint8_t> image;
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

TEST(Oracle, RealFirmwareFilesReadTheSameThroughObjcopy) {
  const std::string objcopy = find_on_path("objcopy");
  if (objcopy.empty()) {
    GTEST_SKIP() << "objcopy (Debian package binutils) is not installed: the comparison with an "
                    "independent tool did NOT run";
  }
  for (const FirmwareCase& c : kFirmware) {
    SCOPED_TRACE(c.file);
    TemporaryDirectory dir;
    fs::copy_file(fs::path(QUORVEL_FIRMWARE) / (std::string(c.file) + ".hex"),
                  dir.path() / "firmware.hex");
    auto classic = run_program(QUORVEL_EXECUTABLE, {"quorvel", "firmware"}, dir.path());
    EXPECT_TRUE(classic.standard_output.ends_with("\r\n\r\nInvalid record type.\r\n"));
    const std::string left_by_classic = read_file_bytes(dir.path() / "firmware.s2");

    auto run = run_program(QUORVEL_EXECUTABLE, {"quorvel", "--standard", "firmware"}, dir.path());
    EXPECT_TRUE(
        run.standard_output.ends_with(std::string("\r\n\r\n") + c.standard_message + "\r\n"))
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
    }
  }
}

}  // namespace
}  // namespace quorvel
