// The image watched as it is converted: every path (the record reader alone and each form of the
// in-place path) marks, adds up and gathers the same bytes into the same lines, finds the same
// bytes written again at the same place, and the lines of a set length and of the fill keep their
// rules, checked line by line against the bytes the records hold.

#include "convert/image_watch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/in_place/in_place.h"
#include "testing/records.h"
#include "tests/hex_reference.h"
#include "tests/scripted_test.h"

namespace quorvel {
namespace {

using namespace records;

// A data record as a test builds it: where its bytes go in the hex file's addresses.
struct Record {
  std::uint32_t address = 0;
  Bytes bytes;
};

// The hex file of `records`, with an upper-address record of type 04 wherever a record lies in
// another 64 KiB segment than the one before it; no record crosses a segment's end.
std::string hex_of(const std::vector<Record>& records) {
  std::string hex;
  std::optional<std::uint32_t> segment;
  for (const Record& record : records) {
    if (segment != record.address >> 16) {
      segment = record.address >> 16;
      hex += linear_address_record(*segment);
    }
    hex += data_record(record.address & 0xFFFF, record.bytes);
  }
  return hex + kEndRecord;
}

// The data bytes in the order that the records write them, each at its address in the S2 file:
// inside the window, when there is one, and moved by it.
std::vector<std::pair<std::uint32_t, std::uint8_t>> written_in_order(
    const std::vector<Record>& records, const AddressWindow* window) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> written;
  for (const Record& record : records) {
    for (std::size_t i = 0; i < record.bytes.size(); ++i) {
      const std::uint64_t address = record.address + i;
      if (window == nullptr) {
        written.emplace_back(static_cast<std::uint32_t>(address), record.bytes[i]);
      } else if (address >= window->low && address < window->high) {
        written.emplace_back(static_cast<std::uint32_t>(address + window->offset), record.bytes[i]);
      }
    }
  }
  return written;
}

using Line = reference::S2Line;

// The S2 lines of an output in order, each checked to be well formed with up to 251 bytes, then
// its S8 line and 0x1A; a failure of the test when they are not.
std::vector<Line> s2_lines_of(const std::string& output) {
  reference::SRecordCheck check = reference::check_s_records(output, kMostLineBytes, true);
  EXPECT_TRUE(check.well_formed && check.has_end_mark) << check.fault;
  return std::move(check.lines);
}

// Checks the lines that hold the data against the rules of lines of at most `most` bytes: they
// hold the bytes in the order written; none crosses a multiple of `most`; and one ends short of
// such a multiple only where the next byte written does not follow it. Returns how many lines
// hold the data.
std::size_t check_data_lines(const std::vector<Line>& lines,
                             const std::vector<std::pair<std::uint32_t, std::uint8_t>>& written,
                             std::uint32_t most) {
  std::size_t byte = 0;
  std::size_t line = 0;
  for (; line < lines.size() && byte < written.size(); ++line) {
    const Line& l = lines[line];
    SCOPED_TRACE("data line " + std::to_string(line));
    EXPECT_LE(l.bytes.size(), most);
    EXPECT_EQ(l.address / most, (l.end() - 1) / most) << "crosses a multiple of " << most;
    for (std::size_t i = 0; i < l.bytes.size(); ++i, ++byte) {
      EXPECT_TRUE(byte < written.size() && written[byte].first == l.address + i &&
                  written[byte].second == l.bytes[i])
          << "byte " << byte;
    }
    if (byte < written.size() && l.end() % most != 0) {
      EXPECT_NE(written[byte].first, l.end()) << "a line that should have gone on";
    }
  }
  EXPECT_EQ(byte, written.size());
  return line;
}

// The fill's lines, after the data's: ascending, in lines of at most `most` bytes that cross no
// multiple of it and end short only at a gap's end, of `value` at exactly the addresses of `range`
// that no data wrote.
void check_fill_lines(const std::vector<Line>& lines, std::size_t from,
                      const std::map<std::uint32_t, std::uint8_t>& data, AddressRange range,
                      std::uint8_t value, std::uint32_t most) {
  std::vector<std::uint32_t> expected;
  for (std::uint32_t address = range.begin; address < range.end; ++address) {
    if (!data.contains(address)) {
      expected.push_back(address);
    }
  }
  std::size_t next = 0;
  for (std::size_t line = from; line < lines.size(); ++line) {
    const Line& l = lines[line];
    SCOPED_TRACE("fill line " + std::to_string(line - from));
    EXPECT_LE(l.bytes.size(), most);
    EXPECT_EQ(l.address / most, (l.end() - 1) / most);
    for (std::size_t i = 0; i < l.bytes.size(); ++i, ++next) {
      ASSERT_LT(next, expected.size());
      EXPECT_EQ(expected[next], l.address + i);
      EXPECT_EQ(l.bytes[i], value);
    }
    if (next < expected.size() && l.end() % most != 0) {
      EXPECT_NE(expected[next], l.end()) << "a fill line that should have gone on";
    }
  }
  EXPECT_EQ(next, expected.size());
}

// What one conversion with a watch made.
struct Watched {
  ResultCode result = RC_COMPLETE;
  std::string output;
  Overlap overlap;
  std::uint32_t sum = 0;
  std::uint64_t overlapping = 0;
  DroppedBytes dropped;
  ConversionFault fault;
};

struct ImageSetting {
  std::uint32_t record_bytes = 0;
  std::optional<Fill> fill = std::nullopt;
  const AddressWindow* window = nullptr;
  bool overlap_is_fault = false;
  // The figures added up; without them, and without lines of a set length, the in-place path
  // marks its records in rows.
  bool figures = false;
};

class ImageWatchTest : public ScriptedTest {
 protected:
  // Converts `hex` with a watch set as `setting` says, by the reader alone (one byte per read)
  // when `form` is null, else in that form.
  Watched convert(const std::string& hex, const ImageSetting& setting, const in_place::Form* form) {
    scripted::reset();
    file("in", hex).read_limit = form == nullptr ? 1 : 0;
    TextStream* input = open_text_input("in");
    TextStream* output = open_text_output("out");
    use_block_size(input, kDiskBlockSize);
    use_block_size(output, kDiskBlockSize);
    ImageWatch watch;
    watch.add_figures = setting.figures;
    watch.record_bytes = setting.record_bytes;
    watch.overlap_is_fault = setting.overlap_is_fault;
    ConversionOptions options;
    options.dialect = HexDialect::standard;
    options.window = setting.window;
    options.watch = &watch;
    Watched made;
    made.result = convert_records(input, output, options, &made.fault, form);
    if (made.result == RC_COMPLETE) {
      made.result = finish_image(watch, setting.fill ? &*setting.fill : nullptr);
    }
    close_open_streams();
    made.output = scripted::contents("out");
    made.overlap = watch.overlap;
    made.sum = watch.figures.sum;
    made.overlapping = watch.map.overlapping;
    made.dropped = watch.dropped;
    release_map(watch.map);
    release_figures(watch.figures);
    return made;
  }

