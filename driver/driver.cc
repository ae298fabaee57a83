// The run: banner, argument check, names, opens, conversion, the closing sequence and the one
// result message, in that order, so that the first failure of a run decides what is printed.

#include "driver/driver.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/fixed_text.h"
#include "common/hex_digits.h"
#include "convert/convert.h"
#include "driver/arguments.h"
#include "textstream/format.h"
#include "textstream/platform.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

// Kept in the executable, unprinted, for version-identification tools (what, strings | grep).
[[gnu::used]] constexpr char kIdentification[] = "@(#)QUORVEL V.2.00.00 1998.02.27";

// Indexed by ResultCode; slot 11 has no message.
constexpr std::array<std::string_view, 16> kMessages = {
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

// A diagnostic line as it is built.
using Line = FixedText<4096>;

void print_banner() {
  TextStream* console = standard_output_stream();
  write_text(console, "MOTOROLA S2-RECORD GENERATION UTILITY %s%s\n", kVersion, " ");
  write_text(console, "Converts an Intel HEX program image into Motorola S2 records.\n");
  write_text(console, "Copyright (C) 1998 the quorvel authors.\n");
  write_text(console, "This program comes with no warranty.\n\n");
}

char ascii_lower(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                              : character;
}

bool equal_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) {
    return false;
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (ascii_lower(left[i]) != ascii_lower(right[i])) {
      return false;
    }
  }
  return true;
}

// Writes stem, extension and the terminator to `out`.
void join_name(char* out, std::string_view stem, std::string_view extension) {
  std::memcpy(out, stem.data(), stem.size());
  std::memcpy(out + stem.size(), extension.data(), extension.size());
  out[stem.size() + extension.size()] = '\0';
}

// Where the file's own name starts in `path`: after its last directory separator.
std::size_t own_name_start(std::string_view path) {
  std::size_t own_name = 0;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (platform::is_directory_separator(path[at])) {
      own_name = at + 1;
    }
  }
  return own_name;
}

// What a run came to: its code and, for the diagnostic of the standard mode, the file whose
// fault decided it, with the system's error or the fault in the hex file's text.
struct Outcome {
  ResultCode code = RC_COMPLETE;
  const char* file = nullptr;
  int error = 0;
  ConversionFault fault;
};

// A failure counts only when nothing failed before it; the system's error is taken at once,
// from the stream operation that failed unless the caller gives it.
void fail(Outcome& outcome, ResultCode failure, const char* file, int error = last_stream_error()) {
  if (outcome.code == RC_COMPLETE) {
    outcome.code = failure;
    outcome.file = file;
    outcome.error = error;
  }
}

// Closes the input, then flushes and closes the output, stopping at the first failure. A stream
// left open here is written out and closed by the end-of-process clean-up; the output is, and is
// given back, unless it was closed.
TextStream* close_files(TextStream* input, TextStream* output, const FileNames& names,
                        Outcome& outcome) {
  if (close_stream(input) != 0) {
    fail(outcome, RC_CLOSE_HEX, names.input);
    return output;
  }
  if (output == nullptr) {
    return nullptr;
  }
  if (flush_stream(output) != 0) {
    fail(outcome, RC_DISK_FULL, names.output);
    return output;
  }
  if (close_stream(output) != 0) {
    fail(outcome, RC_CLOSE_S2, names.output);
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
  if (output == nullptr) {
    fail(outcome, RC_OPEN_S2, names.output);
    return;
  }
  if (conversion.dialect == HexDialect::standard) {
    use_block_size(input, kDiskBlockSize);
    use_block_size(output, kDiskBlockSize);
  }
  const ResultCode code =
      convert_records(input, output, conversion.dialect, &outcome.fault, conversion.window);
  if (code != RC_COMPLETE) {
    fail(outcome, code, code == RC_DISK_FULL ? names.output : names.input);
  }
}

// The standard mode's s2 file: a new file beside it, with a name that shows what it is
// (".prog.s2." and this process's number), renamed over it only when the whole run went well,
// and removed on any fault, or when the process is interrupted. An earlier s2 file then stays as
// it was, and a kill that nothing sees leaves only the new file.
struct Replacement {
  const char* target = nullptr;  // the s2 file, or the file that its link leads to
  char* resolved = nullptr;      // the latter, in the platform's memory
  char* temporary = nullptr;     // in the platform's memory
};

// The name beside `target` for the attempt `attempt`: the directory, ".", the file's own name,
// ".", the process's number and, after the first attempt, "-" and the attempt's.
char* temporary_name(const char* target, unsigned attempt) {
  const std::string_view path(target);
  const std::size_t own_name = own_name_start(path);
  Line suffix;
  suffix.append(".");
  suffix.append_number(platform::process_number());
  if (attempt != 0) {
    suffix.append("-");
    suffix.append_number(attempt);
  }
  const std::size_t size = path.size() + 1 + suffix.size + 1;
  auto* name = static_cast<char*>(platform::allocate(size));
  if (name != nullptr) {
    std::memcpy(name, path.data(), own_name);
    name[own_name] = '.';
    std::memcpy(name + own_name + 1, path.data() + own_name, path.size() - own_name);
    std::memcpy(name + path.size() + 1, suffix.bytes.data(), suffix.size);
    name[size - 1] = '\0';
  }
  return name;
}

// Opens the new file of `replacement`, trying other names while the name is taken.
TextStream* open_replacement(const FileNames& names, Replacement& replacement) {
  replacement.resolved = platform::resolve_link(names.output);
  replacement.target = replacement.resolved != nullptr ? replacement.resolved : names.output;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    replacement.temporary = temporary_name(replacement.target, attempt);
    if (replacement.temporary == nullptr) {
      return nullptr;
    }
    // Ready to be removed before the file exists, so that no interruption can leave it.
    platform::remove_on_interrupt(replacement.temporary);
    if (TextStream* output = open_text_output_new(replacement.temporary)) {
      return output;
    }
    const bool taken = platform::path_kind(replacement.temporary) != platform::PathKind::none;
    platform::remove_on_interrupt(nullptr);
    platform::release(replacement.temporary);
    replacement.temporary = nullptr;
    if (!taken) {
      break;
    }
  }
  return nullptr;
}

