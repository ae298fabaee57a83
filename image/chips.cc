// The chips of an EPROM set: where each bus address goes, each chip's bytes of a run, its gaps in
// the map and its fill's lines, and its figures and card line.

#include "image/chips.h"

#include <algorithm>

#include "platform/platform.h"

namespace quorvel {

namespace {

// The first chip address of chip `chip` whose bus address is `address` or above it.
std::uint32_t first_chip_address_from(const ChipLayout& layout, std::uint32_t chip,
                                      std::uint32_t address) {
  const std::uint32_t r = address - layout.base;
  const std::uint32_t word = r >> std::countr_zero(layout.bus_bytes);
  const std::uint32_t lane = r & (layout.bus_bytes - 1);
  const std::uint32_t first_lane = chip * layout.chip_bytes;
  if (lane < first_lane) {
    return word * layout.chip_bytes;
  }
  if (lane < first_lane + layout.chip_bytes) {
    return word * layout.chip_bytes + lane - first_lane;
  }
  return (word + 1) * layout.chip_bytes;
}

// What a chip address's bus address is in the map: in a block never touched, in a block whose
// every address is written, or in one that has its bits; and the chip address where the block
// ends for the chip.
enum class BlockHolds { nothing, everything, bits };

BlockHolds block_of(const WrittenMap& map, const ChipLayout& layout, std::uint32_t chip,
                    std::uint32_t address, std::uint32_t& block_end) {
  const std::uint32_t index = bus_address(layout, chip, address) >> 16;
  block_end = first_chip_address_from(layout, chip, (index + 1) << 16);
  if (map.blocks[index] == nullptr) {
    return BlockHolds::nothing;
  }
  return map.written[index] == kBlockAddresses ? BlockHolds::everything : BlockHolds::bits;
}

}  // namespace

AddressRange chip_range(const ChipLayout& layout, std::uint32_t chip, AddressRange range) {
  if (range.size() == 0) {
    return {};
  }
  return {first_chip_address_from(layout, chip, range.begin),
          first_chip_address_from(layout, chip, range.end)};
}

std::uint32_t chip_bytes_one_by_one(const ChipLayout& layout, std::uint32_t chip,
                                    std::uint32_t address, std::span<const std::uint8_t> bytes,
                                    std::uint8_t* out, std::uint32_t& first) {
  // N and W are powers of two: a lane is the low bits of the distance from the base. The chip's
  // bytes come in groups of W, one in each bus word, N - W bytes apart.
  const std::uint32_t n = layout.bus_bytes;
  const std::uint32_t w = layout.chip_bytes;
  const std::uint32_t first_lane = chip * w;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t lane = (address - layout.base) & (n - 1);
  // The first byte of the run that the chip holds, and how many of its group are left there.
  const bool inside = lane >= first_lane && lane < first_lane + w;
  std::uint32_t i = inside ? 0 : (first_lane - lane) & (n - 1);
  if (i >= size) {
    return 0;
  }
  first = chip_address(layout, address + i);
  std::uint32_t taken = 0;
  for (std::uint32_t left = inside ? first_lane + w - lane : w; i < size; left = w) {
    const std::uint32_t piece = std::min(left, size - i);
    std::copy(bytes.begin() + i, bytes.begin() + i + piece, out + taken);
    taken += piece;
    i += piece + n - w;
  }
  return taken;
}

std::uint32_t chip_bytes_of_run(const ChipLayout& layout, std::uint32_t chip, std::uint32_t address,
                                std::span<const std::uint8_t> bytes, std::uint8_t* out,
                                std::uint32_t& first) {
  const std::uint32_t n = layout.bus_bytes;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  // A chip that is the whole bus takes every byte.
  if (layout.chip_bytes == n) {
    std::copy(bytes.begin(), bytes.end(), out);
    first = chip_address(layout, address);
    return size;
  }
  if (!chip_shuffles_run_here()) {
    return chip_bytes_one_by_one(layout, chip, address, bytes, out, first);
  }
  // The bytes before the first bus word, and after the last whole block, one by one; the blocks
  // between in shuffles.
  const std::uint32_t head = std::min(size, (n - ((address - layout.base) & (n - 1))) & (n - 1));
  std::uint32_t taken = chip_bytes_one_by_one(layout, chip, address, bytes.first(head), out, first);
  const std::uint32_t blocks = (size - head) / 16;
  if (blocks != 0) {
    if (taken == 0) {
      first = chip_address(layout, address + head + chip * layout.chip_bytes);
    }
    taken += chip_bytes_of_blocks_shuffled(layout, chip, bytes.data() + head, blocks, out + taken);
  }
  std::uint32_t tail_first = 0;
  const std::uint32_t rest = head + 16 * blocks;
  const std::uint32_t tail = chip_bytes_one_by_one(layout, chip, address + rest,
                                                   bytes.subspan(rest), out + taken, tail_first);
  if (taken == 0) {
    first = tail_first;
  }
  return taken + tail;
}

bool next_chip_gap(const WrittenMap& map, const ChipLayout& layout, std::uint32_t chip,
                   std::uint32_t from, std::uint32_t end, AddressRange& gap) {
  // A block that holds nothing or everything is passed over whole; one with bits, address by
  // address.
  std::uint32_t at = from;
  while (at < end) {
    std::uint32_t block_end = 0;
    const BlockHolds holds = block_of(map, layout, chip, at, block_end);
    if (holds == BlockHolds::nothing) {
      break;
    }
    if (holds == BlockHolds::everything) {
      at = block_end;
      continue;
    }
    for (block_end = std::min(block_end, end);
         at < block_end && is_written(map, bus_address(layout, chip, at)); ++at) {
    }
    if (at < block_end) {
      break;
    }
  }
  if (at >= end) {
    return false;
  }
  gap.begin = at;
  while (at < end) {
    std::uint32_t block_end = 0;
    const BlockHolds holds = block_of(map, layout, chip, at, block_end);
    if (holds == BlockHolds::everything) {
      break;
    }
    if (holds == BlockHolds::nothing) {
      at = block_end;
      continue;
    }
    for (block_end = std::min(block_end, end);
         at < block_end && !is_written(map, bus_address(layout, chip, at)); ++at) {
    }
    if (at < block_end) {
      break;
    }
  }
  gap.end = std::min(at, end);
  return true;
}

ChipFillLines start_chip_fill_lines(std::uint32_t chip, AddressRange range,
                                    std::uint32_t line_bytes) {
  ChipFillLines lines;
  lines.chip = chip;
  lines.line_bytes = line_bytes;
  lines.next = range.begin;
  lines.end = range.end;
  lines.gap = {range.begin, range.begin};
  return lines;
}

bool next_chip_fill_line(const WrittenMap& map, const ChipLayout& layout, ChipFillLines& lines,
                         FillLine& line) {
  if (lines.next >= lines.gap.end) {
    if (!next_chip_gap(map, layout, lines.chip, lines.next, lines.end, lines.gap)) {
      lines.next = lines.end;
      return false;
    }
    lines.next = lines.gap.begin;
  }
  line.address = lines.next;
  line.count =
      std::min(lines.line_bytes - lines.next % lines.line_bytes, lines.gap.end - lines.next);
  lines.next += line.count;
  return true;
}

bool start_chip_figures(ChipFigures& figures) {
  figures = ChipFigures{};
  figures.crc32 = static_cast<CrcEngine*>(platform::allocate(sizeof(CrcEngine)));
  if (figures.crc32 == nullptr) {
    return false;
  }
  *figures.crc32 = make_crc_engine(kCrcKinds[0].kind);
  return true;
}

void add_chip_bytes(ChipFigures& figures, std::uint32_t chip, std::uint32_t address,
                    std::span<const std::uint8_t> bytes) {
  figures.bytes[chip] += static_cast<std::uint32_t>(bytes.size());
  for (const std::uint8_t byte : bytes) {
    figures.sum[chip] += byte;
  }
  add_crc_run(*figures.crc32, figures.runs[chip], address, bytes);
}

void release_chip_figures(ChipFigures& figures) {
  platform::release(figures.crc32);
  figures.crc32 = nullptr;
}

void chip_card_line(const ChipLayout& layout, std::uint32_t chip, const ChipFigures& figures,
                    AddressRange range, bool figures_given, CardLine& line) {
  line.append("chip ");
  line.append_number(chip);
  line.append(" of ");
  line.append_number(layout.chips());
  line.append(layout.chip_bytes == 1 ? " (lane " : " (lanes ");
  line.append_number(chip * layout.chip_bytes);
  if (layout.chip_bytes != 1) {
    line.append(" to ");
    line.append_number(chip * layout.chip_bytes + layout.chip_bytes - 1);
  }
  line.append(" of ");
  line.append_number(layout.bus_bytes);
  line.append("-byte words): ");
  if (figures_given && figures.bytes[chip] == 0) {
    line.append("no bytes");
    return;
  }
  append_card_range(line, range);
  if (!figures_given) {
    return;
  }
  line.append(" ");
  line.append_number(figures.bytes[chip]);
  line.append(figures.bytes[chip] == 1 ? " byte, sum " : " bytes, sum ");
  append_card_sum(line, figures.sum[chip]);
  if (figures.bytes[chip] == range.size()) {
    line.append(", CRC-32 ");
    // The chip addresses before the range hold no bytes: the runs' register from 0 is the
    // range's own.
    const std::uint64_t raw = crc_raw_of_runs(*figures.crc32, figures.runs[chip], range.end);
    line.append_hex(crc_of_raw(*figures.crc32, raw, range.size()), 8);
  }
}

}  // namespace quorvel
