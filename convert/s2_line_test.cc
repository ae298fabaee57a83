// The S2 line: every length at addresses of every width, and stored lines written as the line
// writer writes them one by one.

#include "convert/s2_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace quorvel
