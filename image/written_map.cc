// The map of written addresses: marking runs, with the blocks' memory taken from the platform as
// each is first touched and given back when it is written whole; finding ranges and gaps; and
// counting what is written.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "image/image.h"
#include "platform/platform.h"

namespace quorvel {

namespace {

// The block that every full block shares: each bit set, never written to.
constinit std::array<std::uint64_t, kBlockWords> full_block = [] {
  std::array<std::uint64_t, kBlockWords> words{};
  words.fill(~std::uint64_t{0});
  return words;
}();

// Allocates every block of the addresses [start, end), end above start, that has none yet;
// false when one could not be, and the run is then to be left unmarked.
bool allocate_blocks(WrittenMap& map, std::uint32_t start, std::uint32_t end) {
  for (std::uint32_t block = start >> 16; block <= (end - 1) >> 16; ++block) {
    if (map.blocks[block] == nullptr) {
      void* memory = platform::allocate(kBlockWords * sizeof(std::uint64_t));
      if (memory == nullptr) {
        return false;
      }
      std::memset(memory, 0, kBlockWords * sizeof(std::uint64_t));
      map.blocks[block] = static_cast<std::uint64_t*>(memory);
      ++map.blocks_held;
    }
  }
  return true;
}

// Where the run of `count` addresses from `start` ends within the space: `start` itself for an
// empty run or one that starts beyond it, so that no block outside the map is ever looked up.
std::uint32_t end_in_space(std::uint32_t start, std::uint32_t count) {
  return start >= kAddressSpace ? start : start + std::min(count, kAddressSpace - start);
}

}  // namespace

void share_full_block(WrittenMap& map, std::uint32_t index) {
  platform::release(map.blocks[index]);
  map.blocks[index] = full_block.data();
  --map.blocks_held;
}

MarkResult mark_run(WrittenMap& map, std::uint32_t start, std::uint32_t count) {
  MarkResult result;
  const std::uint32_t end = end_in_space(start, count);
  if (end == start) {
    return result;
  }
  // Every block first, so that a failed allocation leaves the run unmarked.
  if (!allocate_blocks(map, start, end)) {
    result.out_of_memory = true;
    return result;
  }
  for (std::uint32_t address = start; address < end;) {
    const std::uint32_t bit = address & 63;
    const std::uint32_t n = std::min(64 - bit, end - address);
    std::uint64_t& word = map.blocks[address >> 16][(address & 0xFFFF) >> 6];
    const std::uint64_t run = bits_of_run(bit, n);
    const std::uint64_t before = word & run;
    if (before != 0) {
      if (result.overlapping == 0) {
        result.first_overlapping = (address & ~63u) + std::countr_zero(before);
      }
      result.overlapping += std::popcount(before);
    }
    // A full block, which is shared, is never stored to.
    if (before != run) {
      word |= run;
      note_written(map, address >> 16, n - std::popcount(before));
    }
    address += n;
  }
  map.overlapping += result.overlapping;
  return result;
}

bool mark_new_run(WrittenMap& map, std::uint32_t start, std::uint32_t count) {
  const std::uint32_t end = end_in_space(start, count);
  if (end == start) {
    return true;
  }
  // Looked at in full before any bit is set, so that a run written before stays as it was.
  if (find_address(map, start, end, true) != end || !allocate_blocks(map, start, end)) {
    return false;
  }
  // Block by block, its words whole but the first and the last.
  for (std::uint32_t address = start; address < end;) {
    const std::uint32_t index = address >> 16;
    const std::uint32_t stop = std::min(end, (address | 0xFFFF) + 1);
    std::uint64_t* const block = map.blocks[index];
    const std::uint32_t first = (address & 0xFFFF) >> 6;
    const std::uint32_t last = ((stop - 1) & 0xFFFF) >> 6;
    const std::uint64_t first_bits = ~std::uint64_t{0} << (address & 63);
    const std::uint64_t last_bits = ~std::uint64_t{0} >> (63 - ((stop - 1) & 63));
    block[first] |= first_bits & (first == last ? last_bits : ~std::uint64_t{0});
    for (std::uint32_t w = first + 1; w < last; ++w) {
      block[w] = ~std::uint64_t{0};
    }
    block[last] |= first != last ? last_bits : 0;
    note_written(map, index, stop - address);
    address = stop;
  }
  return true;
}

std::uint32_t find_address(const WrittenMap& map, std::uint32_t from, std::uint32_t end,
                           bool written) {
  while (from < end) {
    const std::uint64_t* block = map.blocks[from >> 16];
    if (block == nullptr) {
      if (!written) {
        return from;
      }
      from = (from | 0xFFFF) + 1;
      continue;
    }
    // The words of the block, from the one that holds `from`.
    const std::uint32_t block_end = (from | 0xFFFF) + 1;
    std::uint64_t word = block[(from & 0xFFFF) >> 6];
    std::uint64_t wanted = (written ? word : ~word) & (~std::uint64_t{0} << (from & 63));
    std::uint32_t base = from & ~63u;
    while (wanted == 0) {
      base += 64;
      if (base >= block_end || base >= end) {
        break;
      }
      word = block[(base & 0xFFFF) >> 6];
      wanted = written ? word : ~word;
    }
    if (wanted != 0) {
      return std::min(end, base + static_cast<std::uint32_t>(std::countr_zero(wanted)));
    }
    from = base;
  }
  return end;
}

bool next_written_range(const WrittenMap& map, std::uint32_t from, AddressRange& range) {
  range.begin = find_address(map, from, kAddressSpace, true);
  if (range.begin == kAddressSpace) {
    return false;
  }
  range.end = find_address(map, range.begin, kAddressSpace, false);
  return true;
}

bool next_gap(const WrittenMap& map, std::uint32_t from, std::uint32_t end, AddressRange& gap) {
  gap.begin = find_address(map, from, end, false);
  if (gap.begin >= end) {
    return false;
  }
  gap.end = find_address(map, gap.begin, end, true);
  return true;
}

MapCounts count_written(const WrittenMap& map) {
  MapCounts counts;
  // A range starts at every written bit whose address before it is not written.
  std::uint64_t carry = 0;  // the bit of the address before the word's first
  for (std::uint32_t b = 0; b < kMapBlocks; ++b) {
    const std::uint64_t* block = map.blocks[b];
    if (block == nullptr) {
      carry = 0;
      continue;
    }
    for (std::uint32_t i = 0; i < kBlockWords; ++i) {
      const std::uint64_t word = block[i];
      if (word != 0) {
        const std::uint32_t base = b * kBlockAddresses + i * 64;
        if (counts.addresses == 0) {
          counts.span.begin = base + std::countr_zero(word);
        }
        counts.span.end = base + 64 - std::countl_zero(word);
        counts.addresses += std::popcount(word);
        counts.ranges += std::popcount(word & ~(word << 1 | carry));
      }
      carry = word >> 63;
    }
  }
  return counts;
}

std::uint64_t marks_made(const WrittenMap& map) {
  std::uint64_t marks = map.overlapping;
  for (std::uint32_t written : map.written) {
    marks += written;
  }
  return marks;
}

void release_map(WrittenMap& map) {
  for (std::uint32_t index = 0; index < kMapBlocks; ++index) {
    if (map.blocks[index] != full_block.data()) {
      platform::release(map.blocks[index]);
    }
    map.blocks[index] = nullptr;
    map.written[index] = 0;
  }
  map.overlapping = 0;
  map.blocks_held = 0;
}

}  // namespace quorvel
