// The run: banner, argument check, names, opens, conversion, the closing sequence and the one
// result message, in that order, so that the first failure of a run decides what is printed.

#include "driver/driver.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "convert/convert.h"
#include "convert/image_watch.h"
#include "driver/arguments.h"
#include "driver/replacement.h"
#include "driver/report.h"
#include "image/image.h"
#include "platform/platform.h"
#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

// Kept in the executable, unprinted, for version-identification tools (what, strings | grep):
// kept by the compiler, and on ELF by the linker, which drops the sections that nothing calls.
#if defined(__ELF__)
#define QUORVEL_KEPT gnu::used, gnu::retain
#else
#define QUORVEL_KEPT gnu::used
#endif
[[QUORVEL_KEPT]] constexpr char kIdentification[] =
    "@(#)QUORVEL " QUORVEL_BANNER_VERSION " 1998.02.27";

// Indexed by ResultCode; slot 11 has no message.
constexpr std::array<std::string_view, 17> kMessages = {
    "Complete !!",
    "Too many parameter.",
    "Can't open hex file.",
    "Can't open s2 file.",
    "Can't close hex file.",
    "Out of disk space.",
    "Can't close s2 file.",
    "Illegal file name.",
    "Invalid data in hex file.",
    "Missing file name.",
    "Check sum error in hex file.",
    "",
    "Can't find data in hex file.",
    "Invalid record type.",
    "Unknown option:",
    "Invalid option:",
    "Can't read hex file.",
};

// Printed by --help after the banner. Each line fits a console line of 80 columns.
constexpr std::string_view kUsage[] = {
    "Usage: quorvel filename",
    "       quorvel --standard [options] filename... | -",
    "       quorvel -h | --help | --version",
    "",
    "Reads filename.hex (the argument may leave out .hex, or give it in any case) and",
    "writes filename.s2 beside it, replacing any earlier s2 file: S2 records of up to",
    "16 data bytes, the end record S804000000FB, CR LF line ends and a closing 0x1A.",
    "The first \".\" of the argument must start \".hex\". quorvel prints one message and",
    "exits with status 0: the message is the only report. To stop on anything else:",
    "  in a shell script: quorvel prog | tail -n 1 | grep -q '^Complete !!' || exit 1",
    "  in a batch file:   quorvel prog | find \"Complete !!\" >nul",
    "                     if errorlevel 1 goto failed",
    "",
    "  --standard  read the files that today's toolchains write, and report as their",
    "              tools do. Type 04 sets address bits 16 to 23 (0000 to 00FF), as",
    "              type FF does; a start address (type 03 or 05) goes into the S8",
    "              record. Only the file's own name counts: sub.dir/prog reads",
    "              sub.dir/prog.hex, and app.ihx is read as it is into app.s2. Each",
    "              name is converted in turn; - is standard input, whose S-records",
    "              go to standard output. The exit status is 0 on \"Complete !!\", 1",
    "              for a fault of a file, 2 for a fault of the arguments, with one",
    "              line on standard error, such as \"prog.hex:12:44: error: ...\". A",
    "              new file beside the s2 file replaces it only when all went well.",
    "              Every option below implies --standard.",
    "  -o FILE, --output FILE  write the S-records of every input in turn into FILE,",
    "              with one S8 record, or with -o - to standard output, where nothing",
    "              else is then written. A bootloader and its application:",
    "                quorvel -o flash.s2 boot.hex app.hex",
    "  -q, --quiet  print nothing on standard output; faults still go to standard",
    "              error. In a Makefile's rule:  quorvel -q -o $@ $<",
    "  --offset N  add N to the address of every data byte kept, in decimal or in hex",
    "              after 0x; N may be negative. Type 04 may then hold any value, and",
    "              each moved address must lie in 000000 to FFFFFF. An STM32 image,",
    "              in flash at 08000000, moved to 0:",
    "                quorvel --offset -0x08000000 app",
    "  --crop LO:HI  keep only the data bytes that the hex file places at LO up to",
    "              HI, HI left out, before any --offset; the others are checked and",
    "              dropped. A micro:bit image, without the UICR data above its flash:",
    "                quorvel --crop 0:0x80000 microbit",
    "  --start ADDR  the S8 record's start address, 0 to 0xFFFFFF, whatever start",
    "              address the hex file holds.",
    "  --fill BYTE  write BYTE, 0 to 0xFF, at every address of the fill range that",
    "              no data byte is written to, in lines after the data's. The range",
    "              is --crop's, moved by --offset: the device's; without --crop, the",
    "              data's lowest address to its highest.",
    "  --record-bytes N  gather the data into lines of at most N bytes, 1 to 251,",
    "              each ending at a multiple of N or where the next byte does not",
    "              follow it (the fill's lines too); without it, 16 bytes a line.",
    "  --report    after the message, a card of the image's ranges, the sum of its",
    "              bytes and their CRC-32, and with --fill the same over the fill",
    "              range: the figures that an EPROM programmer shows. A 27C256:",
    "                quorvel --crop 0:0x8000 --fill 0xFF --report -o rom.s2 app.hex",
    "  --overlap=error  make a data byte written to an address written before a",
    "              fault of its file; without it, a warning (--overlap=warn).",
    "  --          every argument after it is a file name.",
    "              An option's value may follow it apart or after \"=\" (--offset=N);",
    "              each option is given once.",
    "  -h, --help  print this text.",
    "  --version   print the version.",
    "",
    "The manual page (man quorvel, or quorvel.txt) lists every message.",
};

