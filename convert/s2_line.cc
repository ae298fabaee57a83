// The pieces of S2 lines as they are written.

#include "convert/s2_line.h"

#include <algorithm>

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

// kS2PieceEnds[n]: one line of n bytes, with an LF.
constexpr auto kS2PieceEnds = [] {
  std::array<std::array<std::size_t, kLinePieces>, kChunkSize + 1> ends{};
  for (std::size_t n = 0; n <= kChunkSize; ++n) {
    put_s2_piece_ends(ends[n].data(), kS2Head, n, 1);
  }
  return ends;
}();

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
  char line[kFullLine];
  char* end = put_s2_head(line, bytes.size(), address);
  std::uint32_t sum = 0;
  for (std::uint8_t byte : bytes) {
    sum += byte;
    end = put_hex_byte(end, byte);
  }
  end = put_s2_tail(end, bytes.size(), address, sum);
  return write_line_pieces(output, std::string_view(line, static_cast<std::size_t>(end - line)),
                           std::span(kS2PieceEnds[bytes.size()]).first(bytes.size() + 2));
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
