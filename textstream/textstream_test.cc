// The text streams on the scripted platform: reading with its CR and 0x1A translation across
// fills, writing in whole blocks and at a console's line ends, failures of every call and of
// memory, the clean-up at exit, and the buffers lent to the conversion.

#include "textstream/textstream.h"
#include "textstream/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform_scripted.h"
#include "tests/scripted_test.h"
#include "textstream/lending.h"

namespace quorvel {
namespace {

using scripted::contents;
using scripted::world;

// The two open helpers check with EXPECT_NE because a fatal ASSERT needs a function that returns
// void. After a failed open they therefore still return null, and a test that may meet one must
// check for itself.
class TextStreamTest : public ScriptedTest {
 protected:
  TextStream* input(const std::string& bytes) {
    file("in", bytes);
    TextStream* stream = open_text_input("in");
    EXPECT_NE(stream, nullptr);
    return stream;
  }

  TextStream* output() {
    TextStream* stream = open_text_output("out");
    EXPECT_NE(stream, nullptr);
    return stream;
  }

  // The result stays an int until it has been compared with 0: byte 0xFF arrives as 255 and is
  // kept, whereas a char could turn it into -1 and end the loop early.
  static std::string read_all_by_char(TextStream* stream) {
    std::string delivered;
    for (int character; (character = read_char(stream)) >= 0;) {
      delivered.push_back(static_cast<char>(character));
    }
    return delivered;
  }

  static std::size_t count_in_log(const std::string& entry) {
    return scripted::logged_calls(entry).size();
  }
};

// ---- input translation ----

struct InputCase {
  // Becomes the last part of the test's name, so it may hold letters, digits and underscores and
  // must be unique within the table.
  const char* name;
  std::string file;
  std::string delivered;

  // GoogleTest finds this by argument-dependent lookup and prints the name for a failed case, in
  // place of a dump of the object's bytes.
  friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

// Where "cd" follows 0x1A the literal is split in two, because a hex escape takes in every hex
// digit after it and would swallow the c and the d. The last case gives its length, 6, since its
// first byte is NUL and would otherwise end the string at once. In "a\r\r\nb" the first CR is
// dropped and the second is taken unexamined, which leaves "a\r\nb".
const InputCase kInputCases[] = {
    {"crlf_becomes_lf", "ab\r\ncd\r\n", "ab\ncd\n"},
    {"lf_stays_lf", "ab\ncd\n", "ab\ncd\n"},
    {"stray_cr_is_dropped", "a\rb1\r2", "ab12"},
    {"cr_only_lines_lose_their_ends", "ab\rcd\r", "abcd"},
    {"second_of_two_crs_is_delivered", "a\r\r\nb", "a\r\nb"},
    {"final_cr_is_lost", "ab\r", "ab"},
    {"0x1a_ends_the_data",
     "ab\x1a"
     "cd\n",
     "ab"},
    {"cr_then_0x1a_ends_the_data",
     "ab\r\x1a"
     "cd",
     "ab"},
    {"empty_file", "", ""},
    {"other_bytes_unchanged", std::string("\0\x7f\xff\t \n", 6), std::string("\0\x7f\xff\t \n", 6)},
};

class InputTranslation : public TextStreamTest, public testing::WithParamInterface<InputCase> {};

TEST_P(InputTranslation, ReadChar) {
  const InputCase& c = GetParam();
  TextStream* stream = input(c.file);
  EXPECT_EQ(read_all_by_char(stream), c.delivered);
  // Once the data has ended, it stays ended.
  EXPECT_EQ(read_char(stream), -1);
}

INSTANTIATE_TEST_SUITE_P(Bytes, InputTranslation, testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The sizes of a file's blocks: the default mode's, and the disk's, which --standard uses.
class BlockSize : public TextStreamTest, public testing::WithParamInterface<std::size_t> {
 protected:
  // The size must be set between the open and the first read. The open obtains no buffer, so it
  // still counts here; once a read has obtained one, use_block_size changes nothing.
  TextStream* input_in_blocks(const std::string& bytes) {
    TextStream* stream = input(bytes);
    use_block_size(stream, GetParam());
    return stream;
  }
  TextStream* output_in_blocks() {
    TextStream* stream = output();
    use_block_size(stream, GetParam());
    return stream;
  }
};

TEST_P(BlockSize, CrLfAcrossTwoFillsIsOneLf) {
  const std::size_t block = GetParam();
  // The CR is the last byte of the first fill and the LF the first of the second. take_char drops
  // the CR with the buffer then empty, so the take_byte for the byte after it has to fill again in
  // the middle of one character.
  TextStream* stream = input_in_blocks(std::string(block - 1, 'a') + "\r\nb");
  EXPECT_EQ(read_all_by_char(stream), std::string(block - 1, 'a') + "\nb");
  // Two fills and the one that finds the end.
  EXPECT_EQ(count_in_log("read in " + std::to_string(block)), 3u);
}

TEST_P(BlockSize, OnePlatformReadPerBlock) {
  const std::size_t block = GetParam();
  TextStream* stream = input_in_blocks(std::string(2 * block + 1808, '0'));
  EXPECT_EQ(read_all_by_char(stream).size(), 2 * block + 1808);
  // For a block of 4096 the file has 10000 bytes: two full reads, one of 1808, and the one that
  // brings nothing and so reveals the end.
  EXPECT_EQ(world().files["in"].reads, 4u);
}

TEST_P(BlockSize, FileOutputReachesTheFileInWholeBlocks) {
  const std::size_t block = GetParam();
  TextStream* stream = output_in_blocks();
  const std::string line(40, 'x');
  // For 4096 this makes 97 + 5 = 102 lines, or 4284 stored bytes: more than one block and far less
  // than two, so the buffer fills exactly once.
  const std::size_t lines = block / 42 + 5;  // lines of 42 bytes, past one block
  for (std::size_t i = 0; i < lines; ++i) {
    ASSERT_EQ(write_text(stream, "%s\n", line), 41);
    EXPECT_EQ(contents("out").size(), 42 * (i + 1) < block ? 0u : block) << "after line " << i;
  }
  EXPECT_EQ(flush_stream(stream), 0);
  EXPECT_EQ(contents("out").size(), 42 * lines);
  EXPECT_EQ(world().log.back(), "write out " + std::to_string(42 * lines - block));
  EXPECT_EQ(close_stream(stream), 0);  // nothing left to write
  EXPECT_EQ(world().files["out"].writes, 2u);
}

TEST_F(TextStreamTest, SmallerBlocksWriteOutWhatIsStoredAndTakeTheNewSizeFromTheNextWrite) {
  scripted::reset();
  TextStream* stream = open_text_output("out");
  use_block_size(stream, kDiskBlockSize);
  const std::string line(40, 'x');
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(write_text(stream, "%s\n", line), 41);
  }
  EXPECT_EQ(contents("out").size(), 0u) << "all 4200 bytes stored";
  EXPECT_EQ(use_smaller_blocks(stream, 1024), 0);
  EXPECT_EQ(contents("out").size(), 4200u);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(write_text(stream, "%s\n", line), 41);
  }
  EXPECT_EQ(close_stream(stream), 0);
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    expected += line + "\r\n";
  }
  EXPECT_EQ(contents("out"), expected);
  const std::vector<std::string> writes = scripted::logged_calls("write out");
  ASSERT_EQ(writes.size(), 6u);
  EXPECT_EQ(writes[0], "write out 4200");
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(writes[i], "write out 1024") << i;
  }
  EXPECT_EQ(writes[5], "write out 104");
}

