// The conversion as a whole, in tables of cases: literal lines that anchor the tests' own
// encoders, each dialect's records and faults, reads across the buffer's end, address windows,
// and failing writes, each case converted every way there is (tests/conversion.h).

#include "convert/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/image_watch.h"
#include "testing/records.h"
#include "tests/conversion.h"
#include "tests/transcripts.h"

namespace quorvel {
namespace {

using namespace records;
using scripted::contents;
using scripted::world;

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
  EXPECT_EQ(s8_line(0x01F000), "S80401F0000A\r\n");
  EXPECT_EQ(s8_line(0), kS8Line);
  EXPECT_EQ(convert(":10010000214601360121470136007EFE09D2190140\n" + kEndRecord), RC_COMPLETE);
  EXPECT_EQ(contents("out"), "S214000100214601360121470136007EFE09D219013B\r\n" + kS2End);
}

struct ConversionCase {
  const char* name;
  std::string hex;
  std::string s2;
  ResultCode result;
  // The upper address set at the file's start, before the filler that moves the case across the
  // input's 4096-byte boundary: a record right after an address record starts the held bytes, and
  // is never carried across a fill.
  unsigned bank = 0;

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
    // Records where the in-place path declines or carries them: line ends and marks inside a
    // record, and records of 32 bytes whose second line's address carries into the middle or the
    // high byte, reaches the top, or passes it.
    {"thirty_three_bytes_crlf", crlf(data_record(0xFFF0, counting(33))) + kEndRecord,
     s2_lines(0xFFF0, counting(33)) + kS2End, RC_COMPLETE},
    {"count_zero_crlf", ":00123400BA\r\n" + kEndRecord, kS2End, RC_COMPLETE},
    {"stray_cr_in_data", ":0100000\r001FE\n" + kEndRecord, s2_line(0, {1}) + kS2End, RC_COMPLETE},
    {"two_crs_before_line_end", ":0100000001FE\r\r\n" + kEndRecord, s2_line(0, {1}), RC_BAD_DATA},
    {"cr_alone_as_line_end", ":0100000001FE\r:" + kEndRecord, s2_line(0, {1}), RC_BAD_DATA},
    {"end_of_data_mark_in_data",
     ":01000000\x1a"
     "1FE\n" +
         kEndRecord,
     "", RC_NO_DATA},
    {"bytes_32_carry_into_the_high_byte",
     crlf(data_record(0xFFF8, counting(32, 0xE0))) + kEndRecord,
     s2_lines(0x12FFF8, counting(32, 0xE0)) + kS2End, RC_COMPLETE, 0x12},
    {"bytes_32_carry_into_the_middle_byte", data_record(0x12F4, counting(32, 0x7F)) + kEndRecord,
     s2_lines(0x12F4, counting(32, 0x7F)) + kS2End, RC_COMPLETE},
    {"bytes_32_at_the_top", data_record(0xFFE0, counting(32)) + kEndRecord,
     s2_lines(0xFFFFE0, counting(32)) + kS2End, RC_COMPLETE, 0xFF},
    {"bytes_32_past_the_top", data_record(0xFFE1, counting(32)) + kEndRecord,
     s2_line(0xFFFFE1, counting(16)), RC_BAD_DATA, 0xFF},
    {"thirty_three_bytes_past_the_top", data_record(0xFFE0, counting(33)) + kEndRecord,
     s2_lines(0xFFFFE0, counting(32)), RC_BAD_DATA, 0xFF},
    {"bytes_32_lower_case_bad_checksum", ":20abc000" + std::string(64, 'f') + "00\r\n" + kEndRecord,
     s2_lines(0xABC0, Bytes(32, 0xFF)), RC_CHECKSUM},
    {"bytes_32_bad_digit_in_second_line", ":20000000" + std::string(63, '1') + "G00\n" + kEndRecord,
     s2_line(0, Bytes(16, 0x11)), RC_BAD_DATA},
};

// The case's file, after the upper-address record of its bank if it has one.
std::string file_of(const ConversionCase& c) {
  return (c.bank == 0 ? "" : upper_address_record(c.bank)) + c.hex;
}

class Conversion : public ConvertTest, public testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, LinesAndCode) {
  EveryWay made = convert_every_way(file_of(GetParam()));
  EXPECT_EQ(made.result, GetParam().result);
  EXPECT_EQ(made.output, GetParam().s2);
}

