// A run of quorvel, from the banner to the exit status.
//
// `quorvel filename` reads filename's stem + ".hex" and writes the stem + ".s2" beside it, and
// tells the outcome only by the one result message on standard output, with exit status 0.
// `quorvel --standard filename` does the same for the record types that today's toolchains write,
// and reports as today's tools do, with an exit status and a diagnostic; `--offset N` and
// `--crop LO:HI` imply it and move and choose the bytes. `quorvel --help` and `quorvel --version`
// print the usage and the version.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "convert/result_code.h"

namespace quorvel {

/// The version as the banner writes it, "V.2.00.00", from the project's version.
inline constexpr std::string_view kVersion = QUORVEL_BANNER_VERSION;

/// The two names of a run, in one block of the platform's memory, so that building them can
/// fail only as a result: release them with release_file_names.
struct FileNames {
  ResultCode result = RC_COMPLETE;  // RC_BAD_FILE_NAME, or RC_OPEN_HEX when no memory is left
  char* input = nullptr;
  char* output = nullptr;
  // The hex file is standard input, shown as "<stdin>"; the S-records go to standard output,
  // shown as "standard output".
  bool from_standard_input = false;
  bool to_standard_output = false;
};

/// The hex and s2 names for an argument given with or without its ".hex" (in any case). The first
/// "." of the argument, even one in a directory name, must start that extension.
FileNames derive_file_names(std::string_view argument);

/// The names of the standard mode, as a Unix or Windows user gives them: only the file's own
/// name, after the last directory separator, counts. Without an extension there, the hex file is
/// the argument followed by ".hex"; with one, in any case, the argument exactly. The s2 file is
/// the argument up to the last "." of its own name, followed by ".s2".
FileNames derive_standard_file_names(std::string_view argument);

/// The names of one input of the standard mode: `argument` as derive_standard_file_names takes
/// it, or "-" for standard input; the s2 file `output` when given, taken as it is, or "-" for
/// standard output, where the S-records of standard input go without it.
FileNames derive_input_names(std::string_view argument, const char* output);

/// Where the file's own name starts in `path`: after its last directory separator ("/", and on
/// Windows "\\" too), so that what comes before it is the directory part.
std::size_t own_name_start(std::string_view path);

/// Gives back the memory of the names; they are null afterwards.
void release_file_names(FileNames& names);

/// Prints the message of `code` (with the usage line for RC_NO_FILE_NAME; with `shown_option`,
/// the option as it is to be shown, and a usage line, for RC_UNKNOWN_OPTION and RC_BAD_OPTION).
void print_result(ResultCode code, std::string_view shown_option = {});

/// The whole run for the arguments after the program name. Returns the exit status: always 0
/// without --standard and the options that imply it.
/// The caller ends the process with the streams' clean-up (close_open_streams).
int run_quorvel(std::span<const char* const> arguments);

}  // namespace quorvel
