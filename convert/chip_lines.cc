// The chips' lines: each run's bytes to their chips' gatherers, and each chip's end.

#include "convert/chip_lines.h"

#include <algorithm>
#include <array>

#include "convert/s2_line.h"
#include "textstream/format.h"

namespace quorvel {

namespace {

// Writes a line of chip `chip`, unless a write of any chip failed before.
void write_chip_line(ChipLines& chips, std::uint32_t chip, std::uint32_t address,
                     std::span<const std::uint8_t> bytes) {
  if (chips.failed == kMostChips && !place_whole_s2_line(chips.outputs[chip], address, bytes)) {
    chips.failed = chip;
  }
}

// Writes `bytes` from the chip address `address` on in lines that never cross a multiple of the
// lines' length, as the fill's and the word's are.
void write_chip_lines(ChipLines& chips, std::uint32_t chip, std::uint32_t address,
                      std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::uint32_t n = std::min<std::uint32_t>(chips.line_bytes - address % chips.line_bytes,
                                                    static_cast<std::uint32_t>(bytes.size()));
    write_chip_line(chips, chip, address, bytes.first(n));
    address += n;
    bytes = bytes.subspan(n);
  }
}

// Gives each chip its bytes of the run of `bytes` at the bus address `address`: into its lines,
// and its figures.
void split_run(ChipLines& chips, std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::uint8_t taken_bytes[kSplitHeldBytes];
  for (std::uint32_t chip = 0; chip < chips.layout.chips(); ++chip) {
    std::uint32_t at = 0;
    const std::uint32_t count =
        chip_bytes_of_run(chips.layout, chip, address, bytes, taken_bytes, at);
    if (count == 0) {
      continue;
    }
    const std::span<const std::uint8_t> taken(taken_bytes, count);
    if (chips.figures != nullptr) {
      add_chip_bytes(*chips.figures, chip, at, taken);
    }
    // Once a line is held or where the bytes start inside a line, through the gatherer; then, from
    // a line's start on, whole lines straight from the chip's bytes, as the gatherer would hand
    // them out, and the rest again through it.
    std::span<const std::uint8_t> pending = taken;
    GatheredLine line;
    while ((chips.gatherers[chip].held_count != 0 || at % chips.line_bytes != 0) &&
           gather_line(chips.gatherers[chip], chips.line_bytes, at, pending, line)) {
      write_chip_line(chips, chip, line.address, line.bytes);
    }
    if (chips.gatherers[chip].held_count == 0 && pending.size() >= chips.line_bytes) {
      const std::size_t whole = pending.size() / chips.line_bytes * chips.line_bytes;
      if (chips.failed == kMostChips &&
          !place_whole_s2_lines(chips.outputs[chip], at, pending.first(whole), chips.line_bytes)) {
        chips.failed = chip;
      }
      at += static_cast<std::uint32_t>(whole);
      pending = pending.subspan(whole);
    }
    while (gather_line(chips.gatherers[chip], chips.line_bytes, at, pending, line)) {
      write_chip_line(chips, chip, line.address, line.bytes);
    }
  }
}

// Once the map holds many blocks, each chip's output writes out what it stores and takes a
// share of one output's block from then on.
void share_blocks_when_held(ChipLines& chips, const WrittenMap& map) {
  if (chips.blocks_shared || map.blocks_held <= kBlocksHeldBeforeSharing) {
    return;
  }
  chips.blocks_shared = true;
  for (std::uint32_t chip = 0; chip < chips.layout.chips(); ++chip) {
    if (use_smaller_blocks(chips.outputs[chip], kDiskBlockSize / chips.layout.chips()) != 0 &&
        chips.failed == kMostChips) {
      chips.failed = chip;
    }
  }
}

void split_held(ChipLines& chips) {
  if (chips.held_count != 0) {
    split_run(chips, chips.held_address, std::span(chips.held).first(chips.held_count));
    chips.held_count = 0;
  }
}

}  // namespace

