// The arguments of a run of two or more, taken apart: the one file name, --standard, and the
// options of the address window, --offset N and --crop LO:HI (or --offset=N, --crop=LO:HI),
// which imply --standard. They may come in any order; each option is given once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "convert/convert.h"
#include "convert/result_code.h"

namespace quorvel {

inline constexpr std::string_view kStandardOption = "--standard";
inline constexpr std::string_view kOffsetOption = "--offset";
inline constexpr std::string_view kCropOption = "--crop";
inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kVersionOption = "--version";

/// The highest address that --crop takes (as its HI), and the largest move of --offset.
inline constexpr std::uint64_t kCropTop = 0x100000000;
inline constexpr std::uint64_t kLargestOffset = 0xFFFFFFFF;

/// A number as --offset and --crop take it: decimal, or hex after "0x" or "0X" in either case,
/// with a leading "-" only where `signed_number`; nullopt for anything else. A value whose size
/// passes 2^40 comes back as 2^40 + 1 with its sign, to be refused as out of range.
std::optional<std::int64_t> parse_option_number(std::string_view text, bool signed_number);

/// What the arguments ask for, or the first fault in them, in their order.
struct Arguments {
  /// RC_COMPLETE, or the fault: RC_UNKNOWN_OPTION, RC_BAD_OPTION, RC_NO_FILE_NAME or
  /// RC_TOO_MANY_PARAMS.
  ResultCode code = RC_COMPLETE;
  /// --standard, or an option that implies it, is among the arguments.
  bool standard = false;
  const char* name = nullptr;
  std::optional<AddressWindow> window;
  /// For RC_UNKNOWN_OPTION the argument; for RC_BAD_OPTION the option as given ("--crop" or
  /// "--crop=5:1"), then its value when it was given apart, and what is wrong with them.
  std::string_view option;
  std::string_view value_apart;
  std::string_view why;
};

/// Takes apart two or more arguments (those after the program name).
Arguments parse_arguments(std::span<const char* const> arguments);

}  // namespace quorvel