TEST_P(BlockSize, LineEndAcrossTheBufferBoundary) {
  const std::size_t block = GetParam();
  TextStream* stream = output_in_blocks();
  // The x's leave one free byte. put_char stores the CR there, which fills the buffer and writes
  // it, and only then stores the LF at the start of the emptied buffer. The result is still the
  // block's size, because CR LF counts as the one character that the caller gave.
  ASSERT_EQ(write_text(stream, "%s\n", std::string(block - 1, 'x')), static_cast<int>(block));
  EXPECT_EQ(contents("out"), std::string(block - 1, 'x') + "\r");
  EXPECT_EQ(close_stream(stream), 0);
  EXPECT_EQ(contents("out"), std::string(block - 1, 'x') + "\r\n");
}

TEST_P(BlockSize, AJoinedFillKeepsTheUnreadBytesAndReadsAWholeBlock) {
  const std::size_t block = GetParam();
  // The tail is 9 + 21 = 30 bytes, so the first fill ends exactly where the c's begin, and the
  // second fill brings nothing but c's.
  std::string bytes(block - 30, 'a');
  bytes += ":10000000" + std::string(21, 'b') + std::string(block, 'c');
  TextStream* stream = input_in_blocks(bytes);
  ASSERT_EQ(lend_input(stream).size(), block);
  // lend_input_joined moves the unread bytes into the room before the buffer, so there must be
  // room for all 30 of them; a checked build stops otherwise.
  ASSERT_GE(input_kept_room(stream), 30u);
  take_lent_input(stream, block - 30);
  const std::span<const char> joined = lend_input_joined(stream);
  ASSERT_EQ(joined.size(), 30 + block) << "the unread bytes, then a whole block";
  EXPECT_EQ(std::string(joined.data(), 30), ":10000000" + std::string(21, 'b'));
  EXPECT_EQ(joined[30], 'c');
  EXPECT_EQ(count_in_log("read in " + std::to_string(block)), 2u);
  // Both fills have been counted as fetched, 2 * block bytes, and block + 30 of them are unread,
  // which leaves block - 30. Moving bytes within the buffer must not change this figure.
  EXPECT_EQ(input_position(stream), block - 30) << "the unread bytes keep their place";
  take_lent_input(stream, 30);
  EXPECT_EQ(read_char(stream), 'c');
  EXPECT_EQ(input_position(stream), block + 1);
}

