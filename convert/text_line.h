// The input's lines one at a time, as the text mode delivers them, each character with its place
// in the file: what the S-record reader takes apart. A line that lies whole in the input buffer is
// taken where it lies; any other (one that a CR or a 0x1A interrupts, one longer than a fill
// brings, one of a stream that has fallen back to single bytes) is read one character at a time.
// Both give the same line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "textstream/textstream.h"

namespace quorvel {

/// The most characters of a line that are held: an S-record's longest ("S", its type, its count,
/// and 255 bytes). The characters of a longer line after these are counted and passed over.
inline constexpr std::size_t kLongestHeldLine = 4 + 2 * 255;

/// One line: its characters without the line end, and where each lies.
struct TextLine {
  std::span<const char> text;  // at most kLongestHeldLine of its characters, from the first
  std::uint64_t start = 0;     // where the line starts in the file, counted in the file's bytes
  /// Where each character lies when the line was read one character at a time; null when it lay
  /// whole in the buffer, character i at start + i.
  const std::uint64_t* places = nullptr;
  std::uint64_t size = 0;  // all of its characters, those not held too
  /// The first character after those held that is not a blank, and where it lies; -1 for none.
  int first_unheld = -1;
  std::uint64_t first_unheld_at = 0;
  bool line_end = false;  // an LF ends it; else the end of the data does
  std::uint64_t end = 0;  // where its line end starts (at its CR, if any), or where the data ended

  std::uint64_t at(std::size_t i) const { return places != nullptr ? places[i] : start + i; }
};

/// Where the lines are read from, and the room for a line read one character at a time.
struct LineSource {
  TextStream* stream = nullptr;
  std::array<char, kLongestHeldLine> characters;
  std::array<std::uint64_t, kLongestHeldLine> places;
};

/// Takes the next line; false at the end of the data, when nothing is left of it. The line's
/// characters last until the next call.
bool next_line(LineSource& source, TextLine& line);

/// The same, always one character at a time: the plain way, which the other is held to.
bool read_line_by_characters(LineSource& source, TextLine& line);

}  // namespace quorvel
