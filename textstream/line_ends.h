// The output translation of a whole line, inside the text streams: a copy with its LF written as
// CR LF. Not for other modules.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace quorvel::line_ends {

/// What copy_translated_line copied.
struct Copied {
  std::size_t characters = 0;
  std::size_t bytes = 0;
};

/// Copies the longest prefix of `text`, whose only LF, if any, is its last character, whose
/// translation takes at most `room` bytes to `out`: the characters before the LF as they are, and
/// the LF as CR LF when both fit.
inline Copied copy_translated_line(unsigned char* out, std::string_view text, std::size_t room) {
  const bool line_end = !text.empty() && text.back() == '\n';
  const std::size_t before = text.size() - (line_end ? 1 : 0);
  if (before + (line_end ? 2 : 0) <= room) {
    std::memcpy(out, text.data(), before);
    if (line_end) {
      out[before] = '\r';
      out[before + 1] = '\n';
    }
    return {text.size(), before + (line_end ? 2 : 0)};
  }
  const std::size_t copied = std::min(before, room);
  std::memcpy(out, text.data(), copied);
  return {copied, copied};
}

}  // namespace quorvel::line_ends
