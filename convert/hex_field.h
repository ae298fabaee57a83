// A field of hex digits as the record reader reads it, each character with its place: its value,
// or the fault at its first character that is not a hex digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/hex_digits.h"
#include "convert/record_input.h"
#include "convert/result_code.h"
#include "convert/text_fault.h"

namespace quorvel {

/// The value of up to 8 hex digits (either case), most significant first; nullopt when any of
/// them is not a hex digit.
inline std::optional<std::uint32_t> parse_hex_field(std::span<const char> digits) {
  std::uint32_t value = 0;
  for (char character : digits) {
    const int digit = kHexValue[static_cast<unsigned char>(character)];
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

/// The value of the hex digits of field[from, from + n); on a non-digit, RC_BAD_DATA with `fault`
/// at the first of them.
template <std::size_t kMost>
ResultCode parse_field(const Field<kMost>& field, std::size_t from, std::size_t n,
                       std::uint32_t& value, TextFault& fault) {
  const std::optional<std::uint32_t> parsed = parse_hex_field(field.text().subspan(from, n));
  if (parsed) {
    value = *parsed;
    return RC_COMPLETE;
  }
  std::size_t bad = from;
  while (kHexValue[static_cast<unsigned char>(field.characters[bad])] >= 0) {
    ++bad;
  }
  fault = {.kind = FaultKind::not_hex_digit,
           .at = field.at[bad],
           .character = static_cast<unsigned char>(field.characters[bad])};
  return RC_BAD_DATA;
}

}  // namespace quorvel
