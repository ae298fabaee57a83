// The output translation of whole runs of text, inside the text streams: a copy with each LF
// written as CR LF. The portable form copies in runs up to each line end; where the compiler
// targets SSE2, sixteen characters are looked at and copied at a time. The tests hold both forms
// to the same results. Not for other modules.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUORVEL_LINE_ENDS_SSE2 1
#endif

namespace quorvel::line_ends {

/// What copy_translated copied.
struct Copied {
  std::size_t characters = 0;
  std::size_t bytes = 0;
};

namespace portable {

/// Copies the longest prefix of `text` whose translation (each LF as CR LF) takes at most `room`
/// bytes to `out`; `out` has room + 1 bytes.
inline Copied copy_translated(unsigned char* out, std::string_view text, std::size_t room) {
  Copied copied;
  while (copied.characters < text.size()) {
    const char* from = text.data() + copied.characters;
    std::size_t span = std::min(text.size() - copied.characters, room - copied.bytes);
    const void* line_end = std::memchr(from, '\n', span);
    std::size_t run = line_end == nullptr
                          ? span
                          : static_cast<std::size_t>(static_cast<const char*>(line_end) - from);
    std::memcpy(out + copied.bytes, from, run);
    copied.characters += run;
    copied.bytes += run;
    if (line_end == nullptr || room - copied.bytes < 2) {
      break;
    }
    out[copied.bytes] = '\r';
    out[copied.bytes + 1] = '\n';
    copied.characters += 1;
    copied.bytes += 2;
  }
  return copied;
}

}  // namespace portable

#if QUORVEL_LINE_ENDS_SSE2
namespace sse2 {

/// As portable::copy_translated, sixteen characters at a time while both text and room last for
/// sixteen more; the last few characters the portable way.
inline Copied copy_translated(unsigned char* out, std::string_view text, std::size_t room) {
  const __m128i line_feeds = _mm_set1_epi8('\n');
  const char* from = text.data();
  unsigned char* to = out;
  // Sixteen characters give at most 17 bytes when they hold one line end; more line ends go
  // the portable way. Steps are counted out for as long as both text and room surely last for
  // sixteen more, so that a line end costs one more copy: the characters from it on are copied
  // again one byte further up, and the CR put in its place.
  for (;;) {
    std::size_t characters_left = text.size() - static_cast<std::size_t>(from - text.data());
    std::size_t room_left = room - static_cast<std::size_t>(to - out);
    if (characters_left < 32 || room_left < 33) {
      break;
    }
    std::size_t steps = std::min((characters_left - 16) / 16, (room_left - 16) / 17);
    for (; steps != 0; --steps, from += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), x);
      auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, line_feeds)));
      if (found == 0) {
        to += 16;
        continue;
      }
      if ((found & (found - 1)) != 0) {
        Copied part = portable::copy_translated(to, std::string_view(from, 16),
                                                room - static_cast<std::size_t>(to - out));
        to += part.bytes;
        from += part.characters;
        break;
      }
      int k = std::countr_zero(found);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k + 1),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
      to[k] = '\r';
      to += 17;
    }
  }
  std::size_t characters = static_cast<std::size_t>(from - text.data());
  std::size_t bytes = static_cast<std::size_t>(to - out);
  Copied rest = portable::copy_translated(
      to, std::string_view(text.data() + characters, text.size() - characters), room - bytes);
  return {characters + rest.characters, bytes + rest.bytes};
}

}  // namespace sse2
#endif

/// As copy_translated, for a text whose only LF, if any, is its last character, as in one line:
/// the characters before it are copied as they are, and the LF as CR LF when both fit.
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

// The form that the streams use.
#if QUORVEL_LINE_ENDS_SSE2
using sse2::copy_translated;
#else
using portable::copy_translated;
#endif

}  // namespace quorvel::line_ends
