// The run: banner, argument check, names, opens, conversion, the closing sequence and the one
// result message, in that order, so that the first failure of a run decides what is printed.

#include "driver/driver.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "common/shown_text.h"
#include "convert/convert.h"
#include "convert/image_watch.h"
#include "driver/arguments.h"
#include "driver/diagnostics.h"
#include "driver/names.h"
#include "driver/replacement.h"
#include "driver/texts.h"
#include "image/image.h"
#include "platform/platform.h"
#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

// The failure of the stream operation that has just failed on `file`.
FileFailure stream_failed(const char* file) {
  return system_failure(file, last_stream_error());
}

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

void convert_into(TextStream* input, TextStream* output, const FileNames& names,
                  const ConversionOptions& conversion, Outcome& outcome) {
  // The standard mode reads and writes at the disk's pace; the default mode keeps its blocks.
  if (conversion.dialect == HexDialect::standard) {
    use_block_size(input, kDiskBlockSize);
    use_block_size(output, kDiskBlockSize);
  }
  const ResultCode code = convert_records(input, output, conversion, &outcome.fault);
  // The default mode takes a failed read for the end of the data, as it always has; the standard
  // mode reports it, wherever it happened, for what the conversion made of the missing data
  // is no fault of the file's text.
  if (const int failure = stream_failure(input);
      failure != 0 && conversion.dialect == HexDialect::standard) {
    outcome.fault = {};
    fail(outcome, RC_READ_HEX, system_failure(names.input, failure));
    return;
  }
  if (code == RC_READ_HEX) {
    fail(outcome, code, failure_in_words(names.input, kNoMemory));  // for the map
  } else if (code != RC_COMPLETE) {
    fail(outcome, code,
         code == RC_DISK_FULL ? stream_failed(names.output) : system_failure(names.input, 0));
  }
}

// The exit status of the standard mode: 0 for "Complete !!", 2 for a fault of the arguments, 1
// for any other.
int standard_status(ResultCode code) {
  switch (code) {
    case RC_COMPLETE:
      return 0;
    case RC_TOO_MANY_PARAMS:
    case RC_UNKNOWN_OPTION:
    case RC_BAD_OPTION:
    case RC_NO_FILE_NAME:
      return 2;
    default:
      return 1;
  }
}

// What the arguments of a standard run ask of each of its outputs: -o, the window, the start and
// the image's options as they were taken apart, and how each output reports.
struct Plan {
  const Arguments& arguments;
  bool messages = true;  // the message of each output goes to standard output
  bool named = false;    // and starts with the input's name, as several are converted
  bool standard_output_failed = false;  // reported already, so the end of the run says no more
};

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

// The fill asked for: over the crop's range, or else from the lowest address written to the
// highest.
std::optional<Fill> fill_of(const ImageWatch& watch, const Arguments& arguments) {
  if (!arguments.fill) {
    return std::nullopt;
  }
  return Fill{*arguments.fill,
              arguments.fill_range ? *arguments.fill_range : count_written(watch.map).span};
}

// Writes out and closes the output of a standard run, and replaces the s2 file with it when all
// went well, or removes it.
// A new file that was made but not opened as a stream is removed all the same.
void close_output(TextStream* output, const FileNames& names, Replacement& replacement,
                  Outcome& outcome) {
  if (output == nullptr) {
    // Not opened.
  } else if (flush_stream(output) != 0) {
    fail(outcome, RC_DISK_FULL, stream_failed(names.output));
    if (!names.to_standard_output) {
      close_stream(output);
    }
  } else if (!names.to_standard_output && close_stream(output) != 0) {
    fail(outcome, RC_CLOSE_S2, stream_failed(names.output));
  }
  if (replacement.temporary == nullptr) {
    return;
  }
  FileFailure failure;
  if (outcome.code == RC_COMPLETE && !commit_replacement(replacement, names.output, failure)) {
    fail(outcome, RC_CLOSE_S2, failure);
  }
  if (outcome.code != RC_COMPLETE && !discard_replacement(replacement, failure)) {
    outcome.left_behind = failure;
  }
}

