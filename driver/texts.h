// The texts of a run that are printed as they stand: the banner, the message of each result code,
// the usage that --help prints, and the version.
#pragma once

#include <string_view>

#include "convert/result_code.h"

namespace quorvel {

/// The version as the banner writes it, "V.2.00.00", from the project's version.
inline constexpr std::string_view kVersion = QUORVEL_BANNER_VERSION;

/// The message of `code`; empty for a code that has none.
std::string_view message_of(ResultCode code);

/// Prints the banner, its blank line included, on standard output: before everything but the
/// version.
void print_banner();

/// Prints the usage of --help on standard output.
void print_usage();

/// Prints the version on standard output as GNU's tools do, without the banner: "quorvel 2.0.0",
/// then the copyright line.
void print_version();

}  // namespace quorvel
