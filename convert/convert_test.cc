#include "convert/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "convert/hex_run.h"
#include "tests/records.h"
#include "tests/scripted_test.h"
#include "tests/transcripts.h"
#include "textstream/format.h"

namespace quorvel {
namespace {

using namespace records;
using scripted::contents;
using scripted::world;

class ConvertTest : public ScriptedTest {
 protected:
  // Converts `hex` from a scripted file into "out", then closes both streams the way the
  // end-of-process clean-up does, so that "out" holds everything the conversion wrote.
  ResultCode convert(const std::string& hex, HexDialect dialect = HexDialect::classic) {
    file("in", hex);
    TextStream* input = open_text_input("in");
    TextStream* output = open_text_output("out");
    EXPECT_TRUE(input != nullptr && output != nullptr);
    ResultCode result = convert_records(input, output, dialect);
    writes_during_conversion = world().files["out"].writes;
    close_open_streams();
    return result;
  }

  std::size_t writes_during_conversion = 0;
};

TEST_F(ConvertTest, WorkedExample) {
  EXPECT_EQ(convert(transcripts::kWorkedExampleHex), RC_COMPLETE);
  EXPECT_EQ(contents("out"), transcripts::kWorkedExampleS2);
}

TEST_F(ConvertTest, LiteralLinesAnchorTheTestEncoders) {
  EXPECT_EQ(data_record(0x0100, {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E,
                                 0xFE, 0x09, 0xD2, 0x19, 0x01}),
            ":10010000214601360121470136007EFE09D2190140\n");
  EXPECT_EQ(upper_address_record(0x12), ":020000FF0012ED\n");
  EXPECT_EQ(segment_address_record(0x1234), ":020000021234B6\n");
  EXPECT_EQ(s2_lines(0x2000, counting(32)),
            "S214002000000102030405060708090A0B0C0D0E0F53\r\n"
            "S214002010101112131415161718191A1B1C1D1E1F43\r\n");
  EXPECT_EQ(convert(":10010000214601360121470136007EFE09D2190140\n" + kEndRecord), RC_COMPLETE);
  EXPECT_EQ(contents("out"), "S214000100214601360121470136007EFE09D219013B\r\n" + kS2End);
}

struct ConversionCase {
  const char* name;
  std::string hex;
  std::string s2;
  ResultCode result;

  friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }
};

const Bytes kSixteen = counting(16, 0xA0);

const ConversionCase kConversions[] = {
    // Whole files
    {"only_end_record", kEndRecord, kS2End, RC_COMPLETE},
    {"empty_file", "", "", RC_NO_DATA},
    {"no_end_record", data_record(0, {1, 2}), s2_line(0, {1, 2}), RC_NO_DATA},
    {"end_of_data_mark_after_end_record",
     kEndRecord + "\x1a"
                  "junk",
     kS2End, RC_COMPLETE},
    {"empty_line_after_end_record", kEndRecord + "\n", kS8Line, RC_NO_DATA},
    {"text_after_end_record", kEndRecord + ":", kS8Line, RC_NO_DATA},
    {"crlf_and_lf_alike", data_record(0x10, {9}) + "\r" + kEndRecord, s2_line(0x10, {9}) + kS2End,
     RC_COMPLETE},
    {"lower_case_digits", ":04abcd00deadbeef4c\n" + kEndRecord,
     s2_line(0xABCD, {0xDE, 0xAD, 0xBE, 0xEF}) + kS2End, RC_COMPLETE},
    // Data records
    {"count_zero_writes_nothing", ":00123400BA\n" + kEndRecord, kS2End, RC_COMPLETE},
    {"sixteen_bytes_one_line", data_record(0x20, kSixteen) + kEndRecord,
     s2_line(0x20, kSixteen) + kS2End, RC_COMPLETE},
    {"seventeen_bytes_two_lines", data_record(0xFFF0, counting(17)) + kEndRecord,
     s2_line(0xFFF0, counting(16)) + s2_line(0x10000, {16}) + kS2End, RC_COMPLETE},
    {"maximum_count", data_record(0x1000, counting(255)) + kEndRecord,
     s2_lines(0x1000, counting(255)) + kS2End, RC_COMPLETE},
    // Address records
    {"upper_address_ff", upper_address_record(0xFF) + data_record(0x0102, {7}) + kEndRecord,
     s2_line(0xFF0102, {7}) + kS2End, RC_COMPLETE},
    {"segment_address", segment_address_record(0x1234) + data_record(0x0002, {7}) + kEndRecord,
     s2_line(0x12342, {7}) + kS2End, RC_COMPLETE},
    {"segment_then_upper_does_not_add",
     segment_address_record(0x1234) + upper_address_record(0x05) + data_record(0, {7}) + kEndRecord,
     s2_line(0x050000, {7}) + kS2End, RC_COMPLETE},
    {"segment_base_does_not_wrap_at_64k",
     segment_address_record(0xF000) + data_record(0xFFF8, counting(32)) + kEndRecord,
     s2_line(0x0FFFF8, counting(16)) + s2_line(0x100008, counting(16, 16)) + kS2End, RC_COMPLETE},
    {"upper_address_above_ff", upper_address_record(0x100) + kEndRecord, "", RC_BAD_DATA},
    {"address_record_count_not_2", ":0300000200000100FA\n", "", RC_BAD_DATA},
    {"address_record_offset_not_0", ":020001FF0012EC\n", "", RC_BAD_DATA},
    {"address_record_cut_short", ":020000FF00", "", RC_NO_DATA},
    {"address_record_bad_digit", ":020000FF0G12ED\n", "", RC_BAD_DATA},
    // The top of the 24-bit space
    {"data_ending_at_ffffff",
     upper_address_record(0xFF) + data_record(0xFFF8, counting(8)) + kEndRecord,
     s2_line(0xFFFFF8, counting(8)) + kS2End, RC_COMPLETE},
    {"chunk_past_ffffff_refused",
     upper_address_record(0xFF) + data_record(0xFFE8, counting(32)) + kEndRecord,
     s2_line(0xFFFFE8, counting(16)), RC_BAD_DATA},
    // Record types
    {"type_03_refused", ":0400000300001234B3\n", "", RC_BAD_RECORD_TYPE},
    {"type_04_refused", ":020000040012E8\n", "", RC_BAD_RECORD_TYPE},
    {"type_05_refused", ":0400000500001234B1\n", "", RC_BAD_RECORD_TYPE},
    {"type_fe_refused", ":000000FE02\n", "", RC_BAD_RECORD_TYPE},
    {"end_record_with_count", ":01000001AA54\n", "", RC_BAD_DATA},
    {"end_record_with_offset", ":00000101FE\n", "", RC_BAD_DATA},
    // Faults inside a record and what was written before them
    {"bad_checksum_keeps_the_lines", ":11000000" + std::string(34, '0') + "EE\n",
     s2_line(0, Bytes(16, 0)) + s2_line(16, {0}), RC_CHECKSUM},
    {"bad_digit_in_second_chunk", ":11000000" + std::string(32, '0') + "X0EF\n",
     s2_line(0, Bytes(16, 0)), RC_BAD_DATA},
    {"blank_before_line_end", data_record(0, {1}).insert(13, " ") + kEndRecord, s2_line(0, {1}),
     RC_BAD_DATA},
    {"blank_before_start_mark", " " + kEndRecord, "", RC_BAD_DATA},
    {"empty_line_between_records", data_record(0, {1}) + "\n" + kEndRecord, s2_line(0, {1}),
     RC_BAD_DATA},
    {"no_start_mark", "00000001FF\n", "", RC_BAD_DATA},
    {"bad_digit_in_header", ":0G000001FF\n", "", RC_BAD_DATA},
    {"end_record_without_line_end", ":00000001FF", kS8Line, RC_BAD_DATA},
    {"end_record_bad_checksum", ":00000001FE\n", kS8Line, RC_CHECKSUM},
    {"count_promises_more_than_the_line", ":0600000001020304F1\n" + kEndRecord, "", RC_BAD_DATA},
    {"more_data_than_count", ":01000000010203FB\n", s2_line(0, {1}), RC_CHECKSUM},
    {"extra_characters_before_line_end", ":0100000001FE00\n", s2_line(0, {1}), RC_BAD_DATA},
    {"file_ends_inside_data", ":0400000001020", "", RC_NO_DATA},
    {"file_ends_inside_header", ":040000", "", RC_NO_DATA},
    {"file_ends_before_checksum", ":0100000001", s2_line(0, {1}), RC_NO_DATA},
    {"end_of_data_mark_inside_a_record",
     ":0100\x1a"
     "000001FE\n",
     "", RC_NO_DATA},
};

class Conversion : public ConvertTest, public testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, WritesTheLinesAndReturnsTheCode) {
  EXPECT_EQ(convert(GetParam().hex), GetParam().result);
  EXPECT_EQ(contents("out"), GetParam().s2);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Conversion, testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the standard dialect: types 04, 03 and 05 ----

std::string linear_address_record(unsigned value) {
  return hex_record(0x04, 0,
                    {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

std::string start_address_record(unsigned type, std::uint32_t address) {
  return hex_record(
      type, 0,
      {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
       static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}

struct DialectCase {
  const char* name;
  std::string hex;
  std::string standard_s2;  // what the standard dialect writes
  ResultCode standard;
  ResultCode classic;  // the classic dialect's result; its s2 is what it wrote before the type
};

const DialectCase kDialectCases[] = {
    // Type 04 sets the base as FF does, and replaces any other base.
    {"linear_address", linear_address_record(0x12) + data_record(0x0100, {7}) + kEndRecord,
     s2_line(0x120100, {7}) + kS2End, RC_COMPLETE, RC_BAD_RECORD_TYPE},
    {"linear_address_top",
     linear_address_record(0xFF) + data_record(0xFFF8, counting(8)) + kEndRecord,
     s2_line(0xFFFFF8, counting(8)) + kS2End, RC_COMPLETE, RC_BAD_RECORD_TYPE},
    {"segment_then_linear_does_not_add",
     segment_address_record(0x1234) + linear_address_record(0x05) + data_record(0, {7}) +
         kEndRecord,
     s2_line(0x050000, {7}) + kS2End, RC_COMPLETE, RC_BAD_RECORD_TYPE},
    {"linear_then_segment_does_not_add",
     linear_address_record(0x05) + segment_address_record(0x1234) + data_record(2, {7}) +
         kEndRecord,
     s2_line(0x12342, {7}) + kS2End, RC_COMPLETE, RC_BAD_RECORD_TYPE},
    {"linear_then_upper_ff",
     linear_address_record(0x05) + upper_address_record(0x06) + data_record(0, {7}) +
         linear_address_record(0x07) + data_record(0, {8}) + kEndRecord,
     s2_line(0x060000, {7}) + s2_line(0x070000, {8}) + kS2End, RC_COMPLETE, RC_BAD_RECORD_TYPE},
    {"linear_changes_only_later_records",
     data_record(0x10, {1}) + linear_address_record(0x03) + data_record(0x10, {2}) + kEndRecord,
     s2_line(0x10, {1}) + s2_line(0x030010, {2}) + kS2End, RC_COMPLETE, RC_BAD_RECORD_TYPE},
    // Types 03 and 05 are checked and write nothing.
    {"start_segment_before_end",
     data_record(0, {1}) + start_address_record(0x03, 0x00007E00) + kEndRecord,
     s2_line(0, {1}) + kS2End, RC_COMPLETE, RC_BAD_RECORD_TYPE},
    {"start_linear_at_the_start",
     start_address_record(0x05, 0x0001CCD9) + data_record(0, {1}) + kEndRecord,
     s2_line(0, {1}) + kS2End, RC_COMPLETE, RC_BAD_RECORD_TYPE},
    {"start_linear_lower_case", ":04000005ab12cdef7e\n" + kEndRecord, kS2End, RC_COMPLETE,
     RC_BAD_RECORD_TYPE},
    // Faults in the new records, in the order they are read: header, value, checksum, line end.
    {"linear_value_above_ff", linear_address_record(0x100) + kEndRecord, "", RC_BAD_DATA,
     RC_BAD_RECORD_TYPE},
    {"linear_value_1000", linear_address_record(0x1000) + data_record(0, {1}), "", RC_BAD_DATA,
     RC_BAD_RECORD_TYPE},
    {"linear_count_not_2", ":0300000400000100F8\n", "", RC_BAD_DATA, RC_BAD_RECORD_TYPE},
    {"linear_offset_not_0", ":020001040012E7\n", "", RC_BAD_DATA, RC_BAD_RECORD_TYPE},
    {"linear_bad_digit", ":020000040G12E8\n", "", RC_BAD_DATA, RC_BAD_RECORD_TYPE},
    {"linear_bad_checksum", ":020000040012E9\n", "", RC_CHECKSUM, RC_BAD_RECORD_TYPE},
    {"linear_blank_before_line_end", ":020000040012E8 \n", "", RC_BAD_DATA, RC_BAD_RECORD_TYPE},
    {"linear_cut_in_value", ":0200000400", "", RC_NO_DATA, RC_BAD_RECORD_TYPE},
    {"linear_cut_before_checksum", ":020000040012", "", RC_NO_DATA, RC_BAD_RECORD_TYPE},
    {"start_count_not_4", ":020000030012E9\n", "", RC_BAD_DATA, RC_BAD_RECORD_TYPE},
    {"start_count_5", ":050000050000123456FF\n", "", RC_BAD_DATA, RC_BAD_RECORD_TYPE},
    {"start_offset_not_0", ":0400010500001234B0\n", "", RC_BAD_DATA, RC_BAD_RECORD_TYPE},
    {"start_bad_digit_in_low_half", ":04000005000012x4B1\n", "", RC_BAD_DATA, RC_BAD_RECORD_TYPE},
    {"start_bad_checksum", ":0400000500001234B2\n", "", RC_CHECKSUM, RC_BAD_RECORD_TYPE},
    {"start_without_line_end", ":0400000300001234B3", "", RC_BAD_DATA, RC_BAD_RECORD_TYPE},
    {"start_cut_in_value", ":040000030000123", "", RC_NO_DATA, RC_BAD_RECORD_TYPE},
    {"start_cut_bad_digit_first", ":04000003x00012", "", RC_NO_DATA, RC_BAD_RECORD_TYPE},
    // Everything else is as in the classic dialect.
    {"type_06_refused", ":00000006FA\n", "", RC_BAD_RECORD_TYPE, RC_BAD_RECORD_TYPE},
    {"upper_ff_still_read", upper_address_record(0x12) + data_record(0, {1}) + kEndRecord,
     s2_line(0x120000, {1}) + kS2End, RC_COMPLETE, RC_COMPLETE},
};

class Dialects : public ConvertTest, public testing::WithParamInterface<DialectCase> {};

TEST_P(Dialects, StandardReadsTheNewTypesAndClassicRefusesThem) {
  const DialectCase& c = GetParam();
  EXPECT_EQ(convert(c.hex, HexDialect::standard), c.standard);
  EXPECT_EQ(contents("out"), c.standard_s2);
  scripted::reset();
  EXPECT_EQ(convert(c.hex), c.classic);
  if (c.classic == RC_BAD_RECORD_TYPE) {
    // The classic dialect stops at the first record of a new type, with what came before.
    std::size_t stop = std::string::npos;
    for (const char* type : {"03", "04", "05", "06"}) {
      for (std::size_t at = 0; (at = c.hex.find(':', at)) != std::string::npos; ++at) {
        if (c.hex.compare(at + 7, 2, type) == 0 && at < stop) {
          stop = at;
        }
      }
    }
    ASSERT_NE(stop, std::string::npos);
    scripted::reset();
    convert(c.hex.substr(0, stop) + kEndRecord);
    std::string before = contents("out");
    before.resize(before.size() - kS2End.size());
    scripted::reset();
    convert(c.hex);
    EXPECT_EQ(contents("out"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, Dialects, testing::ValuesIn(kDialectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertTest, WriteS2RecordNeverTruncatesTheAddress) {
  // The conversion refuses such addresses before writing; the writer itself still prints every
  // digit, with the checksum over the three low address bytes.
  TextStream* output = open_text_output("out");
  const std::uint32_t one[] = {0xAB};
  const std::uint32_t two[] = {0x01, 0x02};
  EXPECT_TRUE(write_s2_record(one, 0x1234567, output));
  EXPECT_TRUE(write_s2_record(two, 0x89ABCDEF, output));
  EXPECT_TRUE(write_s2_record(one, 0x000ABC, output));
  close_open_streams();
  EXPECT_EQ(contents("out"),
            "S2051234567AB80\r\nS20689ABCDEF01028F\r\n" + s2_line(0x000ABC, {0xAB}));
}

TEST(ParseHexField, DigitsOfEitherCaseAndNothingElse) {
  EXPECT_EQ(parse_hex_field(std::span("00", 2)), 0u);
  EXPECT_EQ(parse_hex_field(std::span("fF", 2)), 0xFFu);
  EXPECT_EQ(parse_hex_field(std::span("09aF", 4)), 0x09AFu);
  for (const char* bad : {" 1", "1 ", "0x", "G0", "\n0", "+1", "-1", "/0", ":0", "@0", "`0"}) {
    EXPECT_EQ(parse_hex_field(std::span(bad, 2)), std::nullopt) << bad;
  }
}

TEST_F(ConvertTest, DiskFullDuringAWriteStopsTheConversion) {
  // Lines of 46 bytes: the 4096th byte falls in the head of the 90th line, and the 89 lines
  // before it are lost with the buffer.
  std::string hex;
  for (unsigned i = 0; i < 300; ++i) {
    hex += data_record(i * 16, kSixteen);
  }
  world().files["out"].capacity = 0;
  EXPECT_EQ(convert(hex + kEndRecord), RC_DISK_FULL);
  EXPECT_EQ(writes_during_conversion, 1u) << "the conversion went on after the failure";
  EXPECT_EQ(contents("out"), "");
}

TEST_F(ConvertTest, LinesAcrossTheBufferBoundaryFailPieceByPiece) {
  // A single failed write at the first flush: the write_text call that stored the 4096th byte
  // fails and the conversion stops there. The rest of that call's piece of the line (the head,
  // one data byte's digits, or the tail) waits in the emptied buffer and is written at the close;
  // an LF whose CR filled the buffer is dropped. Leading records of 1 to 23 bytes put the 4096th
  // byte at every place in a line; two of 5 bytes make a line end exactly at it.
  std::vector<std::vector<unsigned>> leads;
  for (unsigned size = 1; size <= 23; ++size) {
    leads.push_back({size});
  }
  leads.push_back({5, 5});
  for (const auto& lead : leads) {
    SCOPED_TRACE("leading records of " + std::to_string(lead[0]) + " bytes");
    std::string hex;
    std::string full;
    std::vector<std::size_t> piece_ends;  // where each write_text call's stored bytes end
    auto add_line = [&](unsigned address, const Bytes& data) {
      std::size_t start = full.size();
      piece_ends.push_back(start + 10);
      for (std::size_t i = 1; i <= data.size(); ++i) {
        piece_ends.push_back(start + 10 + 2 * i);
      }
      piece_ends.push_back(start + 10 + 2 * data.size() + 4);
      full += s2_line(address, data);
    };
    for (unsigned size : lead) {
      hex += data_record(0x8000, counting(size));
      add_line(0x8000, counting(std::min(size, 16u)));
      if (size > 16) {
        add_line(0x8010, counting(size - 16, 16));
      }
    }
    for (unsigned i = 0; i < 100; ++i) {
      hex += data_record(i * 16, kSixteen);
      add_line(i * 16, kSixteen);
    }
    const std::size_t failing = 4095;
    std::size_t piece_end = *std::upper_bound(piece_ends.begin(), piece_ends.end(), failing);
    std::string expected = full.substr(failing + 1, piece_end - failing - 1);
    if (full[failing] == '\r') {
      expected.clear();
    }
    scripted::reset();
    EXPECT_EQ(convert(hex + kEndRecord), RC_COMPLETE);
    EXPECT_EQ(contents("out"), full + kS2End);
    EXPECT_EQ(
        scripted::logged_calls("write out "),
        (std::vector<std::string>{
            "write out 4096", "write out " + std::to_string(full.size() + kS2End.size() - 4096)}))
        << "the file is written in blocks of 4096 bytes";

    scripted::reset();
    file("out").write_fails_at = 1;
    file("out").write_failures = 1;
    EXPECT_EQ(convert(hex + kEndRecord), RC_DISK_FULL);
    EXPECT_EQ(contents("out"), expected);
  }
}

TEST_F(ConvertTest, EveryFailingWriteOfAnUnbufferedOutputStopsThere) {
  // With one-byte buffers every stored byte is a write of its own, so the k-th write fails
  // inside the call that stores the k-th byte: the head, a data byte, the checksum, the S8 line
  // or the final 0x1A.
  const std::string hex = upper_address_record(0x12) + data_record(0x0100, counting(17)) +
                          data_record(0x3456, {1, 2, 3}) + kEndRecord;
  const std::string full = s2_line(0x120100, counting(16)) + s2_line(0x120110, {16}) +
                           s2_line(0x123456, {1, 2, 3}) + kS2End;
  for (std::size_t k = 1; k <= full.size(); ++k) {
    SCOPED_TRACE("write " + std::to_string(k) + " fails");
    scripted::reset();
    world().allocation_fails = [](std::size_t size, std::size_t) { return size >= 134; };
    file("out").write_fails_at = k;
    EXPECT_EQ(convert(hex), RC_DISK_FULL);
    EXPECT_EQ(contents("out"), full.substr(0, k - 1));
  }
  scripted::reset();
  world().allocation_fails = [](std::size_t size, std::size_t) { return size >= 134; };
  EXPECT_EQ(convert(hex), RC_COMPLETE);
  EXPECT_EQ(contents("out"), full);
}

// ---- data records converted where they lie in the input buffer ----

// Runs `hex` as it comes, in the conversion's best form and in its baseline form (no AVX2), and
// then with the input read one byte per platform read, so that no record ever lies whole in the
// buffer and every one takes the character path. All must give the same result, the same bytes
// and the same writes.
struct BothPaths {
  ResultCode in_place;
  ResultCode by_character;
  std::string output;
  std::vector<std::string> writes;
};

class InPlaceTest : public ConvertTest {
 protected:
  // `fill` limits the in-place paths' reads, so that records cross fills more often.
  BothPaths convert_both(const std::string& hex,
                         const std::function<void(scripted::File&)>& output_fault = {},
                         std::size_t fill = 0) {
    enum Path { in_place, in_place_baseline, by_character, paths };
    std::vector<std::string> writes[paths];
    std::string outputs[paths];
    ResultCode results[paths];
    std::vector<std::size_t> reads[paths];  // before each write, then in all
    for (int path = 0; path < paths; ++path) {
      scripted::reset();
      if (output_fault) {
        output_fault(file("out"));
      }
      file("in").read_limit = path == by_character ? 1 : fill;
      allow_avx2(path != in_place_baseline);
      results[path] = convert(hex);
      allow_avx2(true);
      outputs[path] = contents("out");
      writes[path] = scripted::logged_calls("write ");
      std::size_t read_calls = 0;
      for (const std::string& entry : world().log) {
        if (entry.starts_with("read in ")) {
          ++read_calls;
        } else if (entry.starts_with("write ")) {
          reads[path].push_back(read_calls);
        }
      }
      reads[path].push_back(read_calls);
    }
    // The character path reads one byte at a time, perhaps then meeting the end of the file: when
    // it has taken n bytes, the other paths must have fetched just the fills that hold them, and
    // met the end as well, before every write and in all.
    const std::size_t fill_size = fill == 0 ? 4096 : fill;
    for (std::size_t& read_calls : reads[by_character]) {
      std::size_t taken = std::min(read_calls, hex.size());
      read_calls = (taken + fill_size - 1) / fill_size + (read_calls - taken);
    }
    for (int path : {in_place, in_place_baseline}) {
      SCOPED_TRACE(path == in_place ? "in place" : "in place, baseline form");
      EXPECT_EQ(results[path], results[by_character]) << "the paths ended differently";
      EXPECT_EQ(outputs[path], outputs[by_character]) << "the paths wrote different bytes";
      EXPECT_EQ(writes[path], writes[by_character]) << "the paths wrote in different writes";
      EXPECT_EQ(reads[path], reads[by_character]) << "the paths read the input at other times";
    }
    return {results[in_place], results[by_character], outputs[in_place], writes[in_place]};
  }
};

struct PlacedRecord {
  const char* name;
  std::string record;  // placed across the 4096-byte boundary of the input
  std::string s2;      // the lines it writes, from the character path's rules
  ResultCode result;   // of the whole file: the filler, this record, then the end record
  unsigned bank = 0;   // the upper address set at the file's start, for the filler and the record
};

const PlacedRecord kPlacedRecords[] = {
    {"sixteen_bytes", data_record(0x1230, counting(16, 0x40)), s2_line(0x1230, counting(16, 0x40)),
     RC_COMPLETE},
    {"thirty_three_bytes_crlf", crlf(data_record(0xFFF0, counting(33))),
     s2_lines(0xFFF0, counting(33)), RC_COMPLETE},
    {"lower_case_digits", ":04abcd00deadbeef4c\n", s2_line(0xABCD, {0xDE, 0xAD, 0xBE, 0xEF}),
     RC_COMPLETE},
    {"count_zero", ":00123400BA\r\n", "", RC_COMPLETE},
    {"bad_checksum", ":11000000" + std::string(34, '0') + "EE\n",
     s2_line(0, Bytes(16, 0)) + s2_line(16, {0}), RC_CHECKSUM},
    {"bad_digit_in_second_chunk", ":11000000" + std::string(32, '0') + "X0EF\n",
     s2_line(0, Bytes(16, 0)), RC_BAD_DATA},
    {"stray_cr_in_data", ":0100000\r001FE\n", s2_line(0, {1}), RC_COMPLETE},
    {"two_crs_before_line_end", ":0100000001FE\r\r\n", s2_line(0, {1}), RC_BAD_DATA},
    {"cr_alone_as_line_end", ":0100000001FE\r:", s2_line(0, {1}), RC_BAD_DATA},
    {"end_of_data_mark_in_data",
     ":01000000\x1a"
     "1FE\n",
     "", RC_NO_DATA},
    {"blank_before_line_end", ":0100000001FE \n", s2_line(0, {1}), RC_BAD_DATA},
    {"upper_address_record", upper_address_record(0x12) + data_record(0x0100, {7}),
     s2_line(0x120100, {7}), RC_COMPLETE},
    {"segment_address_record", segment_address_record(0x1234) + data_record(0x0002, {7}),
     s2_line(0x12342, {7}), RC_COMPLETE},
    {"type_04_refused", ":020000040012E8\n", "", RC_BAD_RECORD_TYPE},
    // Records of 32 bytes go two lines at a time: the second line's address carries into the
    // middle or the high byte, reaches the top, or passes it.
    {"thirty_two_bytes_carrying_into_the_high_byte", crlf(data_record(0xFFF8, counting(32, 0xE0))),
     s2_lines(0x12FFF8, counting(32, 0xE0)), RC_COMPLETE, 0x12},
    {"thirty_two_bytes_carrying_into_the_middle_byte", data_record(0x12F4, counting(32, 0x7F)),
     s2_lines(0x12F4, counting(32, 0x7F)), RC_COMPLETE},
    {"thirty_two_bytes_at_the_top", data_record(0xFFE0, counting(32)),
     s2_lines(0xFFFFE0, counting(32)), RC_COMPLETE, 0xFF},
    {"thirty_two_bytes_past_the_top", data_record(0xFFE1, counting(32)),
     s2_line(0xFFFFE1, counting(16)), RC_BAD_DATA, 0xFF},
    {"thirty_three_bytes_past_the_top", data_record(0xFFE0, counting(33)),
     s2_lines(0xFFFFE0, counting(32)), RC_BAD_DATA, 0xFF},
    {"thirty_two_bytes_lower_case_bad_checksum", ":20abc000" + std::string(64, 'f') + "00\r\n",
     s2_lines(0xABC0, Bytes(32, 0xFF)), RC_CHECKSUM},
    {"thirty_two_bytes_bad_digit_in_second_line", ":20000000" + std::string(63, '1') + "G00\n",
     s2_line(0, Bytes(16, 0x11)), RC_BAD_DATA},
};

class PlacedAcrossTheBoundary : public InPlaceTest,
                                public testing::WithParamInterface<PlacedRecord> {};

TEST_P(PlacedAcrossTheBoundary, BothPathsWriteTheSame) {
  // Filler records of 16 bytes (45 characters with their LF), then one that moves the record
  // under test to start anywhere from well before the 4096-byte boundary to just after it.
  const PlacedRecord& c = GetParam();
  const std::string bank = c.bank == 0 ? "" : upper_address_record(c.bank);
  const unsigned base = c.bank << 16;
  for (std::size_t start = 4096 - c.record.size() - 2; start <= 4097; ++start) {
    SCOPED_TRACE("record at " + std::to_string(start));
    std::string hex = bank;
    std::string s2;
    while (hex.size() + 45 + 12 <= start) {
      unsigned address = static_cast<unsigned>(hex.size());
      hex += data_record(address, kSixteen);
      s2 += s2_line(base + address, kSixteen);
    }
    // A last filler of 0 to 22 bytes brings the record to `start` (12 characters at least).
    std::size_t gap = start - hex.size();
    ASSERT_GE(gap, 12u);
    Bytes last = counting((gap - 12) / 2, 0x80);
    std::string filler = data_record(0x8000, last);
    if (filler.size() < gap) {
      filler = crlf(filler);
    }
    ASSERT_EQ(filler.size(), gap);
    hex += filler;
    s2 += s2_lines(base + 0x8000, last);
    hex += c.record + kEndRecord;
    s2 += c.s2 + (c.result == RC_COMPLETE ? kS2End : "");
    BothPaths both = convert_both(hex);
    EXPECT_EQ(both.in_place, c.result);
    EXPECT_EQ(both.by_character, c.result);
    EXPECT_EQ(both.output, s2);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, PlacedAcrossTheBoundary, testing::ValuesIn(kPlacedRecords),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InPlaceTest, WriteFailuresAtEveryPlaceStopBothPathsAlike) {
  // Several buffers of output from records of 1 to 40 bytes: the one failing write falls in every
  // kind of piece, and a full device cuts the output at every few bytes.
  std::string hex;
  for (unsigned i = 0; i < 400; ++i) {
    hex += data_record(i * 64, counting(1 + (i * 7) % 40, i));
  }
  hex += kEndRecord;
  for (std::size_t write = 1; write <= 4; ++write) {
    SCOPED_TRACE("write " + std::to_string(write) + " fails");
    BothPaths both = convert_both(hex, [write](scripted::File& out) {
      out.write_fails_at = write;
      out.write_failures = 1;
    });
    EXPECT_EQ(both.in_place, RC_DISK_FULL);
    EXPECT_EQ(both.by_character, RC_DISK_FULL);
  }
  for (std::size_t capacity = 0; capacity < 9000; capacity += 997) {
    SCOPED_TRACE("device full after " + std::to_string(capacity));
    BothPaths both =
        convert_both(hex, [capacity](scripted::File& out) { out.capacity = capacity; });
    EXPECT_EQ(both.in_place, RC_DISK_FULL);
    EXPECT_EQ(both.by_character, RC_DISK_FULL);
    EXPECT_EQ(both.output.size(), capacity);
  }
}

// A character that is no hex digit but whose low four bits, plus 9 for a letter, give the same
// value as the digit `c`: a record with it in place of `c` still adds up.
char same_value_non_digit(char c) {
  return c <= '9' ? static_cast<char>('P' + (c - '0')) : static_cast<char>(c + 9);
}

// Gives a record of 32 bytes ("0" to its checksum) the checksum that its other digits call for.
void fix_checksum(std::string& record) {
  unsigned sum = 0;
  for (std::size_t at = 1; at < 73; at += 2) {
    sum += static_cast<unsigned>(std::stoul(record.substr(at, 2), nullptr, 16));
  }
  record.replace(73, 2, hex_digits(-sum & 0xFF, 2));
}

TEST_F(InPlaceTest, RecordsOfThirtyTwoBytesInPairs) {
  // Records of 32 bytes with CR LF go two at a time where they can: one record of a run is
  // changed, first or second of a pair, and both paths must end alike, after the same lines. The
  // changes keep the checksum right, so that each test stands on its own.
  struct Change {
    const char* name;
    std::function<void(std::string&)> change;  // of the record, ":" to line end
    ResultCode result;
  };
  const auto at = [](std::size_t place, const char* digits) {
    return [place, digits](std::string& r) {
      r.replace(place, std::strlen(digits), digits);
      fix_checksum(r);
    };
  };
  const auto non_digit = [](std::size_t place) {
    return [place](std::string& r) { r[place] = same_value_non_digit(r[place]); };
  };
  const Change changes[] = {
      {"none", [](std::string&) {}, RC_COMPLETE},
      {"lower_case",
       [](std::string& r) {
         std::transform(r.begin(), r.end(), r.begin(), [](char x) { return std::tolower(x); });
       },
       RC_COMPLETE},
      {"lf_line_end", [](std::string& r) { r.erase(75, 1); }, RC_COMPLETE},
      {"no_colon", [](std::string& r) { r[0] = ';'; }, RC_BAD_DATA},
      {"non_digit_in_the_first_line", non_digit(20), RC_BAD_DATA},
      {"non_digit_in_the_second_line", non_digit(60), RC_BAD_DATA},
      {"non_digit_in_the_offset", non_digit(4), RC_BAD_DATA},
      {"non_digit_in_the_checksum", non_digit(74), RC_BAD_DATA},
      {"wrong_checksum", [](std::string& r) { r[74] = r[74] == '0' ? '1' : '0'; }, RC_CHECKSUM},
      {"end_record_type", at(7, "01"), RC_BAD_DATA},
      {"unknown_type", at(7, "70"), RC_BAD_RECORD_TYPE},
      {"count_of_31", at(1, "1F"), RC_CHECKSUM},
      {"up_to_the_top", at(3, "FFE0"), RC_COMPLETE},
      {"one_past_the_top", at(3, "FFE1"), RC_BAD_DATA},
      {"past_the_top", at(3, "FFF0"), RC_BAD_DATA},
  };
  for (const Change& c : changes) {
    for (unsigned changed = 2; changed <= 3; ++changed) {
      SCOPED_TRACE(std::string(c.name) + " in record " + std::to_string(changed));
      std::string hex = upper_address_record(0xFF);
      for (unsigned i = 0; i < 8; ++i) {
        std::string record = crlf(data_record(0x1000 + i * 32, counting(32, i * 5)));
        if (i == changed) {
          c.change(record);
        }
        hex += record;
      }
      hex += kEndRecord;
      BothPaths both = convert_both(hex);
      EXPECT_EQ(both.in_place, c.result);
    }
  }
}

TEST_F(InPlaceTest, RecordsCarriedAcrossFillsInARow) {
  // Records of 32 bytes with CR LF, then of 1 to 40 bytes, read in fills of several sizes: the
  // records that cross fills end them after every part of a record, with and without lines written
  // before the fill, and the next one may go either way.
  std::string hex;
  std::string s2;
  for (unsigned i = 0; i < 4096; ++i) {
    unsigned offset = i * 32 % 0x10000;
    hex += crlf(data_record(offset, counting(32, i)));
    s2 += s2_lines(offset, counting(32, i));
  }
  for (unsigned i = 0; i < 300; ++i) {
    Bytes data = counting(1 + (i * 7) % 40, i);
    hex += i % 3 == 0 ? crlf(data_record(i * 64, data)) : data_record(i * 64, data);
    s2 += s2_lines(i * 64, data);
  }
  hex += kEndRecord;
  s2 += kS2End;
  for (std::size_t fill : {0, 333, 100, 50}) {
    SCOPED_TRACE("fills of " + std::to_string(fill));
    BothPaths both = convert_both(hex, {}, fill);
    EXPECT_EQ(both.in_place, RC_COMPLETE);
    EXPECT_EQ(both.output, s2);
  }
}

TEST_F(InPlaceTest, LinesOfACarriedRecordWrittenBeforeTheFillComeBeforeIt) {
  // A record of 17 bytes whose data end just before a fill and whose one-byte line fills the
  // output buffer: that write comes before the fill, as the character path makes it.
  const Bytes data = counting(17, 0x30);
  const std::string record = data_record(0x4000, data);
  for (std::size_t first = 1; first <= 8; ++first) {
    for (unsigned ones = 240; ones <= 256; ++ones) {
      SCOPED_TRACE(std::to_string(first) + " bytes, then " + std::to_string(ones) + " of one");
      std::string hex = data_record(0, Bytes(first, 0x5A));
      std::string s2 = s2_line(0, Bytes(first, 0x5A));
      for (unsigned i = 1; i <= ones; ++i) {
        hex += data_record(i * 16, {static_cast<std::uint8_t>(i)});
        s2 += s2_line(i * 16, {static_cast<std::uint8_t>(i)});
      }
      const std::size_t fill = hex.size() + 9 + 2 * data.size();
      hex += record + kEndRecord;
      s2 += s2_lines(0x4000, data) + kS2End;
      BothPaths both = convert_both(hex, {}, fill);
      EXPECT_EQ(both.in_place, RC_COMPLETE);
      EXPECT_EQ(both.output, s2);
    }
  }
}

// Runs of every length, over characters drawn mostly from the digits and the bytes around their
// ranges, so that each range test meets its edges.
std::string random_digits(std::mt19937& random, std::size_t size) {
  const std::string alphabet = "0123456789abcdefABCDEF/:@G`g \r\n\x1a\x80\xb0\xc6\xe6\xff";
  std::string digits(size, '0');
  for (char& c : digits) {
    c = random() % 4 == 0 ? alphabet[random() % alphabet.size()]
                          : "0123456789abcdefABCDEF"[random() % 22];
  }
  return digits;
}

// The bytes that 2n digits spell, as the character path parses them; nullopt when one is no digit.
std::optional<std::vector<std::uint32_t>> spelled(const std::string& digits) {
  std::vector<std::uint32_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    std::optional<std::uint32_t> byte = parse_hex_field(std::span(digits).subspan(i, 2));
    if (!byte) {
      return std::nullopt;
    }
    bytes.push_back(*byte);
  }
  return bytes;
}

// The helpers below hold one form of the runs to the character path's parsing. Each finds its
// form's functions through the type of the check it is given, as the conversion does.

// copy_hex_bytes, for one run of digits: the check must carry over from a valid run before it and
// last into a valid run after it.
template <class DigitCheck>
void expect_copy_as_parsed(const char* name, DigitCheck& check, const std::string& digits) {
  const std::size_t n = digits.size() / 2;
  std::optional<std::vector<std::uint32_t>> bytes = spelled(digits);
  std::uint32_t expected_sum = 0;
  for (std::uint32_t byte : bytes.value_or(std::vector<std::uint32_t>{})) {
    expected_sum += byte;
  }
  std::string upper = digits;
  for (char& c : upper) {
    c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 0x20) : c;
  }
  std::string out(2 * n, '?');
  check.restart();
  copy_hex_bytes("00", 1, out.data(), check);
  std::uint32_t sum = copy_hex_bytes(digits.data(), n, out.data(), check);
  ASSERT_EQ(check.all_hex(), bytes.has_value()) << name << " on " << digits;
  if (bytes) {
    ASSERT_EQ(sum, expected_sum & 0xFF) << name << " on " << digits;
    ASSERT_EQ(out, upper) << name << " on " << digits;
  }
  copy_hex_bytes("00", 1, out.data(), check);
  ASSERT_EQ(check.all_hex(), bytes.has_value()) << name << " after " << digits;
}

// header_bytes, for eight characters.
template <class DigitCheck>
void expect_header_as_parsed(const char* name, const DigitCheck& check,
                             const std::string& characters) {
  std::optional<std::vector<std::uint32_t>> bytes = spelled(characters.substr(0, 8));
  std::uint32_t expected = 0;
  for (std::size_t i = 0; bytes && i < 4; ++i) {
    expected |= (*bytes)[i] << (8 * i);
  }
  std::uint32_t got = 0;
  ASSERT_EQ(header_bytes(characters.data(), got, check), bytes.has_value())
      << name << " on " << characters;
  if (bytes) {
    ASSERT_EQ(got, expected) << name << " on " << characters;
  }
}

// header_and_checksum: eight header characters, then two of the checksum further on.
template <class DigitCheck>
void expect_header_and_checksum_as_parsed(const char* name, const DigitCheck& check,
                                          const std::string& characters) {
  std::optional<std::vector<std::uint32_t>> bytes =
      spelled(characters.substr(0, 8) + characters.substr(12, 2));
  std::uint32_t expected = 0;
  std::uint32_t expected_sum = 0;
  for (std::size_t i = 0; bytes && i < 5; ++i) {
    expected |= i < 4 ? (*bytes)[i] << (8 * i) : 0;
    expected_sum += (*bytes)[i];
  }
  std::uint32_t got = 0;
  std::uint32_t sum = 0;
  ASSERT_EQ(header_and_checksum(characters.data(), characters.data() + 12, got, sum, check),
            bytes.has_value())
      << name << " on " << characters;
  if (bytes) {
    ASSERT_EQ(got, expected) << name << " on " << characters;
    ASSERT_EQ(sum, expected_sum & 0xFF) << name << " on " << characters;
  }
}

// copy_hex_line_pair, held to copy_hex_bytes of the same form line by line, on 64 digits: the
// same copies, sums and check.
template <class DigitCheck>
void expect_pair_as_two_lines(const char* name, DigitCheck& check, const std::string& digits) {
  std::string first(32, '?');
  std::string second(32, '?');
  check.restart();
  hex_run::LineSums sums = copy_hex_line_pair(digits.data(), first.data(), second.data(), check);
  const bool all_hex = check.all_hex();
  std::string expected_first(32, '?');
  std::string expected_second(32, '?');
  check.restart();
  std::uint32_t first_sum = copy_hex_bytes(digits.data(), 16, expected_first.data(), check);
  std::uint32_t second_sum = copy_hex_bytes(digits.data() + 32, 16, expected_second.data(), check);
  ASSERT_EQ(all_hex, check.all_hex()) << name << " on " << digits;
  if (all_hex) {
    ASSERT_EQ(sums.first, first_sum) << name << " on " << digits;
    ASSERT_EQ(sums.second, second_sum) << name << " on " << digits;
    ASSERT_EQ(first + second, expected_first + expected_second) << name << " on " << digits;
  }
}

// A digit check of every form that this build and this processor have.
struct EveryForm {
  hex_run::portable::DigitCheck portable;
#if QUORVEL_HEX_RUN_SSE2
  hex_run::sse2::DigitCheck sse2;
#endif
#if QUORVEL_HEX_RUN_AVX2
  std::optional<hex_run::avx2::DigitCheck> avx2;
  EveryForm() {
    if (hex_run::avx2::supported()) {
      avx2.emplace();
    }
  }
#endif
};

// Runs expect(name, check) for the check of every form that `forms` holds.
template <class Expect>
void for_every_form(EveryForm& forms, Expect expect) {
  expect("portable", forms.portable);
#if QUORVEL_HEX_RUN_SSE2
  expect("sse2", forms.sse2);
#endif
#if QUORVEL_HEX_RUN_AVX2
  if (forms.avx2) {
    expect("avx2", *forms.avx2);
  }
#endif
}

TEST(HexRun, EveryFormCopiesAndChecksAsParsed) {
  std::mt19937 random(1998);
  EveryForm forms;
  int valid = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string digits = random_digits(random, 2 * (1 + round % hex_run::kMaxBytes));
    for_every_form(
        forms, [&](const char* name, auto& check) { expect_copy_as_parsed(name, check, digits); });
    valid += spelled(digits).has_value();
  }
  EXPECT_GT(valid, 500) << "too few valid runs to compare the sums";
}

#if QUORVEL_HEX_RUN_AVX2
// The AVX2 functions of two records or pairs at once, their vectors given as numbers.
QUORVEL_AVX2 std::array<std::uint64_t, 4> line_pairs_sums(const std::string& digits,
                                                          const std::string& next,
                                                          std::string& lines,
                                                          hex_run::avx2::DigitCheck& check) {
  __m256i sums = hex_run::avx2::copy_hex_line_pairs_sums(digits.data(), next.data(), lines.data(),
                                                         lines.data() + 32, lines.data() + 64,
                                                         lines.data() + 96, check);
  std::array<std::uint64_t, 4> numbers;
  std::memcpy(numbers.data(), &sums, 32);
  return numbers;
}

QUORVEL_AVX2 void line_pair_sums(const std::string& digits, char* lines, std::uint64_t* numbers,
                                 hex_run::avx2::DigitCheck& check) {
  __m128i sums = hex_run::avx2::copy_hex_line_pair_sums(digits.data(), lines, lines + 32, check);
  std::memcpy(numbers, &sums, 16);
}

QUORVEL_AVX2 bool header_pair(const std::string& characters, const std::string& next,
                              std::array<std::uint8_t, 32>& bytes,
                              const hex_run::avx2::DigitCheck& check) {
  __m256i both;
  bool valid = hex_run::avx2::header_and_checksum_pair(characters.data(), characters.data() + 12,
                                                       next.data(), next.data() + 12, both, check);
  std::memcpy(bytes.data(), &both, 32);
  return valid;
}
#endif

TEST(HexRun, EveryFormCopiesLinePairsAsTwoLines) {
  std::mt19937 random(2024);
  EveryForm forms;
  int valid = 0;
  for (int round = 0; round < 2000; ++round) {
    // Every other pair is all digits, now and then with one 'g' among them, so that many are
    // valid; the others are drawn as every run is.
    std::string digits = random_digits(random, 64);
    if (round % 2 == 0) {
      for (char& c : digits) {
        c = "0123456789abcdefABCDEF"[static_cast<unsigned char>(c) % 22];
      }
      digits[random() % 64] = round % 8 == 0 ? 'g' : digits[0];
    }
    for_every_form(forms, [&](const char* name, auto& check) {
      expect_pair_as_two_lines(name, check, digits);
    });
    valid += spelled(digits).has_value();
#if QUORVEL_HEX_RUN_AVX2
    // Two pairs at once, each as one pair alone: the same copies, sums and check.
    if (forms.avx2) {
      const std::string next = round % 3 == 0 ? digits : random_digits(random, 64);
      hex_run::avx2::DigitCheck& check = *forms.avx2;
      std::string lines(128, '?');
      check.restart();
      std::array<std::uint64_t, 4> sums = line_pairs_sums(digits, next, lines, check);
      const bool all_hex = check.all_hex();
      std::string expected(128, '?');
      check.restart();
      std::array<std::uint64_t, 4> expected_sums = {};
      line_pair_sums(digits, expected.data(), expected_sums.data(), check);
      line_pair_sums(next, expected.data() + 64, expected_sums.data() + 2, check);
      ASSERT_EQ(all_hex, check.all_hex()) << digits << " " << next;
      if (all_hex) {
        ASSERT_EQ(lines, expected);
        ASSERT_EQ(sums, expected_sums);
      }
    }
#endif
  }
  EXPECT_GT(valid, 500) << "too few valid pairs to compare the sums";
}

TEST(HexRun, EveryFormReadsTheHeaderAsParsed) {
  std::mt19937 random(2001);
  EveryForm forms;
  int valid = 0;
  for (int round = 0; round < 4000; ++round) {
    // Eight characters and more after them, which must not matter.
    std::string characters = random_digits(random, 16);
    for_every_form(forms, [&](const char* name, auto& check) {
      expect_header_as_parsed(name, check, characters);
    });
    valid += spelled(characters.substr(0, 8)).has_value();
  }
  EXPECT_GT(valid, 500) << "too few valid headers to compare the bytes";
}

TEST(HexRun, EveryFormReadsTheHeaderAndChecksumAsParsed) {
  std::mt19937 random(2002);
  EveryForm forms;
  int valid = 0;
  for (int round = 0; round < 4000; ++round) {
    // The header's eight characters, four that must not matter, the checksum's two, and more.
    std::string characters = random_digits(random, 16);
    for_every_form(forms, [&](const char* name, auto& check) {
      expect_header_and_checksum_as_parsed(name, check, characters);
    });
    valid += spelled(characters.substr(0, 8) + characters.substr(12, 2)).has_value();
#if QUORVEL_HEX_RUN_AVX2
    // Two records' headers at once, each as one alone.
    if (forms.avx2) {
      std::string next = round % 3 == 0 ? characters : random_digits(random, 16);
      std::array<std::uint8_t, 32> halves;
      bool pair = header_pair(characters, next, halves, *forms.avx2);
      std::uint32_t bytes[2];
      std::uint32_t sums[2];
      for (int half = 0; half < 2; ++half) {
        std::memcpy(&bytes[half], halves.data() + 16 * half, 4);
        sums[half] = 0;
        for (int i = 0; i < 16; ++i) {
          sums[half] += halves[16 * half + i];
        }
        sums[half] &= 0xFF;
      }
      std::uint32_t first_bytes, first_sum, next_bytes, next_sum;
      bool first = header_and_checksum(characters.data(), characters.data() + 12, first_bytes,
                                       first_sum, *forms.avx2);
      bool second =
          header_and_checksum(next.data(), next.data() + 12, next_bytes, next_sum, *forms.avx2);
      ASSERT_EQ(pair, first && second) << characters << " " << next;
      if (pair) {
        ASSERT_EQ(bytes[0], first_bytes);
        ASSERT_EQ(sums[0], first_sum);
        ASSERT_EQ(bytes[1], next_bytes);
        ASSERT_EQ(sums[1], next_sum);
      }
    }
#endif
  }
  EXPECT_GT(valid, 300) << "too few valid headers to compare the bytes";
}

}  // namespace
}  // namespace quorvel
