// The pieces of S2 lines as they are written.

#include "convert/s2_line.h"

#include <algorithm>

#include "convert/shuffles.h"
#include "textstream/format.h"

namespace quorvel {

namespace {

constexpr std::size_t kLinePieces = kChunkSize + 2;

// The piece ends of a line of n bytes whose head ends at `head`, with a line end of `line_end`
// characters: the head, each data byte's two digits, the checksum with the line end.
constexpr void put_s2_piece_ends(std::size_t* ends, std::size_t head, std::size_t n,
                                 std::size_t line_end) {
  ends[0] = head;
  for (std::size_t i = 1; i <= n; ++i) {
    ends[i] = head + 2 * i;
  }
  ends[n + 1] = head + 2 * n + 2 + line_end;
}

// The lines of 16 bytes of the longest record back to back in the stored form.
constexpr auto kStoredPieceEnds = [] {
  std::array<std::size_t, kMostLines * kLinePieces> ends{};
  for (std::size_t line = 0; line < kMostLines; ++line) {
    put_s2_piece_ends(ends.data() + line * kLinePieces, line * kStoredLine + kS2Head, kChunkSize,
                      kStoredLineEnd.size());
  }
  return ends;
}();

}  // namespace

bool write_s2_line(TextStream* output, std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // The head, each data byte and the tail in a write of its own, so that a failing write stops
  // the line after the piece during which it happened.
  const std::size_t n = bytes.size();
  if (write_text(output, "S2%02.2X%06.6lX", static_cast<unsigned>(n + 4), address) < 0) {
    return false;
  }
  std::uint32_t sum = 0;
  for (std::uint8_t byte : bytes) {
    sum += byte;
    if (write_text(output, "%02.2X", static_cast<unsigned>(byte)) < 0) {
      return false;
    }
  }
  const std::uint32_t checksum = ~(s2_frame_sum(n, address) + sum) & 0xFF;
  return write_text(output, "%02.2X\n", checksum) >= 0;
}

char* put_whole_s2_line(char* out, std::uint32_t address, std::span<const std::uint8_t> bytes) {
  out = put_s2_head(out, bytes.size(), address);
  std::uint32_t sum = 0;
  for (std::uint8_t byte : bytes) {
    sum += byte;
  }
  encode_upper_hex(bytes.data(), bytes.size(), out);
  return put_s2_tail(out + 2 * bytes.size(), bytes.size(), address, sum, kStoredLineEnd);
}

bool write_whole_s2_line(TextStream* output, std::uint32_t address,
                         std::span<const std::uint8_t> bytes) {
  char line[kS2Head + 2 * 255 + 2 + kStoredLineEnd.size()];
  const std::size_t size = static_cast<std::size_t>(put_whole_s2_line(line, address, bytes) - line);
  return write_stored_pieces(output, std::string_view(line, size), std::span(&size, 1));
}

bool place_whole_s2_line(TextStream* output, std::uint32_t address,
                         std::span<const std::uint8_t> bytes) {
  const std::span<char> room = lend_output(output);
  const std::size_t size = kS2Head + 2 * bytes.size() + 2 + kStoredLineEnd.size();
  if (room.size() < size) {
    return write_whole_s2_line(output, address, bytes);
  }
  put_whole_s2_line(room.data(), address, bytes);
  take_lent_output(output, size);
  return true;
}

bool place_whole_s2_lines(TextStream* output, std::uint32_t address,
                          std::span<const std::uint8_t> bytes, std::uint32_t line_bytes) {
  const bool shuffles = shuffles_run_here();
  while (!bytes.empty()) {
    const std::span<char> room = lend_output(output);
    std::size_t placed =
        shuffles ? put_whole_s2_lines_shuffled(room, address, bytes, line_bytes) : 0;
    for (;;) {
      const std::size_t n = std::min<std::size_t>(line_bytes, bytes.size());
      const std::size_t size = kS2Head + 2 * n + 2 + kStoredLineEnd.size();
      if (n == 0 || room.size() - placed < size) {
        break;
      }
      put_whole_s2_line(room.data() + placed, address, bytes.first(n));
      placed += size;
      address += static_cast<std::uint32_t>(n);
      bytes = bytes.subspan(n);
    }
    take_lent_output(output, placed);
    // A line that the room cannot hold goes as place_whole_s2_line would write it.
    if (placed == 0) {
      const std::size_t n = std::min<std::size_t>(line_bytes, bytes.size());
      if (!write_whole_s2_line(output, address, bytes.first(n))) {
        return false;
      }
      address += static_cast<std::uint32_t>(n);
      bytes = bytes.subspan(n);
    }
  }
  return true;
}

bool write_s8_line(TextStream* output, std::uint32_t address) {
  const std::uint32_t checksum = ~s2_frame_sum(0, address) & 0xFF;
  return write_text(output, "S804%06.6lX%02.2X\n", address, checksum) >= 0;
}

bool write_stored_lines(TextStream* output, const char* lines, std::uint32_t count) {
  const std::size_t whole = count / kChunkSize;
  const std::size_t n = count % kChunkSize;
  std::span<const std::size_t> ends = std::span(kStoredPieceEnds).first(whole * kLinePieces);
  std::array<std::size_t, kStoredPieceEnds.size()> with_last;
  if (n != 0) {
    std::copy(ends.begin(), ends.end(), with_last.begin());
    put_s2_piece_ends(with_last.data() + ends.size(), whole * kStoredLine + kS2Head, n,
                      kStoredLineEnd.size());
    ends = std::span(with_last).first(ends.size() + n + 2);
  }
  return write_stored_pieces(output, std::string_view(lines, stored_lines_size(count)), ends);
}

}  // namespace quorvel