  // Converts `hex` every way there is and expects the same of each; returns what they made.
  Watched convert_every_way(const std::string& hex, const ImageSetting& setting) {
    const Watched by_reader = convert(hex, setting, nullptr);
    for (const in_place::Form* form : in_place::all_forms()) {
      if (!form->runs_here()) {
        continue;
      }
      SCOPED_TRACE(form->name);
      const Watched made = convert(hex, setting, form);
      EXPECT_EQ(made.result, by_reader.result);
      EXPECT_EQ(made.output, by_reader.output);
      EXPECT_EQ(made.sum, by_reader.sum);
      EXPECT_EQ(made.overlapping, by_reader.overlapping);
      EXPECT_EQ(made.overlap.bytes, by_reader.overlap.bytes);
      EXPECT_EQ(made.overlap.line, by_reader.overlap.line);
      EXPECT_EQ(made.overlap.column, by_reader.overlap.column);
      EXPECT_EQ(made.overlap.address, by_reader.overlap.address);
      EXPECT_EQ(made.dropped.count, by_reader.dropped.count);
      EXPECT_EQ(made.dropped.lowest, by_reader.dropped.lowest);
      EXPECT_EQ(made.dropped.highest, by_reader.dropped.highest);
      EXPECT_EQ(made.fault.line, by_reader.fault.line);
      EXPECT_EQ(made.fault.column, by_reader.fault.column);
      EXPECT_EQ(made.fault.text(), by_reader.fault.text());
    }
    return by_reader;
  }
};

// Images of each kind: records that follow each other, of many sizes, across segments; records
// that jump up and down; and records that write some addresses again.
std::vector<std::pair<std::string, std::vector<Record>>> images() {
  std::mt19937 random(25);
  std::vector<Record> contiguous;
  for (std::uint32_t address = 0xFF00; address < 0x10100;) {
    const auto size = static_cast<std::uint32_t>(1 + random() % 40);
    const std::uint32_t fits = std::min(size, 0x10000 - (address & 0xFFFF));
    contiguous.push_back({address, counting(fits, address)});
    address += fits;
  }
  std::vector<Record> pairs;  // the in-place path's own kind: 32-byte records in pairs
  for (std::uint32_t i = 0; i < 40; ++i) {
    pairs.push_back({0x20000 + 32 * i, counting(32, i)});
  }
  std::vector<Record> jumping;
  for (std::uint32_t i = 0; i < 30; ++i) {
    const auto size = static_cast<std::uint32_t>(1 + random() % 255);
    jumping.push_back(
        {(29 - i) * 0x200 + static_cast<std::uint32_t>(random() % 0x80), counting(size, 7 * i)});
  }
  std::vector<Record> again = pairs;
  again.insert(again.begin() + 10, {0x20000 + 32 * 20 + 5, counting(40, 3)});
  again.push_back({0x20000, counting(255, 9)});
  return {{"contiguous", contiguous}, {"pairs", pairs}, {"jumping", jumping}, {"again", again}};
}

TEST_F(ImageWatchTest, LinesOfEveryLengthKeepTheirRulesEveryWay) {
  const AddressWindow crop{0x20010, 0x20100, -0x20000};
  for (const auto& [name, records] : images()) {
    const std::string hex = hex_of(records);
    for (std::uint32_t most = 1; most <= kMostLineBytes; ++most) {
      for (const AddressWindow* window : {static_cast<const AddressWindow*>(nullptr), &crop}) {
        SCOPED_TRACE(name + ", lines of " + std::to_string(most) + (window ? ", cropped" : ""));
        const Watched made = convert_every_way(hex, {.record_bytes = most, .window = window});
        ASSERT_EQ(made.result, RC_COMPLETE);
        const std::vector<Line> lines = s2_lines_of(made.output);
        EXPECT_EQ(check_data_lines(lines, written_in_order(records, window), most), lines.size());
        if (HasFailure()) {
          return;  // one case's failures say enough
        }
      }
    }
  }
}

TEST_F(ImageWatchTest, TheFillTakesEveryAddressThatNoDataWrote) {
  for (const auto& [name, records] : images()) {
    std::map<std::uint32_t, std::uint8_t> data;
    for (const auto& [address, byte] : written_in_order(records, nullptr)) {
      data[address] = byte;
    }
    const std::uint32_t lowest = data.begin()->first;
    const AddressRange range{lowest >= 0x103 ? (lowest & ~0xFFu) - 3 : 0,
                             data.rbegin()->first + 300};
    for (std::uint32_t most : {0u, 1u, 16u, 37u, 251u}) {
      SCOPED_TRACE(name + ", lines of " + std::to_string(most));
      const Fill fill{0xA5, range};
      const Watched made =
          convert_every_way(hex_of(records), {.record_bytes = most, .fill = fill, .figures = true});
      ASSERT_EQ(made.result, RC_COMPLETE);
      const std::vector<Line> lines = s2_lines_of(made.output);
      const std::uint32_t length = most != 0 ? most : kChunkSize;
      // Without a set length, each record's bytes are in its own lines of up to 16.
      std::size_t data_lines = 0;
      if (most != 0) {
        data_lines = check_data_lines(lines, written_in_order(records, nullptr), length);
      } else {
        for (const Record& record : records) {
          data_lines += (record.bytes.size() + kChunkSize - 1) / kChunkSize;
        }
      }
      check_fill_lines(lines, data_lines, data, range, 0xA5, length);
    }
  }
}

// The bytes that a crop drops are counted, with the lowest and the highest of their addresses in
// the hex file, by the reader and by every form alike, whether the forms drop records alone, in
// runs of 32-byte records or of four 16-byte ones, or leave a record that the crop cuts to the
// reader; and whether the watch marks rows, adds up the figures or gathers lines. Where a row of
// records is taken back, for a byte written again, the records dropped among it are taken back
// with it.
TEST_F(ImageWatchTest, WhatACropDropsIsCountedTheSameEveryWay) {
  std::vector<std::pair<std::string, std::vector<Record>>> kinds = images();
  std::vector<Record> quads;  // the AVX2 form's runs of four
  for (std::uint32_t i = 0; i < 48; ++i) {
    quads.push_back({0x30000 + 16 * i, counting(16, i)});
  }
  kinds.emplace_back("quads", quads);
  // A row of records kept at 000105, with records dropped in it, that writes again what the row
  // before it wrote.
  std::vector<Record> again_among_dropped;
  for (const std::uint32_t address :
       {0x100, 0x110, 0x800, 0x900, 0x120, 0x130, 0x105, 0xA00, 0x115}) {
    again_among_dropped.push_back({address, counting(16, address)});
  }
  kinds.emplace_back("written again among dropped records", again_among_dropped);
  const AddressWindow windows[] = {
      {0x20100, 0x20300, 0},            // through the pairs, and below the quads
      {0, 0x20000, 0},                  // everything from the pairs up
      {0x10000, UINT64_MAX, -0x10000},  // everything below a segment, the rest moved
      {0x30040, 0x300C8, -0x30000},     // the middle of the quads, cutting one
      {0x800000, 0x900000, 0},          // every byte
      {0x100, 0x200, 0},                // the row written again, and none of the others
  };
  for (const auto& [name, records] : kinds) {
    for (const AddressWindow& window : windows) {
      DroppedBytes expected;
      for (const Record& record : records) {
        for (std::size_t i = 0; i < record.bytes.size(); ++i) {
          const std::uint64_t address = record.address + i;
          if (address < window.low || address >= window.high) {
            add_dropped(expected, 1, address, address);
          }
        }
      }
      for (const ImageSetting& setting :
           {ImageSetting{.window = &window}, ImageSetting{.window = &window, .figures = true},
            ImageSetting{.record_bytes = 32, .window = &window}}) {
        SCOPED_TRACE(name + ", --crop " + records::hex_digits(window.low, 6) + ":" +
                     (window.high == UINT64_MAX ? "" : records::hex_digits(window.high, 6)) +
                     (setting.figures ? ", with the figures" : "") +
                     (setting.record_bytes != 0 ? ", lines of 32" : ""));
        // Runs of records go together only in CR LF lines.
        for (const std::string& hex : {hex_of(records), crlf(hex_of(records))}) {
          const Watched made = convert_every_way(hex, setting);
          ASSERT_EQ(made.result, RC_COMPLETE) << made.fault.text();
          EXPECT_EQ(made.dropped.count, expected.count);
          if (expected.count != 0) {
            EXPECT_EQ(made.dropped.lowest, expected.lowest);
            EXPECT_EQ(made.dropped.highest, expected.highest);
          }
        }
      }
    }
  }
}

TEST_F(ImageWatchTest, LowerCaseDigitsGiveTheSameBytesEveryWay) {
  for (const auto& [name, records] : images()) {
    SCOPED_TRACE(name);
    const std::string upper = hex_of(records);
    std::string lower = upper;
    for (char& c : lower) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (std::uint32_t most : {0u, 32u}) {
      const Watched from_upper = convert_every_way(upper, {.record_bytes = most, .figures = true});
      const Watched from_lower = convert_every_way(lower, {.record_bytes = most, .figures = true});
      EXPECT_EQ(from_lower.output, from_upper.output);
      EXPECT_EQ(from_lower.sum, from_upper.sum);
    }
  }
}

TEST_F(ImageWatchTest, BytesWrittenAgainAreFoundAtTheirFirstEveryWay) {
  // Line 4 writes 000008 to 00000B again, and line 5 writes 000000 again.
  const std::string hex = data_record(0x0000, counting(16)) + data_record(0x0010, counting(16)) +
                          data_record(0x0040, counting(32)) + data_record(0x0008, counting(4)) +
                          data_record(0x0000, counting(1)) + kEndRecord;
  for (bool figures : {false, true}) {
    SCOPED_TRACE(figures ? "with the figures" : "marked in rows");
    const Watched made = convert_every_way(hex, {.figures = figures});
    EXPECT_EQ(made.result, RC_COMPLETE);
    EXPECT_EQ(made.overlap.bytes, 5u);
    EXPECT_EQ(made.overlap.line, 4u);
    EXPECT_EQ(made.overlap.column, 10u);
    EXPECT_EQ(made.overlap.address, 0x000008u);
    EXPECT_EQ(made.overlapping, 5u);
    EXPECT_EQ(reference::check_s_records(made.output).image.size(), 64u)
        << "the bytes are written as the records give them";
  }
  for (const auto& [name, records] : images()) {
    SCOPED_TRACE(name);
    convert_every_way(hex_of(records), {});  // rows of records, one of them written again
  }
  Watched made = convert_every_way(hex, {.overlap_is_fault = true});
  EXPECT_EQ(made.result, RC_BAD_DATA);
  EXPECT_EQ(made.fault.line, 4u);
  EXPECT_EQ(made.fault.column, 10u);
  EXPECT_EQ(made.fault.text(), "data address 000008 is written again");
  // A byte written again in the middle of a record is found there, through a window too.
  const AddressWindow window{0x100, 0x1000, 0x10};
  made = convert_every_way(
      data_record(0x120, counting(8)) + data_record(0x11C, counting(8)) + kEndRecord,
      {.window = &window});
  EXPECT_EQ(made.overlap.line, 2u);
  EXPECT_EQ(made.overlap.column, 10u + 2 * 4);
  EXPECT_EQ(made.overlap.address, 0x130u);
  EXPECT_EQ(made.overlap.bytes, 4u);
}

// A data record of no bytes holds no address to keep or drop, so it converts under every window
// and after every upper address, beyond the space too, and changes nothing: the file without
// them makes the same output. Each of the 65536 upper addresses is followed by an empty record,
// among records that the window keeps, which the in-place path marks in rows.
TEST_F(ImageWatchTest, EmptyRecordsConvertAfterEveryUpperAddressUnderEveryWindow) {
  struct Case {
    const char* name;
    AddressWindow window;
    std::uint32_t data;  // the upper address of the data that the window keeps
    std::optional<Fill> fill;
  };
  const Case cases[] = {
      {"--crop 0:0x100000000", {0, 0x100000000, 0}, 0x0000, std::nullopt},
      {"--offset -0x08000000", {0, UINT64_MAX, -0x08000000}, 0x0800, std::nullopt},
      {"a crop of the flash", {0x08000000, 0x08000800, -0x08000000}, 0x0800, std::nullopt},
      {"a crop moved to 800000, filled",
       {0x08000000, 0x08001000, -0x07800000},
       0x0800,
       Fill{0xFF, {0x7FF000, 0x801000}}},
  };
  for (const Case& c : cases) {
    std::string with_empty;
    std::string without;
    for (std::uint32_t upper = 0; upper <= 0xFFFF; ++upper) {
      with_empty += linear_address_record(upper) + data_record(upper & 1 ? 0xFFFF : 0, {});
      if (upper % 256 == 255) {
        const std::string kept = linear_address_record(c.data) +
                                 data_record(upper >> 4, counting(16, upper)) +
                                 data_record((upper >> 4) + 16, counting(16, upper + 1));
        with_empty += kept;
        without += kept;
      }
    }
    with_empty += kEndRecord;
    without += kEndRecord;
    for (const ImageSetting& setting :
         {ImageSetting{.window = &c.window}, ImageSetting{.window = &c.window, .figures = true},
          ImageSetting{.record_bytes = 64, .fill = c.fill, .window = &c.window}}) {
      SCOPED_TRACE(std::string(c.name) + (setting.figures ? ", with the figures" : "") +
                   (setting.record_bytes != 0 ? ", lines of 64" : ""));
      const Watched made = convert_every_way(with_empty, setting);
      ASSERT_EQ(made.result, RC_COMPLETE) << made.fault.text();
      EXPECT_EQ(made.output, convert(without, setting, nullptr).output);
    }
  }
  // The smallest such file, which once had the in-place path look beyond the map.
  const std::string alone = linear_address_record(0x0800) + data_record(0, {}) + kEndRecord;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert_every_way(alone, {.window = &c.window}).result, RC_COMPLETE);
  }
}