TEST_P(BlockSize, AJoinedFillAtTheEndOfTheFileIsNotAskedAgain) {
  const std::size_t block = GetParam();
  TextStream* stream = input_in_blocks(std::string(block - 3, 'a') + ":10");
  // The file is exactly one block long, so the first fill takes all of it without learning that it
  // has ended. Leaving 3 bytes unread makes the joined fill the one that finds the end.
  take_lent_input(stream, lend_input(stream).size() - 3);
  // The joined fill brings nothing, yet the data must not end while bytes are unread: lend_input
  // sees a count of 3, asks for no fill and lends those three.
  EXPECT_EQ(std::string(lend_input_joined(stream).data(), 3), ":10");
  EXPECT_EQ(read_all_by_char(stream), ":10");
  EXPECT_EQ(world().files["in"].reads, 2u) << "one fill, and the one that found the end";
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockSize, testing::Values(kDefaultBlockSize, kDiskBlockSize),
                         [](const auto& info) { return "of_" + std::to_string(info.param); });

TEST_F(TextStreamTest, ShortReadsDeliverTheSame) {
  TextStream* stream = input("ab\r\ncd\x1a");
  // Each read now brings one byte, so the CR and its LF come from separate fills. A short read
  // must not be taken for the end of the file: only a read that brings nothing, or fails, is.
  world().files["in"].read_limit = 1;
  EXPECT_EQ(read_all_by_char(stream), "ab\ncd");
}

TEST_F(TextStreamTest, ReadErrorEndsTheDataWithWhatWasDelivered) {
  TextStream* stream = input(std::string(5000, 'x'));
  // The first fill brings 4096 of the 5000 bytes and the second fails. To read_char that looks
  // like the end of the data; the difference shows only in stream_failure.
  world().files["in"].read_fails_at = 2;
  EXPECT_EQ(read_all_by_char(stream), std::string(4096, 'x'));
  EXPECT_EQ(read_char(stream), -1);
}

TEST_F(TextStreamTest, MissingInputFailsAndCreatesNothing) {
  EXPECT_EQ(open_text_input("absent"), nullptr);
  EXPECT_EQ(world().files.count("absent"), 0u);
}

TEST_F(TextStreamTest, DirectoryOrRefusedInputFails) {
  file("dir").directory = true;
  file("locked").refuse_open = true;
  EXPECT_EQ(open_text_input("dir"), nullptr);
  EXPECT_EQ(open_text_input("locked"), nullptr);
}

// ---- formatting ----

