// The EPROM set that --split N[:W] makes of the image: a bus of N bytes, each bus word's bytes in
// lanes 0 to N - 1 from its lowest address up, and chips of W bytes each, chip K holding lanes
// K W to K W + W - 1. Which chip is "high" or "even" is the processor's business: lane 0 is the
// lowest address of a bus word, the high byte of a big-endian 68000's and the low byte of a
// little-endian 8086's.
//
// Words used below:
// - a bus address a is the image's; with r = a - base, it lies in chip (r mod N) div W, at the
//   chip address (r div N) W + (r mod W); base is the fill range's start with --crop, else 0;
// - a chip's range is the part of the fill range that it holds, in chip addresses: from 000000
//   to the chip's size when the fill range's ends are multiples of N from base;
// - the figures of a chip are what a programmer shows when the chip is burnt: its bytes, their
//   sum and their CRC-32, the fill counted. Like the image's, they stream: the bytes come in any
//   order, into a CRC engine's runs, and nothing holds them.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

#include "image/crc_engine.h"
#include "image/image.h"

namespace quorvel {

/// The most chips of a set: a bus of 8 bytes in chips of one.
inline constexpr std::uint32_t kMostChips = 8;

/// The bus and its chips: N bytes of bus (2, 4 or 8), W of chip (1 to N, dividing it), both
/// powers of two, so that lanes and words are shifts and masks.
struct ChipLayout {
  std::uint32_t bus_bytes = 0;
  std::uint32_t chip_bytes = 1;
  std::uint32_t base = 0;

  std::uint32_t chips() const { return bus_bytes >> std::countr_zero(chip_bytes); }
};

/// The chip of the bus address `address`, which is at least the base.
inline std::uint32_t chip_of(const ChipLayout& layout, std::uint32_t address) {
  return ((address - layout.base) & (layout.bus_bytes - 1)) >> std::countr_zero(layout.chip_bytes);
}

/// The chip address of the bus address `address`.
inline std::uint32_t chip_address(const ChipLayout& layout, std::uint32_t address) {
  const std::uint32_t r = address - layout.base;
  return (r >> std::countr_zero(layout.bus_bytes) << std::countr_zero(layout.chip_bytes)) |
         (r & (layout.chip_bytes - 1));
}

/// The bus address of the chip address `address` of chip `chip`.
inline std::uint32_t bus_address(const ChipLayout& layout, std::uint32_t chip,
                                 std::uint32_t address) {
  const int w = std::countr_zero(layout.chip_bytes);
  return layout.base + (address >> w << std::countr_zero(layout.bus_bytes)) + (chip << w) +
         (address & (layout.chip_bytes - 1));
}

/// The chip addresses of chip `chip` that hold the bus addresses of `range`: from the first of
/// them to past the last; empty when it holds none.
AddressRange chip_range(const ChipLayout& layout, std::uint32_t chip, AddressRange range);

/// The bytes of chip `chip` among the run of `bytes` at the bus address `address`, copied to
/// `out`, which has room for as many bytes as the run, in chip order, where they follow each
/// other; how many there are, and the chip address of the first in `first`. Sixteen bytes of the
/// run at a time where the shuffles run.
std::uint32_t chip_bytes_of_run(const ChipLayout& layout, std::uint32_t chip, std::uint32_t address,
                                std::span<const std::uint8_t> bytes, std::uint8_t* out,
                                std::uint32_t& first);

/// Whether this build has the shuffle of whole bus words (chips_ssse3.cc) and the processor runs
/// it.
bool chip_shuffles_run_here();

/// The chip's bytes of `blocks` blocks of 16 bytes at `at`, each starting a bus word, in one byte
/// shuffle each, into `out`, which has room for 16 bytes a block; how many there are. Only where
/// chip_shuffles_run_here.
std::uint32_t chip_bytes_of_blocks_shuffled(const ChipLayout& layout, std::uint32_t chip,
                                            const std::uint8_t* at, std::size_t blocks,
                                            std::uint8_t* out);

/// The same, a group of the chip's bytes at a time: the plain form, which the others are held to.
std::uint32_t chip_bytes_one_by_one(const ChipLayout& layout, std::uint32_t chip,
                                    std::uint32_t address, std::span<const std::uint8_t> bytes,
                                    std::uint8_t* out, std::uint32_t& first);

/// The first gap of chip `chip` at or after the chip address `from`, within [from, end): chip
/// addresses whose bus addresses `map` does not hold, as far as they run; false when there is
/// none. Taken from the end of the last one found, they are its gaps in ascending order.
bool next_chip_gap(const WrittenMap& map, const ChipLayout& layout, std::uint32_t chip,
                   std::uint32_t from, std::uint32_t end, AddressRange& gap);

/// The lines of a chip's fill, as FillLines gives the image's: its gaps in lines of at most
/// line_bytes that never cross a multiple of line_bytes.
struct ChipFillLines {
  std::uint32_t chip = 0;
  std::uint32_t line_bytes = 16;
  std::uint32_t next = 0;
  std::uint32_t end = 0;
  AddressRange gap;
};

ChipFillLines start_chip_fill_lines(std::uint32_t chip, AddressRange range,
                                    std::uint32_t line_bytes);
bool next_chip_fill_line(const WrittenMap& map, const ChipLayout& layout, ChipFillLines& lines,
                         FillLine& line);

/// The figures of each chip as the bytes come: how many, their sum into 32 bits, and their
/// CRC-32's runs, by chip address; the CRC-32's engine, in the platform's memory, is shared.
struct ChipFigures {
  CrcEngine* crc32 = nullptr;
  std::uint32_t bytes[kMostChips] = {};
  std::uint32_t sum[kMostChips] = {};
  CrcRuns runs[kMostChips];
};

/// Readies the figures: false when no memory was left for the engine.
bool start_chip_figures(ChipFigures& figures);

/// Takes `bytes`, the bytes of chip `chip` from its address `address` on.
void add_chip_bytes(ChipFigures& figures, std::uint32_t chip, std::uint32_t address,
                    std::span<const std::uint8_t> bytes);

/// Gives back the engine.
void release_chip_figures(ChipFigures& figures);

/// The card's line of chip `chip`, whose range is `range`, once every byte is in and, with a
/// fill, the fill's too: "chip 1 of 2 (lane 1 of 2-byte words): 000000-003FFF 16384 bytes, sum
/// 0029ABCD (16-bit ABCD), CRC-32 1234ABCD". A chip of W bytes holds "lanes 2 to 3". The CRC-32
/// is given when the chip's bytes fill its range; no figures at all when `figures_given` is
/// false, as when an address is written twice; "no bytes" for a chip that holds none.
void chip_card_line(const ChipLayout& layout, std::uint32_t chip, const ChipFigures& figures,
                    AddressRange range, bool figures_given, CardLine& line);

}  // namespace quorvel
