// The arguments taken apart, left to right, so that the first fault in them is the one reported.

#include "driver/arguments.h"

#include <algorithm>

#include "common/hex_digits.h"

namespace quorvel {

namespace {

// Which option of the window `argument` is, alone or with its value after "=".
enum class WindowOption { none, offset, crop };

WindowOption window_option(std::string_view argument) {
  for (auto [name, option] : {std::pair{kOffsetOption, WindowOption::offset},
                              std::pair{kCropOption, WindowOption::crop}}) {
    if (argument.starts_with(name) &&
        (argument.size() == name.size() || argument[name.size()] == '=')) {
      return option;
    }
  }
  return WindowOption::none;
}

// The options that take no value, which are no unknown options wherever they stand.
bool is_plain_option(std::string_view argument) {
  return argument == kStandardOption || argument == kHelpOption || argument == kVersionOption;
}

// Sets `window` from the value of --offset.
std::string_view take_offset(std::string_view value, AddressWindow& window) {
  const std::optional<std::int64_t> offset = parse_option_number(value, true);
  if (!offset) {
    return "the offset must be a number: decimal, or hex after 0x, with - to move down";
  }
  if (*offset < -std::int64_t{kLargestOffset} || *offset > std::int64_t{kLargestOffset}) {
    return "the offset must lie within -0xFFFFFFFF to 0xFFFFFFFF";
  }
  window.offset = *offset;
  return {};
}

// Sets `window` from the value of --crop.
std::string_view take_crop(std::string_view value, AddressWindow& window) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) {
    return "the window must be given as LO:HI";
  }
  // No substr, which may throw: nothing in the tool may.
  const std::optional<std::int64_t> low =
      parse_option_number(std::string_view(value.data(), colon), false);
  const std::optional<std::int64_t> high = parse_option_number(
      std::string_view(value.data() + colon + 1, value.size() - colon - 1), false);
  if (!low || !high) {
    return "LO and HI must be numbers: decimal, or hex after 0x";
  }
  if (*high > std::int64_t{kCropTop}) {
    return "LO and HI must lie within 0 to 0x100000000";
  }
  if (*low >= *high) {
    return "LO must be below HI";
  }
  window.low = static_cast<std::uint64_t>(*low);
  window.high = static_cast<std::uint64_t>(*high);
  return {};
}

}  // namespace

std::optional<std::int64_t> parse_option_number(std::string_view text, bool signed_number) {
  const bool negative = signed_number && text.starts_with('-');
  if (negative) {
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  constexpr std::int64_t kLargest = std::int64_t{1} << 40;
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = kHexValue[static_cast<unsigned char>(c)];
    if (digit < 0 || digit >= base) {
      return std::nullopt;
    }
    value = std::min(value * base + digit, kLargest + 1);
  }
  return negative ? -value : value;
}

Arguments parse_arguments(std::span<const char* const> arguments) {
  Arguments parsed;
  parsed.standard = std::any_of(arguments.begin(), arguments.end(), [](std::string_view argument) {
    return argument == kStandardOption || window_option(argument) != WindowOption::none;
  });
  auto refuse = [&parsed](ResultCode code, std::string_view option, std::string_view why = {},
                          std::string_view value_apart = {}) {
    parsed.code = code;
    parsed.option = option;
    parsed.value_apart = value_apart;
    parsed.why = why;
    parsed.name = nullptr;
    return parsed;
  };
  // Besides the options, one name; one "--standard" may stand beside it, so that a second one is
  // that name, as it always was.
  bool standard_taken = false;
  std::size_t names = 0;
  bool offset_given = false;
  bool crop_given = false;
  AddressWindow window;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    const WindowOption option = window_option(argument);
    if (option != WindowOption::none) {
      const std::size_t equals = argument.find('=');
      const bool apart = equals == std::string_view::npos;
      if (apart && at + 1 == arguments.size()) {
        return refuse(RC_BAD_OPTION, argument, "a value must follow");
      }
      const std::string_view value =
          apart ? std::string_view(arguments[++at])
                : std::string_view(argument.data() + equals + 1, argument.size() - equals - 1);
      const std::string_view value_apart = apart ? value : std::string_view();
      bool& given = option == WindowOption::offset ? offset_given : crop_given;
      if (given) {
        return refuse(RC_BAD_OPTION, argument, "the option is given twice", value_apart);
      }
      given = true;
      const std::string_view why =
          option == WindowOption::offset ? take_offset(value, window) : take_crop(value, window);
      if (!why.empty()) {
        return refuse(RC_BAD_OPTION, argument, why, value_apart);
      }
    } else if (argument.starts_with("--") && !is_plain_option(argument)) {
      return refuse(RC_UNKNOWN_OPTION, argument);
    } else if (argument == kStandardOption && !standard_taken) {
      standard_taken = true;
    } else if (names++ == 0) {
      parsed.name = arguments[at];
    }
  }
  if (!parsed.standard || names > 1) {
    return refuse(RC_TOO_MANY_PARAMS, {});
  }
  if (names == 0) {
    return refuse(RC_NO_FILE_NAME, {});
  }
  if (offset_given || crop_given) {
    parsed.window = window;
  }
  return parsed;
}

}  // namespace quorvel
