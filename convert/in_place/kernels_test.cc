// Each form's own struct of kernels, the one that it runs, from the list of forms (forms.h), held
// kernel by kernel to the plain path: its digit runs and headers to the record reader's
// parse_hex_field, on runs drawn mostly from the hex digits and the bytes around their ranges, so
// that each range test meets its edges; its line pairs to the S2 lines as the tests write them; and
// its runs of records, where it takes them together, to the portable form's records one at a time
// and to the window's rule, on the edges of windows.

#include "convert/in_place/kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "convert/address_window.h"
#include "convert/hex_field.h"
#include "convert/in_place/form_avx2.h"
#include "convert/in_place/forms.h"
#include "convert/in_place/in_place_path.h"
#include "convert/in_place/kernels_portable.h"
#include "convert/in_place/kernels_sse2.h"
#include "convert/s2_line.h"
#include "testing/records.h"

namespace quorvel {
namespace {

std::string random_digits(std::mt19937& random, std::size_t size) {
  const std::string alphabet = "0123456789abcdefABCDEF/:@G`g \r\n\x1a\x80\xb0\xc6\xe6\xff";
  std::string digits(size, '0');
  for (char& c : digits) {
    c = random() % 4 == 0 ? alphabet[random() % alphabet.size()]
                          : "0123456789abcdefABCDEF"[random() % 22];
  }
  return digits;
}

// The bytes that 2n digits spell, as the reader parses them; nullopt when one is no digit.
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

// The low 8 bits of the sum of the first `n` of `bytes`, or of all.
std::uint32_t low_sum(const std::vector<std::uint32_t>& bytes, std::size_t n = SIZE_MAX) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size() && i < n; ++i) {
    sum += bytes[i];
  }
  return sum & 0xFF;
}

// Calls check.template operator()<K>(name) for the struct of kernels K of each of `forms` that
// runs here, with the form's name.
template <class Check, class... Kernels>
void for_each_form(Check& check, in_place::FormList<Kernels...>) {
  (..., [&] {
    const in_place::Form& form = in_place::FormOf<Kernels>::form;
    if (form.runs_here()) {
      check.template operator()<Kernels>(form.name);
    }
  }());
}

// The same for every form of the list, and for the portable form as a 32-bit target builds it,
// tested on every target.
template <class Check>
void for_every_form(Check check) {
  for_each_form(check, in_place::Forms{});
  if constexpr (!std::is_same_v<kernels::Portable, kernels::WordKernels<std::uint32_t>>) {
    check.template operator()<kernels::WordKernels<std::uint32_t>>("portable, 32-bit words");
  }
}

// The skeleton of every test below: `rounds` inputs drawn by draw(random, round), each given to
// expect.template operator()<K>(name, input) for every form, which checks the form and tells
// whether the input was valid; enough of them must be, for the values to be compared at all.
template <class Draw, class Expect>
void hold_every_form(unsigned seed, int rounds, int least_valid, Draw draw, Expect expect) {
  std::mt19937 random(seed);
  int valid = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string input = draw(random, round);
    bool was_valid = false;
    for_every_form([&]<class K>(std::string_view name) {
      SCOPED_TRACE(std::string(name) + " on " + input);
      was_valid = expect.template operator()<K>(input);
    });
    valid += was_valid;
    if (testing::Test::HasFatalFailure()) {
      return;
    }
  }
  EXPECT_GE(valid, least_valid) << "too few valid inputs to compare the values";
}

std::string upper_case(std::string digits) {
  for (char& c : digits) {
    c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 0x20) : c;
  }
  return digits;
}

#if QUORVEL_HAS_AVX2_FORM
// The AVX2 form's functions of two records or pairs at once, their vectors given as numbers.
using in_place::Avx2RecordRuns;

QUORVEL_AVX2 std::array<std::uint64_t, 4> four_lines_sums(const std::string& digits,
                                                          const std::string& next,
                                                          std::string& lines,
                                                          Avx2RecordRuns::DigitCheck& check) {
  __m256i sums = Avx2RecordRuns::copy_hex_four_lines_sums(
      {digits.data(), digits.data() + 32, next.data(), next.data() + 32},
      {lines.data(), lines.data() + 32, lines.data() + 64, lines.data() + 96}, check);
  std::array<std::uint64_t, 4> numbers;
  std::memcpy(numbers.data(), &sums, 32);
  return numbers;
}

