// A line of text built in a buffer of its own, for the reports of a run: nothing here may throw
// or need a destructor, which would bring the C++ runtime's unwinding into the Windows
// executables. Text that would pass the buffer is cut there.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/hex_digits.h"

namespace quorvel {

template <std::size_t kSize>
struct FixedText {
  std::array<char, kSize> bytes{};
  std::size_t size = 0;

  void append(std::string_view text) {
    const std::size_t room = std::min(text.size(), bytes.size() - size);
    if (room == 0) {
      return;  // an empty view may hold no pointer, which memcpy must not be given
    }
    std::memcpy(bytes.data() + size, text.data(), room);
    size += room;
  }

  /// `value` in decimal.
  void append_number(std::uint64_t value) {
    char digits[20];
    std::size_t count = 0;
    do {
      digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    append(std::string_view(digits + sizeof digits - count, count));
  }

  /// The low `digits` hex digits of `value`, upper case, zero-filled.
  void append_hex(std::uint64_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
      append(std::string_view(&kUpperHexDigits[(value >> shift) & 0xF], 1));
    }
  }

  std::string_view text() const { return {bytes.data(), size}; }
};

}  // namespace quorvel
