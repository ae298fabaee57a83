// The in-place path's own cases: write faults at every place, records of 32 bytes in pairs,
// records cut by the end of a fill, and the choice of form. Every case is converted every way there
// is (tests/conversion.h), each form held to the record reader.

#include "convert/in_place/in_place.h"

#include <gtest/gtest.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "convert/image_watch.h"
#include "testing/records.h"
#include "tests/conversion.h"

namespace quorvel {
namespace {

using namespace records;

using InPlaceTest = ConvertTest;

TEST_F(InPlaceTest, WriteFailuresAtEveryPlaceStopEveryFormAsTheReader) {
  // Several buffers of output from records of 1 to 40 bytes: the one failing write falls in every
  // kind of piece, and a full device cuts the output at every few bytes.
  std::string hex;
  for (unsigned i = 0; i < 400; ++i) {
    hex += data_record(i * 64, counting(1 + (i * 7) % 40, i));
  }
  hex += kEndRecord;
  for (std::size_t write = 1; write <= 4; ++write) {
    SCOPED_TRACE("write " + std::to_string(write) + " fails");
    EveryWay made = convert_every_way(hex, [write](scripted::File& out) {
      out.write_fails_at = write;
      out.write_failures = 1;
    });
    EXPECT_EQ(made.result, RC_DISK_FULL);
  }
  for (std::size_t capacity = 0; capacity < 9000; capacity += 997) {
    SCOPED_TRACE("device full after " + std::to_string(capacity));
    EveryWay made =
        convert_every_way(hex, [capacity](scripted::File& out) { out.capacity = capacity; });
    EXPECT_EQ(made.result, RC_DISK_FULL);
    EXPECT_EQ(made.output.size(), capacity);
  }
}

// A character that is no hex digit but whose low four bits, plus 9 for a letter, give the same
// value as the digit `c`: a record with it in place of `c` still adds up.
char same_value_non_digit(char c) {
  return c <= '9' ? static_cast<char>('P' + (c - '0')) : static_cast<char>(c + 9);
}

// Gives a record ("0" to its checksum, which starts at `checksum`) the checksum that its other
// digits call for.
void fix_checksum(std::string& record, std::size_t checksum) {
  unsigned sum = 0;
  for (std::size_t at = 1; at < checksum; at += 2) {
    sum += static_cast<unsigned>(std::stoul(record.substr(at, 2), nullptr, 16));
  }
  record.replace(checksum, 2, hex_digits(-sum & 0xFF, 2));
}

TEST_F(InPlaceTest, RecordsOfSixteenAndThirtyTwoBytesInPairs) {
  // Records of 16 and of 32 bytes with CR LF go two or four at a time where they can: one record
  // of a run is changed, first or second of a pair, second, third or fourth of four, and every
  // form must end as the reader does, after the same lines. The changes keep the checksum right, so
  // that each test stands on its own. The same again through a window that cuts the first record,
  // so that the others go one at a time, and through one that drops them all, checked as fully, two
  // or four at a time.
  struct Change {
    const char* name;
    std::function<void(std::string&)> change;  // of the record, ":" to line end
    ResultCode result;
    ResultCode dropped_result;
  };
  for (unsigned count : {16u, 32u}) {
    const std::size_t checksum = 9 + 2 * count;
    const auto at = [checksum](std::size_t place, std::string digits) {
      return [place, digits, checksum](std::string& r) {
        r.replace(place, digits.size(), digits);
        fix_checksum(r, checksum);
      };
    };
    const auto non_digit = [](std::size_t place) {
      return [place](std::string& r) { r[place] = same_value_non_digit(r[place]); };
    };
    const Change changes[] = {
        {"none", [](std::string&) {}, RC_COMPLETE, RC_COMPLETE},
        {"lower_case",
         [](std::string& r) {
           std::transform(r.begin(), r.end(), r.begin(), [](char x) { return std::tolower(x); });
         },
         RC_COMPLETE, RC_COMPLETE},
        {"lf_line_end", [checksum](std::string& r) { r.erase(checksum + 2, 1); }, RC_COMPLETE,
         RC_COMPLETE},
        {"no_colon", [](std::string& r) { r[0] = ';'; }, RC_BAD_DATA, RC_BAD_DATA},
        {"non_digit_in_the_first_line", non_digit(20), RC_BAD_DATA, RC_BAD_DATA},
        {"non_digit_in_the_last_data_digit", non_digit(checksum - 1), RC_BAD_DATA, RC_BAD_DATA},
        {"non_digit_in_the_offset", non_digit(4), RC_BAD_DATA, RC_BAD_DATA},
        {"non_digit_in_the_checksum", non_digit(checksum + 1), RC_BAD_DATA, RC_BAD_DATA},
        {"wrong_checksum",
         [checksum](std::string& r) { r[checksum + 1] = r[checksum + 1] == '0' ? '1' : '0'; },
         RC_CHECKSUM, RC_CHECKSUM},
        {"end_record_type", at(7, "01"), RC_BAD_DATA, RC_BAD_DATA},
        {"unknown_type", at(7, "70"), RC_BAD_RECORD_TYPE, RC_BAD_RECORD_TYPE},
        {"count_one_short", at(1, hex_digits(count - 1, 2)), RC_CHECKSUM, RC_CHECKSUM},
        {"count_one_over", at(1, hex_digits(count + 1, 2)), RC_BAD_DATA, RC_BAD_DATA},
        // A dropped byte may lie past FFFFFF.
        {"up_to_the_top", at(3, hex_digits(0x10000 - count, 4)), RC_COMPLETE, RC_COMPLETE},
        {"one_past_the_top", at(3, hex_digits(0x10000 - count + 1, 4)), RC_BAD_DATA, RC_COMPLETE},
        {"past_the_top", at(3, hex_digits(0x10000 - count / 2, 4)), RC_BAD_DATA, RC_COMPLETE},
    };
    const AddressWindow cuts_the_first{0xFF1000 + count / 2, UINT64_MAX, 0};
    const AddressWindow drops_all{0, 0xFF0000, 0};
    for (const Change& c : changes) {
      // Records of data of their own, and alike, as erased flash gives them, so that a record
      // checked with another's digits would pass.
      for (bool alike : {false, true}) {
        for (unsigned changed = 1; changed <= 3; ++changed) {
          SCOPED_TRACE(std::string(c.name) + " in record " + std::to_string(changed) + " of " +
                       std::to_string(count) + " bytes" + (alike ? ", all alike" : ""));
          std::string hex = upper_address_record(0xFF);
          for (unsigned i = 0; i < 8; ++i) {
            std::string record =
                crlf(data_record(0x1000 + i * count, counting(count, alike ? 0xF0 : i * 5)));
            if (i == changed) {
              c.change(record);
            }
            hex += record;
          }
          hex += kEndRecord;
          EXPECT_EQ(convert_every_way(hex).result, c.result);
          {
            SCOPED_TRACE("through a window that cuts the first record");
            EXPECT_EQ(convert_every_way(hex, {}, 0, standard(&cuts_the_first)).result, c.result);
          }
          {
            SCOPED_TRACE("through a window that drops them all");
            EXPECT_EQ(convert_every_way(hex, {}, 0, standard(&drops_all)).result, c.dropped_result);
          }
        }
      }
    }
  }
}

TEST_F(InPlaceTest, RecordsCutByFillsInARowAreJoined) {
  // Records of 32 or of 16 bytes with CR LF, then of 1 to 40 bytes, read in fills of several
  // sizes: the records that cross fills end them after every part of a record, and of a pair or a
  // run of four, with and without lines written before the fill, and the next one may go either
  // way. The stale bytes past a fill are records like those held.
  for (unsigned count : {32u, 16u}) {
    std::string hex;
    std::string s2;
    for (unsigned i = 0; i < 4096; ++i) {
      unsigned offset = i * count % 0x10000;
      hex += crlf(data_record(offset, counting(count, i)));
      s2 += s2_lines(offset, counting(count, i));
    }
    for (unsigned i = 0; i < 300; ++i) {
      Bytes data = counting(1 + (i * 7) % 40, i);
      hex += i % 3 == 0 ? crlf(data_record(i * 64, data)) : data_record(i * 64, data);
      s2 += s2_lines(i * 64, data);
    }
    hex += kEndRecord;
    s2 += kS2End;
    for (std::size_t fill : {0, 333, 100, 50, 45 * 7 + 1}) {
      SCOPED_TRACE(std::to_string(count) + "-byte records, fills of " + std::to_string(fill));
      EveryWay made = convert_every_way(hex, {}, fill);
      EXPECT_EQ(made.result, RC_COMPLETE);
      EXPECT_EQ(made.output, s2);
    }
    // The same in the disk's blocks, whose ends cut other records.
    block_size = kDiskBlockSize;
    EveryWay made = convert_every_way(hex);
    EXPECT_EQ(made.result, RC_COMPLETE);
    EXPECT_EQ(made.output, s2);
    block_size = kDefaultBlockSize;
  }
}

TEST_F(InPlaceTest, LinesOfACutRecordWrittenBeforeTheFillComeBeforeIt) {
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
      EveryWay made = convert_every_way(hex, {}, fill);
      EXPECT_EQ(made.result, RC_COMPLETE);
      EXPECT_EQ(made.output, s2);
    }
  }
}

