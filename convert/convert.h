// Intel HEX in, Motorola S2 out.
//
// Reads Intel HEX records (types 00 data, 01 end, 02 extended segment address and FF upper
// address) from a text stream and writes S2 records of at most 16 data bytes, the S8 end record
// and one closing 0x1A. Data are written chunk by chunk as they are read, so a record that fails
// later (a bad checksum, say) leaves the lines already written in the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "driver/result_code.h"
#include "textstream/textstream.h"

namespace quorvel {

/// Data bytes per S2 record.
inline constexpr std::size_t kChunkSize = 16;

/// Converts the whole input, stopping at the first fault. Never opens, flushes or closes.
ResultCode convert_records(TextStream* input, TextStream* output);

/// The value of 2 or 4 hex digits (either case), most significant first; nullopt at the first
/// character that is not a hex digit.
std::optional<std::uint32_t> parse_hex_field(std::span<const char> digits);

/// Writes one S2 line for 1..16 data bytes at `address`. False at the first write that fails.
bool write_s2_record(std::span<const std::uint32_t> values, std::uint32_t address,
                     TextStream* output);

}  // namespace quorvel
