// The input's lines: taken where they lie in the input buffer, or read one character at a time.

#include "convert/text_line.h"

#include <cstring>

#include "textstream/lending.h"

namespace quorvel {

namespace {

// The bytes of the longest held line with its CR LF: a line end further on is not looked for
// in the buffer.
constexpr std::size_t kLongestLentLine = kLongestHeldLine + 2;

bool is_blank(int character) {
  return character == ' ' || character == '\t';
}

// Where the LF of the line at the start of `lent` is, when the line can be taken as it lies:
// whole, within the longest held line, with no 0x1A and no CR but one just before the LF, so that
// reading it would deliver the same characters. lent.size() when it cannot be.
std::size_t whole_line_end(std::span<const char> lent) {
  if (lent.empty()) {
    return 0;  // an empty view may hold no pointer, which memchr must not be given
  }
  const std::size_t looked = lent.size() < kLongestLentLine ? lent.size() : kLongestLentLine;
  const void* found = std::memchr(lent.data(), '\n', looked);
  if (found == nullptr) {
    return lent.size();
  }
  const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - lent.data());
  const std::size_t text = lf > 0 && lent[lf - 1] == '\r' ? lf - 1 : lf;
  if (text > kLongestHeldLine || std::memchr(lent.data(), '\r', text) != nullptr ||
      std::memchr(lent.data(), kEndOfData, lf) != nullptr) {
    return lent.size();
  }
  return lf;
}

}  // namespace

bool read_line_by_characters(LineSource& source, TextLine& line) {
  TextStream* stream = source.stream;
  line = {};
  line.start = input_position(stream);
  std::size_t held = 0;
  for (;;) {
    const std::uint64_t before = input_position(stream);
    const int character = read_char(stream);
    if (character < 0 || character == '\n') {
      // A CR dropped before the LF is where the line end starts.
      line.end = before;
      line.line_end = character == '\n';
      break;
    }
    const std::uint64_t at = input_position(stream) - 1;
    if (held < kLongestHeldLine) {
      source.characters[held] = static_cast<char>(character);
      source.places[held++] = at;
    } else if (line.first_unheld < 0 && !is_blank(character)) {
      line.first_unheld = character;
      line.first_unheld_at = at;
    }
    ++line.size;
  }
  line.text = std::span<const char>(source.characters.data(), held);
  line.places = source.places.data();
  return line.line_end || line.size != 0;
}

bool next_line(LineSource& source, TextLine& line) {
  TextStream* stream = source.stream;
  std::span<const char> lent = lend_input(stream);
  std::size_t lf = whole_line_end(lent);
  // A line that the buffer's end cuts is lent whole after the next fill, when the bytes before
  // it fit the room kept for them. Nothing lent is the end of the data, which may have come at a
  // 0x1A with bytes after it.
  if (!lent.empty() && lf == lent.size() && lent.size() < kLongestLentLine &&
      lent.size() <= input_kept_room(stream)) {
    lent = lend_input_joined(stream);
    lf = whole_line_end(lent);
  }
  if (lf == lent.size()) {
    return read_line_by_characters(source, line);
  }
  const std::size_t text = lf > 0 && lent[lf - 1] == '\r' ? lf - 1 : lf;
  line = {};
  line.start = input_position(stream);
  line.text = lent.first(text);
  line.size = text;
  line.line_end = true;
  line.end = line.start + text;
  take_lent_input(stream, lf + 1);
  return true;
}

}  // namespace quorvel