TEST_F(InPlaceTest, AWindowTakesTheRecordsThatItKeepsOrDropsWholeUpToOneThatItCuts) {
  // Eight records of 32 bytes with CR LF back to back from 0, then eight of 16, in one buffer:
  // through each window, each form takes, under base 0, the records that it keeps whole (writing
  // their lines where it moves them) and those that it drops whole (writing nothing), two or
  // four at a time where it can, and stops at the first record whose bytes it cuts or moves out of
  // 000000..FFFFFF, which it leaves to the reader.
  std::string hex;
  std::vector<std::size_t> ends;  // of each record in the file
  for (unsigned address = 0; address < 0x180; address += address < 0x100 ? 32 : 16) {
    hex += crlf(data_record(address, counting(address < 0x100 ? 32 : 16, address)));
    ends.push_back(hex.size());
  }
  auto lines = [](unsigned from, unsigned to, std::int64_t move) {
    return s2_lines(static_cast<unsigned>(from + move), counting(to - from, from));
  };
  struct Case {
    const char* what;
    AddressWindow window;
    std::uint64_t records;  // taken
    std::string s2;
  };
  const Case kCases[] = {
      {"the whole space", {}, 16, lines(0, 0x180, 0)},
      {"kept between dropped ones", {0x40, 0xC0, 0}, 16, lines(0x40, 0xC0, 0)},
      {"kept from a pair's second record on",
       {0x20, UINT64_MAX, 0x1000},
       16,
       lines(0x20, 0x180, 0x1000)},
      {"kept up to a pair's first record", {0, 0x60, 0}, 16, lines(0, 0x60, 0)},
      {"records of 16 bytes dropped after those kept", {0, 0x100, 0}, 16, lines(0, 0x100, 0)},
      {"records of 16 bytes dropped before those kept",
       {0x130, UINT64_MAX, 0},
       16,
       lines(0x130, 0x180, 0)},
      {"dropped, then one that keeps its last byte alone", {0x5F, UINT64_MAX, 0}, 2, ""},
      {"dropped, then a pair's second record that keeps its last byte alone",
       {0x3F, UINT64_MAX, 0},
       1,
       ""},
      {"dropped, then one that loses its first byte alone", {0x41, UINT64_MAX, 0}, 2, ""},
      {"kept, then one that keeps its first byte alone", {0, 0x61, 0}, 3, lines(0, 0x60, 0)},
      {"kept, then one that loses its last byte alone", {0, 0x7F, 0}, 3, lines(0, 0x60, 0)},
      {"kept, then one of 16 bytes cut", {0, 0x108, 0}, 8, lines(0, 0x100, 0)},
      {"the first moved below 0 by one byte", {0, UINT64_MAX, -1}, 0, ""},
      {"moved down to 0", {0x40, UINT64_MAX, -0x40}, 16, lines(0x40, 0x180, -0x40)},
      {"moved up to FFFFFF", {0, UINT64_MAX, 0xFFFE80}, 16, lines(0, 0x180, 0xFFFE80)},
      {"the last moved past FFFFFF by one byte",
       {0, UINT64_MAX, 0xFFFE81},
       15,
       lines(0, 0x170, 0xFFFE81)},
      {"everything dropped", {0x200, 0x300, 0}, 16, ""},
  };
  for (const in_place::Form* form : in_place::all_forms()) {
    if (!form->runs_here()) {
      continue;
    }
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string("the ") + std::string(form->name) + " form, " + c.what);
      scripted::reset();
      file("in", hex);
      TextStream* input = open_text_input("in");
      TextStream* output = open_text_output("out");
      ASSERT_TRUE(input != nullptr && output != nullptr);
      std::uint64_t records = 0;
      EXPECT_EQ(in_place::convert_held_records(input, output, c.window, 0, *form, records),
                RC_COMPLETE);
      EXPECT_EQ(records, c.records);
      EXPECT_EQ(input_position(input), c.records == 0 ? 0 : ends[c.records - 1]);
      close_open_streams();
      EXPECT_EQ(scripted::contents("out"), c.s2);
    }
  }
}

