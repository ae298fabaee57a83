// The two names of a run: the hex file's and the s2 file's, from the one argument, as the default
// mode and the standard mode each derive them.
#pragma once

#include <cstddef>
#include <string_view>

#include "convert/result_code.h"

namespace quorvel {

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

}  // namespace quorvel