TEST_P(Conversion, AcrossTheBuffersEnd) {
  // Filler records of 16 bytes (45 characters with their LF), then one that moves the case to
  // start anywhere from well before the 4096-byte boundary to just after it, so that its records
  // are held whole, cut by the end of the buffer, or carried across the fill. Long cases are
  // moved in steps of 7, which still meet every place within a record's digit pairs.
  const ConversionCase& c = GetParam();
  const std::string bank = c.bank == 0 ? "" : upper_address_record(c.bank);
  const unsigned base = c.bank << 16;
  const std::size_t step = c.hex.size() > 200 ? 7 : 1;
  for (std::size_t start = 4096 - c.hex.size() - 2; start <= 4097; start += step) {
    SCOPED_TRACE("case at " + std::to_string(start));
    std::string hex = bank;
    std::string s2;
    while (hex.size() + 45 + 12 <= start) {
      unsigned address = static_cast<unsigned>(hex.size());
      hex += data_record(address, kSixteen);
      s2 += s2_line(base + address, kSixteen);
    }
    // A last filler of 0 to 22 bytes brings the case to `start` (12 characters at least).
    std::size_t gap = start - hex.size();
    ASSERT_GE(gap, 12u);
    Bytes last = counting((gap - 12) / 2, 0x80);
    std::string filler = data_record(0x8000, last);
    if (filler.size() < gap) {
      filler = crlf(filler);
    }
    ASSERT_EQ(filler.size(), gap);
    hex += filler + c.hex;
    s2 += s2_lines(base + 0x8000, last) + c.s2;
    EveryWay made = convert_every_way(hex);
    EXPECT_EQ(made.result, c.result);
    EXPECT_EQ(made.output, s2);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Conversion, testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the standard dialect: types 04, 03 and 05 ----

struct DialectCase {
  const char* name;
  std::string hex;
  std::string standard_s2;  // what the standard dialect writes
  ResultCode standard;
  ResultCode classic;  // the classic dialect's result; its s2 is what it wrote before the type

  friend void PrintTo(const DialectCase& c, std::ostream* os) { *os << c.name; }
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
     data_record(0, {1}) + start_address_record(0x03, 0x10007E00) + kEndRecord,
     s2_line(0, {1}) + s8_line(0x17E00) + "\x1a", RC_COMPLETE, RC_BAD_RECORD_TYPE},
    {"start_linear_at_the_start",
     start_address_record(0x05, 0x0001CCD9) + data_record(0, {1}) + kEndRecord,
     s2_line(0, {1}) + s8_line(0x1CCD9) + "\x1a", RC_COMPLETE, RC_BAD_RECORD_TYPE},
    {"start_linear_lower_case", ":0400000500a2cdef99\n" + kEndRecord, s8_line(0xA2CDEF) + "\x1a",
     RC_COMPLETE, RC_BAD_RECORD_TYPE},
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

TEST_P(Dialects, StandardReads) {
  const DialectCase& c = GetParam();
  EveryWay in_standard = convert_every_way(c.hex, {}, 0, standard());
  EXPECT_EQ(in_standard.result, c.standard);
  EXPECT_EQ(in_standard.output, c.standard_s2);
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

// ---- the standard dialect's start address, what follows the end record, and line ends ----

const AddressWindow kToZero{0, UINT64_MAX, -0x08000000};
const AddressWindow kDown{0, UINT64_MAX, -0x100};
const AddressWindow kCropOnly{0, 0x100000, 0};

struct StandardCase {
  const char* name;
  std::string hex;
  ConversionOptions options;
  std::string s2;
  ResultCode result;
  std::string fault;  // "LINE:COLUMN: what", for a fault of the text

  friend void PrintTo(const StandardCase& c, std::ostream* os) { *os << c.name; }
};

// AltOS's symbol names after its end record, as its files hold them.
const std::string kAltosSymbols =
    ":020000040000fa\n:0e0000fe616f5f696e746572727570742e6347\n:020000040800f2\n:0211d8fe24747f\n";

const StandardCase kStandardCases[] = {
    // The start address goes into the S8 record.
    {"start_segment_after_data",
     data_record(0, {1}) + start_address_record(0x03, 0x1000F000) + kEndRecord, standard(),
     s2_line(0, {1}) + s8_line(0x01F000) + "\x1a", RC_COMPLETE, ""},
    {"start_linear_before_data",
     start_address_record(0x05, 0xFFFFFF) + data_record(0, {1}) + kEndRecord, standard(),
     s2_line(0, {1}) + s8_line(0xFFFFFF) + "\x1a", RC_COMPLETE, ""},
    {"start_twice_alike_in_both_types",
     start_address_record(0x03, 0x1000F000) + data_record(0, {1}) +
         start_address_record(0x05, 0x1F000) + kEndRecord,
     standard(), s2_line(0, {1}) + s8_line(0x01F000) + "\x1a", RC_COMPLETE, ""},
    // The first start address is kept; one that differs after it is only a warning, which a
    // conversion without a watch has no one to tell, and is held to nothing.
    {"start_differs_after_the_first",
     data_record(0, {1}) + data_record(0x10, {2}) + start_address_record(0x05, 0x10000) +
         start_address_record(0x03, 0xF000) + start_address_record(0x05, 0xBFC00000) + kEndRecord,
     standard(), s2_line(0, {1}) + s2_line(0x10, {2}) + s8_line(0x010000) + "\x1a", RC_COMPLETE,
     ""},
    {"start_differs_after_the_first_moved",
     start_address_record(0x05, 0x08000131) + start_address_record(0x05, 0x00000131) + kEndRecord,
     standard(&kToZero), s8_line(0x131) + "\x1a", RC_COMPLETE, ""},
    {"start_above_ffffff", start_address_record(0x05, 0x1000000) + kEndRecord, standard(), "",
     RC_BAD_DATA,
     "1:10: start address 01000000 lies outside 000000 to FFFFFF; set the S8 address with --start "
     "ADDR"},
    // A crop without an offset moves nothing, and the words say so.
    {"start_above_ffffff_in_a_crop", start_address_record(0x05, 0xABCD5678) + kEndRecord,
     standard(&kCropOnly), "", RC_BAD_DATA,
     "1:10: start address ABCD5678 lies outside 000000 to FFFFFF; set the S8 address with --start "
     "ADDR"},
    {"start_checksum_before_its_address", ":04000005BFC0000079\n" + kEndRecord, standard(), "",
     RC_CHECKSUM, "1:18: checksum 79 does not match: the record's bytes need 78"},
    {"start_moved", start_address_record(0x05, 0x08000131) + kEndRecord, standard(&kToZero),
     s8_line(0x131) + "\x1a", RC_COMPLETE, ""},
    {"start_moved_below_0", start_address_record(0x03, 0x000F0000) + kEndRecord, standard(&kDown),
     "", RC_BAD_DATA,
     "1:10: start address 000000F0 moves to -00000010, outside 000000 to FFFFFF"
     "; set the S8 address with --start ADDR"},
    // A start address given wins, and the file's are checked as records alone.
    {"given_start_without_start_records", data_record(0, {1}) + kEndRecord,
     standard(nullptr, 0x123456), s2_line(0, {1}) + s8_line(0x123456) + "\x1a", RC_COMPLETE, ""},
    {"given_start_over_differing_and_wide_ones",
     start_address_record(0x05, 0xBFC00000) + start_address_record(0x03, 0x12345678) + kEndRecord,
     standard(nullptr, 0x123456), s8_line(0x123456) + "\x1a", RC_COMPLETE, ""},
    {"given_start_0", start_address_record(0x05, 0x1234) + kEndRecord, standard(nullptr, 0), kS2End,
     RC_COMPLETE, ""},
    {"given_start_not_moved", start_address_record(0x05, 0x10) + kEndRecord, standard(&kDown, 0x50),
     s8_line(0x50) + "\x1a", RC_COMPLETE, ""},
    {"given_start_still_checks_the_records", ":0400000500001234B2\n" + kEndRecord,
     standard(nullptr, 0x50), "", RC_CHECKSUM,
     "1:18: checksum B2 does not match: the record's bytes need B1"},
    // Blank lines, of blanks and tabs alone, anywhere: each one a line of the file.
    {"blank_lines_before_the_first_record", "\n \t\n\r\n" + data_record(0, {1}) + kEndRecord,
     standard(), s2_line(0, {1}) + kS2End, RC_COMPLETE, ""},
    {"blank_lines_between_records_in_place",
     crlf(data_record(0, counting(32)) + "\n" + data_record(0x20, counting(32)) + " \t \n\n" +
          data_record(0x40, counting(16)) + "\t\n" + data_record(0x50, counting(16))) +
         kEndRecord,
     standard(),
     s2_lines(0, counting(32)) + s2_lines(0x20, counting(32)) + s2_line(0x40, counting(16)) +
         s2_line(0x50, counting(16)) + kS2End,
     RC_COMPLETE, ""},
    {"blank_lines_around_address_and_start_records",
     linear_address_record(1) + "\n" + start_address_record(0x05, 0x10000) + "  \n" +
         data_record(0, {7}) + "\n" + kEndRecord,
     standard(), s2_line(0x10000, {7}) + s8_line(0x10000) + "\x1a", RC_COMPLETE, ""},
    {"a_fault_after_blank_lines_names_its_line",
     "\n\n" + data_record(0, {1}) + " \n" + ":0100100001EF\n" + kEndRecord, standard(),
     s2_line(0, {1}) + s2_line(0x10, {1}), RC_CHECKSUM,
     "5:12: checksum EF does not match: the record's bytes need EE"},
    {"a_fault_at_a_start_record_after_blank_lines",
     "\t\n" + start_address_record(0x05, 0x1000000) + kEndRecord, standard(), "", RC_BAD_DATA,
     "2:10: start address 01000000 lies outside 000000 to FFFFFF; set the S8 address with --start "
     "ADDR"},
    {"blanks_before_a_record", data_record(0, {1}) + "  " + kEndRecord, standard(), s2_line(0, {1}),
     RC_BAD_DATA, "2:1: a record starts with ':', not ' '"},
    {"a_tab_before_a_record", "\t" + data_record(0, {1}) + kEndRecord, standard(), "", RC_BAD_DATA,
     "1:1: a record starts with ':', not '\\x09'"},
    {"blank_lines_without_an_end_record", data_record(0, {1}) + "\n \t", standard(),
     s2_line(0, {1}), RC_NO_DATA, "3:3: the file ends without an end record (type 01)"},
    {"a_blank_line_cut_by_the_end_of_data_mark", data_record(0, {1}) + " \x1a" + kEndRecord,
     standard(), s2_line(0, {1}), RC_NO_DATA, "2:2: the file ends without an end record (type 01)"},
    // After the end record
    {"end_record_without_line_end", data_record(0, {1}) + ":00000001FF", standard(),
     s2_line(0, {1}) + kS2End, RC_COMPLETE, ""},
    {"blank_lines_after_end", kEndRecord + "\n \t\n\r\n\t ", standard(), kS2End, RC_COMPLETE, ""},
    {"altos_symbols_after_end", kEndRecord + kAltosSymbols + "\n", standard(), kS2End, RC_COMPLETE,
     ""},
    {"every_type_that_carries_nothing_after_end",
     kEndRecord + segment_address_record(0x1234) + upper_address_record(0x100) +
         linear_address_record(0xFFFF) + ":00000006FA\n" + hex_record(0x80, 0x1234, counting(40)),
     standard(), kS2End, RC_COMPLETE, ""},
    {"end_of_data_mark_after_the_records_after_end",
     kEndRecord + kAltosSymbols + "\x1a:00000001FF\n", standard(), kS2End, RC_COMPLETE, ""},
    {"data_record_after_end", kEndRecord + "\n" + data_record(0x100, {1}), standard(), kS8Line,
     RC_NO_DATA,
     "3:1: a data record follows the end record; to merge two files, give each as an input: -o OUT "
     "A B"},
    {"end_record_after_end", kEndRecord + kEndRecord, standard(), kS8Line, RC_NO_DATA,
     "2:1: a second end record follows the end record; to merge two files, give each as an input: "
     "-o OUT A B"},
    {"start_record_after_end", kEndRecord + start_address_record(0x03, 0), standard(), kS8Line,
     RC_NO_DATA,
     "2:1: a start record follows the end record; to merge two files, give each as an input: -o "
     "OUT A B"},
    {"checksum_after_end", kEndRecord + ":0211d8fe24747e\n", standard(), kS8Line, RC_CHECKSUM,
     "2:14: checksum 7E does not match: the record's bytes need 7F"},
    {"record_after_end_without_line_end", kEndRecord + ":00000006FA", standard(), kS8Line,
     RC_BAD_DATA, "2:12: the file ends inside a record"},
    {"blank_after_a_record_after_end", kEndRecord + ":00000006FA \n", standard(), kS8Line,
     RC_BAD_DATA, "2:12: ' ' follows the checksum instead of the line end"},
    {"record_after_blanks_after_end", kEndRecord + "  " + kEndRecord, standard(), kS8Line,
     RC_NO_DATA, "2:3: text follows the end record"},
    {"text_after_end", kEndRecord + "\r\n-\n", standard(), kS8Line, RC_NO_DATA,
     "3:1: text follows the end record"},
    {"record_after_end_cut_by_its_line_end", kEndRecord + ":0E0000FE\r\n" + kAltosSymbols,
     standard(), kS8Line, RC_BAD_DATA,
     "2:10: the line ends inside the record: count 0E needs 28 data digits and a checksum"},
    // A record cut short by its line end
    {"line_end_in_data_crlf", ":0300000001020\r\n" + kEndRecord, standard(), "", RC_BAD_DATA,
     "1:15: the line ends inside the record: count 03 needs 6 data digits and a checksum"},
    {"line_end_in_second_chunk", ":11000000" + std::string(32, '0') + "\n" + kEndRecord, standard(),
     s2_line(0, Bytes(16, 0)), RC_BAD_DATA,
     "1:42: the line ends inside the record: count 11 needs 34 data digits and a checksum"},
    {"line_end_in_header", data_record(0, {1}) + ":0000\r\n" + kEndRecord, standard(),
     s2_line(0, {1}), RC_BAD_DATA,
     "2:6: the line ends inside the record: its header needs 8 digits after the ':'"},
    {"line_end_before_end_records_checksum", ":00000001\n" + kEndRecord, standard(), kS8Line,
     RC_BAD_DATA, "1:10: the line ends inside the record: count 00 needs a checksum"},
    {"line_end_in_address_value", ":0200000400\n" + kEndRecord, standard(), "", RC_BAD_DATA,
     "1:12: the line ends inside the record: count 02 needs 4 data digits and a checksum"},
    {"file_ends_after_a_cut_record", ":0400000001\n", standard(), "", RC_NO_DATA,
     "2:1: the file ends inside a record"},
};

class Standard : public ConvertTest, public testing::WithParamInterface<StandardCase> {};

TEST_P(Standard, WritesTheLinesAndReportsTheFault) {
  // In fills of several sizes, so that the in-place path meets the records at every place.
  const StandardCase& c = GetParam();
  for (std::size_t fill : {std::size_t{0}, std::size_t{7}, std::size_t{30}}) {
    SCOPED_TRACE("fills of " + std::to_string(fill));
    EveryWay made = convert_every_way(c.hex, {}, fill, c.options);
    EXPECT_EQ(made.result, c.result);
    EXPECT_EQ(made.output, c.s2);
  }
  scripted::reset();
  ConversionFault fault;
  convert(c.hex, c.options, &fault);
  const std::string where = fault.line == 0
                                ? ""
                                : std::to_string(fault.line) + ":" + std::to_string(fault.column) +
                                      ": " + std::string(fault.text());
  EXPECT_EQ(where, c.fault);
}

INSTANTIATE_TEST_SUITE_P(Records, Standard, testing::ValuesIn(kStandardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertTest, TheClassicDialectKeepsItsEndRecordAndItsFaults) {
  // What --standard now reads or words otherwise: the same files in the classic dialect.
  struct Classic {
    std::string hex;
    std::string s2;
    ResultCode result;
    std::string fault;
  };
  const Classic kClassic[] = {
      {start_address_record(0x05, 0x1234) + kEndRecord, "", RC_BAD_RECORD_TYPE,
       "1:8: record type 05 is not allowed: the types are 00, 01, 02 and FF"},
      {":00000001FF", kS8Line, RC_BAD_DATA, "1:12: the file ends inside a record"},
      {kEndRecord + kAltosSymbols, kS8Line, RC_NO_DATA, "2:1: text follows the end record"},
      {kEndRecord + "\n", kS8Line, RC_NO_DATA, "2:1: text follows the end record"},
      {":0300000001020\r\n" + kEndRecord, "", RC_BAD_DATA, "1:16: '\\x0A' is not a hex digit"},
  };
  for (const Classic& c : kClassic) {
    SCOPED_TRACE(c.hex);
    EveryWay made = convert_every_way(c.hex);
    EXPECT_EQ(made.result, c.result);
    EXPECT_EQ(made.output, c.s2);
    scripted::reset();
    ConversionFault fault;
    convert(c.hex, {}, &fault);
    EXPECT_EQ(std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " +
                  std::string(fault.text()),
              c.fault);
  }
}

// ---- an address window: --crop and --offset ----

constexpr std::uint64_t kNoEnd = UINT64_MAX;

struct WindowCase {
  const char* name;
  AddressWindow window;
  std::string hex;
  std::string s2;
  ResultCode result;
  std::string fault;  // "LINE:COLUMN: what", for a fault of the text

  friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};

const Bytes kCounting32 = counting(32);
const Bytes kCounting40 = counting(40);

const WindowCase kWindowCases[] = {
    // Moves
    {"stm32_flash_moved_to_0",
     {0, kNoEnd, -0x08000000},
     linear_address_record(0x0800) + data_record(0x1000, counting(32)) + kEndRecord,
     s2_lines(0x1000, counting(32)) + kS2End,
     RC_COMPLETE,
     ""},
    {"moved_up",
     {0, kNoEnd, 0x10},
     data_record(0x100, {1, 2}) + kEndRecord,
     s2_line(0x110, {1, 2}) + kS2End,
     RC_COMPLETE,
     ""},
    {"no_move_keeps_todays_layout",
     {0, kNoEnd, 0},
     data_record(0x1000, counting(255)) + kEndRecord,
     s2_lines(0x1000, counting(255)) + kS2End,
     RC_COMPLETE,
     ""},
    {"moved_to_the_top",
     {0, kNoEnd, 0xFFFFF0},
     data_record(0, counting(16)) + kEndRecord,
     s2_line(0xFFFFF0, counting(16)) + kS2End,
     RC_COMPLETE,
     ""},
    {"moved_below_0",
     {0, kNoEnd, -0x20},
     data_record(0x1E, {1, 2, 3}) + kEndRecord,
     "",
     RC_BAD_DATA,
     "1:10: data address 0000001E moves to -00000002, outside 000000 to FFFFFF"
     "; move the image with --offset N or keep a part of it with --crop LO:HI"},
    {"moved_past_the_top",
     {0, kNoEnd, 0x10},
     linear_address_record(0xFF) + data_record(0xFFE8, counting(16)) + kEndRecord,
     "",
     RC_BAD_DATA,
     "2:26: data address 00FFFFF0 moves to 01000000, outside 000000 to FFFFFF"
     "; move the image with --offset N or keep a part of it with --crop LO:HI"},
    {"above_ffffff_without_a_move",
     {0, kNoEnd, 0},
     linear_address_record(0x1000) + data_record(0, {1}) + kEndRecord,
     "",
     RC_BAD_DATA,
     "2:10: data address 10000000 lies outside 000000 to FFFFFF; move the image with --offset N or "
     "keep a part of it with --crop LO:HI"},
    // Crops, with records that straddle their ends
    {"straddles_low",
     {0x1000, 0x2000, 0},
     data_record(0x0FF8, counting(32)) + kEndRecord,
     s2_lines(0x1000, Bytes(kCounting32.begin() + 8, kCounting32.end())) + kS2End,
     RC_COMPLETE,
     ""},
    {"straddles_high",
     {0x1000, 0x2000, 0},
     data_record(0x1FF0, counting(32)) + kEndRecord,
     s2_line(0x1FF0, counting(16)) + kS2End,
     RC_COMPLETE,
     ""},
    {"straddles_both",
     {0x1000, 0x1008, 0},
     data_record(0x0FFC, counting(32)) + kEndRecord,
     s2_line(0x1000, counting(8, 4)) + kS2End,
     RC_COMPLETE,
     ""},
    {"lines_start_at_the_first_kept_byte",
     {0x105, 0x200, 0},
     data_record(0x100, kCounting40) + kEndRecord,
     s2_lines(0x105, Bytes(kCounting40.begin() + 5, kCounting40.end())) + kS2End,
     RC_COMPLETE,
     ""},
    {"cropped_and_moved",
     {0x08000000, 0x08080000, -0x08000000},
     linear_address_record(0x0800) + data_record(0, {1}) + linear_address_record(0x0808) +
         data_record(0, {2}) + linear_address_record(0x07FF) + data_record(0xFFFF, {3, 4}) +
         kEndRecord,
     s2_line(0, {1}) + s2_line(0, {4}) + kS2End,
     RC_COMPLETE,
     ""},
    {"keeps_nothing",
     {0, 0x80000, 0},
     linear_address_record(0x1000) + data_record(0x1000, counting(16)) + kEndRecord,
     kS2End,
     RC_COMPLETE,
     ""},
    {"highest_window",
     {0xFFFFFFF0, 0x100000000, -std::int64_t{0xFFFFFFF0}},
     linear_address_record(0xFFFF) + data_record(0xFFF8, counting(8)) + kEndRecord,
     s2_line(8, counting(8)) + kS2End,
     RC_COMPLETE,
     ""},
    {"a_kept_byte_moved_out",
     {0x10, 0x20, -0x14},
     data_record(0x10, counting(16)) + kEndRecord,
     "",
     RC_BAD_DATA,
     "1:10: data address 00000010 moves to -00000004, outside 000000 to FFFFFF"
     "; move the image with --offset N or keep a part of it with --crop LO:HI"},
    // Dropped records are still read and checked in full.
    {"checksum_fault_in_a_dropped_record",
     {0, 0x100, 0},
     data_record(0, {1}) + ":0110000001EF\n" + kEndRecord,
     s2_line(0, {1}),
     RC_CHECKSUM,
     "2:12: checksum EF does not match: the record's bytes need EE"},
    {"bad_digit_in_a_dropped_record",
     {0, 0x100, 0},
     ":021000000G01ED\n" + kEndRecord,
     "",
     RC_BAD_DATA,
     "1:11: 'G' is not a hex digit"},
    {"cut_short_in_a_dropped_record",
     {0, 0x100, 0},
     ":0210000001",
     "",
     RC_NO_DATA,
     "1:12: the file ends inside a record"},
    {"no_line_end_after_a_dropped_record",
     {0, 0x100, 0},
     ":0110000001EE",
     "",
     RC_BAD_DATA,
     "1:14: the file ends inside a record"},
    // The address records within a window
    {"linear_address_ffff",
     {0, kNoEnd, -std::int64_t{0xFFFF0000}},
     linear_address_record(0xFFFF) + data_record(0x10, {9}) + kEndRecord,
     s2_line(0x10, {9}) + kS2End,
     RC_COMPLETE,
     ""},
    {"upper_ff_still_to_00ff",
     {0, kNoEnd, 0},
     upper_address_record(0x100) + kEndRecord,
     "",
     RC_BAD_DATA,
     "1:10: upper address 0100 is above 00FF, the highest that a type FF record holds"},
    {"segment_address",
     {0, kNoEnd, -0xFFFF0},
     segment_address_record(0xFFFF) + data_record(0xFFFF, {1, 2}) + kEndRecord,
     s2_line(0xFFFF, {1, 2}) + kS2End,
     RC_COMPLETE,
     ""},
};

class Windows : public ConvertTest, public testing::WithParamInterface<WindowCase> {};

TEST_P(Windows, KeepAndMoveTheBytesInside) {
  const WindowCase& c = GetParam();
  EveryWay made = convert_every_way(c.hex, {}, 0, standard(&c.window));
  EXPECT_EQ(made.result, c.result);
  EXPECT_EQ(made.output, c.s2);
  scripted::reset();
  ConversionFault fault;
  convert(c.hex, standard(&c.window), &fault);
  const std::string where = fault.line == 0
                                ? ""
                                : std::to_string(fault.line) + ":" + std::to_string(fault.column) +
                                      ": " + std::string(fault.text());
  EXPECT_EQ(where, c.fault);
}

INSTANTIATE_TEST_SUITE_P(Records, Windows, testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertTest, WindowsGoInPlaceWhereTheyKeepWholeSegments) {
  // Two segments of records of every length under type 04 records, as an STM32 image has them,
  // with a fault at the end of the second; converted through windows that keep both segments
  // whole, one of them, parts of them, or move them out of reach, in fills of several sizes so
  // that records cross the fills. Every way must give the same.
  std::string hex;
  for (unsigned segment : {0x0800u, 0x0801u}) {
    hex += linear_address_record(segment);
    unsigned offset = 0x20;
    for (unsigned count = 1; offset + count <= 0x10000 && count < 256; count += 7) {
      hex += data_record(offset, counting(count, count));
      offset += count + count % 5;
    }
  }
  hex += data_record(0xFFF0, counting(16)) + ":01FFFF0000FF\n" + kEndRecord;
  // Fills that end 3 characters into the second segment's type 04 record carry it across.
  const std::size_t carried_end = hex.find(linear_address_record(0x0801)) + 3;
  std::size_t carrying_fill = 4096;
  while (carried_end % carrying_fill != 0) {
    --carrying_fill;
  }
  ASSERT_GT(carrying_fill, 100u);
  const AddressWindow kWindows[] = {
      {0, kNoEnd, -0x08000000},               // both in place
      {0x08000000, 0x08020000, -0x08000000},  // the second segment through the reader
      {0x08000100, 0x08010800, -0x08000000},  // both through the reader
      {0, kNoEnd, -0x08000000 + 0xFEFFE0},    // the second segment moves past FFFFFF
      {0, kNoEnd, -0x08000100},               // the first moves below 0
      {0x08010000, kNoEnd, -0x08000000},      // the first dropped in place, the second kept
      {0, 0x08010000, -0x08000000},           // the first kept, the second dropped in place
      {0x09000000, kNoEnd, 0},                // both dropped in place
  };
  // The checksum fault is found in a dropped record too; a move below 0 stops at the first byte.
  const ResultCode kResults[] = {RC_CHECKSUM, RC_CHECKSUM, RC_CHECKSUM, RC_BAD_DATA,
                                 RC_BAD_DATA, RC_CHECKSUM, RC_CHECKSUM, RC_CHECKSUM};

  std::vector<std::string> outputs(std::size(kWindows));
  for (std::size_t w = 0; w < std::size(kWindows); ++w) {
    for (std::size_t fill : {std::size_t{0}, std::size_t{97}, carrying_fill}) {
      SCOPED_TRACE("window " + std::to_string(w) + ", fills of " + std::to_string(fill));
      EveryWay made = convert_every_way(hex, {}, fill, standard(&kWindows[w]));
      EXPECT_EQ(made.result, kResults[w]);
      outputs[w] = made.output;
    }
  }
  // The first two keep every byte, the third fewer; the fourth writes the first segment.
  EXPECT_GT(outputs[0].size(), 20000u);
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_LT(outputs[2].size(), outputs[0].size() * 9 / 10);
  EXPECT_GT(outputs[2].size(), outputs[0].size() / 4);
  EXPECT_GT(outputs[3].size(), outputs[0].size() / 3);
  EXPECT_EQ(outputs[4], "");
  // Dropping a segment keeps the other's lines as they were.
  EXPECT_EQ(outputs[6] + outputs[5], outputs[0]);
  EXPECT_EQ(outputs[7], "");
}

TEST_F(ConvertTest, WindowsThatCutSegmentsGoInPlaceAroundTheRecordsThatTheyCut) {
  // Two segments under type 04 records, each with records of 32 bytes with CR LF, which go two at
  // a time, then of 16, then of 1 to 40, and one of 32 bytes that runs past its segment's end.
  // Windows whose ends fall inside the segments and inside records, with and without a move, and
  // moves that take kept bytes below 0 or past FFFFFF: under each base, records are kept and
  // dropped on both sides of the ones that a window cuts. In fills of several sizes, so that
  // records kept, dropped and cut cross them; every way must give the same.
  constexpr std::uint64_t kFlash = 0x08000000;
  std::string hex;
  for (unsigned segment : {0x0800u, 0x0801u}) {
    hex += linear_address_record(segment);
    unsigned offset = segment == 0x0800 ? 0 : 0x20;
    for (; offset < 0x400; offset += 32) {
      hex += crlf(data_record(offset, counting(32, offset / 32 + segment)));
    }
    for (; offset < 0x600; offset += 16) {
      hex += data_record(offset, counting(16, offset / 16));
    }
    for (unsigned count = 1; offset + count <= 0x800; count = count % 40 + 7) {
      hex += data_record(offset, counting(count, count));
      offset += count;
    }
    hex += crlf(data_record(0xFFF0, counting(32, segment)));
  }
  hex += kEndRecord;
  struct Cut {
    const char* what;
    AddressWindow window;
    ResultCode result;
    bool writes_lines;
  };
  const Cut kCuts[] = {
      {"ends inside records of 32 bytes",
       {kFlash + 0x110, kFlash + 0x10310, -0x08000000},
       RC_COMPLETE,
       true},
      {"ends between records", {kFlash + 0x100, kFlash + 0x10300, -0x08000000}, RC_COMPLETE, true},
      {"the last byte of one record to the first of another",
       {kFlash + 0x11F, kFlash + 0x10301, -0x08000000},
       RC_COMPLETE,
       true},
      {"one byte of one record", {kFlash + 0x120, kFlash + 0x121, -0x08000000}, RC_COMPLETE, true},
      {"no byte of any record", {kFlash + 0x900, kFlash + 0xA00, -0x08000000}, RC_COMPLETE, false},
      {"ends inside records of 16 bytes and of odd sizes, moved up",
       {kFlash + 0x408, kFlash + 0x10613, -0x08000000 + 0x10},
       RC_COMPLETE,
       true},
      {"ends inside the records that run past their segments",
       {kFlash + 0xFFF8, kFlash + 0x20008, -0x08000000},
       RC_COMPLETE,
       true},
      // The reader stops at the first byte that moves out, after the records before it.
      {"kept bytes moved below 0",
       {kFlash + 0x100, kNoEnd, -0x08000000 - 0x110},
       RC_BAD_DATA,
       false},
      {"kept bytes moved past FFFFFF",
       {kFlash + 0x200, kNoEnd, 0x1000000 - std::int64_t{kFlash + 0x10310}},
       RC_BAD_DATA,
       true},
  };
  for (const Cut& cut : kCuts) {
    for (std::size_t fill : {0, 97, 333}) {
      SCOPED_TRACE(std::string(cut.what) + ", fills of " + std::to_string(fill));
      EveryWay made = convert_every_way(hex, {}, fill, standard(&cut.window));
      EXPECT_EQ(made.result, cut.result);
      const std::string nothing_kept = cut.result == RC_COMPLETE ? kS2End : "";
      EXPECT_EQ(made.output != nothing_kept, cut.writes_lines) << made.output.size() << " bytes";
    }
  }
}

TEST_F(ConvertTest, TheWatchIsToldWhereAWindowMovesTheRecordsThatGoInPlace) {
  // Records of 32 bytes with CR LF, which go in place two at a time, under a base that the window
  // moves to 010000, after records of the segment below, dropped, and before ones that it drops;
  // then a record that writes 010044 again. The watch finds it at its moved address, by the reader
  // alone and in every form.
  std::string hex = linear_address_record(0x0800);
  for (unsigned offset = 0; offset < 0x100; offset += 32) {
    hex += crlf(data_record(offset, counting(32)));
  }
  hex += linear_address_record(0x0801);
  for (unsigned offset = 0; offset < 0x200; offset += 32) {
    hex += crlf(data_record(offset, counting(32, offset)));
  }
  hex += data_record(0x44, counting(4)) + kEndRecord;
  const AddressWindow window{0x08010000, 0x08010180, -0x08000000};
  std::vector<const in_place::Form*> forms = {nullptr};
  for (const in_place::Form* form : in_place::all_forms()) {
    if (form->runs_here()) {
      forms.push_back(form);
    }
  }
  for (const in_place::Form* form : forms) {
    SCOPED_TRACE(form == nullptr ? "the reader" : std::string(form->name));
    scripted::reset();
    file("in").read_limit = form == nullptr ? 1 : 0;
    ImageWatch watch;
    ConversionOptions options = standard(&window);
    options.watch = &watch;
    EXPECT_EQ(convert(hex, options, nullptr, form), RC_COMPLETE);
    EXPECT_EQ(watch.overlap.bytes, 4u);
    EXPECT_EQ(watch.overlap.address, 0x010044u);
    release_map(watch.map);
  }
}

TEST_F(ConvertTest, AWindowThatEndsAtTheFurthestByteOfASegmentDropsThatByte) {
  // A record of 255 bytes at FFFF reaches 0100FD, the furthest byte past its base: a window that
  // ends there keeps all of the record but that byte.
  const Bytes data = counting(255);
  const AddressWindow window{0, 0x100FD, 0};
  EveryWay made =
      convert_every_way(data_record(0xFFFF, data) + kEndRecord, {}, 0, standard(&window));
  EXPECT_EQ(made.result, RC_COMPLETE);
  EXPECT_EQ(made.output, s2_lines(0xFFFF, Bytes(data.begin(), data.end() - 1)) + kS2End);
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

}  // namespace
}  // namespace quorvel