TEST_F(InPlaceTest, AWatchThatOnlyMapsTakesEveryRecordOfACleanImageInPlace) {
  // Records of 32 and of 16 bytes with CR LF, in runs that go on from the row and runs with gaps
  // between and within them, moved by a base or not: each form takes them all, however they
  // group, and the map holds exactly their moved addresses, the gaps left out. A form that told
  // the map a wrong address, or moved the row's end wrongly, would find one written again or
  // leave one out.
  std::string hex;
  std::vector<std::pair<unsigned, unsigned>> written;  // address and count
  // Grouped in order, of 32 bytes: three pairs that run on, one that runs on from the row and
  // then jumps, one that jumps within; of 16 bytes, two fours that run on, four that run on from
  // the row and then jump, a pair that jumps within; then records of 32 alone around a pair of 16.
  const unsigned kLayout[][2] = {
      {0x0000, 32}, {0x0020, 32}, {0x0040, 32}, {0x0060, 32}, {0x0080, 32}, {0x00A0, 32},
      {0x00C0, 32}, {0x0100, 32}, {0x0140, 32}, {0x0180, 32}, {0x0400, 16}, {0x0410, 16},
      {0x0420, 16}, {0x0430, 16}, {0x0440, 16}, {0x0450, 16}, {0x0460, 16}, {0x0470, 16},
      {0x0480, 16}, {0x0490, 16}, {0x04A0, 16}, {0x0500, 16}, {0x0510, 16}, {0x0530, 16},
      {0x0600, 32}, {0x0700, 16}, {0x0710, 16}, {0x0800, 32}};
  for (const auto& [address, count] : kLayout) {
    hex += crlf(data_record(address, counting(count, address)));
    written.emplace_back(address, count);
  }
  for (const in_place::Form* form : in_place::all_forms()) {
    if (!form->runs_here()) {
      continue;
    }
    // From 0, where a row that is not open yet also ends.
    for (std::uint32_t base : {0x23000u, 0u}) {
      SCOPED_TRACE(std::string("the ") + std::string(form->name) + " form, base " +
                   std::to_string(base));
      scripted::reset();
      file("in", hex);
      TextStream* input = open_text_input("in");
      TextStream* output = open_text_output("out");
      ASSERT_TRUE(input != nullptr && output != nullptr);
      ImageWatch watch;
      watch.output = output;
      const AddressWindow window{0, UINT64_MAX, base};
      std::uint64_t records = 0;
      EXPECT_EQ(
          in_place::convert_held_records(input, output, window, 0, *form, records, true, &watch),
          RC_COMPLETE);
      EXPECT_EQ(records, std::size(kLayout));
      EXPECT_FALSE(watch.one_by_one);
      std::uint32_t bytes = 0;
      for (const auto& [address, count] : written) {
        EXPECT_EQ(find_address(watch.map, base + address, base + address + count, false),
                  base + address + count)
            << std::hex << address;
        bytes += count;
      }
      EXPECT_EQ(count_written(watch.map).addresses, bytes);
      release_map(watch.map);
      close_open_streams();
    }
  }
}

