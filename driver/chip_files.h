// The files of an EPROM set (--split): rom.s2 gives rom.0.s2, rom.1.s2 and so on, the chip's
// number before the last extension. All or none: each is written to a new file of its own beside
// it (replacement.h), with every check of the one s2 file's, and none replaces its target until
// all are written and closed; a fault or an interruption leaves every earlier chip file as it was
// and no new file behind.
#pragma once

#include <cstdint>

#include "common/fixed_text.h"
#include "driver/diagnostics.h"
#include "driver/replacement.h"
#include "image/chips.h"
#include "textstream/textstream.h"

namespace quorvel {

struct ChipFiles {
  std::uint32_t count = 0;
  /// The chips' s2 names, in the platform's memory, which the reports name until release.
  char* names[kMostChips] = {};
  Replacement replacements[kMostChips];
  TextStream* outputs[kMostChips] = {};
  /// What a rename that fails after others succeeded says of them, until it is reported.
  FixedText<2048> renamed;
};

/// The name of chip `chip` of the s2 name `s2_name`, in the platform's memory; nullptr without
/// memory.
char* chip_file_name(std::string_view s2_name, std::uint32_t chip);

/// Opens the new files of `count` chips of the s2 name `s2_name`, for a run that reads `input`,
/// each written in the disk's blocks until the chips' lines share them out (chip_lines.h): false,
/// with `failure` saying why, when one is refused, or two lead to the same file.
bool open_chip_files(ChipFiles& files, std::uint32_t count, const char* s2_name,
                     const TextStream* input, FileFailure& failure);

/// For a set that several hex files go into: takes one more, `input`, which no chip file may be.
bool add_chip_files_input(ChipFiles& files, const TextStream* input, FileFailure& failure);

/// Writes out and closes every chip's file and, when all went well, renames each over its target;
/// else removes them all. A rename that fails after others succeeded fails the run and names the
/// files replaced and those not. With `sync`, as for one s2 file.
void close_chip_files(ChipFiles& files, bool sync, Outcome& outcome);

/// Ends the removal on an interruption, and gives back what the files hold.
void release_chip_files(ChipFiles& files);

}  // namespace quorvel
