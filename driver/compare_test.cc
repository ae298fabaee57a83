// --compare on the scripted platform: its report and status for cases chosen to show each kind of
// difference, and for random pairs of files held to a reference made here from the bytes that
// each file writes. The random pairs are compared with the tool's memory and with a few slots
// only, so that the values are read again in many turns and the granules held in H's reading run
// out; with standard input as either side too.

#include "driver/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testing/records.h"
#include "tests/scripted_test.h"

namespace quorvel {
namespace {

using namespace records;

// What a comparison printed, with its line ends as LF, and its status.
struct Compared {
  CompareStatus status = kTrouble;
  std::string report;
  std::string errors;
};

std::string lf_lines(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

class CompareTest : public ScriptedTest {
 protected:
  static Compared compare(std::vector<const char*> arguments,
                          std::size_t memory = kComparisonMemory) {
    arguments.insert(arguments.begin(), "--compare");
    Arguments parsed = parse_arguments(arguments);
    EXPECT_EQ(parsed.code, RC_COMPLETE);
    Compared made;
    made.status = compare_files(parsed, memory);
    release_arguments(parsed);
    close_open_streams();
    made.report = lf_lines(scripted::contents(scripted::kStandardOutput));
    made.errors = lf_lines(scripted::contents(scripted::kStandardError));
    return made;
  }
};

// ---- cases chosen to show each kind of difference ----

// Data records of 16 bytes from `address`, under a type 04 record, counting up from `first`.
std::string hex_lines(std::uint32_t address, std::size_t count, unsigned first) {
  std::string text = linear_address_record(address >> 16);
  const Bytes data = counting(count, first);
  for (std::size_t at = 0; at < count; at += 16) {
    const std::size_t n = std::min<std::size_t>(count - at, 16);
    text += data_record((address + static_cast<unsigned>(at)) & 0xFFFF,
                        Bytes(data.begin() + at, data.begin() + at + n));
  }
  return text;
}

struct CompareCase {
  const char* name;
  std::string a;  // a.hex
  std::string b;  // b.srec
  std::vector<const char*> options;
  CompareStatus status;
  std::string report;

  friend void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }
};

const std::string kApp = hex_lines(0x100, 2624, 7) + kEndRecord;

const CompareCase kCases[] = {
    {"same_in_another_format_order_and_length",
     kApp,
     // The same bytes in S2 records of 32 bytes, backwards.
     [] {
       std::string text;
       const Bytes data = counting(2624, 7);
       for (std::size_t at = 2624; at > 0;) {
         const std::size_t n = at % 32 == 0 ? 32 : at % 32;
         at -= n;
         text += s_record(2, 0x100 + static_cast<unsigned>(at),
                          Bytes(data.begin() + at, data.begin() + at + n));
       }
       return text + s_record(8, 0);
     }(),
     {},
     kSame,
     "same: 2624 bytes in 1 range, start 000000\n"},
    {"one_byte_on_each_side_of_a_granules_end",
     hex_lines(0x300, 0x200, 0) + kEndRecord,
     s_record(1, 0x300, counting(0x80, 0)) + s_record(1, 0x380, counting(0x7F, 0x80)) +
         s_record(1, 0x3FF, {0x55, 0x66}) + s_record(1, 0x401, counting(0xFF - 0x80, 1)) +
         s_record(1, 0x480, counting(0x80, 0x80)) + s_record(9, 0),
     {},
     kDifferent,
     "differ: 2 bytes in 1 range: 0003FF-000400\n"},
    {"one_byte_at_a_blocks_end_and_a_blocks_start",
     hex_lines(0xFFF0, 0x10, 0) + hex_lines(0x10000, 0x10, 0x10) + kEndRecord,
     s_record(2, 0xFFF0, counting(15, 0)) + s_record(2, 0xFFFF, {0xAA}) +
         s_record(2, 0x10000, {0xBB}) + s_record(2, 0x10001, counting(15, 0x11)) + s_record(8, 0),
     {},
     kDifferent,
     "differ: 2 bytes in 1 range: 00FFFF-010000\n"},
    {"a_hole_is_not_00",
     data_record(0x10, {1, 0, 3}) + kEndRecord,
     s_record(1, 0x10, {1}) + s_record(1, 0x12, {3}) + s_record(9, 0),
     {},
     kDifferent,
     "only in a.hex: 1 byte in 1 range: 000011\n"},
    {"a_hole_filled_with_00_is_00",
     data_record(0x10, {1, 0, 3}) + kEndRecord,
     s_record(1, 0x10, {1}) + s_record(1, 0x12, {3}) + s_record(9, 0),
     {"--fill", "0"},
     kSame,
     "same: 3 bytes in 1 range, start 000000\n"},
    {"a_hole_filled_with_ff_is_not_00",
     data_record(0x10, {1, 0, 3}) + kEndRecord,
     s_record(1, 0x10, {1}) + s_record(1, 0x12, {3}) + s_record(9, 0),
     {"--fill", "0xFF"},
     kDifferent,
     "differ: 1 byte in 1 range: 000011\n"},
    {"a_filled_image_against_the_data_filled",
     data_record(0x10, {1}) + kEndRecord,
     s_record(1, 0, Bytes(16, 0xFF)) + s_record(1, 0x10, {1}) + s_record(1, 0x11, Bytes(15, 0xFF)) +
         s_record(9, 0),
     {"--crop", "0:0x20", "--fill", "0xFF"},
     kSame,
     "same: 32 bytes in 1 range, start 000000\n"},
    {"only_in_each_and_their_first_eight_ranges",
     [] {
       std::string text;
       for (unsigned i = 0; i < 10; ++i) {
         text += data_record(0x100 * i, {1, 2});
       }
       return text + kEndRecord;
     }(),
     s_record(1, 0x5000, {9}) + s_record(9, 0),
     {},
     kDifferent,
     "only in a.hex: 20 bytes in 10 ranges: 000000-000001, 000100-000101, 000200-000201, "
     "000300-000301, 000400-000401, 000500-000501, 000600-000601, 000700-000701 and 2 more\n"
     "only in b.srec: 1 byte in 1 range: 005000\n"},
    {"start_addresses",
     data_record(0, {1}) + start_address_record(0x05, 0x100) + kEndRecord,
     s_record(1, 0, {1}) + s_record(9, 0),
     {},
     kDifferent,
     "start: 000100 in a.hex, 000000 in b.srec\n"},
    {"start_given_for_both",
     data_record(0, {1}) + start_address_record(0x05, 0x100) + kEndRecord,
     s_record(1, 0, {1}) + s_record(9, 0x200),
     {"--start", "0x42"},
     kSame,
     "same: 1 byte in 1 range, start 000042\n"},
    {"through_a_window",
     hex_lines(0x08000000, 64, 0) + kEndRecord,
     s_record(3, 0x08000000, counting(32)) + s_record(3, 0x08000020, counting(32, 0x20)) +
         s_record(3, 0x09000000, {1}) + s_record(7, 0),
     {"--crop", "0x08000000:0x08010000", "--offset", "-0x08000000"},
     kSame,
     "same: 64 bytes in 1 range, start 000000\n"},
    {"every_kind_at_once",
     data_record(0, {1, 2, 3}) + data_record(0x20, {4}) + kEndRecord,
     s_record(1, 0, {1, 9, 3}) + s_record(1, 0x30, {5}) + s_record(9, 0x40),
     {},
     kDifferent,
     "differ: 1 byte in 1 range: 000001\n"
     "only in a.hex: 1 byte in 1 range: 000020\n"
     "only in b.srec: 1 byte in 1 range: 000030\n"
     "start: 000000 in a.hex, 000040 in b.srec\n"},
    {"nothing_on_either_side",
     kEndRecord,
     s_record(9, 0),
     {},
     kSame,
     "same: 0 bytes in 0 ranges, start 000000\n"},
    {"quiet",
     data_record(0, {1}) + kEndRecord,
     s_record(1, 0, {2}) + s_record(9, 0),
     {"-q"},
     kDifferent,
     ""},
};

class CompareCases : public CompareTest, public testing::WithParamInterface<CompareCase> {};

TEST_P(CompareCases, ReportAndStatus) {
  const CompareCase& c = GetParam();
  for (std::size_t memory : {kComparisonMemory, std::size_t{0}}) {
    SCOPED_TRACE(memory == 0 ? "with the fewest slots" : "with the tool's memory");
    scripted::reset();
    file("a.hex", c.a);
    file("b.srec", c.b);
    std::vector<const char*> arguments = c.options;
    arguments.insert(arguments.end(), {"a.hex", "b.srec"});
    const Compared made = compare(arguments, memory);
    EXPECT_EQ(made.status, c.status);
    EXPECT_EQ(made.report, c.report);
    EXPECT_EQ(made.errors, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Reports, CompareCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompareTest, AFaultOfEitherFileIsTroubleWithItsDiagnostic) {
  struct Fault {
    std::string a;
    std::string b;
    std::string errors;
  };
  const Fault kFaults[] = {
      {":0100000001FF\n" + kEndRecord, s_record(9, 0),
       "a.hex:1:12: error: checksum FF does not match: the record's bytes need FE\n"},
      {kEndRecord, "S1040000017A\n",
       "b.srec:1:11: error: checksum 7A does not match: the record's bytes need FA\n"},
      {kEndRecord, "", "b.srec:1:1: error: the file ends without an end record (type 01)\n"},
      {data_record(0, {1}) + data_record(0, {2}) + kEndRecord, s_record(9, 0),
       "a.hex:2:10: error: data address 000000 is written again\n"},
  };
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.errors);
    scripted::reset();
    file("a.hex", fault.a);
    file("b.srec", fault.b);
    const Compared made = compare({"--overlap=error", "a.hex", "b.srec"});
    EXPECT_EQ(made.status, kTrouble);
    EXPECT_EQ(made.report, "");
    EXPECT_EQ(made.errors, fault.errors);
  }
  scripted::reset();
  file("a.hex", kEndRecord);
  const Compared missing = compare({"a.hex", "b.srec"});
  EXPECT_EQ(missing.status, kTrouble);
  EXPECT_EQ(missing.errors, "quorvel: error: b.srec: error 2\n");
}

TEST_F(CompareTest, NoMemoryForThePrintsIsTrouble) {
  file("a.hex", kApp);
  file("b.hex", kApp);
  scripted::world().allocation_fails = [](std::size_t size, std::size_t) {
    return size == 16384 * sizeof(std::uint64_t);  // the prints of one side
  };
  const Compared made = compare({"a.hex", "b.hex"});
  EXPECT_EQ(made.status, kTrouble);
  EXPECT_EQ(made.errors, "quorvel: error: a.hex: not enough memory\n");
}

// ---- random pairs against a reference ----

// The addresses that the random images are moved into, and their bytes there: -1 for none.
constexpr std::uint32_t kReach = 0x40000;
using Dense = std::vector<int>;

// A file as the bytes that it writes, in the order it writes them, at the addresses of the file.
struct Write {
  std::uint64_t address;
  Bytes bytes;
};

struct RandomFile {
  std::vector<Write> writes;
  std::uint32_t start = 0;  // as the file holds it, 0 for none
};

// The file's text, in Intel HEX or in S-records, in records of at most `most` bytes.
std::string text_of(const RandomFile& file, bool s_records, std::size_t most,
                    std::mt19937& random) {
  std::string text = s_records ? s_record(0, 0, {'t'}) : "";
  std::optional<std::uint64_t> segment;
  unsigned data_records = 0;
  for (const Write& write : file.writes) {
    for (std::size_t at = 0; at < write.bytes.size();) {
      const std::uint64_t address = write.address + at;
      std::size_t n = std::min(write.bytes.size() - at, most);
      n = std::min<std::size_t>(n, 0x10000 - (address & 0xFFFF));
      const Bytes piece(write.bytes.begin() + at, write.bytes.begin() + at + n);
      if (s_records) {
        const unsigned type = address + n > 0x1000000 ? 3 : address + n > 0x10000 ? 2 : 1;
        text += s_record(type + static_cast<unsigned>(random() % (4 - type)),
                         static_cast<std::uint32_t>(address), piece);
        if (++data_records % 50 == 0) {
          text += s_record(5, data_records);
        }
      } else {
        if (segment != address >> 16) {
          segment = address >> 16;
          text += linear_address_record(static_cast<unsigned>(*segment));
        }
        text += data_record(address & 0xFFFF, piece);
      }
      at += n;
    }
  }
  if (s_records) {
    return text + s_record(7, file.start);
  }
  return text + (file.start != 0 ? start_address_record(0x05, file.start) : "") + kEndRecord;
}

// What the options of a random pair do to the addresses of its files.
struct Options {
  std::int64_t offset = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> crop;
  std::optional<std::uint8_t> fill;
  std::vector<std::string> arguments;
};

// The image of a file: its kept bytes, where they move, the last one written at each address,
// and the fill.
Dense image_of(const RandomFile& file, const Options& options) {
  Dense image(kReach, -1);
  std::uint32_t lowest = kReach;
  std::uint32_t highest = 0;
  for (const Write& write : file.writes) {
    for (std::size_t i = 0; i < write.bytes.size(); ++i) {
      const std::uint64_t address = write.address + i;
      if (options.crop && (address < options.crop->first || address >= options.crop->second)) {
        continue;
      }
      const auto moved =
          static_cast<std::uint32_t>(static_cast<std::int64_t>(address) + options.offset);
      image[moved] = write.bytes[i];
      lowest = std::min(lowest, moved);
      highest = std::max(highest, moved + 1);
    }
  }
  if (options.fill) {
    std::uint64_t begin = lowest;
    std::uint64_t end = highest;
    if (options.crop) {
      begin = static_cast<std::uint64_t>(static_cast<std::int64_t>(options.crop->first) +
                                         options.offset);
      end = static_cast<std::uint64_t>(static_cast<std::int64_t>(options.crop->second) +
                                       options.offset);
    }
    for (std::uint64_t address = begin; address < end; ++address) {
      image[address] = image[address] < 0 ? *options.fill : image[address];
    }
  }
  return image;
}

// The report's words for the addresses where `chosen` holds, made here address by address:
// "N bytes in M ranges", then with `list` the first eight ranges and how many more; empty for
// none.
std::string tally_of(const std::function<bool(std::uint32_t)>& chosen, bool list) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // first and last address
  std::uint64_t bytes = 0;
  for (std::uint32_t address = 0; address < kReach; ++address) {
    if (!chosen(address)) {
      continue;
    }
    ++bytes;
    if (!ranges.empty() && ranges.back().second + 1 == address) {
      ranges.back().second = address;
    } else {
      ranges.emplace_back(address, address);
    }
  }
  if (ranges.empty()) {
    return "";
  }
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal + std::string&&.
  std::string words = std::to_string(bytes);
  words += bytes == 1 ? " byte in " : " bytes in ";
  words += std::to_string(ranges.size());
  words += ranges.size() == 1 ? " range" : " ranges";
  if (!list) {
    return words;
  }
  words += ": ";
  for (std::size_t i = 0; i < ranges.size() && i < 8; ++i) {
    words += i == 0 ? "" : ", ";
    words += hex_digits(ranges[i].first, 6);
    if (ranges[i].second != ranges[i].first) {
      words += "-";
      words += hex_digits(ranges[i].second, 6);
    }
  }
  if (ranges.size() > 8) {
    words += " and ";
    words += std::to_string(ranges.size() - 8);
    words += " more";
  }
  return words;
}

// The report that the tool must print for two images and their start addresses.
std::string expected_report(const Dense& a, const Dense& b, std::uint32_t start_a,
                            std::uint32_t start_b, const std::string& name_a,
                            const std::string& name_b) {
  const std::string differ =
      tally_of([&](std::uint32_t x) { return a[x] >= 0 && b[x] >= 0 && a[x] != b[x]; }, true);
  const std::string only_a = tally_of([&](std::uint32_t x) { return a[x] >= 0 && b[x] < 0; }, true);
  const std::string only_b = tally_of([&](std::uint32_t x) { return b[x] >= 0 && a[x] < 0; }, true);
  if (differ.empty() && only_a.empty() && only_b.empty() && start_a == start_b) {
    std::string all = tally_of([&](std::uint32_t x) { return a[x] >= 0; }, false);
    return "same: " + (all.empty() ? "0 bytes in 0 ranges" : all) + ", start " +
           hex_digits(start_a, 6) + "\n";
  }
  std::string report;
  report += differ.empty() ? "" : "differ: " + differ + "\n";
  report += only_a.empty() ? "" : "only in " + name_a + ": " + only_a + "\n";
  report += only_b.empty() ? "" : "only in " + name_b + ": " + only_b + "\n";
  if (start_a != start_b) {
    report += "start: " + hex_digits(start_a, 6) + " in " + name_a + ", " + hex_digits(start_b, 6) +
              " in " + name_b + "\n";
  }
  return report;
}

// Random ranges of bytes within reach, each at an edge of a granule or a block now and then.
std::vector<Write> random_ranges(std::mt19937& random) {
  auto below = [&random](std::uint32_t limit) {
    return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(random);
  };
  std::vector<Write> ranges;
  for (unsigned r = 0, count = 1 + below(6); r < count; ++r) {
    std::uint32_t address = below(kReach - 0x3000);
    if (below(3) == 0) {
      address = (address & ~0x3FFu) + (below(2) == 0 ? 0 : 0x3FF);
    }
    // Now and then one of more granules than a reading again with few slots takes.
    const std::uint32_t longest = below(10) == 0 ? 0x14000 : below(4) == 0 ? 0x2800 : 0x300;
    Write range{address, Bytes(1 + below(std::min(longest, kReach - address - 1)))};
    for (std::uint8_t& byte : range.bytes) {
      byte = static_cast<std::uint8_t>(below(256));
    }
    ranges.push_back(range);
  }
  return ranges;
}

// The ranges changed as a programmer's read-back or another build might change them: bytes
// changed (at a granule's edge often), a range cut short or cut out, a hole written with 00,
// a range added.
std::vector<Write> changed(std::vector<Write> ranges, std::mt19937& random) {
  auto below = [&random](std::uint32_t limit) {
    return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(random);
  };
  for (unsigned change = 0, count = below(4); change < count; ++change) {
    Write& range = ranges[below(static_cast<std::uint32_t>(ranges.size()))];
    switch (below(6)) {
      case 0: {
        std::size_t at = below(static_cast<std::uint32_t>(range.bytes.size()));
        const std::uint64_t edge = ((range.address + at) | 0x3FF) - range.address;
        at = below(2) == 0 && edge < range.bytes.size() ? edge : at;
        range.bytes[at] ^= static_cast<std::uint8_t>(1 + below(255));
        break;
      }
      case 1:
        range.bytes.resize(1 + below(static_cast<std::uint32_t>(range.bytes.size())));
        break;
      case 2:
        if (range.address + range.bytes.size() + 0x80 < kReach) {
          ranges.push_back(
              {range.address + range.bytes.size() + below(64), Bytes(1 + below(40), 0)});
        }
        break;
      case 3:
        ranges.push_back({below(kReach - 0x100), counting(1 + below(0x100), below(256))});
        break;
      case 4:
        // Every byte of a range other.
        for (std::uint8_t& byte : range.bytes) {
          byte = static_cast<std::uint8_t>(~byte);
        }
        break;
      default:
        range.bytes.erase(
            range.bytes.begin(),
            range.bytes.begin() + below(static_cast<std::uint32_t>(range.bytes.size())));
        break;
    }
  }
  return ranges;
}

// The writes of ranges in pieces of random length in random order, some written twice, first
// with other bytes; every address moved by `shift`.
RandomFile file_of(const std::vector<Write>& ranges, std::uint64_t shift, bool overlaps,
                   std::mt19937& random) {
  RandomFile file;
  for (const Write& range : ranges) {
    for (std::size_t at = 0; at < range.bytes.size();) {
      const std::size_t n = std::min<std::size_t>(range.bytes.size() - at, 1 + random() % 300);
      Bytes piece(range.bytes.begin() + at, range.bytes.begin() + at + n);
      file.writes.push_back({range.address + at + shift, piece});
      at += n;
    }
  }
  std::shuffle(file.writes.begin(), file.writes.end(), random);
  if (overlaps && !file.writes.empty()) {
    Write first = file.writes.front();
    for (std::uint8_t& byte : first.bytes) {
      byte = static_cast<std::uint8_t>(~byte);
    }
    file.writes.insert(file.writes.begin(), first);
  }
  return file;
}

// Whether the file writes an address more than once.
bool writes_twice(const RandomFile& file) {
  std::vector<std::uint64_t> addresses;
  for (const Write& write : file.writes) {
    for (std::size_t i = 0; i < write.bytes.size(); ++i) {
      addresses.push_back(write.address + i);
    }
  }
  std::sort(addresses.begin(), addresses.end());
  return std::adjacent_find(addresses.begin(), addresses.end()) != addresses.end();
}

TEST_F(CompareTest, RandomPairsReportWhatTheReferenceFinds) {
  std::mt19937 random(20240101);
  auto below = [&random](std::uint32_t limit) {
    return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(random);
  };
  int differing = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Options options;
    const bool wide = below(4) == 0;  // in an STM32's flash, moved down
    const std::uint64_t shift = wide ? 0x08000000 : 0;
    if (wide) {
      options.offset = -0x08000000;
      options.arguments.insert(options.arguments.end(), {"--offset", "-0x08000000"});
    }
    if (below(3) == 0) {
      const std::uint64_t low = shift + below(0x8000);
      options.crop = {low, low + 0x18000 + below(0x20000)};
      options.arguments.push_back("--crop=" + std::to_string(options.crop->first) + ":" +
                                  std::to_string(options.crop->second));
    }
    if (below(3) == 0) {
      options.fill = static_cast<std::uint8_t>(below(2) == 0 ? 0xFF : 0);
      options.arguments.push_back("--fill=" + std::to_string(*options.fill));
    }
    const std::vector<Write> ranges = random_ranges(random);
    RandomFile a = file_of(ranges, shift, below(8) == 0, random);
    RandomFile b =
        file_of(below(3) == 0 ? ranges : changed(ranges, random), shift, below(8) == 0, random);
    a.start = static_cast<std::uint32_t>(shift + below(2) * below(0x100));
    b.start = below(6) == 0 ? static_cast<std::uint32_t>(shift + below(0x100)) : a.start;
    const bool a_s_records = below(2) == 0;
    const bool b_s_records = below(2) == 0;
    const int from_standard_input = static_cast<int>(below(6));  // 0: a, 1: b, else neither
    const std::string name_a = from_standard_input == 0 ? "<stdin>" : "a.file";
    const std::string name_b = from_standard_input == 1 ? "<stdin>" : "b.file";
    const std::size_t memory = below(3) == 0 ? 0 : kComparisonMemory;
    scripted::reset();
    file(from_standard_input == 0 ? scripted::kStandardInput : "a.file",
         text_of(a, a_s_records, below(2) == 0 ? 16 : 250, random));
    file(from_standard_input == 1 ? scripted::kStandardInput : "b.file",
         text_of(b, b_s_records, below(2) == 0 ? 32 : 64, random));
    std::vector<const char*> arguments;
    for (const std::string& argument : options.arguments) {
      arguments.push_back(argument.c_str());
    }
    arguments.push_back(from_standard_input == 0 ? "-" : "a.file");
    arguments.push_back(from_standard_input == 1 ? "-" : "b.file");
    const Compared made = compare(arguments, memory);
    const Dense image_a = image_of(a, options);
    const Dense image_b = image_of(b, options);
    const auto moved_start = [&](std::uint32_t start) {
      return start == 0 ? 0u : static_cast<std::uint32_t>(start + options.offset);
    };
    const std::string report = expected_report(image_a, image_b, moved_start(a.start),
                                               moved_start(b.start), name_a, name_b);
    // Standard input is read once: with few slots, where too much of it may differ, the values
    // cannot be looked at again, which is trouble.
    if (made.status == kTrouble && memory == 0 && from_standard_input < 2 &&
        made.errors.ends_with("<stdin>: too much of it may differ to name where in one "
                              "reading: give it as a file\n")) {
      // As it may where a file writes an address twice, whose bytes a print does not tell.
      EXPECT_TRUE(!report.starts_with("same:") || writes_twice(a) || writes_twice(b)) << report;
      continue;
    }
    EXPECT_EQ(made.report, report);
    EXPECT_EQ(made.status, report.starts_with("same:") ? kSame : kDifferent) << made.errors;
    differing += made.status == kDifferent ? 1 : 0;
  }
  // The pairs must show differences as often as sameness.
  EXPECT_GT(differing, 100);
}

}  // namespace
}  // namespace quorvel