QUORVEL_AVX2 bool header_pair(const std::string& characters, const std::string& next,
                              std::array<std::uint8_t, 32>& bytes,
                              const Avx2RecordRuns::DigitCheck& check) {
  __m256i both;
  bool valid = Avx2RecordRuns::header_and_checksum_pair(characters.data(), characters.data() + 12,
                                                        next.data(), next.data() + 12, both, check);
  std::memcpy(bytes.data(), &both, 32);
  return valid;
}
#endif

template <class K>
constexpr bool kIsAvx2 =
#if QUORVEL_HAS_AVX2_FORM
    std::is_same_v<K, Avx2RecordRuns>;
#else
    false;
#endif

TEST(Kernels, EveryFormCopiesAndChecksAsParsed) {
  // Runs of every length; the check must carry over from a valid run before and last into a
  // valid run after.
  hold_every_form(
      1998, 4000, 500,
      [](std::mt19937& random, int round) {
        return random_digits(random, 2 * (1 + round % kChunkSize));
      },
      []<class K>(const std::string& digits) {
        const std::optional<std::vector<std::uint32_t>> bytes = spelled(digits);
        std::string out(digits.size(), '?');
        typename K::DigitCheck check;
        K::copy_hex_bytes("00", 1, out.data(), check);
        const std::uint32_t sum =
            K::copy_hex_bytes(digits.data(), digits.size() / 2, out.data(), check);
        EXPECT_EQ(check.all_hex(), bytes.has_value());
        if (bytes) {
          EXPECT_EQ(sum, low_sum(*bytes));
          EXPECT_EQ(out, upper_case(digits));
        }
        K::copy_hex_bytes("00", 1, out.data(), check);
        EXPECT_EQ(check.all_hex(), bytes.has_value()) << "after a valid run";
        return bytes.has_value();
      });
}

// Where line pairs are formatted: the second line's address carries into the middle byte, into the
// high byte, and ends at FFFFFF.
constexpr std::uint32_t kLinePairAddresses[] = {0x000000, 0x0000F0, 0x00FFF0, 0x12345A, 0xFFFFE0};

TEST(Kernels, EveryFormFormatsLinePairsAsTwoLines) {
  // Every other pair is all digits, now and then with one 'g' among them, so that many are
  // valid. Each form formats the two S2 lines of a pair, frames and all, as the tests write them,
  // at each of kLinePairAddresses; where it copies pairs on their own, they are as two runs. With
  // AVX2, two pairs at once must be each pair alone.
  hold_every_form(
      2024, 2000, 500,
      [](std::mt19937& random, int round) {
        std::string digits = random_digits(random, 128);
        if (round % 2 == 0) {
          for (char& c : digits) {
            c = "0123456789abcdefABCDEF"[static_cast<unsigned char>(c) % 22];
          }
          digits[random() % 64] = round % 8 == 0 ? 'g' : digits[0];
          if (round % 3 == 0) {
            const std::string first = digits.substr(0, 64);
            digits = first + first;
          }
        }
        return digits;
      },
      []<class K>(const std::string& both_pairs) {
        const std::string digits = both_pairs.substr(0, 64);
        const std::optional<std::vector<std::uint32_t>> bytes = spelled(digits);
        typename K::DigitCheck check;
        for (const std::uint32_t address : kLinePairAddresses) {
          SCOPED_TRACE("at " + records::hex_digits(address, 6));
          std::string formatted(2 * kStoredLine, '?');
          check.restart();
          const std::uint32_t sum = in_place::InPlacePath<K>::format_line_pair(
              formatted.data(), formatted.data() + kStoredLine, digits.data(), address, check);
          EXPECT_EQ(check.all_hex(), bytes.has_value());
          if (bytes) {
            EXPECT_EQ(formatted,
                      records::s2_lines(address, records::Bytes(bytes->begin(), bytes->end())));
            EXPECT_EQ(sum & 0xFF, low_sum(*bytes));
          }
        }
        std::string lines(64, '?');
        check.restart();
        if constexpr (requires { &K::copy_hex_line_pair; }) {
          const kernels::LineSums sums =
              K::copy_hex_line_pair(digits.data(), lines.data(), lines.data() + 32, check);
          EXPECT_EQ(check.all_hex(), bytes.has_value());
          if (bytes) {
            std::vector<std::uint32_t> second(bytes->begin() + 16, bytes->end());
            EXPECT_EQ(sums.first, low_sum(*bytes, 16));
            EXPECT_EQ(sums.second, low_sum(second));
            EXPECT_EQ(lines, upper_case(digits));
          }
        }
        if constexpr (kIsAvx2<K>) {
          const std::optional<std::vector<std::uint32_t>> all = spelled(both_pairs);
          std::string four_lines(128, '?');
          check.restart();
          const std::array<std::uint64_t, 4> four_sums =
              four_lines_sums(digits, both_pairs.substr(64), four_lines, check);
          EXPECT_EQ(check.all_hex(), all.has_value());
          if (all) {
            EXPECT_EQ(four_lines, upper_case(both_pairs));
            for (std::size_t line = 0; line < 4; ++line) {
              std::uint64_t expected = 0;
              for (std::size_t i = 0; i < 16; ++i) {
                expected += (*all)[16 * line + i];
              }
              EXPECT_EQ(four_sums[line], expected) << "line " << line;
            }
          }
        }
        return bytes.has_value();
      });
}

