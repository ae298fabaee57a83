// The standard mode's s2 file: a new file beside it, renamed over it only when the whole run went
// well, so that an earlier s2 file stays as it was on any fault, and nothing else is left.
//
// The checks that guard the user's files fail closed: a lookup that fails refuses the run, never
// lets it through to a plain replacement. The hex file is told apart from the s2 file by what is
// open, not by names looked up twice, and once more just before the rename.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "textstream/textstream.h"

namespace quorvel {

/// Why a step with a file failed, for its report: the file, and the system's code or, when the
/// system gave none, words that say what failed. `note`, when given, says after the system's
/// words why the step was needed. `lead`, when given, is all that is said, before the file's
/// name, which then ends the line.
struct FileFailure {
  const char* file = nullptr;
  int error = 0;
  std::string_view words;
  std::string_view note;
  std::string_view lead;
};

/// A failure with the system's code, and one that the system gave no code for.
inline FileFailure system_failure(const char* file, int error) {
  return {file, error, {}, {}, {}};
}
inline FileFailure failure_in_words(const char* file, std::string_view words) {
  return {file, 0, words, {}, {}};
}

/// Where the s2 file goes, and the new file that replaces it. The names, in the platform's memory,
/// last until release_replacement, as the reports that name them must.
struct Replacement {
  platform::PathStatus input;  // the hex file, as it is open
  /// The file that the s2 name leads to, every symbolic link at its end followed, even one that
  /// leads to a name that nothing has yet. It is replaced; the links stay.
  char* target = nullptr;
  const char* own_name = nullptr;  // the target's own name, within `target`
  char* directory_name = nullptr;  // the target's directory, for reports: "out/", or "./"
  platform::DirectoryHandle directory = platform::no_directory;
  char* temporary = nullptr;       // the new file's own name
  char* temporary_path = nullptr;  // and its path, for reports
  /// The other hex files of an output that several go into, as they are open.
  platform::PathStatus* other_inputs = nullptr;
  std::size_t other_count = 0;
};

/// Opens the output of the standard mode for the s2 name `path`, for a run that reads `input`:
/// the new file beside the target, or, for a device or a FIFO, the file itself, which is written
/// where it is (replacement.temporary stays null then). nullptr when the output is refused, with
/// `failure` saying why.
TextStream* open_replacement(const char* path, const TextStream* input, Replacement& replacement,
                             FileFailure& failure);

/// For an output that several hex files go into: takes one more, `input`, which the s2 file at
/// `path` must not be either. False, with `failure` saying why, when it is, or when either cannot
/// be looked at.
bool add_replacement_input(Replacement& replacement, const char* path, const TextStream* input,
                           FileFailure& failure);

/// Why open_text_output has just refused `path`: the system's words, or that it is the hex file.
FileFailure output_refused(const char* path);

/// Renames the new file over the target, once it is seen that the target is still not the hex
/// file: false, with `failure` saying why, when it is or when the rename fails; the new file is
/// then still there.
bool commit_replacement(Replacement& replacement, const char* path, FileFailure& failure);

/// For the new files of one run that replace several s2 files together, the chips of --split:
/// renames each over its target in turn, each checked as commit_replacement checks its own, and
/// stops at the first that fails, with `failure` saying why; gives how many were renamed. The new
/// files of the others are then still there, and an interruption still removes them, for
/// discard_replacements.
std::size_t commit_replacements(std::span<Replacement> replacements,
                                std::span<const char* const> paths, FileFailure& failure);

/// Removes the new file of each replacement that has one: false, with `failure` saying why, for
/// the first that cannot be removed; the others are removed all the same.
bool discard_replacements(std::span<Replacement> replacements, FileFailure& failure);

/// For --sync: writes the new file, still open as `output`, through to the disk before it is
/// closed and renamed; false, with `failure` saying why, when the system refuses.
bool sync_replacement(const TextStream* output, const char* path, FileFailure& failure);

/// For --sync: writes the target's directory through to the disk once the rename is made, so
/// that the new s2 file, not the earlier one, is there after a loss of power; false, with
/// `failure` saying why, when the system refuses. The s2 file is replaced all the same.
bool sync_replaced_directory(const Replacement& replacement, FileFailure& failure);

/// Removes the new file: false, with `failure` saying why, when it cannot be.
bool discard_replacement(Replacement& replacement, FileFailure& failure);

/// Ends the removal on an interruption, and gives back what the replacement holds.
void release_replacement(Replacement& replacement);

/// For a run whose S-records go to standard output: false, with `failure` saying why, when
/// standard output is the hex file `input`, which the reports call `name`, or when either cannot
/// be looked at. Only an ordinary file can be that: a terminal or a pipe that is both standard
/// input and standard output is not.
bool standard_output_is_not(platform::FileHandle input, const char* name, FileFailure& failure);

/// The same for the hex file `name` before it is opened, looked up by its name, the symbolic
/// links at its end followed: so that nothing is written to standard output before every input
/// of the run has been seen to be another file. A name that nothing has passes, to be refused
/// when it is opened.
bool standard_output_is_not_named(const char* name, FileFailure& failure);

/// The words for an s2 name that leads to the hex file.
inline constexpr std::string_view kIsTheHexFile =
    "is the hex file itself; name another s2 file with -o FILE";
/// The words before the name of a hex file that standard output is.
inline constexpr std::string_view kStandardOutputIsTheHexFile = "standard output is the hex file ";
/// The words for a step that found no memory.
inline constexpr std::string_view kNoMemory = "not enough memory";

}  // namespace quorvel
