// The arguments taken apart, left to right, so that the first fault in them is the one reported.

#include "driver/arguments.h"

#include <algorithm>

#include "common/hex_digits.h"
#include "driver/fit_options.h"
#include "platform/platform.h"

namespace quorvel {

namespace {

// string_view's starts_with, without the bounds-checked substr behind it: that pulls the library's
// exception machinery into the executable, a tenth of its size.
bool begins_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::string_view(text.data(), prefix.size()) == prefix;
}

// The options that take a value, apart or after "=" (-o only apart).
enum class ValueOption {
  none,
  offset,
  crop,
  start,
  output,
  fill,
  record_bytes,
  overlap,
  put,
  split
};
constexpr int kValueOptions = static_cast<int>(ValueOption::split) + 1;

ValueOption value_option(std::string_view argument) {
  if (argument == kShortOutputOption) {
    return ValueOption::output;
  }
  for (auto [name, option] :
       {std::pair{kOffsetOption, ValueOption::offset}, std::pair{kCropOption, ValueOption::crop},
        std::pair{kStartOption, ValueOption::start}, std::pair{kOutputOption, ValueOption::output},
        std::pair{kFillOption, ValueOption::fill},
        std::pair{kRecordBytesOption, ValueOption::record_bytes},
        std::pair{kOverlapOption, ValueOption::overlap}, std::pair{kPutOption, ValueOption::put},
        std::pair{kSplitOption, ValueOption::split}}) {
    if (begins_with(argument, name) &&
        (argument.size() == name.size() || argument[name.size()] == '=')) {
      return option;
    }
  }
  return ValueOption::none;
}

bool is_quiet_option(std::string_view argument) {
  return argument == kQuietOption || argument == kShortQuietOption;
}

// Every option is given once; -q and --quiet are one option.
constexpr std::string_view kGivenTwice = "the option is given twice";

// Sets an option that takes no value, its own record of being given: false when it was already.
bool take_once(bool& option) {
  const bool first = !option;
  option = true;
  return first;
}

// Whether `argument` asks for the standard mode: --standard, or an option that implies it.
bool implies_standard(std::string_view argument) {
  return argument == kStandardOption || argument == kEndOfOptions || argument == kReportOption ||
         argument == kSyncOption || argument == kCompareOption || is_quiet_option(argument) ||
         value_option(argument) != ValueOption::none;
}

// The options that take no value, which are no unknown options wherever they stand in a call
// of the default mode's kind.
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

// Sets `to` from a number that lies in [lowest, highest]; the words `not_number` or
// `out_of_range` when it does not.
std::string_view take_count(std::string_view value, std::uint32_t lowest, std::uint32_t highest,
                            std::string_view not_number, std::string_view out_of_range,
                            std::uint32_t& to) {
  const std::optional<std::int64_t> number = parse_option_number(value, false);
  if (!number) {
    return not_number;
  }
  if (*number < lowest || *number > highest) {
    return out_of_range;
  }
  to = static_cast<std::uint32_t>(*number);
  return {};
}

// Sets `start` from the value of --start.
std::string_view take_start(std::string_view value, std::optional<std::uint32_t>& start) {
  std::uint32_t address = 0;
  const std::string_view why = take_count(
      value, 0, kHighestStart, "the start address must be a number: decimal, or hex after 0x",
      "the start address must lie within 0 to 0xFFFFFF", address);
  if (why.empty()) {
    start = address;
  }
  return why;
}

// Sets `fill` from the value of --fill.
std::string_view take_fill(std::string_view value, std::optional<std::uint8_t>& fill) {
  std::uint32_t byte = 0;
  const std::string_view why =
      take_count(value, 0, 0xFF, "the fill byte must be a number: decimal, or hex after 0x",
                 "the fill byte must lie within 0 to 0xFF", byte);
  if (why.empty()) {
    fill = static_cast<std::uint8_t>(byte);
  }
  return why;
}

// Sets `fault` from the value of --overlap.
std::string_view take_overlap(std::string_view value, bool& fault) {
  if (value != "error" && value != "warn") {
    return "the value must be error or warn";
  }
  fault = value == "error";
  return {};
}

// A call of the default mode's kind: two or more arguments, none of them an option of the
// standard mode. It is refused as it always was: an unknown "--" option is named, anything else
// is one parameter too many.
Arguments parse_default_call(std::span<const char* const> arguments) {
  Arguments parsed;
  parsed.code = RC_TOO_MANY_PARAMS;
  for (std::string_view argument : arguments) {
    if (begins_with(argument, "--") && !is_plain_option(argument)) {
      parsed.code = RC_UNKNOWN_OPTION;
      parsed.option = argument;
      break;
    }
  }
  return parsed;
}

}  // namespace

