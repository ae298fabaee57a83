// The standard mode's s2 file, replaced through a new file in its directory.

#include "driver/replacement.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/fixed_text.h"
#include "driver/names.h"

namespace quorvel {

namespace {

// Why a new file is made in the target's directory, for a refusal there.
constexpr std::string_view kWhyTheDirectory =
    "the s2 file is replaced through a new file in its directory; -o FILE writes it elsewhere";

// What a failed sync of the directory, after the rename, means.
constexpr std::string_view kWhyTheDirectorySync =
    "the s2 file is replaced, but may not last a loss of power";

// Standard output, as the reports name it.
constexpr const char* kStandardOutputName = "standard output";

// The links that a name may pass through before the chain counts as one that does not end, as
// the systems count them.
constexpr int kMostLinks = 40;

// Names taken by other files that are tried before the run gives up. Each has a random part of
// 64 bits of its own, so that only a broken random source, never a guess, takes them all.
constexpr unsigned kMostAttempts = 100;

// Why the new file needs a random name, and the earlier file's permissions, for a failure of
// either.
constexpr std::string_view kWhyRandom = "the new file that replaces it takes a random name";
constexpr std::string_view kWhyPermissions = "the new file that replaces it takes its permissions";

// The texts joined, with a terminator, in the platform's memory; nullptr without memory.
char* joined(std::string_view first, std::string_view second = {}, std::string_view third = {}) {
  const std::size_t size = first.size() + second.size() + third.size();
  auto* text = static_cast<char*>(platform::allocate(size + 1));
  if (text != nullptr) {
    char* at = text;
    for (std::string_view part : {first, second, third}) {
      if (!part.empty()) {
        std::memcpy(at, part.data(), part.size());
        at += part.size();
      }
    }
    *at = '\0';
  }
  return text;
}

// Says in `failure` why the output is refused: the file, with the system's code or words; false.
bool refused(FileFailure& failure, const char* file, int error, std::string_view words = {},
             std::string_view note = {}) {
  failure = {file, error, words, note, {}};
  return false;
}

// Follows the symbolic links at the end of `path` to the file they lead to, which may not exist
// yet: its path in the platform's memory, and what is there. A link's own text counts from the
// link's directory unless it starts at the root.
bool follow_links(const char* path, char*& target, platform::PathStatus& found,
                  FileFailure& failure) {
  target = joined(path);
  if (target == nullptr) {
    return refused(failure, path, 0, kNoMemory);
  }
  for (int links = 0;; ++links) {
    found = platform::look_up(target);
    if (found.error != 0) {
      return refused(failure, path, found.error);
    }
    if (found.kind != platform::PathKind::link) {
      return true;
    }
    if (links == kMostLinks) {
      return refused(failure, path, platform::too_many_links_error());
    }
    char* text = platform::read_link(target);
    if (text == nullptr) {
      return refused(failure, path, platform::last_error());
    }
    const std::string_view from(target, own_name_start(target));
    char* next = platform::is_directory_separator(text[0]) ? joined(text) : joined(from, text);
    platform::release(text);
    platform::release(target);
    target = next;
    if (target == nullptr) {
      return refused(failure, path, 0, kNoMemory);
    }
  }
}

// The new file's own name for an attempt: ".", the target's own name, "." and the attempt's
// random part in 16 hex digits, within `longest` characters: the own name is cut to fit, never
// the part that sets the name apart, whose length is always the same.
char* temporary_name(std::string_view own_name, std::uint64_t random, std::size_t longest) {
  FixedText<24> suffix;
  suffix.append(".");
  suffix.append_hex(random, 16);
  const std::size_t room = longest > suffix.size + 1 ? longest - suffix.size - 1 : 0;
  if (own_name.size() > room) {
    // Not inside a character of several bytes.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(own_name[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    own_name = std::string_view(own_name.data(), cut);
  }
  return joined(".", own_name, suffix.text());
}

// Whether the target, as `found` shows it, is none of the hex files of the run: false, with
// `failure` saying why, when it is one, or when it could not be looked at.
bool is_not_an_input(const Replacement& replacement, const char* path,
                     const platform::PathStatus& found, FileFailure& failure) {
  if (found.error != 0) {
    return refused(failure, path, found.error);
  }
  bool is_input = platform::same_file(found, replacement.input);
  for (std::size_t i = 0; i < replacement.other_count; ++i) {
    is_input |= platform::same_file(found, replacement.other_inputs[i]);
  }
  return is_input ? refused(failure, path, 0, kIsTheHexFile) : true;
}

}  // namespace

TextStream* open_replacement(const char* path, const TextStream* input, Replacement& replacement,
                             FileFailure& failure) {
  replacement.input = platform::look_up_open(file_of(input));
  if (replacement.input.error != 0) {
    refused(failure, path, replacement.input.error);
    return nullptr;
  }
  platform::PathStatus found;
  if (!follow_links(path, replacement.target, found, failure)) {
    return nullptr;
  }
  switch (found.kind) {
    case platform::PathKind::directory:
      refused(failure, path, platform::is_a_directory_error());
      return nullptr;
    case platform::PathKind::other: {
      // A device or a FIFO has nothing to replace: it is written where it is, as the default mode
      // writes it, and told apart from the hex file by what is open.
      TextStream* output = open_text_output(path, input);
      if (output == nullptr) {
        failure = output_refused(path);
      }
      return output;
    }
    case platform::PathKind::regular:
      if (platform::same_file(found, replacement.input)) {
        refused(failure, path, 0, kIsTheHexFile);
        return nullptr;
      }
      break;
    default:
      break;
  }
  const std::string_view target(replacement.target);
  const std::size_t directory_size = own_name_start(target);
  replacement.own_name = replacement.target + directory_size;
  if (*replacement.own_name == '\0') {
    refused(failure, path, platform::is_a_directory_error());
    return nullptr;
  }
  const std::string_view directory(replacement.target, directory_size);
  replacement.directory_name = directory.empty() ? joined(".", "/") : joined(directory);
  char* directory_path = joined(directory);
  if (replacement.directory_name == nullptr || directory_path == nullptr) {
    platform::release(directory_path);
    refused(failure, path, 0, kNoMemory);
    return nullptr;
  }
  replacement.directory = platform::open_directory(directory_path);
  platform::release(directory_path);
  if (replacement.directory == platform::no_directory) {
    refused(failure, replacement.directory_name, platform::last_error(), {}, kWhyTheDirectory);
    return nullptr;
  }
  // A read-only s2 file is refused as the default mode refuses it, not replaced.
  if (found.kind == platform::PathKind::regular &&
      !platform::may_write_in(replacement.directory, replacement.own_name)) {
    refused(failure, path, platform::last_error());
    return nullptr;
  }
  const std::size_t longest = platform::longest_name(replacement.directory);
  platform::FileHandle file = platform::no_file;
  for (unsigned attempt = 0; file == platform::no_file; ++attempt) {
    std::uint64_t random = 0;
    if (!platform::random_number(random)) {
      refused(failure, path, platform::last_error(), {}, kWhyRandom);
      return nullptr;
    }
    platform::release(replacement.temporary);
    replacement.temporary = temporary_name(replacement.own_name, random, longest);
    if (replacement.temporary == nullptr) {
      refused(failure, path, 0, kNoMemory);
      return nullptr;
    }
    bool taken = false;
    file = platform::create_temporary(replacement.directory, replacement.temporary, taken);
    if (file == platform::no_file && (!taken || attempt + 1 == kMostAttempts)) {
      const int error = platform::last_error();
      platform::release(replacement.temporary);
      replacement.temporary = nullptr;
      refused(failure, replacement.directory_name, error, {}, kWhyTheDirectory);
      return nullptr;
    }
  }
  // From here on the new file is this run's own: whatever fails, it is removed, and no other
  // name is tried.
  // An earlier s2 file's mode, and its owner and group where the run may set them, go to the
  // new file before a byte is written, so that what it holds is never more open than the earlier
  // file was.
  if (found.kind == platform::PathKind::regular &&
      !platform::take_permissions(file, found.permissions)) {
    refused(failure, path, platform::last_error(), {}, kWhyPermissions);
    platform::close_file(file);
    return nullptr;
  }
  replacement.temporary_path = joined(directory, replacement.temporary);
  TextStream* output = replacement.temporary_path == nullptr ? nullptr : output_stream_on(file);
  if (output == nullptr) {
    if (replacement.temporary_path == nullptr) {
      platform::close_file(file);
    }
    refused(failure, path, 0, kNoMemory);
  }
  return output;
}

namespace {

// Whether standard output is not the hex file that `input` shows, which the reports call `name`.
bool standard_output_differs(const platform::PathStatus& input, const char* name,
                             FileFailure& failure) {
  if (input.error != 0) {
    return refused(failure, name, input.error);
  }
  // Only an ordinary file can be both: a terminal or a pipe is read and written apart.
  if (input.kind != platform::PathKind::regular) {
    return true;
  }
  const platform::PathStatus output = platform::look_up_open(platform::standard_output());
  if (output.error != 0) {
    return refused(failure, kStandardOutputName, output.error);
  }
  if (platform::same_file(input, output)) {
    failure = {name, 0, {}, {}, kStandardOutputIsTheHexFile};
    return false;
  }
  return true;
}

}  // namespace

bool standard_output_is_not(platform::FileHandle input, const char* name, FileFailure& failure) {
  return standard_output_differs(platform::look_up_open(input), name, failure);
}

bool standard_output_is_not_named(const char* name, FileFailure& failure) {
  char* target = nullptr;
  platform::PathStatus found;
  const bool looked = follow_links(name, target, found, failure);
  platform::release(target);
  return looked &&
         (found.kind == platform::PathKind::none || standard_output_differs(found, name, failure));
}

bool add_replacement_input(Replacement& replacement, const char* path, const TextStream* input,
                           FileFailure& failure) {
  const platform::PathStatus status = platform::look_up_open(file_of(input));
  if (status.error != 0) {
    return refused(failure, path, status.error);
  }
  if (replacement.temporary == nullptr) {
    return true;  // a device or a FIFO, written where it is
  }
  auto* grown = static_cast<platform::PathStatus*>(
      platform::allocate(sizeof(platform::PathStatus) * (replacement.other_count + 1)));
  if (grown == nullptr) {
    return refused(failure, path, 0, kNoMemory);
  }
  for (std::size_t i = 0; i < replacement.other_count; ++i) {
    grown[i] = replacement.other_inputs[i];
  }
  grown[replacement.other_count] = status;
  platform::release(replacement.other_inputs);
  replacement.other_inputs = grown;
  ++replacement.other_count;
  return is_not_an_input(replacement, path,
                         platform::look_up_in(replacement.directory, replacement.own_name),
                         failure);
}

FileFailure output_refused(const char* path) {
  const int error = last_stream_error();
  return error == kNamesTheInput ? failure_in_words(path, kIsTheHexFile)
                                 : system_failure(path, error);
}

namespace {

// Renames the new file over the target, once it is seen that the target is still not the hex
// file; the interruption's removal stays as it is.
bool rename_over_target(const Replacement& replacement, const char* path, FileFailure& failure) {
  // Whatever happened to the name meanwhile, the rename must not put the s2 file over the hex
  // file.
  const platform::PathStatus found =
      platform::look_up_in(replacement.directory, replacement.own_name);
  if (!is_not_an_input(replacement, path, found, failure)) {
    return false;
  }
  if (!platform::rename_in(replacement.directory, replacement.temporary, replacement.own_name)) {
    return refused(failure, path, platform::last_error());
  }
  return true;
}

// Removes the new file, which the interruption's removal goes on naming.
bool remove_new_file(const Replacement& replacement, FileFailure& failure) {
  if (!platform::remove_in(replacement.directory, replacement.temporary)) {
    const char* shown =
        replacement.temporary_path != nullptr ? replacement.temporary_path : replacement.temporary;
    return refused(failure, shown, platform::last_error());
  }
  return true;
}

}  // namespace

bool commit_replacement(Replacement& replacement, const char* path, FileFailure& failure) {
  if (!rename_over_target(replacement, path, failure)) {
    return false;
  }
  platform::keep_on_interrupt();
  platform::release(replacement.temporary);
  replacement.temporary = nullptr;
  return true;
}

std::size_t commit_replacements(std::span<Replacement> replacements,
                                std::span<const char* const> paths, FileFailure& failure) {
  std::size_t renamed = 0;
  for (; renamed < replacements.size(); ++renamed) {
    if (replacements[renamed].temporary != nullptr &&
        !rename_over_target(replacements[renamed], paths[renamed], failure)) {
      break;
    }
  }
  if (renamed < replacements.size()) {
    return renamed;
  }
  // The names that the interruption's removal reads are given back only once it is ended.
  platform::keep_on_interrupt();
  for (Replacement& replacement : replacements) {
    platform::release(replacement.temporary);
    replacement.temporary = nullptr;
  }
  return renamed;
}

bool sync_replacement(const TextStream* output, const char* path, FileFailure& failure) {
  return platform::sync_file(file_of(output)) || refused(failure, path, platform::last_error());
}

bool sync_replaced_directory(const Replacement& replacement, FileFailure& failure) {
  return platform::sync_directory(replacement.directory) ||
         refused(failure, replacement.directory_name, platform::last_error(), {},
                 kWhyTheDirectorySync);
}

bool discard_replacement(Replacement& replacement, FileFailure& failure) {
  if (!remove_new_file(replacement, failure)) {
    return false;
  }
  platform::keep_on_interrupt();
  return true;
}

bool discard_replacements(std::span<Replacement> replacements, FileFailure& failure) {
  bool removed = true;
  for (const Replacement& replacement : replacements) {
    FileFailure this_one;
    if (replacement.temporary != nullptr && !remove_new_file(replacement, this_one) && removed) {
      failure = this_one;
      removed = false;
    }
  }
  platform::keep_on_interrupt();
  return removed;
}

void release_replacement(Replacement& replacement) {
  if (replacement.temporary != nullptr) {
    platform::keep_on_interrupt();
  }
  if (replacement.directory != platform::no_directory) {
    platform::close_directory(replacement.directory);
  }
  platform::release(replacement.target);
  platform::release(replacement.directory_name);
  platform::release(replacement.temporary);
  platform::release(replacement.temporary_path);
  platform::release(replacement.other_inputs);
  replacement = Replacement{};
}

}  // namespace quorvel
