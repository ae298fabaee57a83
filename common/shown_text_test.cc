#include "common/shown_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel {
namespace {

struct ShownCase {
  const char* name;
  std::string_view text;
  std::string_view shown;
};

// Each name as the tool shows it: valid UTF-8 as it is, each control character and each byte
// outside a valid character as \xNN.
const ShownCase kShown[] = {
    {"ascii", "prog.hex", "prog.hex"},
    {"two_byte_letter", "caf\xC3\xA9.hex", "caf\xC3\xA9.hex"},
    {"three_byte_euro", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"four_byte_emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"highest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"last_before_the_surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    {"no_break_space_after_the_c1_controls", "\xC2\xA0", "\xC2\xA0"},
    {"escape", "\x1B[2J", "\\x1B[2J"},
    {"nul_and_delete", std::string_view("a\0\x7F", 3), "a\\x00\\x7F"},
    {"csi_byte_alone", "a\x9B[31m", "a\\x9B[31m"},
    {"csi_character", "\xC2\x9B[31m", "\\xC2\\x9B[31m"},
    {"first_and_last_c1_characters", "\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
    {"overlong_slash", "\xC0\xAF", "\\xC0\\xAF"},
    {"overlong_three_bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
    {"overlong_four_bytes", "\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},
    {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"above_10ffff", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"lead_byte_above_f4", "\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
    {"ff", "\xFF", "\\xFF"},
    {"cut_at_the_end", "x\xE2\x82", "x\\xE2\\x82"},
    {"cut_before_a_letter", "\xE2\x82z", "\\xE2\\x82z"},
    {"cut_before_a_character", "\xF0\x9F\x98\xE2\x82\xAC", "\\xF0\\x9F\\x98\xE2\x82\xAC"},
    {"lone_continuation_byte", "\x80", "\\x80"},
    {"continuation_after_a_character", "\xE2\x82\xAC\xAC", "\xE2\x82\xAC\\xAC"},
};

class Shown : public testing::TestWithParam<ShownCase> {};

TEST_P(Shown, AsATerminalIsGivenIt) {
  const ShownCase& c = GetParam();
  FixedText<256> line;
  append_shown(line, c.text);
  EXPECT_EQ(line.text(), c.shown);
  EXPECT_EQ(shown_size(c.text), c.shown.size()) << "the width that a shortened name is cut by";
}

INSTANTIATE_TEST_SUITE_P(Names, Shown, testing::ValuesIn(kShown),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShownText, ALineThatFillsUpEndsAfterAWholePiece) {
  // A line of 6 bytes that holds one already: 5 bytes of room.
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"ab\xE2\x82\xAC\xE2\x82\xAC", "<ab\xE2\x82\xAC"},  // a character is not cut
      {"abc\x9B", "<abc"},                                // nor is an escape
      {"\xF0\x9F\x98\x80z", "<\xF0\x9F\x98\x80z"},        // what fits is kept whole
      {"a\x1B\x1B", "<a\\x1B"},
  };
  for (const auto& [text, shown] : kCases) {
    FixedText<6> line;
    line.append("<");
    append_shown(line, text);
    EXPECT_EQ(line.text(), shown);
  }
}

}  // namespace
}  // namespace quorvel