TEST_F(InPlaceTest, ARecordOfARunThatWritesAnAddressAgainIsFoundWhereverItStands) {
  // Records of 16 bytes with CR LF in a row from 0, then four of which one writes the addresses of
  // the one before it again, second, third or fourth of the four: the reader alone and every form
  // find those 16 bytes written again, at their address. A form that took the four as running on
  // would mark them as one run with the row, and find nothing.
  std::vector<const in_place::Form*> forms = {nullptr};
  for (const in_place::Form* form : in_place::all_forms()) {
    if (form->runs_here()) {
      forms.push_back(form);
    }
  }
  for (unsigned repeated = 1; repeated <= 3; ++repeated) {
    std::string hex;
    for (unsigned address = 0; address < 0x80; address += 16) {
      hex += crlf(data_record(address, counting(16, address)));
    }
    for (unsigned i = 0, address = 0x80; i < 4; ++i, address += 16) {
      address -= i == repeated ? 16 : 0;
      hex += crlf(data_record(address, counting(16, address)));
    }
    hex += kEndRecord;
    for (const in_place::Form* form : forms) {
      SCOPED_TRACE((form == nullptr ? std::string("the reader") : std::string(form->name)) +
                   ", record " + std::to_string(repeated + 1) + " of four again");
      scripted::reset();
      file("in").read_limit = form == nullptr ? 1 : 0;
      ImageWatch watch;
      ConversionOptions options = standard();
      options.watch = &watch;
      EXPECT_EQ(convert(hex, options, nullptr, form), RC_COMPLETE);
      EXPECT_EQ(watch.overlap.bytes, 16u);
      EXPECT_EQ(watch.overlap.address, 0x80 + 16 * (repeated - 1));
      release_map(watch.map);
    }
  }
}

