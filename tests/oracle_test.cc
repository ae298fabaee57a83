// quorvel against an independent tool: binutils' objcopy reads the memory image from the hex
// file and from quorvel's s2 file, and the two images must be identical.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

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

// One random image as quorvel reads it (upper-address records of type FF) and as objcopy reads
// it (the same records as type 04, which means the same for values up to 00FF).
struct RandomImage {
  std::string hex;
  std::string hex_for_objcopy;
};

RandomImage random_image(std::mt19937& random) {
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
        add(records::upper_address_record(upper),
            records::segment_address_record(0) +
                records::hex_record(0x04, 0, {0, static_cast<std::uint8_t>(upper)}));
      }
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
    SCOPED_TRACE("image " + std::to_string(i));
    RandomImage image = random_image(random);
    write_file_bytes(dir.path() / "image.hex", image.hex);
    write_file_bytes(dir.path() / "objcopy.hex", image.hex_for_objcopy);
    auto run = run_program(QUORVEL_EXECUTABLE, {"quorvel", "image"}, dir.path());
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

}  // namespace
}  // namespace quorvel