void print_banner() {
  TextStream* console = standard_output_stream();
  write_text(console, "MOTOROLA S2-RECORD GENERATION UTILITY %s%s\n", kVersion, " ");
  write_text(console, "Converts an Intel HEX program image into Motorola S2 records.\n");
  write_text(console, "Copyright (C) 1998 the quorvel authors.\n");
  write_text(console, "This program comes with no warranty.\n\n");
}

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
  /// The S-records of an output go to standard output, so that the cards of every output go to
  /// standard error.
  bool records_on_standard_output = false;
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

// Prints the report card of the image that `watch` saw, with its fill if any, on standard output,
// or on standard error when S-records, of this output or another, go to standard output.
void print_card(const ImageWatch& watch, const std::optional<Fill>& fill,
                bool records_on_standard_output) {
  const ImageTotals totals = total_image(watch.figures, watch.map, fill ? &*fill : nullptr);
  CardLines card = start_card(totals, watch.map);
  for (CardLine line; next_card_line(card, line);) {
    if (records_on_standard_output) {
      write_diagnostic(line.text());
    } else {
      write_text(standard_output_stream(), "%s\n", line.text());
    }
  }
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
      watch.file = these.input;
      watch.again = {};
      watch.one_by_one = false;
      watch.s8_at_end_record =
          i + 1 == inputs.size() && !plan.arguments.fill && plan.arguments.record_bytes == 0;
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
      append_escaped(shown, inputs[0]);
      write_text(standard_output_stream(), "%s: ", shown.text());
    }
    print_result(outcome.code);
  }
  if (outcome.code == RC_COMPLETE && plan.arguments.report) {
    print_card(watch, fill, plan.records_on_standard_output);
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

void print_version() {
  write_text(standard_output_stream(), "quorvel %s\n", std::string_view(QUORVEL_VERSION));
}

void print_usage() {
  for (std::string_view line : kUsage) {
    write_text(standard_output_stream(), "%s\n", line);
  }
}

}  // namespace

void print_result(ResultCode code, std::string_view option) {
  TextStream* console = standard_output_stream();
  bool known = code >= 0 && static_cast<std::size_t>(code) < kMessages.size() &&
               !kMessages[static_cast<std::size_t>(code)].empty();
  if (!known) {
    write_text(console, "Error code miss match.\n");
    return;
  }
  if (code == RC_UNKNOWN_OPTION || code == RC_BAD_OPTION) {
    DiagnosticLine shown;
    append_escaped(shown, option);
    write_text(console, "%s %s\n", kMessages[static_cast<std::size_t>(code)], shown.text());
    write_text(console,
               "Usage: quorvel filename, quorvel --standard filename, or quorvel --help\n");
    return;
  }
  write_text(console, "%s\n", kMessages[static_cast<std::size_t>(code)]);
  if (code == RC_NO_FILE_NAME) {
    write_text(console, "Usage: quorvel filename\n");
  }
}

namespace {

// A fault of the arguments: its message unless standard output is kept clear, and in the
// standard mode its diagnostic on standard error and its exit status.
int refuse_arguments(const Arguments& parsed, bool messages) {
  DiagnosticLine shown;
  shown.append(parsed.option);
  if (parsed.value_apart.data() != nullptr) {
    shown.append(" ");
    shown.append(parsed.value_apart);
  }
  if (messages) {
    print_result(parsed.code, shown.text());
  }
  if (!parsed.standard) {
    return 0;
  }
  DiagnosticLine line;
  line.append("quorvel: error: ");
  switch (parsed.code) {
    case RC_UNKNOWN_OPTION:
      line.append("unknown option ");
      append_escaped(line, shown.text());
      break;
    case RC_BAD_OPTION:
      append_escaped(line, shown.text());
      line.append(": ");
      line.append(parsed.why);
      break;
    case RC_NO_FILE_NAME:
      line.append("no file name: give the hex file's name, or - for standard input");
      break;
    case RC_OPEN_HEX:
      line.append("not enough memory for the arguments");
      break;
    default:
      line.append("too many arguments");
      break;
  }
  write_diagnostic(line.text());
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
                                                : run_standard(parsed, messages, records);
  release_arguments(parsed);
  return status;
}

}  // namespace quorvel