// Runs of every length, over characters drawn mostly from the digits and the bytes around their

#if defined(__i386__) || defined(__x86_64__)
TEST(Forms, TheBestFormIsTheFastestThatTheProcessorHas) {
  // The processor's own answers, from cpuid: SSE2 is bit 26 of edx in leaf 1; AVX2 is bit 5 of
  // ebx in leaf 7, and needs the system to save the wide registers (OSXSAVE, bit 27 of ecx in
  // leaf 1, and the SSE and AVX states in XCR0). A 32-bit build chooses among its forms from them
  // at run time, as an x86-64 one does; an x86-64 processor always has SSE2. Each form in the list
  // runs exactly where the processor has what it needs; each needs less than the one before it,
  // down to one that needs nothing; and the form chosen uses all that the processor has.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
  const bool sse2 = (edx & bit_SSE2) != 0;
  bool avx2 = false;
  if ((ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0) {
    unsigned xcr0_low = 0, xcr0_high = 0;
    asm("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    unsigned leaf7_ebx = 0;
    if ((xcr0_low & 0x6) == 0x6 && __get_cpuid_count(7, 0, &eax, &leaf7_ebx, &ecx, &edx)) {
      avx2 = (leaf7_ebx & bit_AVX2) != 0;
    }
  }
  const unsigned here = (sse2 ? in_place::kSse2 : 0u) | (avx2 ? in_place::kAvx2 : 0u);
  const in_place::Form* first_running = nullptr;
  unsigned needed_before = ~0u;
  for (const in_place::Form* form : in_place::all_forms()) {
    SCOPED_TRACE(std::string(form->name));
    EXPECT_EQ(form->runs_here(), (form->needs & ~here) == 0);
    EXPECT_TRUE((form->needs & ~needed_before) == 0 && form->needs != needed_before)
        << "fastest first: each form needs less than the one before it";
    needed_before = form->needs;
    if (first_running == nullptr && form->runs_here()) {
      first_running = form;
    }
  }
  EXPECT_EQ(needed_before, 0u) << "the last form runs everywhere";
  ASSERT_NE(first_running, nullptr);
  EXPECT_EQ(&in_place::best_form(), first_running) << "the conversion runs the best";
  EXPECT_EQ(first_running->needs, here) << "the best uses all that the processor has";
}
#endif

TEST_F(ConvertTest, EveryFormThatRunsHereCanBeChosen) {
  for (const in_place::Form* form : in_place::all_forms()) {
    if (form->runs_here()) {
      SCOPED_TRACE(std::string(form->name));
      EXPECT_EQ(convert(data_record(0, counting(32)) + kEndRecord, {}, nullptr, form), RC_COMPLETE);
      EXPECT_EQ(scripted::contents("out"), s2_lines(0, counting(32)) + kS2End);
    }
  }
}

}  // namespace
}  // namespace quorvel
