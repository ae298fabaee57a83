// The run: banner, argument check, names, opens, conversion, the closing sequence and the one
// result message, in that order, so that the first failure of a run decides what is printed.

#include "driver/driver.h"

#include <algorithm>

#include "driver/arguments.h"
#include "driver/compare.h"
#include "driver/conversion.h"
#include "driver/diagnostics.h"
#include "driver/names.h"
#include "driver/replacement.h"
#include "driver/standard_output.h"
#include "driver/texts.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

// Closes the input, then flushes and closes the output, stopping at the first failure. A stream
// left open here is written out and closed by the end-of-process clean-up; the output is, and is
// given back, unless it was closed.
TextStream* close_files(TextStream* input, TextStream* output, const FileNames& names,
                        Outcome& outcome) {
  if (close_stream(input) != 0) {
    fail(outcome, RC_CLOSE_HEX, stream_failed(names.input));
    return output;
  }
  if (output == nullptr) {
    return nullptr;
  }
  if (flush_stream(output) != 0) {
    fail(outcome, RC_DISK_FULL, stream_failed(names.output));
    return output;
  }
  if (close_stream(output) != 0) {
    fail(outcome, RC_CLOSE_S2, stream_failed(names.output));
  }
  return nullptr;
}

// The default mode: converts the file that the argument names into the s2 file beside it,
// written where it is and opened with its old calls.
ResultCode convert_file(const char* name) {
  Outcome outcome;
  FileNames names = derive_file_names(name);
  TextStream* input = nullptr;
  if (names.result != RC_COMPLETE) {
    fail(outcome, names.result, system_failure(name, 0));
  } else if (input = open_text_input(names.input); input == nullptr) {
    fail(outcome, RC_OPEN_HEX, stream_failed(names.input));
  } else {
    TextStream* output = open_text_output(names.output, input);
    if (output == nullptr) {
      fail(outcome, RC_OPEN_S2, output_refused(names.output));
    } else {
      convert_into(input, output, names, {}, outcome);
    }
    close_files(input, output, names, outcome);
  }
  release_file_names(names);
  return outcome.code;
}

// The end of a run of the standard mode: its messages must have reached standard output, or the
// status says that they did not.
int finish_standard_run(int status, bool reported) {
  if (const int error = close_standard_output(); error != 0) {
    if (!reported) {
      report_standard_output(error);
    }
    return status == 0 ? 1 : status;
  }
  return status;
}

// A fault of the arguments: its message unless standard output is kept clear, and in the
// standard mode its diagnostic on standard error and its exit status.
int refuse_arguments(const Arguments& parsed, bool messages) {
  report_arguments_fault(parsed, messages);
  if (!parsed.standard) {
    return 0;
  }
  return finish_standard_run(parsed.code == RC_OPEN_HEX ? 1 : standard_status(parsed.code), false);
}

// A run of the standard mode, its arguments taken apart: each input in turn, each with its
// message, and the exit status of them all. `records` when S-records go to standard output.
int run_standard(const Arguments& parsed, bool messages, bool records) {
  if (parsed.help) {
    print_usage();
    return finish_standard_run(0, false);
  }
  if (parsed.version) {
    print_version();
    return finish_standard_run(0, false);
  }
  if (parsed.compare) {
    // A report that did not reach standard output leaves the question open: trouble.
    const CompareStatus status = compare_files(parsed);
    if (const int error = close_standard_output(); error != 0) {
      report_standard_output(error);
      return kTrouble;
    }
    return status;
  }
  Plan plan{.arguments = parsed, .messages = messages, .records_on_standard_output = records};
  const std::span<const char* const> names(parsed.names, parsed.name_count);
  int status = 0;
  if (parsed.output != nullptr) {
    // -o: every input into the one output.
    status = standard_status(convert_output(names, plan));
  } else {
    plan.named = names.size() > 1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      status = std::max(status, standard_status(convert_output(names.subspan(i, 1), plan)));
    }
  }
  return finish_standard_run(status, plan.standard_output_failed);
}

// Whether the S-records of a run go to standard output: with -o -, or from standard input
// without -o; a comparison writes none.
bool records_to_standard_output(const Arguments& parsed) {
  if (parsed.compare) {
    return false;
  }
  if (parsed.output != nullptr) {
    return std::string_view(parsed.output) == kStandardStream;
  }
  return std::any_of(parsed.names, parsed.names + parsed.name_count,
                     [](std::string_view name) { return name == kStandardStream; });
}

}  // namespace

int run_quorvel(std::span<const char* const> arguments) {
  // One argument keeps its meaning as a file name, unless it is exactly one of the options that
  // stand alone. Options among more arguments give meaning only to calls that were refused
  // before; only a run with one of them among its arguments reports with its exit status and a
  // diagnostic.
  if (arguments.size() < 2) {
    if (!arguments.empty() && arguments[0] == kVersionOption) {
      print_version();
      return 0;
    }
    print_banner();
    if (arguments.empty()) {
      print_result(RC_NO_FILE_NAME);
    } else if (arguments[0] == kHelpOption || arguments[0] == kShortHelpOption) {
      print_usage();
    } else {
      print_result(convert_file(arguments[0]));
    }
    return 0;
  }
  Arguments parsed = parse_arguments(arguments);
  // Standard output holds the messages, with the system's line ends, unless -q or the S-records
  // keep it clear; the S-records keep their CR LF.
  const bool records = parsed.code == RC_COMPLETE && records_to_standard_output(parsed);
  const bool messages =
      !(parsed.standard && (parsed.quiet || records || standard_output_kept_clear(arguments)));
  if (parsed.standard && !records) {
    use_native_line_ends_on_standard_output();
  }
  if (messages && !(parsed.code == RC_COMPLETE && parsed.version)) {
    print_banner();
  }
  const int status = parsed.code != RC_COMPLETE ? refuse_arguments(parsed, messages)
                                                : run_standard(parsed, messages, records);
  release_arguments(parsed);
  return status;
}

}  // namespace quorvel
