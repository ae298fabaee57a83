// The lines of an EPROM set (image/chips.h) as the watch writes them: each data byte kept goes to
// its chip, whose bytes are gathered into lines of their own in chip addresses, written to the
// chip's output as they complete; and what ends each chip's output once the last input is read.
// One gathering line per chip, a run of the bus's bytes held back while they follow each other,
// and the image's map, are all the memory that it takes, besides each chip's output buffer: of the
// disk's block while the map is small, as it is for a dense image, whose blocks are written whole
// and given back; and once the map holds kBlocksHeldBeforeSharing blocks, the chips share the
// block of one output, so that the map's worst case takes no more than one output does.
#pragma once

#include <cstdint>
#include <span>

#include "image/chips.h"
#include "image/image.h"
#include "image/put.h"
#include "textstream/textstream.h"

namespace quorvel {

/// The bus's bytes held back while they follow each other, so that each chip takes its share of
/// many records at once rather than of each.
inline constexpr std::uint32_t kSplitHeldBytes = 4096;

/// The map's blocks held, 256 KiB of them, past which the chips' outputs share one block.
inline constexpr std::uint32_t kBlocksHeldBeforeSharing = 32;

struct ChipLines {
  ChipLayout layout;
  /// The most bytes of a line, as --record-bytes says, or 16.
  std::uint32_t line_bytes = 16;
  TextStream* outputs[kMostChips] = {};
  LineGatherer gatherers[kMostChips];
  /// With --report, the chips' figures.
  ChipFigures* figures = nullptr;
  /// The S8 line's address of every chip: --start's, or 0.
  std::uint32_t s8_address = 0;
  /// The first chip whose write failed; kMostChips while none has.
  std::uint32_t failed = kMostChips;
  /// The chips' outputs write in blocks of a share of the disk's: the map holds many blocks.
  bool blocks_shared = false;
  /// The bytes held back, from the bus address held_address on.
  std::uint32_t held_address = 0;
  std::uint32_t held_count = 0;
  std::uint8_t held[kSplitHeldBytes];  // not cleared: only what is held is read
};

/// Takes the data bytes of a run at the bus address `address`, which `map` holds: each chip's go
/// into its lines, and its figures. False once a write has failed.
bool split_bytes(ChipLines& chips, const WrittenMap& map, std::uint32_t address,
                 std::span<const std::uint8_t> bytes);

/// The room for the `count` bytes (at most kSplitHeldBytes) at the bus address `address` among
/// the bytes held back, which are first given to the chips when these do not follow them or do
/// not fit: for a caller that decodes the bytes there, as split_bytes would take them.
std::uint8_t* hold_split_bytes(ChipLines& chips, const WrittenMap& map, std::uint32_t address,
                               std::uint32_t count);

/// Takes the word that --put has placed in the bus image (already written in the map) into the
/// chips' figures.
void split_put_word(ChipLines& chips, const PutState& put);

/// Ends each chip's output: its line still gathered, the lines of its fill over its part of the
/// fill range (`fill` when given), which leave out the word's bytes, then the word's (`put` when
/// given), the S8 line and the closing 0x1A. With figures, the fill goes into them too. False
/// when a write failed.
bool finish_chips(ChipLines& chips, const WrittenMap& map, const Fill* fill, const PutState* put);

}  // namespace quorvel
