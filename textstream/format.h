// Formatted output to the text streams.
//
// write_text takes a printf-style format with %s (text), %c (a char) and %X (an unsigned
// integer), each with the usual flags ("-", "0"), width, precision and length letters, and %%.
// The format is checked against the values' types when the program is compiled.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "textstream/textstream.h"

namespace quorvel {

namespace format_detail {

enum class ValueKind : unsigned char { text, character, number };

/// One conversion of a format: "%[flags][width][.precision][length]type".
struct Conversion {
  bool left_justify = false;
  bool zero_pad = false;
  unsigned width = 0;
  int precision = -1;      // -1: none given
  char type = 0;           // 's', 'c', 'X' or '%'; 0 when the conversion is malformed
  std::size_t length = 0;  // characters of the format that the conversion spans, "%" included
};

/// Reads the conversion that starts with the "%" at format[start].
constexpr Conversion parse_conversion(std::string_view format, std::size_t start) {
  Conversion conversion;
  std::size_t at = start + 1;
  for (; at < format.size(); ++at) {
    if (format[at] == '-') {
      conversion.left_justify = true;
    } else if (format[at] == '0') {
      conversion.zero_pad = true;
    } else {
      break;
    }
  }
  for (; at < format.size() && format[at] >= '0' && format[at] <= '9'; ++at) {
    conversion.width = conversion.width * 10 + static_cast<unsigned>(format[at] - '0');
  }
  if (at < format.size() && format[at] == '.') {
    conversion.precision = 0;
    for (++at; at < format.size() && format[at] >= '0' && format[at] <= '9'; ++at) {
      conversion.precision = conversion.precision * 10 + (format[at] - '0');
    }
  }
  while (at < format.size() && (format[at] == 'l' || format[at] == 'h')) {
    ++at;
  }
  if (at < format.size()) {
    char type = format[at];
    if (type == 's' || type == 'c' || type == 'X' || type == '%') {
      conversion.type = type;
    }
    ++at;
  }
  conversion.length = at - start;
  return conversion;
}

/// Not constexpr on purpose: reaching it while a format is checked at compile time stops the
/// build with this function's name in the error.
void invalid_format_for_these_values();

template <class T>
consteval ValueKind kind_of() {
  using Value = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<Value, char>) {
    return ValueKind::character;
  } else if constexpr (std::is_integral_v<Value> && std::is_unsigned_v<Value> &&
                       !std::is_same_v<Value, bool>) {
    return ValueKind::number;
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>,
                  "write_text takes text, a char or an unsigned integer");
    return ValueKind::text;
  }
}

consteval void check_format(std::string_view format, std::span<const ValueKind> kinds) {
  std::size_t used = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') {
      continue;
    }
    Conversion conversion = parse_conversion(format, at);
    at += conversion.length - 1;
    if (conversion.type == '%') {
      continue;
    }
    ValueKind wanted = conversion.type == 's'   ? ValueKind::text
                       : conversion.type == 'c' ? ValueKind::character
                                                : ValueKind::number;
    if (conversion.type == 0 || used == kinds.size() || kinds[used] != wanted) {
      invalid_format_for_these_values();
    }
    ++used;
  }
  if (used != kinds.size()) {
    invalid_format_for_these_values();
  }
}

struct FormatValue {
  ValueKind kind;
  std::string_view text;
  std::uint64_t number;
};

template <class T>
FormatValue make_value(const T& value) {
  constexpr ValueKind kind = kind_of<T>();
  if constexpr (kind == ValueKind::text) {
    return {kind, std::string_view(value), 0};
  } else {
    return {kind, {}, static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value))};
  }
}

int write_formatted(TextStream* stream, std::string_view format,
                    std::span<const FormatValue> values);

}  // namespace format_detail

/// A format string checked at compile time against the types of the values it names.
template <class... Values>
class TextFormat {
 public:
  template <class Format>
  requires std::convertible_to<const Format&, std::string_view>
  consteval TextFormat(const Format& format) : text_(format) {
    constexpr std::array<format_detail::ValueKind, sizeof...(Values)> kinds{
        format_detail::kind_of<Values>()...};
    format_detail::check_format(text_, kinds);
  }

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

/// Formats the values and stores every character produced. Returns the number of characters
/// the format produced (an LF counts once, though CR LF is stored), or -1 when a write to the file
/// failed during this call.
template <class... Values>
int write_text(TextStream* stream, TextFormat<std::type_identity_t<Values>...> format,
               const Values&... values) {
  const std::array<format_detail::FormatValue, sizeof...(Values)> formatted{
      format_detail::make_value(values)...};
  return format_detail::write_formatted(stream, format.text(), formatted);
}

}  // namespace quorvel
