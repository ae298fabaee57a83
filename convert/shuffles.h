// The hex digits of the standard mode's own lines with SSSE3's byte shuffle (PSHUFB), sixteen
// bytes at a time, where the processor has it: the bytes of the records decoded from their
// checked digits, and the S2 lines that the watch lays out formatted from their bytes. The plain
// forms (common/hex_digits.h, s2_line.h) are the rule; these are held to them by the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel {

/// Whether this build has the shuffles and the processor runs them.
bool shuffles_run_here();

/// decode_checked_hex, sixteen bytes at a time: each digit's value from its low four bits, plus 9
/// for a letter, and each pair of values into a byte by one multiply-add. Only where
/// shuffles_run_here.
void decode_checked_hex_shuffled(const char* digits, std::size_t n, std::uint8_t* out);

/// put_whole_s2_line, the data's digits sixteen bytes at a time, each nibble looked up in a
/// shuffle of the sixteen digits, and their sum by a sum of absolute differences. Only where
/// shuffles_run_here.
char* put_whole_s2_line_shuffled(char* out, std::uint32_t address,
                                 std::span<const std::uint8_t> bytes);

/// The same for the whole lines of `line_bytes` at the start of `bytes` from `address` on, one
/// after another, as many as `room` holds: how many bytes of it they take; `address` and `bytes`
/// move on past them. Lines of 16, the length without --record-bytes, in a loop of their own.
/// Only where shuffles_run_here.
std::size_t put_whole_s2_lines_shuffled(std::span<char> room, std::uint32_t& address,
                                        std::span<const std::uint8_t>& bytes,
                                        std::uint32_t line_bytes);

}  // namespace quorvel