void convert_named_files(const FileNames& names, const Conversion& conversion, Outcome& outcome) {
  TextStream* input = open_text_input(names.input);
  if (input == nullptr) {
    fail(outcome, RC_OPEN_HEX, names.input);
    return;
  }
  // Without --standard, and for a device or a FIFO, the s2 file is written where it is, with the
  // default mode's calls alone. A directory, or the hex file itself, is refused before anything
  // is converted.
  const platform::PathKind kind = conversion.dialect == HexDialect::standard
                                      ? platform::path_kind(names.output)
                                      : platform::PathKind::other;
  if (kind == platform::PathKind::other || kind == platform::PathKind::directory ||
      names_the_input(input, names.output)) {
    TextStream* output = open_text_output(names.output, input);
    convert_into(input, output, names, conversion, outcome);
    close_files(input, output, names, outcome);
    return;
  }
  // A read-only s2 file is refused as the default mode refuses it, not replaced.
  if (kind == platform::PathKind::regular && !platform::may_write(names.output)) {
    fail(outcome, RC_OPEN_S2, names.output, platform::last_error());
    close_files(input, nullptr, names, outcome);
    return;
  }
  Replacement replacement;
  TextStream* output = open_replacement(names, replacement);
  convert_into(input, output, names, conversion, outcome);
  if (TextStream* left_open = close_files(input, output, names, outcome)) {
    close_stream(left_open);
  }
  if (replacement.temporary != nullptr) {
    if (outcome.code == RC_COMPLETE &&
        !platform::replace_file(replacement.temporary, replacement.target)) {
      fail(outcome, RC_CLOSE_S2, names.output, platform::last_error());
    }
    if (outcome.code != RC_COMPLETE) {
      platform::remove_file(replacement.temporary);
    }
    platform::remove_on_interrupt(nullptr);
  }
  platform::release(replacement.temporary);
  platform::release(replacement.resolved);
}

// Appends `text` to `line`, each control character (00 to 1F, and 7F) as \xNN, so that no name
// or argument can drive the terminal; other bytes, such as UTF-8, stay as they are.
void append_escaped(Line& line, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      line.append("\\x");
      line.append(std::string_view(&kUpperHexPairs[2 * std::size_t{byte}], 2));
    } else {
      line.append(std::string_view(&c, 1));
    }
  }
}

