// --compare A B: whether two files, each of Intel HEX or of S-records, hold the same image, read
// with the same window and fill, and where they differ: the report on standard output, the exit
// status of cmp and diff.
//
// Neither image is held: each file is read into its map of written addresses and the prints of
// its granules (image/comparison.h), the second one's bytes held where they may differ from the
// first's, and the first is read again where the values must be looked at to name the addresses.
// Standard input is read once, so it is always read second.
#pragma once

#include <cstddef>

#include "driver/arguments.h"

namespace quorvel {

/// The exit status of a comparison.
enum CompareStatus : int { kSame = 0, kDifferent = 1, kTrouble = 2 };

/// The memory that a comparison takes at most, both maps, the prints and the slots together, so
/// that the run stays within 6 MB with the rest of the process whatever the images are.
inline constexpr std::size_t kComparisonMemory = 4'800'000;

/// Compares the two files that the arguments name and prints the report, unless -q: "same: ...",
/// or a line for each kind of difference ("differ: ...", "only in FILE: ...", "start: ...").
/// A fault of either file is reported as a conversion reports it, and is trouble. The tests give
/// less `memory`, so that few slots make many readings again.
CompareStatus compare_files(const Arguments& arguments, std::size_t memory = kComparisonMemory);

}  // namespace quorvel
