// The run: banner, argument check, names, opens, conversion, the closing sequence and the one
// result message, in that order, so that the first failure of a run decides what is printed.

#include "driver/driver.h"

#include <array>
#include <cstring>

#include "convert/convert.h"
#include "textstream/format.h"
#include "textstream/platform.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

// Kept in the executable, unprinted, for version-identification tools (what, strings | grep).
[[gnu::used]] constexpr char kIdentification[] = "@(#)QUORVEL V.2.00.00 1998.02.27";

// Indexed by ResultCode; slot 11 has no message.
constexpr std::array<std::string_view, 15> kMessages = {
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
};

constexpr std::string_view kStandardOption = "--standard";
constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kVersionOption = "--version";

// Printed by --help after the banner. Each line fits a console line of 80 columns.
constexpr std::string_view kUsage[] = {
    "Usage: quorvel filename",
    "       quorvel --standard filename",
    "       quorvel --help | --version",
    "",
    "Reads filename.hex (the argument may leave out .hex, or give it in any case) and",
    "writes filename.s2 beside it, replacing any earlier s2 file: S2 records of up to",
    "16 data bytes, the end record S804000000FB, CR LF line ends and a closing 0x1A.",
    "The first \".\" of the argument must start \".hex\".",
    "",
    "  --standard  also read the records that today's toolchains write: type 04 sets",
    "              address bits 16 to 23 (0000 to 00FF), as type FF does; types 03",
    "              and 05 (the start address) are checked and write nothing.",
    "  --help      print this text.",
    "  --version   print the version.",
    "",
    "quorvel prints one message and always exits with status 0: the message is the",
    "only report, and \"Complete !!\" the only success. To stop on anything else:",
    "  in a shell script:  quorvel prog | tail -n 1 | grep -q '^Complete !!' || exit 1",
    "  in a batch file:    quorvel prog | find \"Complete !!\" >nul",
    "                      if errorlevel 1 goto failed",
    "The manual page (man quorvel, or quorvel.txt) lists every message.",
};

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

// A closing failure counts only when nothing failed before it.
ResultCode earlier_or(ResultCode earlier, ResultCode failure) {
  return earlier != RC_COMPLETE ? earlier : failure;
}

// Closes the input, then flushes and closes the output, stopping at the first failure. A stream
// left open here is written out and closed by the end-of-process clean-up.
ResultCode close_files(TextStream* input, TextStream* output, ResultCode code) {
  if (close_stream(input) != 0) {
    return earlier_or(code, RC_CLOSE_HEX);
  }
  if (output == nullptr) {
    return code;
  }
  if (flush_stream(output) != 0) {
    return earlier_or(code, RC_DISK_FULL);
  }
  if (close_stream(output) != 0) {
    return earlier_or(code, RC_CLOSE_S2);
  }
  return code;
}

ResultCode convert_named_files(const FileNames& names, HexDialect dialect) {
  TextStream* input = open_text_input(names.input);
  if (input == nullptr) {
    return RC_OPEN_HEX;
  }
  TextStream* output = open_text_output(names.output, input);
  ResultCode code = output == nullptr ? RC_OPEN_S2 : convert_records(input, output, dialect);
  return close_files(input, output, code);
}

ResultCode convert_file(const char* name, HexDialect dialect) {
  FileNames names = derive_file_names(name);
  ResultCode code =
      names.result == RC_COMPLETE ? convert_named_files(names, dialect) : names.result;
  release_file_names(names);
  return code;
}

bool is_option(std::string_view argument) {
  return argument == kStandardOption || argument == kHelpOption || argument == kVersionOption;
}

}  // namespace

FileNames derive_file_names(std::string_view argument) {
  FileNames names;
  std::string_view stem = argument;
  std::size_t dot = argument.find('.');
  if (dot != std::string_view::npos) {
    if (!equal_ignoring_ascii_case(std::string_view(argument.data() + dot, argument.size() - dot),
                                   ".hex")) {
      names.result = RC_BAD_FILE_NAME;
      return names;
    }
    stem = std::string_view(argument.data(), dot);
  }
  // "stem.hex" and "stem.s2", each with its terminator. A name without memory for it cannot be
  // opened, so that is what the run reports.
  constexpr std::string_view kHex = ".hex";
  constexpr std::string_view kS2 = ".s2";
  const std::size_t input_size = stem.size() + kHex.size() + 1;
  const std::size_t output_size = stem.size() + kS2.size() + 1;
  auto* memory = static_cast<char*>(platform::allocate(input_size + output_size));
  if (memory == nullptr) {
    names.result = RC_OPEN_HEX;
    return names;
  }
  names.input = memory;
  names.output = memory + input_size;
  join_name(names.input, stem, kHex);
  join_name(names.output, stem, kS2);
  return names;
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
  if (code == RC_UNKNOWN_OPTION) {
    write_text(console, "%s %s\n", kMessages[static_cast<std::size_t>(code)], option);
    write_text(console, "Usage: quorvel [--standard] filename, or quorvel --help\n");
    return;
  }
  write_text(console, "%s\n", kMessages[static_cast<std::size_t>(code)]);
  if (code == RC_NO_FILE_NAME) {
    write_text(console, "Usage: quorvel filename\n");
  }
}

int run_quorvel(std::span<const char* const> arguments) {
  print_banner();
  TextStream* console = standard_output_stream();
  // One argument keeps its meaning as a file name, unless it is exactly one of the two options
  // that stand alone. Options among more arguments give meaning only to calls that were refused
  // before: "--standard" with one name, in either order.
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
      print_result(convert_file(arguments[0], HexDialect::classic));
    }
    return 0;
  }
  for (std::string_view argument : arguments) {
    if (argument.starts_with("--") && !is_option(argument)) {
      print_result(RC_UNKNOWN_OPTION, argument);
      return 0;
    }
  }
  if (arguments.size() == 2 &&
      (arguments[0] == kStandardOption || arguments[1] == kStandardOption)) {
    const char* name = arguments[0] == kStandardOption ? arguments[1] : arguments[0];
    print_result(convert_file(name, HexDialect::standard));
    return 0;
  }
  print_result(RC_TOO_MANY_PARAMS);
  return 0;
}

}  // namespace quorvel