// The window's edges, every way: records that straddle LO and HI, a HI of 0x100000000, a crop
// that ends at 0x1000000 moved down, bytes moved up to FFFFFF and one past it, or below 0, with
// empty records beside them; in LF lines, and in CRLF lines, which the in-place path takes in
// runs. Whichever path takes a record, what is kept is what the window keeps of it, in the lines'
// rules, and a byte moved out of the space stops the conversion.
TEST_F(ImageWatchTest, TheWindowsEdgesKeepWhatTheWindowKeepsEveryWay) {
  struct Case {
    const char* name;
    AddressWindow window;
    std::vector<Record> records;
    AddressRange fill;  // within where the window moves its bytes
    bool complete;
  };
  // Four records of 16 bytes from `address` on, and two of 32, which the in-place path may take
  // together.
  auto sixteens = [](std::uint32_t address, std::uint32_t seed) {
    std::vector<Record> four;
    for (std::uint32_t i = 0; i < 4; ++i) {
      four.push_back({address + 16 * i, counting(16, seed + i)});
    }
    return four;
  };
  auto thirty_twos = [](std::uint32_t address, std::uint32_t seed) {
    return std::vector<Record>{{address, counting(32, seed)},
                               {address + 32, counting(32, seed + 1)}};
  };
  auto joined = [](std::initializer_list<std::vector<Record>> parts) {
    std::vector<Record> all;
    for (const std::vector<Record>& part : parts) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  const std::vector<Record> at_the_top =
      joined({thirty_twos(0xFFFF70, 1), sixteens(0xFFFFB0, 3), {{0xFFFFFF, {}}}});
  const Case cases[] = {
      {"records across LO",
       {0x1008, 0x2000, -0x1000},
       joined({thirty_twos(0x0FE0, 1), sixteens(0x0FD0, 3), {{0x1008, {}}, {0x1040, counting(9)}}}),
       {0, 0x100},
       true},
      {"records across HI",
       {0x1000, 0x1038, 0},
       joined({sixteens(0x1000, 1), thirty_twos(0x0FF0, 5), {{0x1038, {}}}}),
       {0x1000, 0x1100},
       true},
      {"HI at 0x100000000, records across it",
       {0xFFFFFF00, 0x100000000, -std::int64_t{0xFFFF0000}},
       joined({sixteens(0xFFFFFFC0, 1),
               thirty_twos(0xFFFFFF80, 5),
               thirty_twos(0xFFFFFFE0, 7),
               {{0xFFFFFF00, {}}, {0xFFFFFFFF, {}}}}),
       {0xFF00, 0x10000},
       true},
      {"a crop that ends at 1000000, moved down",
       {0x10, 0x1000010, -0x10},
       joined({sixteens(0xFFFFD0, 1), thirty_twos(0xFFFFF0, 5), {{0x1000010, {}}}}),
       {0xFFFF00, 0x1000000},
       true},
      {"bytes moved up to FFFFFF", {0, UINT64_MAX, 0x10}, at_the_top, {0xFFFF00, 0x1000000}, true},
      {"a byte moved past FFFFFF", {0, UINT64_MAX, 0x11}, at_the_top, {}, false},
      {"bytes moved down to 0", {0x100, 0x200, -0x100}, sixteens(0x100, 1), {0, 0x100}, true},
      {"a byte moved below 0", {0x100, 0x200, -0x101}, sixteens(0x100, 1), {}, false},
  };
  for (const Case& c : cases) {
    const std::vector<std::pair<std::uint32_t, std::uint8_t>> written =
        written_in_order(c.records, &c.window);
    std::map<std::uint32_t, std::uint8_t> image;
    std::uint32_t sum = 0;
    for (const auto& [address, byte] : written) {
      image[address] = byte;
      sum += byte;
    }
    const std::string lf = hex_of(c.records);
    std::string crlf;
    for (char character : lf) {
      crlf += character == '\n' ? std::string("\r\n") : std::string(1, character);
    }
    for (const std::string& hex : {lf, crlf}) {
      for (const ImageSetting& setting :
           {ImageSetting{.window = &c.window}, ImageSetting{.window = &c.window, .figures = true},
            ImageSetting{.record_bytes = 16, .window = &c.window},
            ImageSetting{.record_bytes = 7,
            .fill = Fill{0xA5, c.fill},
            .window = &c.window,
            .figures = true}}) {
        SCOPED_TRACE(std::string(c.name) + (&hex == &crlf ? ", CRLF" : ", LF") +
                     (setting.figures ? ", with the figures" : "") + ", lines of " +
                     std::to_string(setting.record_bytes) + (setting.fill ? ", filled" : ""));
        const Watched made = convert_every_way(hex, setting);
        if (!c.complete) {
          EXPECT_EQ(made.result, RC_BAD_DATA);
          continue;
        }
        ASSERT_EQ(made.result, RC_COMPLETE) << made.fault.text();
        const std::vector<Line> lines = s2_lines_of(made.output);
        if (setting.record_bytes == 0) {
          EXPECT_EQ(reference::check_s_records(made.output).image, image);
        } else if (!setting.fill) {
          EXPECT_EQ(check_data_lines(lines, written, setting.record_bytes), lines.size());
        } else {
          check_fill_lines(lines, check_data_lines(lines, written, setting.record_bytes), image,
                           c.fill, 0xA5, setting.record_bytes);
        }
        if (setting.figures) {
          EXPECT_EQ(made.sum, sum);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
