// Every form of the kernels held to the record reader's parse_hex_field, on runs drawn mostly from
// the hex digits and the bytes around their ranges, so that each range test meets its edges.

#include "convert/in_place/kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "convert/in_place/in_place.h"
#include "convert/in_place/kernels_avx2.h"
#include "convert/in_place/kernels_portable.h"
#include "convert/in_place/kernels_sse2.h"
#include "convert/record_reader.h"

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

// Whether the form of that name in the list of forms runs here.
bool runs_here(std::string_view name) {
  for (const in_place::Form* form : in_place::all_forms()) {
    if (form->name == name) {
      return form->runs_here();
    }
  }
  return false;
}

// Calls check.template operator()<K>(name) for the kernels K of every form that runs here.
template <class Check>
void for_every_form(Check check) {
  check.template operator()<kernels::Portable>("portable");
  // The portable form as a 32-bit target builds it, tested on every target.
  if constexpr (!std::is_same_v<kernels::Portable, kernels::WordKernels<std::uint32_t>>) {
    check.template operator()<kernels::WordKernels<std::uint32_t>>("portable, 32-bit words");
  }
#if QUORVEL_HAS_SSE2_FORM
  if (runs_here("sse2")) {
    check.template operator()<kernels::Sse2>("sse2");
  }
#endif
#if QUORVEL_HAS_AVX2_FORM
  if (runs_here("avx2")) {
    check.template operator()<kernels::Avx2>("avx2");
  }
#endif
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
    for_every_form([&]<class K>(const char* name) {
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
// The AVX2 functions of two records or pairs at once, their vectors given as numbers.
QUORVEL_AVX2 std::array<std::uint64_t, 4> four_lines_sums(const std::string& digits,
                                                          const std::string& next,
                                                          std::string& lines,
                                                          kernels::Avx2::DigitCheck& check) {
  __m256i sums = kernels::Avx2::copy_hex_four_lines_sums(
      {digits.data(), digits.data() + 32, next.data(), next.data() + 32},
      {lines.data(), lines.data() + 32, lines.data() + 64, lines.data() + 96}, check);
  std::array<std::uint64_t, 4> numbers;
  std::memcpy(numbers.data(), &sums, 32);
  return numbers;
}

QUORVEL_AVX2 bool header_pair(const std::string& characters, const std::string& next,
                              std::array<std::uint8_t, 32>& bytes,
                              const kernels::Avx2::DigitCheck& check) {
  __m256i both;
  bool valid = kernels::Avx2::header_and_checksum_pair(characters.data(), characters.data() + 12,
                                                       next.data(), next.data() + 12, both, check);
  std::memcpy(bytes.data(), &both, 32);
  return valid;
}
#endif

template <class K>
constexpr bool kIsAvx2 =
#if QUORVEL_HAS_AVX2_FORM
    std::is_same_v<K, kernels::Avx2>;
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

TEST(Kernels, EveryFormCopiesLinePairsAsTwoLines) {
  // Every other pair is all digits, now and then with one 'g' among them, so that many are
  // valid. With AVX2, two pairs at once must be each pair alone.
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
        std::string lines(64, '?');
        typename K::DigitCheck check;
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

}  // namespace
}  // namespace quorvel
