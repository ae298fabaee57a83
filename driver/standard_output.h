// One output of the standard mode: its inputs converted in turn into a new file that replaces
// the s2 file only when all of them converted, or into standard output; then its diagnostics,
// its message and its card.
#pragma once

#include <span>

#include "convert/result_code.h"
#include "driver/arguments.h"

namespace quorvel {

/// What the arguments of a standard run ask of each of its outputs: -o, the window, the start and
/// the image's options as they were taken apart, and how each output reports.
struct Plan {
  const Arguments& arguments;
  bool messages = true;  // the message of each output goes to standard output
  bool named = false;    // and starts with the input's name, as several are converted
  bool standard_output_failed = false;  // reported already, so the end of the run says no more
  /// The S-records of an output go to standard output, so that the cards of every output go to
  /// standard error.
  bool records_on_standard_output = false;
};

/// Converts `inputs` in turn into one output, which is a new file that replaces the s2 file only
/// when every input converted, or standard output; then reports, prints the message and the
/// card. The first input names the output when -o does not.
ResultCode convert_output(std::span<const char* const> inputs, Plan& plan);

}  // namespace quorvel
