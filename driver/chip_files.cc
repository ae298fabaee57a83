// The chip files of an EPROM set, from their names to their renames.

#include "driver/chip_files.h"

#include <cstring>
#include <string_view>

#include "common/shown_text.h"
#include "driver/conversion.h"
#include "driver/names.h"
#include "platform/platform.h"

namespace quorvel {

namespace {

// Why a chip file is refused that leads to the file of another chip.
constexpr std::string_view kAnotherChipsFile = "is the file of another chip too";

// Whether the chip files `a` and `b` lead to the same file: the same name once the links are
// followed, or one file that both names hold. A lookup that fails counts as the same, so that
// the run is refused rather than let through.
bool same_target(const Replacement& a, const Replacement& b) {
  if (std::string_view(a.target) == std::string_view(b.target)) {
    return true;
  }
  const platform::PathStatus found_a = platform::look_up_in(a.directory, a.own_name);
  const platform::PathStatus found_b = platform::look_up_in(b.directory, b.own_name);
  return found_a.error != 0 || found_b.error != 0 || platform::same_file(found_a, found_b);
}

// "a", "a and b", "a, b and c": the names from `first` to `end`, as names are shown.
void append_names(FixedText<2048>& text, char* const* names, std::size_t first, std::size_t end) {
  for (std::size_t i = first; i < end; ++i) {
    if (i != first) {
      text.append(i + 1 == end ? " and " : ", ");
    }
    append_shown(text, names[i]);
  }
}

}  // namespace

char* chip_file_name(std::string_view s2_name, std::uint32_t chip) {
  const std::size_t own = own_name_start(s2_name);
  std::size_t dot = s2_name.rfind('.');
  if (dot == std::string_view::npos || dot < own) {
    dot = s2_name.size();
  }
  const char number[2] = {'.', static_cast<char>('0' + chip)};
  auto* name = static_cast<char*>(platform::allocate(s2_name.size() + sizeof number + 1));
  if (name != nullptr) {
    std::memcpy(name, s2_name.data(), dot);
    std::memcpy(name + dot, number, sizeof number);
    std::memcpy(name + dot + sizeof number, s2_name.data() + dot, s2_name.size() - dot);
    name[s2_name.size() + sizeof number] = '\0';
  }
  return name;
}

bool open_chip_files(ChipFiles& files, std::uint32_t count, const char* s2_name,
                     const TextStream* input, FileFailure& failure) {
  files.count = count;
  for (std::uint32_t chip = 0; chip < count; ++chip) {
    files.names[chip] = chip_file_name(s2_name, chip);
    if (files.names[chip] == nullptr) {
      failure = failure_in_words(s2_name, kNoMemory);
      return false;
    }
  }
  for (std::uint32_t chip = 0; chip < count; ++chip) {
    files.outputs[chip] =
        open_replacement(files.names[chip], input, files.replacements[chip], failure);
    if (files.outputs[chip] == nullptr) {
      return false;
    }
    use_block_size(files.outputs[chip], kDiskBlockSize);
    for (std::uint32_t earlier = 0; earlier < chip; ++earlier) {
      if (same_target(files.replacements[earlier], files.replacements[chip])) {
        failure = failure_in_words(files.names[chip], kAnotherChipsFile);
        return false;
      }
    }
  }
  return true;
}

bool add_chip_files_input(ChipFiles& files, const TextStream* input, FileFailure& failure) {
  for (std::uint32_t chip = 0; chip < files.count; ++chip) {
    if (!add_replacement_input(files.replacements[chip], files.names[chip], input, failure)) {
      return false;
    }
  }
  return true;
}

void close_chip_files(ChipFiles& files, bool sync, Outcome& outcome) {
  for (std::uint32_t chip = 0; chip < files.count; ++chip) {
    TextStream* output = files.outputs[chip];
    files.outputs[chip] = nullptr;
    FileFailure failure;
    if (output == nullptr) {
      // Not opened.
    } else if (flush_stream(output) != 0) {
      fail(outcome, RC_DISK_FULL, stream_failed(files.names[chip]));
      close_stream(output);
    } else if (sync && files.replacements[chip].temporary != nullptr &&
               !sync_replacement(output, files.names[chip], failure)) {
      fail(outcome, RC_DISK_FULL, failure);
      close_stream(output);
    } else if (close_stream(output) != 0) {
      fail(outcome, RC_CLOSE_S2, stream_failed(files.names[chip]));
    }
  }
  const std::span<Replacement> all(files.replacements, files.count);
  FileFailure failure;
  std::size_t renamed = 0;
  if (outcome.code == RC_COMPLETE) {
    renamed = commit_replacements(all, std::span(files.names, files.count), failure);
    if (renamed == files.count) {
      for (std::uint32_t chip = 0; sync && chip < files.count; ++chip) {
        if (!sync_replaced_directory(files.replacements[chip], failure)) {
          fail(outcome, RC_CLOSE_S2, failure);
        }
      }
      return;
    }
    if (renamed != 0) {
      append_names(files.renamed, files.names, 0, renamed);
      files.renamed.append(renamed == 1 ? " is replaced, and " : " are replaced, and ");
      append_names(files.renamed, files.names, renamed, files.count);
      files.renamed.append(files.count - renamed == 1 ? " is not" : " are not");
      failure.note = files.renamed.text();
    }
    fail(outcome, RC_CLOSE_S2, failure);
  }
  if (!discard_replacements(all.subspan(renamed), failure)) {
    outcome.left_behind = failure;
  }
}

void release_chip_files(ChipFiles& files) {
  for (std::uint32_t chip = 0; chip < files.count; ++chip) {
    if (files.outputs[chip] != nullptr) {
      close_stream(files.outputs[chip]);
    }
    release_replacement(files.replacements[chip]);
    platform::release(files.names[chip]);
  }
  files = ChipFiles{};
}

}  // namespace quorvel
