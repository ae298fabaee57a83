// Intel HEX in, Motorola S2 out.
//
// Reads Intel HEX records (types 00 data, 01 end, 02 extended segment address and FF upper
// address; in the standard dialect also 04 extended linear address and the start addresses 03
// and 05) from a text stream and writes S2 records of at most 16 data bytes, the S8 end record
// and one closing 0x1A. Data are written chunk by chunk as they are read, so a record that fails
// later (a bad checksum, say) leaves the lines already written in the output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "convert/result_code.h"
#include "textstream/textstream.h"

namespace quorvel {

/// Data bytes per S2 record.
inline constexpr std::size_t kChunkSize = 16;

/// Which record types a conversion reads besides 00, 01, 02 and FF.
enum class HexDialect {
  classic,   // no others: 03, 04 and 05 are invalid record types
  standard,  // as today's toolchains write: 04 sets the upper address, 03 and 05 are skipped
};

/// Converts the whole input, stopping at the first fault. Never opens, flushes or closes.
ResultCode convert_records(TextStream* input, TextStream* output,
                           HexDialect dialect = HexDialect::classic);

/// The value of each hex digit, either case; -1 for every other character.
inline constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int digit = 0; digit < 10; ++digit) {
    table['0' + digit] = static_cast<std::int8_t>(digit);
  }
  for (int digit = 0; digit < 6; ++digit) {
    table['A' + digit] = static_cast<std::int8_t>(10 + digit);
    table['a' + digit] = static_cast<std::int8_t>(10 + digit);
  }
  return table;
}();

/// The value of 2 or 4 hex digits (either case), most significant first; nullopt when any of
/// them is not a hex digit. Inline: it runs for every byte of the file.
inline std::optional<std::uint32_t> parse_hex_field(std::span<const char> digits) {
  std::uint32_t value = 0;
  int invalid = 0;  // negative once any character is not a digit
  for (char character : digits) {
    int digit = kHexValue[static_cast<unsigned char>(character)];
    invalid |= digit;
    value = value * 16 + static_cast<std::uint32_t>(digit);  // meaningless once invalid
  }
  if (invalid < 0) {
    return std::nullopt;
  }
  return value;
}

/// Whether the conversion may run its AVX2 form, where it has one and the processor has AVX2:
/// yes unless told otherwise. Its baseline form gives the same results; the tests turn AVX2 off
/// to hold one to the other.
void allow_avx2(bool allowed);

/// Writes one S2 line for 1..16 data bytes at `address`. False at the first write that fails.
bool write_s2_record(std::span<const std::uint32_t> values, std::uint32_t address,
                     TextStream* output);

}  // namespace quorvel