TEST(Kernels, EveryFormReadsTheHeaderAsParsed) {
  // Eight characters and more after them, which must not matter.
  hold_every_form(
      2001, 4000, 500, [](std::mt19937& random, int) { return random_digits(random, 16); },
      []<class K>(const std::string& characters) {
        const std::optional<std::vector<std::uint32_t>> bytes = spelled(characters.substr(0, 8));
        std::uint32_t got = 0;
        const typename K::DigitCheck check;
        EXPECT_EQ(K::header_bytes(characters.data(), got, check), bytes.has_value());
        if (bytes) {
          EXPECT_EQ(got, (*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | (*bytes)[3] << 24);
        }
        return bytes.has_value();
      });
}

TEST(Kernels, EveryFormReadsTheHeaderAndChecksumAsParsed) {
  // The header's eight characters, four that must not matter, the checksum's two, and more; then
  // a second such record, which AVX2 reads together with the first.
  hold_every_form(
      2002, 4000, 300,
      [](std::mt19937& random, int round) {
        const std::string first = random_digits(random, 16);
        return first + (round % 3 == 0 ? first : random_digits(random, 16));
      },
      []<class K>(const std::string& both) {
        auto read = [](const std::string& characters, std::uint32_t& got, std::uint32_t& sum) {
          const typename K::DigitCheck check;
          const std::optional<std::vector<std::uint32_t>> bytes =
              spelled(characters.substr(0, 8) + characters.substr(12, 2));
          EXPECT_EQ(
              K::header_and_checksum(characters.data(), characters.data() + 12, got, sum, check),
              bytes.has_value());
          if (bytes) {
            EXPECT_EQ(got, (*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | (*bytes)[3] << 24);
            EXPECT_EQ(sum, low_sum(*bytes));
          }
          return bytes.has_value();
        };
        std::uint32_t bytes[2];
        std::uint32_t sums[2];
        const bool first = read(both.substr(0, 16), bytes[0], sums[0]);
        const bool second = read(both.substr(16), bytes[1], sums[1]);
        if constexpr (kIsAvx2<K>) {
          const typename K::DigitCheck check;
          std::array<std::uint8_t, 32> halves;
          const bool pair = header_pair(both.substr(0, 16), both.substr(16), halves, check);
          EXPECT_EQ(pair, first && second);
          for (int half = 0; pair && half < 2; ++half) {
            std::uint32_t got;
            std::memcpy(&got, halves.data() + 16 * half, 4);
            std::uint32_t sum = 0;
            for (int i = 0; i < 16; ++i) {
              sum += halves[16 * half + i];
            }
            EXPECT_EQ(got, bytes[half]) << "record " << half;
            EXPECT_EQ(sum & 0xFF, sums[half]) << "record " << half;
          }
        }
        return first;
      });
}

// ---- runs of records, against the window's rule ----

// A window whose edges the runs of records are laid across: its ends, and where its move takes
// bytes to 000000 and past FFFFFF.
struct EdgeWindow {
  const char* name;
  AddressWindow window;
};

const EdgeWindow kEdgeWindows[] = {
    {"the whole space", {}},
    {"LO and HI inside a segment", {0x31234, 0x35678, 0}},
    {"LO at a segment's base", {0x40000, UINT64_MAX, 0}},
    {"LO one past a segment's base", {0x50001, UINT64_MAX, 0}},
    {"a move that takes one past a segment's base to 000000", {0, UINT64_MAX, -0x60001}},
    {"HI at 0x100000000", {0xFFFF8000, 0x100000000, -0xFF000000}},
    {"a move that takes 0x20000 to 000000", {0, UINT64_MAX, -0x20000}},
    {"a move that takes 0x1000 past FFFFFF", {0, UINT64_MAX, 0xFFF000}},
    {"a crop moved down to 000000", {0x08004010, 0x08008000, -0x08004010}},
    {"a crop moved up to end at FFFFFF", {0x5000, 0x9008, 0x1000000 - 0x9008}},
};

// The addresses in the hex file where what the window keeps or drops changes, below 2^33.
std::vector<std::uint64_t> edges_of(const AddressWindow& window) {
  const KeptSpan kept = kept_span(window);
  std::vector<std::uint64_t> edges;
  for (const std::uint64_t edge : {window.low, window.high, kept.begin, kept.end}) {
    if (edge < (std::uint64_t{1} << 33)) {
      edges.push_back(edge);
    }
  }
  return edges;
}

// What the form's runs must do with `records` records of `count` bytes at `offsets` under `base`:
// place them when the window keeps each, as long as it keeps the bytes from the base on (else each
// goes alone, as the form declines the run); drop them when it drops each; else decline them.
in_place::Placing expected_run(const AddressWindow& window, std::uint32_t base,
                               const std::vector<std::uint32_t>& offsets, std::size_t records,
                               std::uint32_t count) {
  bool kept = window_takes(window, base, 1) == WindowTakes::kept;
  bool dropped = true;
  for (std::size_t i = 0; i < records; ++i) {
    const WindowTakes takes = window_takes(window, std::uint64_t{base} + offsets[i], count);
    kept = kept && takes == WindowTakes::kept;
    dropped = dropped && takes == WindowTakes::dropped;
  }
  return kept      ? in_place::Placing::placed
         : dropped ? in_place::Placing::dropped
                   : in_place::Placing::declined;
}

// A form's run of records of kCount bytes at `offsets` under `base` through `window`, taken by its
// place_record_run within its run_bounds, held to the rule and to the portable form's
// place_record taking the same records one at a time.
template <class K, std::uint32_t kCount>
void expect_run_as_the_rule(const AddressWindow& window, std::uint32_t base,
                            const std::vector<std::uint32_t>& offsets) {
  using Portable = in_place::InPlacePath<kernels::Portable>;
  std::string held;
  std::vector<std::size_t> starts;
  for (const std::uint32_t offset : offsets) {
    starts.push_back(held.size());
    held += records::crlf(records::data_record(offset, records::counting(kCount, offset)));
  }
  held += records::crlf(records::kEndRecord);
  // Four records of 16 bytes go together where they can, else two; records of 32 two.
  in_place::Placing expected = expected_run(window, base, offsets, offsets.size(), kCount);
  std::size_t taken = offsets.size();
  if (expected == in_place::Placing::declined && offsets.size() > 2) {
    taken = 2;
    expected = expected_run(window, base, offsets, taken, kCount);
  }
  const KeptSpan kept = kept_span(window);
  std::string room(8 * kStoredLine, '?');
  char* out = room.data();
  typename K::DigitCheck check;
  in_place::TakenRun run;
  const in_place::Placing placing = K::template place_record_run<kCount>(
      held, K::run_bounds(window, kept, base), out, room.data() + room.size(), check, run);
  ASSERT_EQ(placing, expected);
  if (placing == in_place::Placing::declined) {
    EXPECT_EQ(out, room.data()) << "nothing placed for a declined run";
    return;
  }
  ASSERT_EQ(run.records, taken);
  // The same records, one at a time, in the portable form.
  std::string plain(8 * kStoredLine, '?');
  char* plain_out = plain.data();
  kernels::Portable::DigitCheck plain_check;
  bool runs_on = true;
  for (std::size_t i = 0; i < taken; ++i) {
    in_place::HeldRecord record;
    EXPECT_EQ(
        Portable::place_record<kCount>(std::span(held).subspan(starts[i]), 0, window, kept, base,
                                       plain_out, plain.data() + plain.size(), plain_check, record),
        placing)
        << "record " << i;
    // Where the first byte of a record placed moves, or of one dropped its offset from the base.
    EXPECT_EQ(run.addresses[i], record.address) << "record " << i;
    if (placing == in_place::Placing::placed) {
      runs_on = runs_on && (i == 0 || record.address == run.addresses[i - 1] + kCount);
    }
  }
  EXPECT_EQ(std::string(room.data(), out), std::string(plain.data(), plain_out));
  if (placing == in_place::Placing::placed) {
    EXPECT_EQ(run.runs_on, runs_on);
  }
}

TEST(Kernels, EveryFormsRunsOfRecordsTakeWhatTheWindowsRuleTakes) {
  // Runs of records of 16 bytes (four, which go four or two at a time) and of 32 (two), back to
  // back or with a gap after the first, laid at every place across each edge of each window:
  // its ends LO and HI, HI at 0x100000000, and the addresses that its move takes to 000000 and
  // past FFFFFF; under the segment that holds the edge and the one before it. Every form that takes
  // runs of records together must place, drop or decline each run as the window's rule says, with
  // the lines and addresses of its records taken one at a time.
  int forms_with_runs = 0;
  for_every_form([&]<class K>(std::string_view name) {
    if constexpr (kernels::overrides<K>(kernels::Kernel::record_runs)) {
      ++forms_with_runs;
      for (const EdgeWindow& edge_window : kEdgeWindows) {
        const AddressWindow& window = edge_window.window;
        for (const std::uint64_t edge : edges_of(window)) {
          for (const std::uint64_t segment : {edge & ~0xFFFFull, (edge - 1) & ~0xFFFFull}) {
            const auto base =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(segment, 0xFFFF0000));
            auto lay = [&]<std::uint32_t kCount>(std::size_t records, std::uint32_t gap) {
              const std::uint32_t span = static_cast<std::uint32_t>(records) * kCount + gap;
              const std::int64_t place = static_cast<std::int64_t>(edge) - base;
              for (std::int64_t first = place - span - 1; first <= place + 1; ++first) {
                if (first < 0 || first + span - kCount > 0xFFFF) {
                  continue;
                }
                std::vector<std::uint32_t> offsets;
                for (std::size_t i = 0; i < records; ++i) {
                  offsets.push_back(static_cast<std::uint32_t>(first) +
                                    static_cast<std::uint32_t>(i) * kCount + (i == 0 ? 0 : gap));
                }
                SCOPED_TRACE(std::string(name) + ", " + edge_window.name + ", base " +
                             records::hex_digits(base, 8) + ", " + std::to_string(records) +
                             " records of " + std::to_string(kCount) + " bytes from " +
                             records::hex_digits(offsets[0], 4) +
                             (gap != 0 ? ", a gap after the first" : ""));
                expect_run_as_the_rule<K, kCount>(window, base, offsets);
                if (testing::Test::HasFatalFailure()) {
                  return;
                }
              }
            };
            for (const std::uint32_t gap : {0u, 16u}) {
              lay.template operator()<kChunkSize>(4, gap);
              lay.template operator()<2 * kChunkSize>(2, gap);
            }
          }
        }
      }
    }
  });
#if QUORVEL_HAS_AVX2_FORM
  if (in_place::FormOf<Avx2RecordRuns>::form.runs_here()) {
    EXPECT_GE(forms_with_runs, 1) << "the AVX2 form takes runs of records";
  }
#endif
}

}  // namespace
}  // namespace quorvel