// The standard mode: converts `inputs` in turn into one output, which is a new file that
// replaces the s2 file only when every input converted, or standard output; then reports, prints
// the message and the card. The first input names the output when -o does not.
ResultCode convert_output(std::span<const char* const> inputs, Plan& plan) {
  Outcome outcome;
  ImageWatch watch;
  watch.add_figures = plan.arguments.report;
  lay_out_lines(watch, plan.arguments.record_bytes);
  watch.again_is_fault = plan.arguments.overlap_is_fault;
  const ConversionOptions conversion = {HexDialect::standard,
                                        plan.arguments.window ? &*plan.arguments.window : nullptr,
                                        plan.arguments.start, &watch};
  // Every input is read through one block, made before anything that lasts the run, so that
  // the memory of a merge is that of one input.
  InputBlock input_block = make_input_block(kDiskBlockSize);
  // The names of every input last until the report, which may name any of them.
  auto* names = static_cast<FileNames*>(platform::allocate(sizeof(FileNames) * inputs.size()));
  std::size_t named = 0;
  Replacement replacement;
  TextStream* output = nullptr;
  if (names == nullptr) {
    fail(outcome, RC_OPEN_HEX, failure_in_words(inputs[0], kNoMemory));
  }
  for (std::size_t i = 0; names != nullptr && i < inputs.size(); ++i) {
    FileNames& these = names[named++] = derive_input_names(inputs[i], plan.arguments.output);
    TextStream* input = nullptr;
    if (these.result == RC_OPEN_HEX) {
      fail(outcome, RC_OPEN_HEX, failure_in_words(inputs[i], kNoMemory));
    } else if (these.result != RC_COMPLETE) {
      fail(outcome, these.result, system_failure(inputs[i], 0));
    } else if (input =
                   these.from_standard_input ? open_standard_input() : open_text_input(these.input);
               input == nullptr) {
      fail(outcome, RC_OPEN_HEX, stream_failed(these.input));
    }
    if (outcome.code != RC_COMPLETE) {
      break;
    }
    FileFailure refused;
    if (i == 0) {
      output = these.to_standard_output
                   ? standard_output_stream()
                   : open_replacement(these.output, input, replacement, refused);
      if (output == nullptr) {
        fail(outcome, RC_OPEN_S2, refused);
      }
    } else if (!these.to_standard_output &&
               !add_replacement_input(replacement, these.output, input, refused)) {
      fail(outcome, RC_OPEN_S2, refused);
    }
    if (outcome.code == RC_COMPLETE) {
      read_through(input, input_block);
      begin_input(watch, these.input, i + 1 == inputs.size(), plan.arguments.fill.has_value());
      convert_into(input, output, these, conversion, outcome);
    }
    if (close_stream(input) != 0) {
      fail(outcome, RC_CLOSE_HEX, stream_failed(these.input));
    }
    if (outcome.code != RC_COMPLETE) {
      break;
    }
    if (watch.again.bytes != 0) {
      report_written_again(these.input, watch.again);
    }
  }
  const bool to_standard_output = named != 0 && names[0].to_standard_output;
  // Once the last input is read: the line still gathered, the fill, the S8 line, the 0x1A.
  const std::optional<Fill> fill = fill_of(watch, plan.arguments);
  if (output != nullptr && outcome.code == RC_COMPLETE &&
      finish_image(watch, fill ? &*fill : nullptr) != RC_COMPLETE) {
    fail(outcome, RC_DISK_FULL, stream_failed(names[0].output));
  }
  if (named != 0) {
    close_output(output, names[0], replacement, outcome);
  }
  // The names die here: the report of the standard mode is made before they do.
  report(outcome);
  plan.standard_output_failed |= to_standard_output && outcome.code == RC_DISK_FULL;
  if (plan.messages) {
    if (plan.named) {
      DiagnosticLine shown;
      append_shown(shown, inputs[0]);
      write_text(standard_output_stream(), "%s: ", shown.text());
    }
    print_result(outcome.code);
  }
  if (outcome.code == RC_COMPLETE && plan.arguments.report) {
    print_card(watch.figures, watch.map, fill ? &*fill : nullptr, to_standard_output);
  }
  release_map(watch.map);
  release_input_block(input_block);
  release_replacement(replacement);
  for (std::size_t i = 0; i < named; ++i) {
    release_file_names(names[i]);
  }
  platform::release(names);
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
// message, and the exit status of them all.
int run_standard(const Arguments& parsed, bool messages) {
  if (parsed.help) {
    print_usage();
    return finish_standard_run(0, false);
  }
  if (parsed.version) {
    print_version();
    return finish_standard_run(0, false);
  }
  Plan plan{.arguments = parsed, .messages = messages};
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
// without -o.
bool records_to_standard_output(const Arguments& parsed) {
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
    print_banner();
    if (arguments.empty()) {
      print_result(RC_NO_FILE_NAME);
    } else if (arguments[0] == kHelpOption || arguments[0] == kShortHelpOption) {
      print_usage();
    } else if (arguments[0] == kVersionOption) {
      print_version();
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
  if (messages) {
    print_banner();
  }
  const int status = parsed.code != RC_COMPLETE ? refuse_arguments(parsed, messages)
                                                : run_standard(parsed, messages);
  release_arguments(parsed);
  return status;
}

}  // namespace quorvel
