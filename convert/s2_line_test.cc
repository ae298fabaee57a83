// The S2 line: every length at addresses of every width, stored lines written as the line writer
// writes them one by one, and the shuffles against the plain forms.

#include "convert/s2_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "convert/shuffles.h"
#include "testing/records.h"
#include "tests/scripted_test.h"
#include "textstream/format.h"

namespace quorvel {
namespace {

using namespace records;

class S2LineTest : public ScriptedTest {};

TEST_F(S2LineTest, EveryLengthAtAddressesOfEveryWidth) {
  // Lines of 1 to 16 bytes at addresses whose digits and bytes differ, as the test encoder writes
  // them; and the same lines formatted in the stored form and written in one call.
  for (std::uint32_t address : {0x000000u, 0x00ABCDu, 0x12F4F0u, 0xFFFFF0u}) {
    const Bytes data = counting(kChunkSize, address & 0xFF);
    for (std::size_t n = 1; n <= kChunkSize; ++n) {
      SCOPED_TRACE(std::to_string(n) + " bytes at " + hex_digits(address, 6));
      scripted::reset();
      TextStream* output = open_text_output("out");
      ASSERT_TRUE(write_s2_line(output, address, std::span(data).first(n)));
      ASSERT_EQ(close_stream(output), 0);
      EXPECT_EQ(scripted::contents("out"),
                s2_line(address, Bytes(data.begin(), data.begin() + static_cast<long>(n))));
    }
  }
}

TEST_F(S2LineTest, StoredLinesAreWrittenAsLineByLine) {
  // A record's lines formatted back to back in the stored form: written in one call, they give
  // the bytes and the writes of one write_s2_line per line, from every place near the buffer's
  // end, and with the write that empties the buffer failing.
  const std::uint32_t count = 40;
  const Bytes data = counting(count, 0x30);
  const std::string stored = s2_lines(0x4000, data);
  ASSERT_EQ(stored.size(), stored_lines_size(count));
  for (std::size_t before = 4096 - stored.size() - 2; before < 4096; before += 3) {
    for (bool failing : {false, true}) {
      SCOPED_TRACE(std::to_string(before) + " bytes before" + (failing ? ", failing" : ""));
      std::string results[2];
      std::vector<std::string> writes[2];
      for (int in_one_call = 0; in_one_call < 2; ++in_one_call) {
        scripted::reset();
        if (failing) {
          file("out").write_fails_at = 1;
        }
        TextStream* output = open_text_output("out");
        std::string filler(before - 2, 'x');
        write_text(output, "%s\n", filler);
        bool written = true;
        if (in_one_call == 1) {
          written = write_stored_lines(output, stored.data(), count);
        } else {
          for (std::size_t at = 0; at < count && written; at += kChunkSize) {
            const std::size_t n = std::min<std::size_t>(kChunkSize, count - at);
            written = write_s2_line(output, 0x4000 + static_cast<std::uint32_t>(at),
                                    std::span(data).subspan(at, n));
          }
        }
        results[in_one_call] = (written ? "written " : "failed ");
        close_stream(output);
        results[in_one_call] += scripted::contents("out");
        writes[in_one_call] = scripted::logged_calls("write ");
      }
      EXPECT_EQ(results[1], results[0]);
      EXPECT_EQ(writes[1], writes[0]);
    }
  }
}

TEST_F(S2LineTest, LinesPlacedTogetherAreThosePlacedOneByOne) {
  // A run of 100 bytes in lines of 16, 7 and 251, placed at once and line by line, from every
  // place near the buffer's end, where the room runs out inside a line, and with the write that
  // empties the buffer failing: the same bytes, the same writes, the same result.
  const Bytes data = counting(100, 0x90);
  for (const std::uint32_t line_bytes : {16u, 7u, 251u}) {
    for (std::size_t before = 4096 - 300; before < 4096; before += 7) {
      for (bool failing : {false, true}) {
        SCOPED_TRACE(std::to_string(line_bytes) + " a line, " + std::to_string(before) +
                     " bytes before" + (failing ? ", failing" : ""));
        std::string results[2];
        std::vector<std::string> writes[2];
        for (int together = 0; together < 2; ++together) {
          scripted::reset();
          if (failing) {
            file("out").write_fails_at = 1;
          }
          TextStream* output = open_text_output("out");
          write_text(output, "%s\n", std::string(before - 1, 'x'));
          bool written = true;
          if (together == 1) {
            written = place_whole_s2_lines(output, 0x1230, data, line_bytes);
          } else {
            for (std::uint32_t at = 0; at < data.size() && written; at += line_bytes) {
              const std::size_t n = std::min<std::size_t>(line_bytes, data.size() - at);
              written = place_whole_s2_line(output, 0x1230 + at, std::span(data).subspan(at, n));
            }
          }
          results[together] = written ? "written " : "failed ";
          close_stream(output);
          results[together] += scripted::contents("out");
          writes[together] = scripted::logged_calls("write ");
        }
        EXPECT_EQ(results[1], results[0]);
        EXPECT_EQ(writes[1], writes[0]);
      }
    }
  }
}

TEST(Shuffles, LinesAndBytesAreThoseOfThePlainForms) {
  // Every length of a line at addresses of every width, and every count of a record's digits in
  // either case, from every alignment: the shuffles give what the plain forms give.
  if (!shuffles_run_here()) {
    GTEST_SKIP() << "this processor has no SSSE3: the shuffles were NOT run";
  }
  Bytes bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  }
  for (std::uint32_t address : {0x000000u, 0x00ABCDu, 0xFFFFF0u}) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
      for (std::size_t n = 1; n <= 251; ++n) {
        SCOPED_TRACE(std::to_string(n) + " bytes at " + hex_digits(address, 6));
        const std::span<const std::uint8_t> data = std::span(bytes).subspan(offset, n);
        char plain[kS2Head + 2 * 251 + 4];
        char shuffled[kS2Head + 2 * 251 + 4];
        const char* plain_end = put_whole_s2_line(plain, address, data);
        const char* shuffled_end = put_whole_s2_line_shuffled(shuffled, address, data);
        ASSERT_EQ(std::string(static_cast<const char*>(shuffled), shuffled_end),
                  std::string(static_cast<const char*>(plain), plain_end));
      }
    }
  }
  std::string digits;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    digits += hex_digits(bytes[i], 2);
  }
  for (int lower = 0; lower < 2; ++lower) {
    std::string text = digits;
    if (lower == 1) {
      for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    for (std::size_t offset = 0; offset < 3; ++offset) {
      for (std::size_t n = 0; n <= 255 && offset + n <= bytes.size(); ++n) {
        Bytes plain(n);
        Bytes shuffled(n);
        decode_checked_hex(text.data() + 2 * offset, n, plain.data());
        decode_checked_hex_shuffled(text.data() + 2 * offset, n, shuffled.data());
        ASSERT_EQ(shuffled, plain)
            << n << " bytes from " << offset << (lower ? ", lower case" : "");
        ASSERT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin() + offset));
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
