// The formatter: each conversion's characters, handed one by one to the output translation.

#include "textstream/format.h"

#include "common/hex_digits.h"
#include "textstream/stream.h"

namespace quorvel {

namespace format_detail {

namespace {

// Produces the characters of one conversion, handing each to `emit`.
template <class Emit>
void format_conversion(const Conversion& conversion, const FormatValue* value, Emit emit) {
  if (conversion.type == '%') {
    emit('%');
    return;
  }
  // The body of the conversion, before padding to the width: at most 64 binary digits in hex.
  char digits[16];
  std::size_t digit_count = 0;
  std::string_view body;
  unsigned leading_zeros = 0;
  if (conversion.type == 'X') {
    for (std::uint64_t number = value->number; number != 0; number >>= 4) {
      digits[sizeof digits - ++digit_count] = kUpperHexDigits[number & 0xF];
    }
    unsigned minimum = conversion.precision < 0 ? 1 : static_cast<unsigned>(conversion.precision);
    if (digit_count < minimum) {
      leading_zeros = minimum - static_cast<unsigned>(digit_count);
    }
    body = std::string_view(digits + sizeof digits - digit_count, digit_count);
  } else if (conversion.type == 'c') {
    digits[0] = static_cast<char>(value->number);
    body = std::string_view(digits, 1);
  } else {
    body = value->text;
    if (conversion.precision >= 0 && body.size() > static_cast<std::size_t>(conversion.precision)) {
      body = std::string_view(body.data(), static_cast<std::size_t>(conversion.precision));
    }
  }
  std::size_t produced = leading_zeros + body.size();
  unsigned padding =
      conversion.width > produced ? conversion.width - static_cast<unsigned>(produced) : 0;
  // As in C, "0" pads numbers with zeros unless a precision or "-" is given.
  if (conversion.type == 'X' && conversion.zero_pad && conversion.precision < 0 &&
      !conversion.left_justify) {
    leading_zeros += padding;
    padding = 0;
  }
  if (!conversion.left_justify) {
    for (; padding > 0; --padding) {
      emit(' ');
    }
  }
  for (; leading_zeros > 0; --leading_zeros) {
    emit('0');
  }
  for (char character : body) {
    emit(character);
  }
  for (; padding > 0; --padding) {
    emit(' ');
  }
}

}  // namespace

int write_formatted(TextStream* stream, std::string_view format,
                    std::span<const FormatValue> values) {
  bool failed_before = stream_detail::begin_write(stream);
  int produced = 0;
  auto emit = [stream, &produced](char character) {
    stream_detail::put_char(stream, static_cast<unsigned char>(character));
    ++produced;
  };
  std::size_t used = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') {
      emit(format[at]);
      continue;
    }
    Conversion conversion = parse_conversion(format, at);
    at += conversion.length - 1;
    const FormatValue* value = nullptr;
    if (conversion.type != '%') {
      value = &values[used++];
    }
    format_conversion(conversion, value, emit);
  }
  return stream_detail::end_write(stream, failed_before, produced);
}

}  // namespace format_detail

}  // namespace quorvel
