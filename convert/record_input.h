// The characters that the record reader reads, each with its place in the file, and the line ends
// met among them: what a fault's line and column are counted from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "textstream/textstream.h"

namespace quorvel {

/// Where the reader reads from, and the line ends that it met there: the LFs read so far, where
/// the line after the last of them starts (where the reading started, before the first), and
/// where the first of them starts, at its CR when the file has one. A record that the file cuts
/// short may take line ends as data.
struct RecordInput {
  TextStream* stream;
  std::uint64_t line_ends = 0;
  std::uint64_t line_start = 0;
  std::uint64_t first_line_end = 0;
  /// The line on which the reading started, from 1, for a fault that names an earlier record.
  std::uint64_t line = 1;
};

/// The characters of a field and where each lies in the file; where the data ended when it ended
/// inside the field.
template <std::size_t kMost>
struct Field {
  std::array<char, kMost> characters;
  std::array<std::uint64_t, kMost> at;
  std::size_t size = 0;
  std::uint64_t end = 0;  // where the data ended, when size is short

  std::span<const char> text() const { return std::span(characters).first(size); }
};

/// Reads the next character, noting where it lies; false at the end of the data, with `at` where
/// it ended.
inline bool read_one(RecordInput& input, char& character, std::uint64_t& at) {
  const std::uint64_t before = input_position(input.stream);
  const int value = read_char(input.stream);
  if (value < 0) {
    at = before;
    return false;
  }
  character = static_cast<char>(value);
  at = input_position(input.stream) - 1;
  if (character == '\n') {
    // A CR dropped before the LF is where the line end starts.
    if (input.line_ends++ == 0) {
      input.first_line_end = before;
    }
    input.line_start = at + 1;
  }
  return true;
}

/// Reads characters into `field` until it holds n; false when the data ended first.
template <std::size_t kMost>
bool read_up_to(RecordInput& input, std::size_t n, Field<kMost>& field) {
  for (; field.size < n; ++field.size) {
    if (!read_one(input, field.characters[field.size], field.at[field.size])) {
      field.end = field.at[field.size];
      return false;
    }
  }
  return true;
}

/// Reads exactly n characters into `field`; false when the data ended first.
template <std::size_t kMost>
bool read_exactly(RecordInput& input, std::size_t n, Field<kMost>& field) {
  field.size = 0;
  return read_up_to(input, n, field);
}

}  // namespace quorvel