struct FormatCase {
  const char* name;
  std::function<int(TextStream*)> write;
  std::string stored;
  // What write_text returns: the characters before translation. An LF counts once although two
  // bytes are stored, so "FF\r\n" in the file goes with a result of 3.
  int produced;

  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

// The precision in "%06.6lX" is a minimum of six digits, so 0x1234567 keeps its seven, whereas in
// "%.2s" it is a maximum and cuts "xyz" to "xy". A CR from the caller is an ordinary byte: "a\r\n"
// is stored as "a\r\r\n", because the LF still gets a CR of its own.
const FormatCase kFormatCases[] = {
    {"s2_head", [](TextStream* s) { return write_text(s, "S2%02.2X%06.6lX", 0x14u, 0x120100u); },
     "S214120100", 10},
    {"byte_zero_filled", [](TextStream* s) { return write_text(s, "%02.2X", 0x0Au); }, "0A", 2},
    {"tail_with_line_end", [](TextStream* s) { return write_text(s, "%02.2X\n", 0xFFu); }, "FF\r\n",
     3},
    {"address_never_truncated", [](TextStream* s) { return write_text(s, "%06.6lX", 0x1234567u); },
     "1234567", 7},
    {"address_zero", [](TextStream* s) { return write_text(s, "%06.6lX", 0u); }, "000000", 6},
    {"end_of_file_char", [](TextStream* s) { return write_text(s, "%c", char{0x1A}); }, "\x1a", 1},
    {"message", [](TextStream* s) { return write_text(s, "%s\n", "Complete !!"); },
     "Complete !!\r\n", 12},
    {"title_with_trailing_blank",
     [](TextStream* s) { return write_text(s, "UTILITY %s%s\n", "V.2.00.00", " "); },
     "UTILITY V.2.00.00 \r\n", 19},
    {"each_lf_counts_once", [](TextStream* s) { return write_text(s, "a\n\nb\n"); },
     "a\r\n\r\nb\r\n", 5},
    {"cr_written_by_caller_is_kept", [](TextStream* s) { return write_text(s, "a\r\n"); },
     "a\r\r\n", 3},
    {"percent", [](TextStream* s) { return write_text(s, "100%%"); }, "100%", 4},
    {"empty_format_produces_nothing", [](TextStream* s) { return write_text(s, ""); }, "", 0},
    {"widths_and_justification",
     [](TextStream* s) { return write_text(s, "[%4s|%-3c|%5X|%.2s]", "ab", 'x', 0xBEEFu, "xyz"); },
     "[  ab|x  | BEEF|xy]", 19},
};

class Formatting : public TextStreamTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(Formatting, StoresAndCounts) {
  TextStream* stream = output();
  EXPECT_EQ(GetParam().write(stream), GetParam().produced);
  // These texts are far shorter than the 4096-byte buffer, so nothing has reached the file yet;
  // the close writes it, and the contents can be compared only after that.
  EXPECT_EQ(close_stream(stream), 0);
  EXPECT_EQ(contents("out"), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Formats, Formatting, testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- buffering and flushing ----

TEST_F(TextStreamTest, ShortWritesAreContinued) {
  // A write may take less than it was given, so flush has to go on from the first byte not
  // written. A full buffer leaves in pieces of 1000, 1000, 1000, 1000 and 96.
  world().files["out"].write_limit = 1000;
  TextStream* stream = output();
  std::string text(5000, 'y');
  EXPECT_EQ(write_text(stream, "%s", text), 5000);
  EXPECT_EQ(close_stream(stream), 0);
  EXPECT_EQ(contents("out"), text);
  EXPECT_EQ(world().files["out"].writes, 6u);  // 4096 in five writes, 904 in one
}

TEST_F(TextStreamTest, ConsoleIsWrittenAtEveryLineEndAndEvery134Bytes) {
  file("tty").character_device = true;
  TextStream* stream = open_text_output("tty");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(write_text(stream, "ab"), 2);
  EXPECT_EQ(contents("tty"), "");
  EXPECT_EQ(write_text(stream, "\n"), 1);
  EXPECT_EQ(contents("tty"), "ab\r\n");
  EXPECT_EQ(write_text(stream, "%s\n", std::string(200, 'z')), 201);
  EXPECT_EQ(contents("tty"), "ab\r\n" + std::string(200, 'z') + "\r\n");
  // One write for "ab" with its line end, one when 134 z's fill the buffer, and one for the other
  // 66 with CR LF, 68 bytes. The close adds none.
  EXPECT_EQ(world().files["tty"].writes, 3u);
  EXPECT_EQ(close_stream(stream), 0);
}

// A failure to write, whether refused or making no progress on a full device.
struct WriteFault {
  const char* name;
  std::function<void(scripted::File&)> inject;

  friend void PrintTo(const WriteFault& c, std::ostream* os) { *os << c.name; }
};

// These faults last: each later write that has bytes to store fails as well. With a capacity of
// 100 the first write gets 100 bytes through and the next makes no progress, which flush treats as
// a failure too.
const WriteFault kWriteFaults[] = {
    {"write_refused", [](scripted::File& f) { f.write_fails_at = 1; }},
    {"device_full", [](scripted::File& f) { f.capacity = 0; }},
    {"full_after_a_part", [](scripted::File& f) { f.capacity = 100; }},
};

class WriteFailure : public TextStreamTest,
                     public testing::WithParamInterface<std::tuple<WriteFault, std::size_t>> {};

TEST_P(WriteFailure, InTheCallThatFillsTheBlock) {
  const auto& [fault, block] = GetParam();
  TextStream* stream = output();
  use_block_size(stream, block);
  fault.inject(world().files["out"]);
  // Six bytes stay free, so the sixth of the ten b's in the next call fills the buffer and sets
  // off the failing write; the other four are stored after it.
  EXPECT_EQ(write_text(stream, "%s", std::string(block - 6, 'a')), static_cast<int>(block - 6));
  EXPECT_EQ(write_text(stream, "%s", std::string(10, 'b')), -1);
  // The formatting went on after the failure: "bbbb" waits in the emptied buffer.
  EXPECT_EQ(write_text(stream, "c"), 1);
  // The earlier failure did not fail the write of "c", because begin_write clears the flag for the
  // length of a call. This flush tries "bbbbc" against a fault that is still there, and drops it.
  EXPECT_EQ(flush_stream(stream), -1);
  EXPECT_EQ(flush_stream(stream), 0) << "nothing stored since the failed flush";
  EXPECT_EQ(write_text(stream, "d"), 1);
  EXPECT_EQ(close_stream(stream), -1);
  EXPECT_LE(contents("out").size(), 100u);
  // What got through, if anything, is the start of the first block, which holds a's up to six
  // bytes before its end. A b, c or d here would mean that bytes were stored after a gap.
  EXPECT_EQ(contents("out"), std::string(contents("out").size(), 'a'));
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFailure,
                         testing::Combine(testing::ValuesIn(kWriteFaults),
                                          testing::Values(kDefaultBlockSize, kDiskBlockSize)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_in_" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST_F(TextStreamTest, StreamIsUsableAfterAFailedFlush) {
  TextStream* stream = output();
  ASSERT_EQ(write_text(stream, "lost"), 4);
  world().files["out"].write_fails_at = 1;
  EXPECT_EQ(flush_stream(stream), -1);
  // The fault would last until it is taken away. Without this the close would fail too, and the
  // test could not show that the stream itself still works.
  world().files["out"].write_fails_at.reset();
  EXPECT_EQ(write_text(stream, "kept\n"), 5);
  EXPECT_EQ(close_stream(stream), 0);
  EXPECT_EQ(contents("out"), "kept\r\n");
}

TEST_F(TextStreamTest, FailedFlushOfTheCrDropsTheLf) {
  TextStream* stream = output();
  ASSERT_EQ(write_text(stream, "%s", std::string(4095, 'a')), 4095);
  world().files["out"].write_fails_at = 1;
  // The CR takes the last free byte and its write fails, so put_char returns before it stores the
  // LF. Formatting goes on with the z, which lands in the emptied buffer and is what the close
  // writes. An LF kept here would leave a line end without its CR.
  EXPECT_EQ(write_text(stream, "\nz"), -1);
  world().files["out"].write_fails_at.reset();
  EXPECT_EQ(close_stream(stream), 0);
  EXPECT_EQ(contents("out"), "z");
}

// ---- opening, closing and memory ----

TEST_F(TextStreamTest, OutputTruncatesAnExistingFileWithoutCreating) {
  file("out", "old contents");
  TextStream* stream = output();
  EXPECT_EQ(contents("out"), "");
  EXPECT_EQ(close_stream(stream), 0);
  EXPECT_EQ(world().log,
            (std::vector<std::string>{"open existing output out", "truncate out", "close out"}));
}

TEST_F(TextStreamTest, OutputCreatesAMissingFileOnlyAfterTheFirstAttempt) {
  TextStream* stream = output();
  EXPECT_EQ(close_stream(stream), 0);
  // The cut is asked for on a file just created as well, since both ways of opening lead to the
  // same truncate step.
  EXPECT_EQ(world().log, (std::vector<std::string>{"open existing output out", "create output out",
                                                   "truncate out", "close out"}));
}

TEST_F(TextStreamTest, OutputIsCutOnlyOnceItIsSeenNotToBeTheInput) {
  // The output's name leads to the file being read, by a hard or a symbolic link; or one of the
  // two lookups that tell the files apart fails. The input is never cut, and nothing is opened.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // What last_stream_error must give. The output is looked up first and the input second, so
    // lookup_fails_at 1 and 2 pick one of them each; a lookup that fails refuses the open with the
    // system's code rather than kNamesTheInput.
    int error;
  };
  const Case cases[] = {
      {"hard_link", [] { file("out").same_file_as = "in"; }, kNamesTheInput},
      {"symbolic_link", [] { file("out").link_to = "in"; }, kNamesTheInput},
      {"output_lookup_fails", [] { world().lookup_fails_at = 1; }, scripted::kIoError},
      {"input_lookup_fails", [] { world().lookup_fails_at = 2; }, scripted::kIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh world, so no link, lookup count or log entry of the one before
    // can decide it.
    scripted::reset();
    file("in", "the image");
    c.arrange();
    TextStream* input = open_text_input("in");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(open_text_output("out", input), nullptr);
    EXPECT_EQ(last_stream_error(), c.error);
    EXPECT_EQ(contents("in"), "the image");
    EXPECT_TRUE(scripted::logged_calls("truncate ").empty());
    EXPECT_EQ(world().files["in"].open_handles, 1u) << "the output was closed again";
    close_stream(input);
  }
}

TEST_F(TextStreamTest, AFailedReadIsNotedWithTheSystemsCode) {
  file("in", std::string(5000, ':')).read_fails_at = 2;
  TextStream* input = open_text_input("in");
  // Takes exactly the first fill. The failing second read is made only when the next character is
  // asked for, so stream_failure must still be 0 after this loop.
  for (int i = 0; i < 4096; ++i) {
    ASSERT_EQ(read_char(input), ':');
  }
  EXPECT_EQ(stream_failure(input), 0);
  EXPECT_EQ(read_char(input), -1) << "the data end there, as at the end of the file";
  EXPECT_EQ(stream_failure(input), scripted::kIoError);
  close_stream(input);
}

TEST_F(TextStreamTest, OutputFailsOnReadOnlyFilesAndDirectories) {
  file("ro", "keep").read_only = true;
  file("dir").directory = true;
  EXPECT_EQ(open_text_output("ro"), nullptr);
  EXPECT_EQ(open_text_output("dir"), nullptr);
  EXPECT_EQ(contents("ro"), "keep");
}

TEST_F(TextStreamTest, RefusedCloseStillReleasesTheStream) {
  file("out").refuse_close = true;
  TextStream* stream = output();
  ASSERT_EQ(write_text(stream, "x\n"), 2);
  EXPECT_EQ(close_stream(stream), -1);
  EXPECT_EQ(contents("out"), "x\r\n");
  EXPECT_EQ(world().files["out"].open_handles, 0u);
  // Covers the stream object and its buffer: close_stream releases both even when the platform
  // refuses the close, so a caller must not try a second time with the same pointer.
  EXPECT_EQ(world().live_allocations, 0u);
}

TEST_F(TextStreamTest, NoMemoryForTheStreamFailsTheOpenAndClosesTheFile) {
  file("in", "data");
  // The file is open before memory for the stream is asked for, so new_stream must close it when
  // there is none; the caller gets null and has no handle to close.
  world().allocation_fails = [](std::size_t, std::size_t) { return true; };
  EXPECT_EQ(open_text_input("in"), nullptr);
  EXPECT_EQ(open_text_output("out"), nullptr);
  EXPECT_EQ(world().files["in"].open_handles, 0u);
  EXPECT_EQ(world().files["out"].open_handles, 0u);
}

TEST_F(TextStreamTest, NoMemoryForABufferGivesAOneByteBuffer) {
  // The limit separates two kinds of allocation: a buffer takes at least 134 bytes and fails,
  // while the TextStream object must still succeed. The test therefore needs sizeof(TextStream) to
  // stay below 134, which fields added to the struct could break.
  world().allocation_fails = [](std::size_t size, std::size_t) { return size >= 134; };
  TextStream* in = input("ab\r\ncd\r\x1a");
  EXPECT_EQ(read_all_by_char(in), "ab\ncd");
  // The eighth byte, 0x1A, sets end_of_data, so there is no ninth read to look for the end of the
  // file.
  EXPECT_EQ(world().files["in"].reads, 8u);  // one per byte, the 0x1A included

  TextStream* out = output();
  EXPECT_EQ(write_text(out, "S2%02.2X\n", 0x14u), 5);
  EXPECT_EQ(contents("out"), "S214\r\n") << "each byte written as it is stored";
  EXPECT_EQ(world().files["out"].writes, 6u);
  // The six bytes of "S214\r\n" took six writes, so the seventh is the one that the next byte sets
  // off. With a buffer of one byte that happens inside write_text, and the close then finds
  // nothing waiting.
  world().files["out"].write_fails_at = 7;
  EXPECT_EQ(write_text(out, "x"), -1) << "the failure shows in the call that stored the byte";
  EXPECT_EQ(close_stream(out), 0) << "nothing was waiting";
}

TEST_F(TextStreamTest, ADiagnosticIsWrittenInOneGoOrWithoutMemoryInTwo) {
  // The line and its line end go in one write, so that the lines of runs that share standard
  // error stay whole; without memory to join them, the line still arrives, in two writes. Short
  // writes are continued either way.
  for (bool memory : {true, false}) {
    for (std::size_t limit : {0, 3}) {
      SCOPED_TRACE(std::string(memory ? "with memory" : "without memory") +
                   (limit != 0 ? ", writes of 3 bytes" : ""));
      scripted::reset();
      if (!memory) {
        world().allocation_fails = [](std::size_t, std::size_t) { return true; };
      }
      world().files[scripted::kStandardError].write_limit = limit;
      write_diagnostic("a.hex:1:1: error: checksum");
      EXPECT_EQ(contents(scripted::kStandardError), "a.hex:1:1: error: checksum\n");
      if (limit == 0) {
        const std::vector<std::string> writes =
            memory ? std::vector<std::string>{"write <stderr> 27"}
                   : std::vector<std::string>{"write <stderr> 26", "write <stderr> 1"};
        EXPECT_EQ(scripted::logged_calls("write <stderr> "), writes);
      }
    }
  }
}

TEST_F(TextStreamTest, CleanUpWritesAndClosesWhatWasLeftOpen) {
  file("in", "abc");
  ASSERT_NE(open_text_input("in"), nullptr);
  TextStream* out = output();
  // 12 characters, the LF and the 0x1A make 14; the file gets 15 bytes, as the LF is stored as
  // two.
  ASSERT_EQ(write_text(out, "S804000000FB\n%c", char{0x1A}), 14);
  ASSERT_EQ(write_text(standard_output_stream(), "Complete !!\n"), 12);
  EXPECT_EQ(contents("out"), "");
  // Destroys the file streams, so `out` must not be used after this. Standard output is only
  // flushed and taken off the list.
  close_open_streams();
  EXPECT_EQ(contents("out"), "S804000000FB\r\n\x1a");
  EXPECT_EQ(contents(scripted::kStandardOutput), "Complete !!\r\n");
  EXPECT_EQ(world().files["in"].open_handles, 0u);
  EXPECT_EQ(world().files["out"].open_handles, 0u);
}

TEST_F(TextStreamTest, StandardOutputIsLineBufferedOnAConsoleOnly) {
  world().files[scripted::kStandardOutput].character_device = true;
  ASSERT_EQ(write_text(standard_output_stream(), "one\ntwo"), 7);
  EXPECT_EQ(contents(scripted::kStandardOutput), "one\r\n");
  close_open_streams();
  EXPECT_EQ(contents(scripted::kStandardOutput), "one\r\ntwo");

  // Puts an ordinary file in the console's place. The stream asks what it is on only when it is
  // set up, and the change takes effect because the clean-up made the next standard_output_stream
  // call set it up anew.
  world().files[scripted::kStandardOutput] = {};
  ASSERT_EQ(write_text(standard_output_stream(), "one\ntwo"), 7);
  EXPECT_EQ(contents(scripted::kStandardOutput), "");
  close_open_streams();
  EXPECT_EQ(contents(scripted::kStandardOutput), "one\r\ntwo");
  EXPECT_EQ(world().log.back(), "write <stdout> 8") << "flushed, never closed";
}

// ---- whole texts in pieces, and the bytes lent to in-place readers ----

TEST_F(TextStreamTest, PieceWritersAreOneWriteTextPerPiece) {
  // Texts of pieces with and without line ends, stored from every place near the end of the
  // buffer, on a file and on a console, with and without a failing write: the bytes, the writes
  // and the result must be those of one write_text call per piece, stopping after a failed one.
  // Each text also goes in the stored form, through write_stored_pieces.
  std::mt19937 random(4096);
  // The conditions depend on the round by different divisors, such as 3 for a failing write, 7 for
  // a console and 11 for an earlier failure, so that they also meet in combination. The generator
  // has a fixed seed and is used without a library distribution, so the texts are the same on
  // every run and platform.
  for (int round = 0; round < 300; ++round) {
    std::string text;
    std::vector<std::size_t> pieces;
    std::vector<std::size_t> piece_ends;
    // Every other text is one line, its only LF at its end if anywhere, as an S2 line is.
    const bool one_line = round % 2 == 1;
    // Some texts are longer than the buffer.
    const std::size_t longest = round % 10 == 9 ? 300 : 6;
    for (int p = 0; p < 1 + round % 40; ++p) {
      // May be 0. Empty pieces are wanted: they give equal neighbours in piece_ends, which the
      // search for the pieces that fit must cope with.
      std::size_t size = random() % longest;
      for (std::size_t i = 0; i < size; ++i) {
        const unsigned pick = random() % 30;
        // In a text of several lines a fifth of the picks give an LF; one in thirty is a CR, in
        // either kind. A CR that happens to stand before an LF is stored as CR CR LF, where only
        // the last two bytes are a line end.
        text += !one_line && pick < 6 ? '\n' : pick == 29 ? '\r' : static_cast<char>('a' + pick);
      }
      pieces.push_back(size);
      piece_ends.push_back(text.size());
    }
    if (one_line && round % 4 == 1) {
      text += '\n';
      pieces.push_back(1);
      piece_ends.push_back(text.size());
    }
    // The same text as the stream stores it, each LF as CR LF, for write_stored_pieces.
    std::string stored_text;
    std::vector<std::size_t> stored_ends;
    // Runs to text.size() inclusive, so that an end at the very end of the text is mapped too; the
    // inner loop takes several pieces that end at one place. For "a\nb" with ends 2 and 3 the
    // stored text is "a\r\nb" and its ends are 3 and 4.
    for (std::size_t i = 0, piece = 0; i <= text.size(); ++i) {
      while (piece < piece_ends.size() && piece_ends[piece] == i) {
        stored_ends.push_back(stored_text.size());
        ++piece;
      }
      if (i < text.size()) {
        stored_text += text[i] == '\n' ? "\r\n" : std::string(1, text[i]);
      }
    }
    const bool console = round % 7 == 0;
    const std::size_t buffer = console ? 134 : 4096;
    // Leaves between 1 and 2 * size + 2 bytes free, as far as the buffer allows, so that some
    // texts fill it and others stop short. It is at most buffer - 1, so the x's alone do not set
    // off a write.
    std::size_t before =
        buffer - 1 - std::min<std::size_t>(buffer - 1, random() % (2 * text.size() + 2));
    // A long text may leave just about a buffer's worth after the bytes that fill the first.
    const std::size_t after_the_first = buffer - 1 + round / 10 % 3;
    if (longest > 6 && stored_text.size() > after_the_first &&
        stored_text.size() - after_the_first < buffer) {
      // Makes what is left after the first full buffer come to buffer - 1, buffer or buffer + 1
      // bytes, the two sides of the limit at which write_stored_pieces gives up its single copy.
      // With 5000 stored bytes and 4095 to be left, before is 4096 - 905 = 3191: 905 bytes fill
      // the buffer and 4095 remain.
      before = buffer - (stored_text.size() - after_the_first);
    }
    const bool failing = round % 3 == 0;
    // Some go after a write that failed, whose failure must neither fail them nor be forgotten.
    const bool failed_earlier = round % 11 == 4;
    // One write_text call per piece, then write_stored_pieces.
    std::string stored[2];
    std::vector<std::string> logs[2];
    bool results[2];
    for (int by_pieces = 0; by_pieces < 2; ++by_pieces) {
      scripted::reset();
      file("out").character_device = console;
      TextStream* stream = output();
      ASSERT_EQ(write_text(stream, "%s", std::string(before, 'x')), static_cast<int>(before));
      if (failed_earlier) {
        file("out").write_fails_at = file("out").writes + 1;
        file("out").write_failures = 1;
        ASSERT_EQ(write_text(stream, "z"), 1);
        ASSERT_EQ(flush_stream(stream), -1);
        // The failed flush emptied the buffer, so it is filled again to the same level; otherwise
        // the text would no longer meet the buffer's end where this round means it to.
        ASSERT_EQ(write_text(stream, "%s", std::string(before, 'y')), static_cast<int>(before));
      }
      if (failing) {
        // Only the next write fails. If the text does not fill the buffer, that is the write of
        // the close, and both ways must then report success for the text itself.
        file("out").write_fails_at = file("out").writes + 1;
        file("out").write_failures = 1;
      }
      if (by_pieces == 1) {
        results[1] = write_stored_pieces(stream, stored_text, stored_ends);
      } else {
        results[0] = true;
        std::string_view rest = text;
        for (std::size_t size : pieces) {
          // An empty piece gives 0, which is no failure, so only a negative result stops the loop.
          if (write_text(stream, "%s", rest.substr(0, size)) < 0) {
            results[0] = false;
            break;
          }
          rest.remove_prefix(size);
        }
      }
      // The writes made during the call, then those of the close.
      logs[by_pieces] = world().log;
      logs[by_pieces].push_back("closing");
      close_stream(stream);
      // Read after the close, so that the comparison includes what each way had left waiting in
      // the buffer.
      stored[by_pieces] = contents("out");
      logs[by_pieces].push_back(world().log.back());
    }
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(stored[1], stored[0]);
    // The log holds each write with its size, so the same bytes cut into other writes would fail
    // here although the contents agree.
    EXPECT_EQ(logs[1], logs[0]);
  }
}

TEST_F(TextStreamTest, LentInputIsWhatTheBufferHoldsUntranslated) {
  TextStream* stream = input(std::string(4095, 'a') + "\r\nb\x1a");
  std::span<const char> lent = lend_input(stream);
  ASSERT_EQ(lent.size(), 4096u) << "an empty buffer is filled first";
  EXPECT_EQ(lent.back(), '\r');
  take_lent_input(stream, 4095);
  // One unread byte is enough to be lent: lend_input fills only an empty buffer. That is why the
  // CR is seen here apart from its LF.
  EXPECT_EQ(lend_input(stream).size(), 1u);
  EXPECT_EQ(read_char(stream), '\n') << "the CR in the buffer is dropped by the next read";
  EXPECT_EQ(std::string(lend_input(stream).data(), 2), "b\x1a");
  EXPECT_EQ(read_char(stream), 'b');
  EXPECT_EQ(read_char(stream), -1);
  EXPECT_TRUE(lend_input(stream).empty()) << "nothing is lent once the data has ended";
  // The second fill brought the last three bytes, and the 0x1A among them ended the data, so the
  // platform was not asked a third time.
  EXPECT_EQ(world().files["in"].reads, 2u);

  // A fill that brings nothing ends the data, as it would for a read, and is not tried again.
  TextStream* empty = input("");
  // Both streams read a file named "in", so the test counts from here rather than relying on where
  // the first one left the number.
  std::size_t reads_before = world().files["in"].reads;
  EXPECT_TRUE(lend_input(empty).empty());
  EXPECT_EQ(read_char(empty), -1);
  EXPECT_EQ(world().files["in"].reads - reads_before, 1u);
}

TEST_F(TextStreamTest, LentOutputRoomStopsShortOfAWrite) {
  TextStream* stream = output();
  ASSERT_EQ(write_text(stream, "%s\n", std::string(9, 'x')), 10);
  std::span<char> room = lend_output(stream);
  ASSERT_EQ(room.size(), 4096u - 11 - 1) << "the room ends one byte before the buffer does";
  // Filling all of it, line ends as stored, is the same as writing the lines with write_text.
  std::string lines;
  while (lines.size() + 12 <= room.size()) {
    lines += std::string(10, 'y') + std::string(kStoredLineEnd);
  }
  // The room is 4084 bytes: 340 lines of 12 make 4080, and four z's fill the rest. With the 11
  // bytes already stored the buffer then holds 4095.
  lines.resize(room.size(), 'z');
  std::copy(lines.begin(), lines.end(), room.begin());
  take_lent_output(stream, room.size());
  EXPECT_EQ(world().files["out"].writes, 0u) << "storing in the room writes nothing";
  EXPECT_TRUE(lend_output(stream).empty()) << "no room is left once only the last byte is";
  ASSERT_EQ(write_text(stream, "!"), 1);
  EXPECT_EQ(world().files["out"].writes, 1u) << "the byte that fills the buffer writes it";
  EXPECT_EQ(contents("out"), std::string(9, 'x') + "\r\n" + lines + "!");
  // The next room starts after what the buffer then holds.
  ASSERT_EQ(write_text(stream, "ab"), 2);
  EXPECT_EQ(lend_output(stream).size(), 4096u - 2 - 1);
  // Taking nothing ends the loan without marking output as pending; the "ab" stored before it
  // still waits for the close.
  take_lent_output(stream, 0);
  EXPECT_EQ(close_stream(stream), 0);
  EXPECT_EQ(contents("out"), std::string(9, 'x') + "\r\n" + lines + "!ab");

  // On a console every line end is written out, so nothing is lent.
  file("tty").character_device = true;
  TextStream* console = open_text_output("tty");
  ASSERT_NE(console, nullptr);
  EXPECT_TRUE(lend_output(console).empty());
  EXPECT_EQ(close_stream(console), 0);
}

#if defined(QUORVEL_CHECKS)
TEST_F(TextStreamTest, TakingMoreThanWasLentStopsACheckedBuild) {
  // In this style the child process runs the test again from its start instead of going on from a
  // fork, which is the sounder way when threads may exist.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  TextStream* in = input("abcdef");
  ASSERT_EQ(lend_input(in).size(), 6u);
  // The call that dies runs in the child, so the parent's loan of 6 bytes is untouched and can
  // still be taken in full below.
  EXPECT_DEATH(take_lent_input(in, 7), "take_lent_input takes more than lend_input lent");
  take_lent_input(in, 6);
  EXPECT_DEATH(take_lent_input(in, 1), "more than lend_input lent") << "a take ends the loan";
  TextStream* out = output();
  const std::size_t room = lend_output(out).size();
  // The room of an empty buffer is 4095 bytes. One more would fill the buffer without the write
  // that put_char makes at that point, which is why the last byte is not lent.
  EXPECT_DEATH(take_lent_output(out, room + 1), "take_lent_output stores more than lend_output");
}
#endif

}  // namespace
}  // namespace quorvel
