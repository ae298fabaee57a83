// The S2 line, in one place: its head ("S2", the length byte and six address digits), its data
// digits, its checksum and its line end, and the pieces in which it is written. The record reader
// writes each line with write_s2_line; the in-place path formats the same lines with the same
// pieces straight into the output buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/hex_digits.h"
#include "convert/hex_rules.h"
#include "textstream/lending.h"
#include "textstream/textstream.h"

namespace quorvel {

/// The characters of an S2 line's head: "S2", the length byte, six address digits.
inline constexpr std::size_t kS2Head = 10;

/// Writes the two hex digits of the low byte of `value`; returns the end.
inline char* put_hex_byte(char* out, std::uint32_t value) {
  // The index widened first, so that the compiler scales it in the load's address.
  std::memcpy(out, &kUpperHexPairs[2 * std::size_t{value & 0xFF}], 2);
  return out + 2;
}

/// Writes the head of an S2 line for n data bytes at `address`, at most kTopAddress; returns the
/// end.
[[gnu::always_inline]] inline char* put_s2_head(char* out, std::size_t n, std::uint32_t address) {
  // The length byte counts the three address bytes and the checksum besides the data.
  const std::size_t length = n + 4;
  const char start[4] = {'S', '2', kUpperHexPairs[2 * length], kUpperHexPairs[2 * length + 1]};
  std::memcpy(out, start, 4);
  out = put_hex_byte(out + 4, address >> 16);
  out = put_hex_byte(out, address >> 8);
  return put_hex_byte(out, address);
}

/// The sum of the bytes of an S2 line of n data bytes at `address` that come before its data: the
/// length byte and the three address bytes.
constexpr std::uint32_t s2_frame_sum(std::size_t n, std::uint32_t address) {
  return static_cast<std::uint32_t>(n) + 4 + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) +
         (address & 0xFF);
}

/// Writes the checksum and the line end of an S2 line whose frame bytes add up to frame_sum and
/// whose data add up to data_sum: the checksum is the ones' complement of the low 8 bits of both.
/// The line end is an LF, or kStoredLineEnd in a line placed in the output buffer's lent room.
[[gnu::always_inline]] inline char* put_s2_checksum(char* out, std::uint32_t frame_sum,
                                                    std::uint32_t data_sum,
                                                    std::string_view line_end = "\n") {
  out = put_hex_byte(out, ~(frame_sum + data_sum));
  std::memcpy(out, line_end.data(), line_end.size());
  return out + line_end.size();
}

/// Writes the checksum and the line end of an S2 line of n data bytes at `address` that add up to
/// data_sum.
[[gnu::always_inline]] inline char* put_s2_tail(char* out, std::size_t n, std::uint32_t address,
                                                std::uint32_t data_sum,
                                                std::string_view line_end = "\n") {
  return put_s2_checksum(out, s2_frame_sum(n, address), data_sum, line_end);
}

// The sizes of S2 lines of 16 bytes with an LF and in the stored form, and of the lines of one
// record of up to 255 bytes.
inline constexpr std::size_t kFullLine = kS2Head + 2 * kChunkSize + 3;
inline constexpr std::size_t kStoredLine = kFullLine - 1 + kStoredLineEnd.size();
inline constexpr std::size_t kMostLines = (255 + kChunkSize - 1) / kChunkSize;

/// The size of the S2 lines of a record of `count` bytes in the stored form.
constexpr std::size_t stored_lines_size(std::uint32_t count) {
  const std::size_t last = count % kChunkSize;
  return count / kChunkSize * kStoredLine +
         (last == 0 ? 0 : kS2Head + 2 * last + 2 + kStoredLineEnd.size());
}

/// Writes one S2 line for 1..16 data bytes at `address`, at most kTopAddress, in its pieces: the
/// head, two digits per data byte, and the checksum with the line end, each as one write_text
/// call would, so that a failing write stops the line after the piece during which it happened.
/// False when a write failed.
bool write_s2_line(TextStream* output, std::uint32_t address, std::span<const std::uint8_t> bytes);

/// Formats one S2 line for 1..251 data bytes at `address` in the stored form at `out`; returns
/// the end.
char* put_whole_s2_line(char* out, std::uint32_t address, std::span<const std::uint8_t> bytes);

/// Writes one S2 line for 1..251 data bytes at `address` in one piece, as one write_text call
/// would: for the lines that the standard mode lays out itself. False when a write failed.
bool write_whole_s2_line(TextStream* output, std::uint32_t address,
                         std::span<const std::uint8_t> bytes);

/// The same, placed straight into the output buffer's lent room where it fits there, which writes
/// nothing to the file; else written as write_whole_s2_line writes it.
bool place_whole_s2_line(TextStream* output, std::uint32_t address,
                         std::span<const std::uint8_t> bytes);

/// The lines of `bytes` from `address` on, `line_bytes` (1 to 251) a line, the last one the rest,
/// as place_whole_s2_line places them one after another: lent once for as many as the room holds,
/// and formatted by shuffles where they run (convert/shuffles.h).
bool place_whole_s2_lines(TextStream* output, std::uint32_t address,
                          std::span<const std::uint8_t> bytes, std::uint32_t line_bytes);

/// Writes the S8 line, the end record, for a start address of at most kTopAddress, in one
/// write_text call: "S804", the address in six digits and the checksum, which is an S2 line's for
/// no data. False when the write failed.
bool write_s8_line(TextStream* output, std::uint32_t address);

/// Writes the S2 lines of a record of `count` bytes, formatted back to back in the stored form at
/// `lines`, as write_s2_line would write them one after another. False when a write failed.
bool write_stored_lines(TextStream* output, const char* lines, std::uint32_t count);

}  // namespace quorvel
