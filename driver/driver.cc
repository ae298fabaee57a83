// The run: banner, argument check, names, opens, conversion, the closing sequence and the one
// result message, in that order, so that the first failure of a run decides what is printed.

#include "driver/driver.h"

#include <array>

#include "convert/convert.h"
#include "driver/arguments.h"
#include "driver/replacement.h"
#include "driver/report.h"
#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

// Kept in the executable, unprinted, for version-identification tools (what, strings | grep).
[[gnu::used]] constexpr char kIdentification[] = "@(#)QUORVEL V.2.00.00 1998.02.27";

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
    "       quorvel --standard filename",
    "       quorvel [--standard] [--offset N] [--crop LO:HI] filename",
    "       quorvel --help | --version",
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
    "              type FF does; types 03 and 05 (the start address) are checked",
    "              and write nothing. Only the file's own name counts: sub.dir/prog",
    "              reads sub.dir/prog.hex, and app.ihx is read as it is into app.s2.",
    "              The exit status is 0 on \"Complete !!\", 1 for a fault of a file or",
    "              of its text, 2 for a fault of the arguments, with one line on",
    "              standard error, such as \"quorvel: prog.hex:12:44: checksum ...\".",
    "              A new file beside the s2 file replaces it only when all went",
    "              well, so nothing broken is left. In a Makefile's rule:",
    "                quorvel --standard $<",
    "  --offset N  add N to the address of every data byte kept, in decimal or in hex",
    "              after 0x; N may be negative. Type 04 may then hold any value, and",
    "              each moved address must lie in 000000 to FFFFFF. An STM32 image,",
    "              in flash at 08000000, moved to 0:",
    "                quorvel --offset -0x08000000 app",
    "  --crop LO:HI  keep only the data bytes that the hex file places at LO up to",
    "              HI, HI left out, before any --offset; the others are checked and",
    "              dropped. A micro:bit image, without the UICR data above its flash:",
    "                quorvel --crop 0:0x80000 microbit",
    "              Either option implies --standard, may be written --offset=N or",
    "              --crop=LO:HI, and is given once.",
    "  --help      print this text.",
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

// How a run converts: the dialect, and the address window if any.
struct Conversion {
  HexDialect dialect = HexDialect::classic;
  const AddressWindow* window = nullptr;
};

void convert_into(TextStream* input, TextStream* output, const FileNames& names,
                  const Conversion& conversion, Outcome& outcome) {
  const ResultCode code =
      convert_records(input, output, conversion.dialect, &outcome.fault, conversion.window);
  // The default mode takes a failed read for the end of the data, as it always has; the standard
  // mode reports it, wherever it happened, for what the conversion made of the missing data
  // is no fault of the file's text.
  if (const int failure = stream_failure(input);
      failure != 0 && conversion.dialect == HexDialect::standard) {
    outcome.fault = {};
    fail(outcome, RC_READ_HEX, system_failure(names.input, failure));
    return;
  }
  if (code != RC_COMPLETE) {
    fail(outcome, code,
         code == RC_DISK_FULL ? stream_failed(names.output) : system_failure(names.input, 0));
  }
}

// The default mode: the s2 file is written where it is, opened with its old calls.
void convert_in_place(TextStream* input, const FileNames& names, const Conversion& conversion,
                      Outcome& outcome) {
  TextStream* output = open_text_output(names.output, input);
  if (output == nullptr) {
    const int error = last_stream_error();
    fail(outcome, RC_OPEN_S2,
         error == kNamesTheInput ? failure_in_words(names.output, kIsTheHexFile)
                                 : system_failure(names.output, error));
  } else {
    convert_into(input, output, names, conversion, outcome);
  }
  close_files(input, output, names, outcome);
}

// The standard mode: through a new file that replaces the s2 file only when all went well.
void convert_replacing(TextStream* input, const FileNames& names, const Conversion& conversion,
                       Replacement& replacement, Outcome& outcome) {
  FileFailure refused;
  TextStream* output = open_replacement(names.output, input, replacement, refused);
  if (output == nullptr) {
    fail(outcome, RC_OPEN_S2, refused);
  } else {
    convert_into(input, output, names, conversion, outcome);
  }
  if (TextStream* left_open = close_files(input, output, names, outcome)) {
    close_stream(left_open);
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

ResultCode convert_file(const char* name, const Conversion& conversion) {
  Outcome outcome;
  const bool standard = conversion.dialect == HexDialect::standard;
  FileNames names = standard ? derive_standard_file_names(name) : derive_file_names(name);
  Replacement replacement;
  if (names.result == RC_OPEN_HEX) {
    fail(outcome, RC_OPEN_HEX, failure_in_words(name, kNoMemory));
  } else if (names.result != RC_COMPLETE) {
    fail(outcome, names.result, system_failure(name, 0));
  } else if (TextStream* input = open_text_input(names.input); input == nullptr) {
    fail(outcome, RC_OPEN_HEX, stream_failed(names.input));
  } else if (standard) {
    convert_replacing(input, names, conversion, replacement, outcome);
  } else {
    convert_in_place(input, names, conversion, outcome);
  }
  // The names die here: the report of the standard mode is made before they do.
  if (standard) {
    report(outcome);
  }
  release_replacement(replacement);
  release_file_names(names);
  return outcome.code;
}

// The end of a run of the standard mode: its messages must have reached standard output, or the
// status says that they did not.
int finish_standard_run(int status) {
  if (const int error = close_standard_output(); error != 0) {
    report_standard_output(error);
    return status == 0 ? 1 : status;
  }
  return status;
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

// A fault of the arguments: its message, and in the standard mode its diagnostic on standard
// error and its exit status.
int refuse_arguments(const Arguments& parsed) {
  DiagnosticLine shown;
  shown.append(parsed.option);
  if (parsed.value_apart.data() != nullptr) {
    shown.append(" ");
    shown.append(parsed.value_apart);
  }
  print_result(parsed.code, shown.text());
  if (!parsed.standard) {
    return 0;
  }
  DiagnosticLine line;
  line.append("quorvel: ");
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
      line.append("no file name: give one file name");
      break;
    default:
      line.append("too many arguments: give one file name");
      break;
  }
  write_diagnostic(line.text());
  return finish_standard_run(standard_status(parsed.code));
}

}  // namespace

int run_quorvel(std::span<const char* const> arguments) {
  print_banner();
  TextStream* console = standard_output_stream();
  // One argument keeps its meaning as a file name, unless it is exactly one of the two options
  // that stand alone. Options among more arguments give meaning only to calls that were refused
  // before: "--standard", "--offset" and "--crop" with one name, in any order. Only a run with
  // one of them among its arguments reports with its exit status and a diagnostic.
  if (arguments.empty()) {
    print_result(RC_NO_FILE_NAME);
    return 0;
  }
  if (arguments.size() == 1) {
    if (arguments[0] == kHelpOption) {
      for (std::string_view line : kUsage) {
        write_text(console, "%s\n", line);
      }
    } else if (arguments[0] == kVersionOption) {
      write_text(console, "quorvel %s\n", std::string_view(QUORVEL_VERSION));
    } else {
      print_result(convert_file(arguments[0], {}));
    }
    return 0;
  }
  const Arguments parsed = parse_arguments(arguments);
  if (parsed.code != RC_COMPLETE) {
    return refuse_arguments(parsed);
  }
  const Conversion conversion{HexDialect::standard, parsed.window ? &*parsed.window : nullptr};
  const ResultCode code = convert_file(parsed.name, conversion);
  print_result(code);
  return finish_standard_run(standard_status(code));
}

}  // namespace quorvel