std::uint8_t* hold_split_bytes(ChipLines& chips, const WrittenMap& map, std::uint32_t address,
                               std::uint32_t count) {
  if (chips.held_count != 0 && (address != chips.held_address + chips.held_count ||
                                count > kSplitHeldBytes - chips.held_count)) {
    share_blocks_when_held(chips, map);
    split_held(chips);
  }
  if (chips.held_count == 0) {
    chips.held_address = address;
  }
  std::uint8_t* room = chips.held + chips.held_count;
  chips.held_count += count;
  return room;
}

bool split_bytes(ChipLines& chips, const WrittenMap& map, std::uint32_t address,
                 std::span<const std::uint8_t> bytes) {
  const auto count = static_cast<std::uint32_t>(bytes.size());
  if (count > kSplitHeldBytes) {
    share_blocks_when_held(chips, map);
    split_held(chips);
    split_run(chips, address, bytes);
  } else {
    std::copy(bytes.begin(), bytes.end(), hold_split_bytes(chips, map, address, count));
  }
  return chips.failed == kMostChips;
}

void split_put_word(ChipLines& chips, const PutState& put) {
  if (chips.figures == nullptr) {
    return;
  }
  const PutWord& word = *put.word;
  for (std::uint32_t chip = 0; chip < chips.layout.chips(); ++chip) {
    std::uint8_t bytes[8];
    std::uint32_t first = 0;
    const std::uint32_t count = chip_bytes_of_run(
        chips.layout, chip, word.address, std::span(put.bytes).first(word.size), bytes, first);
    if (count != 0) {
      add_chip_bytes(*chips.figures, chip, first, std::span(bytes, count));
    }
  }
}

bool finish_chips(ChipLines& chips, const WrittenMap& map, const Fill* fill, const PutState* put) {
  share_blocks_when_held(chips, map);
  split_held(chips);
  std::array<std::uint8_t, kMostLineBytes> values;
  values.fill(fill != nullptr ? fill->value : 0);
  for (std::uint32_t chip = 0; chip < chips.layout.chips(); ++chip) {
    GatheredLine held;
    if (finish_gathering(chips.gatherers[chip], held)) {
      write_chip_line(chips, chip, held.address, held.bytes);
    }
    if (fill != nullptr) {
      const AddressRange range = chip_range(chips.layout, chip, fill->range);
      ChipFillLines lines = start_chip_fill_lines(chip, range, chips.line_bytes);
      for (FillLine line;
           chips.failed == kMostChips && next_chip_fill_line(map, chips.layout, lines, line);) {
        write_chip_line(chips, chip, line.address, std::span(values).first(line.count));
      }
      if (chips.figures != nullptr) {
        AddressRange gap;
        for (std::uint32_t at = range.begin;
             next_chip_gap(map, chips.layout, chip, at, range.end, gap); at = gap.end) {
          chips.figures->bytes[chip] += gap.size();
          chips.figures->sum[chip] += fill->value * gap.size();
          add_crc_repeat(*chips.figures->crc32, chips.figures->runs[chip], gap.begin, fill->value,
                         gap.size());
        }
      }
    }
    if (put != nullptr) {
      const PutWord& word = *put->word;
      std::uint8_t bytes[8];
      std::uint32_t first = 0;
      const std::uint32_t count = chip_bytes_of_run(
          chips.layout, chip, word.address, std::span(put->bytes).first(word.size), bytes, first);
      write_chip_lines(chips, chip, first, std::span(bytes, count));
    }
    if (chips.failed == kMostChips &&
        (!write_s8_line(chips.outputs[chip], chips.s8_address) ||
         write_text(chips.outputs[chip], "%c", static_cast<char>(kEndOfData)) < 0)) {
      chips.failed = chip;
    }
  }
  return chips.failed == kMostChips;
}

}  // namespace quorvel
