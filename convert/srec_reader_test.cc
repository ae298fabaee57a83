// The S-record reader, in tables of cases: what each kind of record converts to, every fault with
// its line and column, and which inputs are S-records at all. Each case is read line by line where
// the lines lie in the buffer and one character at a time, in fills of several sizes, and moved
// across the input buffer's end: every way must give the same.

#include "convert/srec_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/image_watch.h"
#include "testing/records.h"
#include "tests/hex_reference.h"
#include "tests/scripted_test.h"

namespace quorvel {
namespace {

using namespace records;

// What a reading of S-records gave.
struct Read {
  ResultCode result = RC_COMPLETE;
  std::string output;
  std::string fault;  // "LINE:COLUMN: what", for a fault of the text
  bool without_end = false;

  friend bool operator==(const Read&, const Read&) = default;
};

std::ostream& operator<<(std::ostream& os, const Read& read) {
  return os << "result " << read.result << ", fault \"" << read.fault << "\", "
            << (read.without_end ? "without" : "with") << " an end record, output:\n"
            << read.output;
}

class SRecordTest : public ScriptedTest {
 protected:
  // Reads `text` as the standard mode reads one input into its own output: a watch that writes
  // the S8 line at the end record, and the end of the output once it is read.
  Read read(const std::string& text, const ConversionOptions& given, bool by_characters,
            std::size_t read_limit = 0) {
    scripted::reset();
    file("in", text).read_limit = read_limit;
    TextStream* input = open_text_input("in");
    TextStream* output = open_text_output("out");
    ImageWatch watch;
    begin_input(watch, "in", true, false);
    ConversionOptions options = given;
    options.dialect = HexDialect::standard;
    options.watch = &watch;
    ConversionFault fault;
    Read made;
    made.result = convert_s_records(input, output, options, &fault, by_characters);
    if (made.result == RC_COMPLETE) {
      made.result = finish_image(watch, nullptr);
    }
    made.without_end = watch.ended_without_end_record;
    if (fault.line != 0) {
      made.fault = std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " +
                   std::string(fault.text());
    }
    close_open_streams();
    release_map(watch.map);
    made.output = scripted::contents("out");
    return made;
  }

  // Reads `text` every way: one character at a time, which is the plain way, then line by line in
  // whole fills and in fills of 1, 7 and 100 bytes; every way must give the same.
  Read read_every_way(const std::string& text, const ConversionOptions& options = {}) {
    const Read plain = read(text, options, true);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
      SCOPED_TRACE("line by line, fills of " + std::to_string(limit));
      EXPECT_EQ(read(text, options, false, limit), plain);
    }
    return plain;
  }
};

const std::string kS9 = s_record(9, 0);

struct SRecordCase {
  const char* name;
  std::string text;
  std::string s2;
  ResultCode result = RC_COMPLETE;
  std::string fault = {};
  bool without_end = false;
  const AddressWindow* window = nullptr;

