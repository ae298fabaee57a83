// The two names of a run: the hex file's and the s2 file's, from the one argument.

#include "driver/names.h"

#include <cstring>

#include "platform/platform.h"

namespace quorvel {

namespace {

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

// The names "input_stem + input_extension" and "output_stem + output_extension", each with its
// terminator, in
// one block. A name without memory for it cannot be opened, so that is what the run reports.
FileNames make_names(std::string_view input_stem, std::string_view input_extension,
                     std::string_view output_stem, std::string_view output_extension = ".s2") {
  FileNames names;
  const std::size_t input_size = input_stem.size() + input_extension.size() + 1;
  const std::size_t output_size = output_stem.size() + output_extension.size() + 1;
  auto* memory = static_cast<char*>(platform::allocate(input_size + output_size));
  if (memory == nullptr) {
    names.result = RC_OPEN_HEX;
    return names;
  }
  names.input = memory;
  names.output = memory + input_size;
  join_name(names.input, input_stem, input_extension);
  join_name(names.output, output_stem, output_extension);
  return names;
}

}  // namespace

std::size_t own_name_start(std::string_view path) {
  std::size_t own_name = 0;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (platform::is_directory_separator(path[at])) {
      own_name = at + 1;
    }
  }
  return own_name;
}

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

FileNames derive_input_names(std::string_view argument, const char* output) {
  // The names shown for the standard streams, in the reports.
  constexpr std::string_view kStandardInputName = "<stdin>";
  constexpr std::string_view kStandardOutputName = "standard output";
  const bool from_standard_input = argument == "-";
  if (output == nullptr && !from_standard_input) {
    return derive_standard_file_names(argument);
  }
  FileNames derived;
  if (!from_standard_input) {
    derived = derive_standard_file_names(argument);
    if (derived.result != RC_COMPLETE) {
      return derived;
    }
  }
  const std::string_view input = from_standard_input ? kStandardInputName : derived.input;
  const std::string_view given_output = output == nullptr ? "-" : output;
  FileNames names =
      make_names(input, "", given_output == "-" ? kStandardOutputName : given_output, "");
  release_file_names(derived);
  names.from_standard_input = from_standard_input;
  names.to_standard_output = given_output == "-";
  return names;
}

void release_file_names(FileNames& names) {
  platform::release(names.input);
  names.input = nullptr;
  names.output = nullptr;
}

}  // namespace quorvel