std::optional<std::int64_t> parse_option_number(std::string_view text, bool signed_number) {
  const bool negative = signed_number && text.starts_with('-');
  if (negative) {
    text.remove_prefix(1);
  }
  int base = 10;
  if (begins_with(text, "0x") || begins_with(text, "0X")) {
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
  if (std::none_of(arguments.begin(), arguments.end(), implies_standard)) {
    return parse_default_call(arguments);
  }
  Arguments parsed;
  parsed.standard = true;
  auto refuse = [&parsed](ResultCode code, std::string_view option, std::string_view why = {},
                          std::string_view value_apart = {}) {
    release_arguments(parsed);
    parsed.code = code;
    parsed.option = option;
    parsed.value_apart = value_apart;
    parsed.why = why;
    return parsed;
  };
  parsed.names =
      static_cast<const char**>(platform::allocate(sizeof(const char*) * arguments.size()));
  if (parsed.names == nullptr) {
    return refuse(RC_OPEN_HEX, {});
  }
  // One "--standard" may stand among the options, so that a second one is a name, as it always
  // was; after "--" every argument is a name.
  bool standard_taken = false;
  bool options_ended = false;
  bool given[kValueOptions] = {};
  std::string_view fill_option;
  std::string_view fill_apart;
  std::string_view put_option;
  std::string_view put_apart;
  std::string_view split_option;
  std::string_view split_apart;
  AddressWindow window;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    const ValueOption option = options_ended ? ValueOption::none : value_option(argument);
    if (option != ValueOption::none) {
      const std::size_t equals = argument.find('=');
      const bool apart = equals == std::string_view::npos;
      if (apart && at + 1 == arguments.size()) {
        return refuse(RC_BAD_OPTION, argument, "a value must follow");
      }
      const char* value_text = apart ? arguments[++at] : arguments[at] + equals + 1;
      const std::string_view value(value_text);
      const std::string_view value_apart = apart ? value : std::string_view();
      bool& once = given[static_cast<int>(option)];
      if (once) {
        return refuse(RC_BAD_OPTION, argument, kGivenTwice, value_apart);
      }
      once = true;
      if (option == ValueOption::fill) {
        fill_option = argument;
        fill_apart = value_apart;
      } else if (option == ValueOption::put) {
        put_option = argument;
        put_apart = value_apart;
      } else if (option == ValueOption::split) {
        split_option = argument;
        split_apart = value_apart;
      }
      std::string_view why;
      switch (option) {
        case ValueOption::offset:
          why = take_offset(value, window);
          break;
        case ValueOption::crop:
          why = take_crop(value, window);
          break;
        case ValueOption::start:
          why = take_start(value, parsed.start);
          break;
        case ValueOption::fill:
          why = take_fill(value, parsed.fill);
          break;
        case ValueOption::record_bytes:
          why = take_count(value, 1, kMostLineBytes,
                           "the record length must be a number: decimal, or hex after 0x",
                           "the record length must lie within 1 to 251", parsed.record_bytes);
          break;
        case ValueOption::overlap:
          why = take_overlap(value, parsed.overlap_is_fault);
          break;
        case ValueOption::put:
          parsed.put.emplace();
          why = take_put(value, *parsed.put);
          break;
        case ValueOption::split:
          parsed.split.emplace();
          why = take_split(value, *parsed.split);
          break;
        default:
          why = value.empty() ? "the s2 file's name is empty" : std::string_view();
          parsed.output = value_text;
          break;
      }
      if (!why.empty()) {
        return refuse(RC_BAD_OPTION, argument, why, value_apart);
      }
    } else if (options_ended || argument == kStandardStream) {
      parsed.names[parsed.name_count++] = arguments[at];
    } else if (argument == kEndOfOptions) {
      options_ended = true;
    } else if (is_quiet_option(argument)) {
      if (!take_once(parsed.quiet)) {
        return refuse(RC_BAD_OPTION, argument, kGivenTwice);
      }
    } else if (argument == kReportOption) {
      if (!take_once(parsed.report)) {
        return refuse(RC_BAD_OPTION, argument, kGivenTwice);
      }
    } else if (argument == kSyncOption) {
      if (!take_once(parsed.sync)) {
        return refuse(RC_BAD_OPTION, argument, kGivenTwice);
      }
    } else if (argument == kCompareOption) {
      if (!take_once(parsed.compare)) {
        return refuse(RC_BAD_OPTION, argument, kGivenTwice);
      }
    } else if (argument == kHelpOption || argument == kShortHelpOption) {
      parsed.help = true;
    } else if (argument == kVersionOption) {
      parsed.version = true;
    } else if (argument == kStandardOption && !standard_taken) {
      standard_taken = true;
    } else if (argument.starts_with('-') && argument != kStandardOption) {
      return refuse(RC_UNKNOWN_OPTION, argument);
    } else {
      parsed.names[parsed.name_count++] = arguments[at];
    }
  }
  if (parsed.help || parsed.version) {
    return parsed;
  }
  if (parsed.name_count == 0) {
    return refuse(RC_NO_FILE_NAME, {});
  }
  if (parsed.compare) {
    if (parsed.name_count != 2) {
      return refuse(RC_BAD_OPTION, kCompareOption, "it compares two files, named after it");
    }
    if (parsed.names[0] == kStandardStream && parsed.names[1] == kStandardStream) {
      return refuse(RC_BAD_OPTION, kCompareOption, "standard input can be one of them only");
    }
    if (parsed.output != nullptr || parsed.record_bytes != 0 || parsed.report || parsed.sync) {
      return refuse(RC_BAD_OPTION, kCompareOption,
                    "it writes no S-records: -o, --record-bytes, --report and --sync are not for "
                    "it");
    }
  }
  if (given[static_cast<int>(ValueOption::offset)] || given[static_cast<int>(ValueOption::crop)]) {
    parsed.window = window;
  }
  // The chips go to files that their names come from, which standard output has none of.
  const bool to_standard_output =
      parsed.output != nullptr
          ? std::string_view(parsed.output) == kStandardStream
          : std::any_of(parsed.names, parsed.names + parsed.name_count,
                        [](std::string_view name) { return name == kStandardStream; });
  if (parsed.split && to_standard_output) {
    return refuse(RC_BAD_OPTION, split_option,
                  "the chips are written to files named after the s2 file: give -o FILE, not "
                  "standard output",
                  split_apart);
  }
  // The device's range: the crop's, where the offset moves it; the option that needs it answers
  // for it.
  if ((parsed.fill || parsed.put || parsed.split) && given[static_cast<int>(ValueOption::crop)]) {
    const std::int64_t begin = static_cast<std::int64_t>(window.low) + window.offset;
    const std::int64_t end = static_cast<std::int64_t>(window.high) + window.offset;
    if (begin < 0 || end > std::int64_t{kAddressSpace}) {
      const bool fill = parsed.fill.has_value();
      const bool put = !fill && parsed.put.has_value();
      return refuse(RC_BAD_OPTION,
                    fill  ? fill_option
                    : put ? put_option
                          : split_option,
                    "the fill range, --crop's moved by --offset, must lie within 000000 to "
                    "FFFFFF",
                    fill  ? fill_apart
                    : put ? put_apart
                          : split_apart);
    }
    parsed.fill_range =
        AddressRange{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
    if (parsed.put) {
      if (const std::string_view why = check_put_range(*parsed.put, *parsed.fill_range);
          !why.empty()) {
        return refuse(RC_BAD_OPTION, put_option, why, put_apart);
      }
    }
    if (parsed.split) {
      if (const std::string_view why = check_split_range(*parsed.split, *parsed.fill_range);
          !why.empty()) {
        return refuse(RC_BAD_OPTION, split_option, why, split_apart);
      }
    }
  }
  return parsed;
}

void release_arguments(Arguments& parsed) {
  platform::release(parsed.names);
  parsed.names = nullptr;
  parsed.name_count = 0;
}

bool standard_output_kept_clear(std::span<const char* const> arguments) {
  bool options_ended = false;
  bool output_named = false;
  bool standard_input = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (!options_ended && argument == kEndOfOptions) {
      options_ended = true;
      continue;
    }
    const ValueOption option = options_ended ? ValueOption::none : value_option(argument);
    if (option != ValueOption::none) {
      const std::size_t equals = argument.find('=');
      std::string_view value;
      if (equals != std::string_view::npos) {
        value = arguments[at] + equals + 1;  // no substr: nothing here may throw
      } else if (at + 1 < arguments.size()) {
        value = arguments[++at];
      }
      if (option == ValueOption::output) {
        if (value == kStandardStream) {
          return true;
        }
        output_named = true;
      }
    } else if (!options_ended && (is_quiet_option(argument) || argument == kCompareOption)) {
      return true;
    } else if (argument == kStandardStream) {
      standard_input = true;
    }
  }
  // Without -o, the S-records of standard input go to standard output.
  return standard_input && !output_named;
}

}  // namespace quorvel