  friend void PrintTo(const SRecordCase& c, std::ostream* os) { *os << c.name; }
};

const AddressWindow kFromStm32Flash{0, UINT64_MAX, -0x08000000};
const AddressWindow kFirstKilobyte{0, 0x400, 0};

// A line one character longer than the longest record.
const std::string kOverlongLine = std::string("S1FF").append(511, '0').append("\n");

const SRecordCase kCases[] = {
    // Each kind of record
    {"s1_data", s_record(1, 0x1234, counting(16)) + kS9, s2_line(0x1234, counting(16)) + kS2End},
    {"s2_data", s_record(2, 0x123456, counting(3)) + s_record(8, 0),
     s2_line(0x123456, counting(3)) + kS2End},
    {"s3_data_within_24_bits", s_record(3, 0xFFFFF0, counting(16)) + s_record(7, 0),
     s2_line(0xFFFFF0, counting(16)) + kS2End},
    {"mixed_widths_and_any_end",
     s_record(1, 0x10, {1}) + s_record(2, 0x20000, {2}) + s_record(3, 0x300000, {3}) + kS9,
     s2_line(0x10, {1}) + s2_line(0x20000, {2}) + s2_line(0x300000, {3}) + kS2End},
    {"header_skipped", s_record(0, 0, {'h', 'd', 'r'}) + s_record(1, 0, {9}) + kS9,
     s2_line(0, {9}) + kS2End},
    {"counts_checked", s_record(1, 0, {1}) + s_record(1, 1, {2}) + s_record(5, 2) + kS9,
     s2_line(0, {1}) + s2_line(1, {2}) + kS2End},
    {"count_of_24_bits", s_record(2, 0, {1}) + s_record(6, 1) + s_record(8, 0),
     s2_line(0, {1}) + kS2End},
    {"count_of_none_at_the_start", s_record(5, 0) + s_record(1, 0, {1}) + kS9,
     s2_line(0, {1}) + kS2End},
    {"start_in_s8", s_record(2, 0, {1}) + s_record(8, 0x01F000),
     s2_line(0, {1}) + s8_line(0x01F000) + "\x1a"},
    {"start_in_s7", s_record(7, 0x00ABCDEF), s8_line(0xABCDEF) + "\x1a"},
    {"start_in_s9", s_record(9, 0x7E00), s8_line(0x7E00) + "\x1a"},
    {"lower_case_digits", "s1040000ab50\n" + kS9, "", RC_BAD_DATA,
     "1:1: a record starts with 'S', not 's'"},
    {"lower_case_hex_digits", "S1050000abcd82\n" + kS9, s2_line(0, {0xAB, 0xCD}) + kS2End},
    {"crlf_line_ends", crlf(s_record(1, 0, {1}) + kS9), s2_line(0, {1}) + kS2End},
    {"stray_cr_dropped", "S1\r04000001FA\n" + kS9, s2_line(0, {1}) + kS2End},
    {"seventeen_bytes_in_two_lines", s_record(1, 0xFFF0, counting(17)) + kS9,
     s2_line(0xFFF0, counting(16)) + s2_line(0x10000, {16}) + kS2End},
    {"longest_record", s_record(1, 0x1000, counting(252)) + kS9,
     s2_lines(0x1000, counting(252)) + kS2End},
    {"no_data_writes_nothing", s_record(1, 0x40) + kS9, kS2End},
    {"quorvels_own_lines_read_back", s2_lines(0x2000, counting(40)) + kS2End,
     s2_lines(0x2000, counting(40)) + kS2End},
    {"end_record_without_line_end", s_record(1, 0, {1}) + "S9030000FC", s2_line(0, {1}) + kS2End},
    {"blank_lines_after_end", kS9 + "\n  \t\n\r\n ", kS2End},
    {"end_of_data_mark_after_end", kS9 + "\x1a" + "junk", kS2End},
    // A line read one character at a time, for its stray CR, up to a 0x1A that ends the data
    // with the buffer still holding what follows it, more than the room before the buffer.
    {"end_of_data_mark_after_a_line_read_by_characters",
     "S1\r04000001FA\x1a" + s_record(1, 1, counting(250)) + s_record(1, 1, counting(250)) + kS9,
     s2_line(0, {1}) + kS2End, RC_COMPLETE, "", true},
    // Without an end record
    {"no_end_record", s_record(1, 0, {1}), s2_line(0, {1}) + kS2End, RC_COMPLETE, "", true},
    {"no_end_record_nor_last_line_end", "S104000001FA", s2_line(0, {1}) + kS2End, RC_COMPLETE, "",
     true},
    {"only_a_header", s_record(0, 0), kS2End, RC_COMPLETE, "", true},
    // Through a window
    {"s3_moved_from_flash", s_record(3, 0x08000100, counting(16)) + s_record(7, 0x08000101),
     s2_line(0x100, counting(16)) + s8_line(0x101) + "\x1a", RC_COMPLETE, "", false,
     &kFromStm32Flash},
    {"end_record_of_0_is_no_start", s_record(3, 0x08000000, {1}) + s_record(7, 0),
     s2_line(0, {1}) + kS2End, RC_COMPLETE, "", false, &kFromStm32Flash},
    {"cropped_inside_a_record", s_record(1, 0x3F8, counting(32)) + kS9,
     s2_line(0x3F8, counting(8)) + kS2End, RC_COMPLETE, "", false, &kFirstKilobyte},
    {"dropped_records_still_checked", s_record(1, 0x800, {1}) + "S1040900017F\n", "", RC_CHECKSUM,
     "2:11: checksum 7F does not match: the record's bytes need F1", false, &kFirstKilobyte},
    // Faults of the text, each at its place
    {"not_a_record", s_record(1, 0, {1}) + ":00000001FF\n", s2_line(0, {1}), RC_BAD_DATA,
     "2:1: a record starts with 'S', not ':'"},
    {"blank_before_the_s", " " + kS9, "", RC_BAD_DATA, "1:1: a record starts with 'S', not ' '"},
    {"empty_line_between_records", s_record(1, 0, {1}) + "\n" + kS9, s2_line(0, {1}), RC_BAD_DATA,
     "2:1: a record starts with 'S', not '\\x0A'"},
    {"s4_refused", "S404000001FA\n", "", RC_BAD_RECORD_TYPE,
     "1:2: record type S4 is not allowed: the types are S0 to S3 and S5 to S9"},
    {"type_not_a_digit", "SA04000001FA\n", "", RC_BAD_RECORD_TYPE,
     "1:2: 'A' is not a record type: the types are S0 to S3 and S5 to S9"},
    {"line_ends_after_the_s", "S\n", "", RC_BAD_DATA,
     "1:2: the line ends inside the record: its type and count must follow the 'S'"},
    {"line_ends_in_the_count", "S10\r\n", "", RC_BAD_DATA,
     "1:4: the line ends inside the record: its type and count must follow the 'S'"},
    {"bad_digit_in_the_count", "S1G4000001FA\n", "", RC_BAD_DATA, "1:3: 'G' is not a hex digit"},
    {"bad_digit_in_the_data", "S1040000x1FA\n", "", RC_BAD_DATA, "1:9: 'x' is not a hex digit"},
    {"bad_digit_in_the_checksum", "S104000001F-\n", "", RC_BAD_DATA,
     "1:12: '-' is not a hex digit"},
    {"count_above_the_line", "S105000001FA\n", "", RC_BAD_DATA,
     "1:3: count 05 needs 10 digits after it, and the line holds 8"},
    {"count_below_the_line", "S103000001FA\n", "", RC_BAD_DATA,
     "1:3: count 03 needs 6 digits after it, and the line holds 8"},
    {"blank_before_the_line_end", "S104000001FA \n", "", RC_BAD_DATA,
     "1:3: count 04 needs 8 digits after it, and the line holds 9"},
    {"overlong_line", kOverlongLine, "", RC_BAD_DATA,
     "1:3: count FF needs 510 digits after it, and the line holds 511"},
    {"count_too_small_for_the_address", "S2030000FC\n", "", RC_BAD_DATA,
     "1:3: count 03 is not allowed in an S2 record, which must have count 04 or more"},
    {"data_in_an_end_record", "S904000001FA\n", "", RC_BAD_DATA,
     "1:3: count 04 is not allowed in an S9 record, which must have count 03"},
    {"data_in_a_count_record", "S60500000001F9\n", "", RC_BAD_DATA,
     "1:3: count 05 is not allowed in an S6 record, which must have count 04"},
    {"checksum", s_record(1, 0, {1}) + "S1040010016A\n" + kS9, s2_line(0, {1}), RC_CHECKSUM,
     "2:11: checksum 6A does not match: the record's bytes need EA"},
    {"count_of_16_bits_wrong", s_record(1, 0, {1}) + s_record(5, 2) + kS9, s2_line(0, {1}),
     RC_BAD_DATA, "2:5: the S5 record counts 2 data records, and 1 comes before it"},
    {"count_of_24_bits_wrong", s_record(6, 1), "", RC_BAD_DATA,
     "1:5: the S6 record counts 1 data records, and 0 come before it"},
    {"cut_short_in_the_data", s_record(1, 0, {1}) + "S1050000", s2_line(0, {1}), RC_NO_DATA,
     "2:9: the file ends inside a record"},
    {"cut_short_in_the_count", "S1", "", RC_NO_DATA, "1:3: the file ends inside a record"},
    {"cut_by_an_end_of_data_mark",
     "S10400\x1a"
     "0001FA\n",
     "", RC_NO_DATA, "1:7: the file ends inside a record"},
    {"column_after_a_stray_cr", "S1\r04000001FB\n", "", RC_CHECKSUM,
     "1:12: checksum FB does not match: the record's bytes need FA"},
    {"data_after_end", kS9 + "\n" + s_record(2, 0, {1}), kS8Line, RC_NO_DATA,
     "3:1: a data record follows the end record; to merge two files, give each as an input: -o OUT "
     "A B"},
    {"end_after_end", kS9 + s_record(8, 0), kS8Line, RC_NO_DATA,
     "2:1: a second end record follows the end record; to merge two files, give each as an input: "
     "-o OUT A B"},
    {"header_after_end", kS9 + s_record(0, 0), kS8Line, RC_NO_DATA,
     "2:1: text follows the end record"},
    {"record_after_blanks_after_end", kS9 + "  " + kS9, kS8Line, RC_NO_DATA,
     "2:3: text follows the end record"},
    {"text_far_along_a_blank_line_after_end", kS9 + std::string(600, ' ') + "x\n", kS8Line,
     RC_NO_DATA, "2:601: text follows the end record"},
    // The 24 bits of an S2 line
    {"s3_above_ffffff", s_record(1, 0, {1}) + s_record(3, 0x08000000, {1}), s2_line(0, {1}),
     RC_BAD_DATA,
     "2:13: data address 08000000 lies outside 000000 to FFFFFF; move the image with --offset N or "
     "keep a part of it with --crop LO:HI"},
    {"s2_past_ffffff", s_record(2, 0xFFFFE8, counting(32)), s2_line(0xFFFFE8, counting(16)),
     RC_BAD_DATA,
     "1:59: data address 01000000 lies outside 000000 to FFFFFF; move the image with --offset N or "
     "keep a part of it with --crop LO:HI"},
    {"start_above_ffffff", s_record(7, 0x01000000), "", RC_BAD_DATA,
     "1:5: start address 01000000 lies outside 000000 to FFFFFF; set the S8 address with --start "
     "ADDR"},
    {"moved_out", s_record(3, 0x07FFFFFF, {1}), "", RC_BAD_DATA,
     "1:13: data address 07FFFFFF moves to -00000001, outside 000000 to FFFFFF; move the image "
     "with --offset N or keep a part of it with --crop LO:HI",
     false, &kFromStm32Flash},
};

class SRecords : public SRecordTest, public testing::WithParamInterface<SRecordCase> {};

TEST_P(SRecords, ConvertAndReportTheFaultAtItsPlace) {
  const SRecordCase& c = GetParam();
  ConversionOptions options;
  options.window = c.window;
  const Read made = read_every_way(c.text, options);
  EXPECT_EQ(made.result, c.result);
  EXPECT_EQ(made.output, c.s2);
  EXPECT_EQ(made.fault, c.fault);
  EXPECT_EQ(made.without_end, c.without_end);
}

TEST_P(SRecords, AcrossTheBuffersEnd) {
  // Header records of 16 bytes (43 characters with the LF), which carry nothing, then one of 0 to
  // 21 bytes that brings the case to start anywhere from before the 4096-byte boundary to just
  // after it.
  const SRecordCase& c = GetParam();
  ConversionOptions options;
  options.window = c.window;
  const std::size_t step = c.text.size() > 200 ? 7 : 1;
  for (std::size_t start = 4096 - std::min<std::size_t>(c.text.size(), 4000) - 2; start <= 4097;
       start += step) {
    SCOPED_TRACE("case at " + std::to_string(start));
    std::string text;
    while (text.size() + 43 + 11 <= start) {
      text += s_record(0, 0, counting(16));
    }
    // The last with an LF or a CR LF.
    const std::size_t gap = start - text.size();
    ASSERT_GE(gap, 11u);
    std::string filler = s_record(0, 0, counting((gap - 11) / 2));
    if (filler.size() < gap) {
      filler = crlf(filler);
    }
    ASSERT_EQ(filler.size(), gap);
    text += filler + c.text;
    const Read made = read(text, options, false);
    EXPECT_EQ(made, read(text, options, true));
    EXPECT_EQ(made.result, c.result);
    EXPECT_EQ(made.output, c.s2);
    EXPECT_EQ(made.without_end, c.without_end);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, SRecords, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SRecordTest, TheStartAddressGivenWins) {
  ConversionOptions options;
  options.start = 0x123;
  EXPECT_EQ(read_every_way(s_record(7, 0xBFC00000), options).output, s8_line(0x123) + "\x1a");
  EXPECT_EQ(read_every_way(s_record(1, 0, {1}), options).output,
            s2_line(0, {1}) + s8_line(0x123) + "\x1a");
}

TEST_F(SRecordTest, TheLinesThatTheWatchLaysOutGatherTheRecords) {
  // Records of 5 bytes, gathered into lines of 8 that never cross a multiple of 8.
  scripted::reset();
  file("in", s_record(1, 0, counting(5)) + s_record(1, 5, counting(5, 5)) + kS9);
  TextStream* input = open_text_input("in");
  TextStream* output = open_text_output("out");
  ImageWatch watch;
  watch.record_bytes = 8;
  begin_input(watch, "in", true, false);
  ConversionOptions options;
  options.dialect = HexDialect::standard;
  options.watch = &watch;
  EXPECT_EQ(convert_s_records(input, output, options), RC_COMPLETE);
  EXPECT_EQ(finish_image(watch, nullptr), RC_COMPLETE);
  close_open_streams();
  release_map(watch.map);
  EXPECT_EQ(scripted::contents("out"), s2_line(0, counting(8)) + s2_line(8, {8, 9}) + kS2End);
}

TEST_F(SRecordTest, TheFirstCharacterThatIsNotABlankTellsTheFormat) {
  struct Format {
    std::string text;
    bool s_records;
  };
  const Format kFormats[] = {
      {kS9, true},
      {" \t\r\n\n" + kS9, true},
      {std::string(500, ' ') + kS9, true},
      {":00000001FF\n", false},
      {"  :00000001FF\n", false},
      {"", false},
      {"\n\n", false},
      {"s1040000ab50\n", false},
      {"\x1a" + kS9, false},
      // Beyond the room kept before the buffer, blanks alone tell nothing.
      {std::string(5000, ' ') + kS9, false},
  };
  for (const Format& format : kFormats) {
    for (std::size_t limit : {std::size_t{0}, std::size_t{3}}) {
      SCOPED_TRACE(format.text.substr(0, 20) + ", fills of " + std::to_string(limit));
      scripted::reset();
      file("in", format.text).read_limit = limit;
      TextStream* input = open_text_input("in");
      EXPECT_EQ(holds_s_records(input), format.s_records);
      // Nothing is taken: the input reads from its start.
      std::string read_back;
      for (int c; (c = read_char(input)) >= 0;) {
        read_back += static_cast<char>(c);
      }
      EXPECT_EQ(read_back, reference::text_mode(format.text));
      close_open_streams();
    }
  }
}

}  // namespace
}  // namespace quorvel