// The diagnostic of the standard mode on standard error, for a run that did not complete: a fault
// of a file or of its text (argument faults have their own, in refuse_arguments).
void report(const Outcome& outcome) {
  if (outcome.code == RC_COMPLETE) {
    return;
  }
  Line line;
  line.append("quorvel: ");
  append_escaped(line, outcome.file == nullptr ? "" : outcome.file);
  if (outcome.fault.line != 0) {
    line.append(":");
    line.append_number(outcome.fault.line);
    line.append(":");
    line.append_number(outcome.fault.column);
    line.append(": ");
    line.append(outcome.fault.text());
  } else if (outcome.error == kNamesTheInput) {
    line.append(": is the hex file itself");
  } else {
    std::array<char, 256> words;
    const std::size_t size = platform::error_text(outcome.error, words);
    line.append(": ");
    if (size == 0) {
      line.append("error ");
      line.append_number(static_cast<std::uint64_t>(outcome.error));
    } else {
      line.append(std::string_view(words.data(), size));
    }
  }
  write_diagnostic(line.text());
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

Outcome convert_file(const char* name, const Conversion& conversion) {
  Outcome outcome;
  const bool standard = conversion.dialect == HexDialect::standard;
  FileNames names = standard ? derive_standard_file_names(name) : derive_file_names(name);
  if (names.result == RC_COMPLETE) {
    convert_named_files(names, conversion, outcome);
  } else {
    outcome.code = names.result;
  }
  // The names die here: the report of the standard mode is made before they do.
  if (standard) {
    report(outcome);
  }
  release_file_names(names);
  return outcome;
}

}  // namespace

namespace {

// The names "input_stem + input_extension" and "output_stem.s2", each with its terminator, in
// one block. A name without memory for it cannot be opened, so that is what the run reports.
FileNames make_names(std::string_view input_stem, std::string_view input_extension,
                     std::string_view output_stem) {
  constexpr std::string_view kS2 = ".s2";
  FileNames names;
  const std::size_t input_size = input_stem.size() + input_extension.size() + 1;
  const std::size_t output_size = output_stem.size() + kS2.size() + 1;
  auto* memory = static_cast<char*>(platform::allocate(input_size + output_size));
  if (memory == nullptr) {
    names.result = RC_OPEN_HEX;
    return names;
  }
  names.input = memory;
  names.output = memory + input_size;
  join_name(names.input, input_stem, input_extension);
  join_name(names.output, output_stem, kS2);
  return names;
}

}  // namespace

FileNames derive_file_names(std::string_view argument) {
  std::string_view stem = argument;
  std::size_t dot = argument.find('.');
  if (dot != std::string_view::npos) {
    if (!equal_ignoring_ascii_case(std::string_view(argument.data() + dot, argument.size() - dot),
                                   ".hex")) {
      FileNames refused;
      refused.result = RC_BAD_FILE_NAME;
      return refused;
    }
    stem = std::string_view(argument.data(), dot);
  }
  return make_names(stem, ".hex", stem);
}

FileNames derive_standard_file_names(std::string_view argument) {
  // Only the file's own name counts, after the last directory separator.
  const std::size_t dot = argument.rfind('.');
  if (dot == std::string_view::npos || dot < own_name_start(argument)) {
    return make_names(argument, ".hex", argument);
  }
  return make_names(argument, "", std::string_view(argument.data(), dot));
}

void release_file_names(FileNames& names) {
  platform::release(names.input);
  names.input = nullptr;
  names.output = nullptr;
}

void print_result(ResultCode code, std::string_view option) {
  TextStream* console = standard_output_stream();
  bool known = code >= 0 && static_cast<std::size_t>(code) < kMessages.size() &&
               !kMessages[static_cast<std::size_t>(code)].empty();
  if (!known) {
    write_text(console, "Error code miss match.\n");
    return;
  }
  if (code == RC_UNKNOWN_OPTION || code == RC_BAD_OPTION) {
    Line shown;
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
  Line shown;
  shown.append(parsed.option);
  if (parsed.value_apart.data() != nullptr) {
    shown.append(" ");
    shown.append(parsed.value_apart);
  }
  print_result(parsed.code, shown.text());
  if (!parsed.standard) {
    return 0;
  }
  Line line;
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
  return standard_status(parsed.code);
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
      print_result(convert_file(arguments[0], {}).code);
    }
    return 0;
  }
  const Arguments parsed = parse_arguments(arguments);
  if (parsed.code != RC_COMPLETE) {
    return refuse_arguments(parsed);
  }
  const Conversion conversion{HexDialect::standard, parsed.window ? &*parsed.window : nullptr};
  const ResultCode code = convert_file(parsed.name, conversion).code;
  print_result(code);
  return standard_status(code);
}

}  // namespace quorvel
