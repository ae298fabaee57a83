// The comparison of two images: prints, held bytes, the granules to look at, and the ranges.

#include "image/comparison.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/platform.h"

namespace quorvel {

// Odd numbers that look random, from the SplitMix64 sequence.
const std::array<std::uint64_t, kGranuleAddresses> kPrintFactors = [] {
  std::array<std::uint64_t, kGranuleAddresses> factors{};
  std::uint64_t state = 0x5153524543303938;
  for (std::uint64_t& factor : factors) {
    state += 0x9E3779B97F4A7C15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    factor = (z ^ (z >> 31)) | 1;
  }
  return factors;
}();

namespace {

constexpr int kC = 0;
constexpr int kH = 1;
constexpr std::uint32_t kSlotsPerChunk = 64;

HeldGranule& slot(Comparison& comparison, std::uint16_t index) {
  const std::uint32_t at = index - 1u;
  return comparison.chunks[at / kSlotsPerChunk][at % kSlotsPerChunk];
}

// A slot for `granule`, empty; 0 when none is left or no memory was.
std::uint16_t new_slot(Comparison& comparison, std::uint32_t granule) {
  std::uint16_t index = 0;
  if (comparison.free_count != 0) {
    index = comparison.free_slots[--comparison.free_count];
  } else if (comparison.taken < comparison.capacity) {
    const std::uint32_t chunk = comparison.taken / kSlotsPerChunk;
    if (comparison.chunks[chunk] == nullptr) {
      void* memory = platform::allocate(kSlotsPerChunk * sizeof(HeldGranule));
      if (memory == nullptr) {
        return 0;
      }
      comparison.chunks[chunk] = static_cast<HeldGranule*>(memory);
    }
    index = static_cast<std::uint16_t>(++comparison.taken);
  } else {
    return 0;
  }
  HeldGranule& held = slot(comparison, index);
  held.granule = granule;
  held.capture = false;
  held.resolved = false;
  held.held.fill(0);
  held.differ.fill(0);
  comparison.slot_of[granule] = index;
  return index;
}

void free_slot(Comparison& comparison, std::uint32_t granule) {
  const std::uint16_t index = comparison.slot_of[granule];
  if (index != 0 && index != kLostSlot) {
    comparison.free_slots[comparison.free_count++] = index;
  }
  comparison.slot_of[granule] = 0;
}

// The held slot of a granule, or null.
HeldGranule* slot_of(Comparison& comparison, std::uint32_t granule) {
  const std::uint16_t index = comparison.slot_of[granule];
  return index == 0 || index == kLostSlot ? nullptr : &slot(comparison, index);
}

// The word of the map that holds `address`, a multiple of 64.
std::uint64_t map_word(const WrittenMap* map, std::uint32_t address) {
  const std::uint64_t* block = map == nullptr ? nullptr : map->blocks[address >> 16];
  return block == nullptr ? 0 : block[(address & 0xFFFF) >> 6];
}

// The addresses of the word at `base` that lie in the side's fill range.
std::uint64_t fill_word(const std::optional<SideFill>& fill, std::uint32_t base) {
  if (!fill) {
    return 0;
  }
  const std::uint64_t begin = fill->range.begin > base ? fill->range.begin - base : 0;
  const std::uint64_t end =
      fill->range.end > base ? std::min<std::uint64_t>(fill->range.end - base, 64) : 0;
  if (begin >= end) {
    return 0;
  }
  const std::uint64_t below_end = end == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1;
  return below_end & ~((std::uint64_t{1} << begin) - 1);
}

// The words of both sides at `base`: their maps, their images.
struct Words {
  std::uint64_t map[2];
  std::uint64_t image[2];
};

Words words_at(const Comparison& comparison, std::uint32_t base) {
  Words words;
  for (int side : {kC, kH}) {
    words.map[side] = map_word(comparison.maps[side], base);
    words.image[side] = words.map[side] | fill_word(comparison.fills[side], base);
  }
  return words;
}

// The sum of the print factors of the addresses of `word` at `base`.
std::uint64_t factor_sum(std::uint32_t base, std::uint64_t word) {
  std::uint64_t sum = 0;
  for (; word != 0; word &= word - 1) {
    sum += kPrintFactors[(base + std::countr_zero(word)) % kGranuleAddresses];
  }
  return sum;
}

// Whether the side wrote an address of the granule more than once, as far as its map is whole.
bool overlaps(const Comparison& comparison, int side, std::uint32_t granule) {
  std::uint32_t marked = 0;
  for (std::uint32_t w = 0; w < kGranuleWords; ++w) {
    marked += static_cast<std::uint32_t>(
        std::popcount(map_word(comparison.maps[side], granule * kGranuleAddresses + 64 * w)));
  }
  return comparison.written[side][granule] != marked;
}

// Whether the maps and prints tell that both images agree in the granule, or that nothing of it
// is compared.
bool agrees_without_values(const Comparison& comparison, std::uint32_t granule) {
  bool compared = false;
  bool same_maps = true;
  bool every_written_compared = true;
  for (std::uint32_t w = 0; w < kGranuleWords; ++w) {
    const Words words = words_at(comparison, granule * kGranuleAddresses + 64 * w);
    const std::uint64_t both = words.image[kC] & words.image[kH];
    const std::uint64_t written = words.map[kC] | words.map[kH];
    compared = compared || (both & written) != 0;
    same_maps = same_maps && words.map[kC] == words.map[kH];
    every_written_compared = every_written_compared && (written & ~both) == 0;
  }
  if (!compared) {
    return true;
  }
  if (overlaps(comparison, kC, granule) || overlaps(comparison, kH, granule)) {
    return false;
  }
  const std::uint64_t print_c = comparison.prints[kC][granule];
  const std::uint64_t print_h = comparison.prints[kH][granule];
  if (same_maps) {
    return print_c == print_h;
  }
  if (!every_written_compared) {
    return false;
  }
  // Every written address is compared, each side's holes there with its fill: the prints of both
  // images over the granule.
  std::uint64_t image_print[2] = {print_c, print_h};
  for (int side : {kC, kH}) {
    const std::uint64_t fill = comparison.fills[side] ? comparison.fills[side]->value + 1u : 0;
    for (std::uint32_t w = 0; w < kGranuleWords; ++w) {
      const std::uint32_t base = granule * kGranuleAddresses + 64 * w;
      const Words words = words_at(comparison, base);
      const std::uint64_t both = words.image[kC] & words.image[kH];
      image_print[side] += fill * factor_sum(base, both & ~words.map[side]);
    }
  }
  return image_print[kC] == image_print[kH];
}

// Adds the bytes of a run inside one granule to a print.
void add_to_print(std::uint64_t& print, std::uint32_t address,
                  std::span<const std::uint8_t> bytes) {
  const std::uint64_t* factors = kPrintFactors.data() + address % kGranuleAddresses;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    sum += factors[i] * (bytes[i] + 1u);
  }
  print += sum;
}

void add_written(std::uint16_t& written, std::size_t n) {
  written = static_cast<std::uint16_t>(std::min<std::size_t>(written + n, kManyWritten));
}

void hold(HeldGranule& held, std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  std::memcpy(held.values.data() + offset, bytes.data(), bytes.size());
  const auto end = static_cast<std::uint32_t>(offset + bytes.size());
  for (std::uint32_t at = offset; at < end;) {
    const std::uint32_t n = std::min(64 - at % 64, end - at);
    held.held[at / 64] |= bits_of_run(at % 64, n);
    at += n;
  }
}

// Whether H's map and print of the granule are C's: its bytes there so far are C's.
bool matches_c(const Comparison& comparison, std::uint32_t granule) {
  if (comparison.prints[kC][granule] != comparison.prints[kH][granule] ||
      comparison.written[kC][granule] != comparison.written[kH][granule] ||
      overlaps(comparison, kC, granule)) {
    return false;
  }
  for (std::uint32_t w = 0; w < kGranuleWords; ++w) {
    const std::uint32_t base = granule * kGranuleAddresses + 64 * w;
    if (map_word(comparison.maps[kC], base) != map_word(comparison.maps[kH], base)) {
      return false;
    }
  }
  return true;
}

// H's bytes of a run inside one granule, held until the granule matches C's.
void hold_until_matched(Comparison& comparison, std::uint32_t granule, std::uint32_t offset,
                        std::span<const std::uint8_t> bytes) {
  if (comparison.slot_of[granule] == kLostSlot) {
    return;
  }
  HeldGranule* held = slot_of(comparison, granule);
  if (held == nullptr && new_slot(comparison, granule) != 0) {
    held = slot_of(comparison, granule);
  }
  if (held == nullptr) {
    comparison.slot_of[granule] = kLostSlot;
    return;
  }
  hold(*held, offset, bytes);
  if (matches_c(comparison, granule)) {
    free_slot(comparison, granule);
  }
}

// C's bytes of a run inside one granule set against H's held ones: the image of H has, at each
// address that H writes, its held byte or, when none is held there, the byte that C writes (the
// slot was given back when they matched); at each other address of H's fill, the fill.
void set_against_held(Comparison& comparison, HeldGranule& held, std::uint32_t offset,
                      std::span<const std::uint8_t> bytes) {
  const std::uint32_t base = held.granule * kGranuleAddresses;
  const std::optional<SideFill>& fill_h = comparison.fills[kH];
  for (std::uint32_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t at = offset + i;
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    std::uint8_t expected = bytes[i];
    if (is_written(*comparison.maps[kH], base + at)) {
      if ((held.held[at / 64] & bit) != 0) {
        expected = held.values[at];
      }
    } else if (fill_h && base + at >= fill_h->range.begin && base + at < fill_h->range.end) {
      expected = fill_h->value;
    } else {
      continue;
    }
    held.differ[at / 64] = (held.differ[at / 64] & ~bit) | (bytes[i] != expected ? bit : 0);
  }
}

}  // namespace

bool start_comparison(Comparison& comparison, std::size_t slot_bytes) {
  comparison = {};
  bool allocated = true;
  for (int side : {kC, kH}) {
    comparison.prints[side] =
        static_cast<std::uint64_t*>(platform::allocate(kGranules * sizeof(std::uint64_t)));
    comparison.written[side] =
        static_cast<std::uint16_t*>(platform::allocate(kGranules * sizeof(std::uint16_t)));
    allocated =
        allocated && comparison.prints[side] != nullptr && comparison.written[side] != nullptr;
  }
  comparison.slot_of =
      static_cast<std::uint16_t*>(platform::allocate(kGranules * sizeof(std::uint16_t)));
  if (!allocated || comparison.slot_of == nullptr) {
    return false;
  }
  for (int side : {kC, kH}) {
    std::memset(comparison.prints[side], 0, kGranules * sizeof(std::uint64_t));
    std::memset(comparison.written[side], 0, kGranules * sizeof(std::uint16_t));
  }
  std::memset(comparison.slot_of, 0, kGranules * sizeof(std::uint16_t));
  comparison.capacity = static_cast<std::uint32_t>(
      std::min<std::size_t>(std::max<std::size_t>(slot_bytes / kSlotBytes, 1), kGranules));
  return true;
}

void end_comparison(Comparison& comparison) {
  for (int side : {kC, kH}) {
    platform::release(comparison.prints[side]);
    platform::release(comparison.written[side]);
    comparison.prints[side] = nullptr;
    comparison.written[side] = nullptr;
  }
  platform::release(comparison.slot_of);
  comparison.slot_of = nullptr;
  for (HeldGranule*& chunk : comparison.chunks) {
    platform::release(chunk);
    chunk = nullptr;
  }
}

void take_compared_bytes(Comparison& comparison, std::uint32_t address,
                         std::span<const std::uint8_t> bytes) {
  // Granule by granule.
  while (!bytes.empty()) {
    const std::uint32_t granule = address / kGranuleAddresses;
    const std::uint32_t offset = address % kGranuleAddresses;
    const std::size_t n = std::min<std::size_t>(bytes.size(), kGranuleAddresses - offset);
    const std::span<const std::uint8_t> piece = bytes.first(n);
    switch (comparison.taking) {
      case Taking::prints:
        add_to_print(comparison.prints[kC][granule], address, piece);
        add_written(comparison.written[kC][granule], n);
        break;
      case Taking::prints_and_holds:
        add_to_print(comparison.prints[kH][granule], address, piece);
        add_written(comparison.written[kH][granule], n);
        hold_until_matched(comparison, granule, offset, piece);
        break;
      case Taking::captures:
        if (HeldGranule* held = slot_of(comparison, granule); held != nullptr && held->capture) {
          hold(*held, offset, piece);
        }
        break;
      case Taking::compares:
        if (HeldGranule* held = slot_of(comparison, granule); held != nullptr && !held->resolved) {
          set_against_held(comparison, *held, offset, piece);
        }
        break;
    }
    address += static_cast<std::uint32_t>(n);
    bytes = bytes.subspan(n);
  }
}

void granules_to_look_at(const Comparison& comparison, GranuleSet& set) {
  set.fill(0);
  for (std::uint32_t granule = 0; granule < kGranules; ++granule) {
    if (!agrees_without_values(comparison, granule)) {
      set[granule / 64] |= std::uint64_t{1} << (granule % 64);
    }
  }
}

bool is_resolved(const Comparison& comparison, std::uint32_t granule) {
  const std::uint16_t index = comparison.slot_of[granule];
  if (index == 0 || index == kLostSlot) {
    return false;
  }
  const std::uint32_t at = index - 1u;
  return comparison.chunks[at / kSlotsPerChunk][at % kSlotsPerChunk].resolved;
}

void release_unneeded_slots(Comparison& comparison, const GranuleSet& set) {
  for (std::uint32_t granule = 0; granule < kGranules; ++granule) {
    if (!in_set(set, granule)) {
      free_slot(comparison, granule);
    }
  }
}

std::uint32_t take_next_granules(Comparison& comparison, const GranuleSet& set, std::uint32_t from,
                                 bool& captures) {
  captures = false;
  std::uint32_t granule = from;
  for (; granule < kGranules; ++granule) {
    if (!in_set(set, granule) || slot_of(comparison, granule) != nullptr) {
      continue;
    }
    const bool lost = comparison.slot_of[granule] == kLostSlot;
    comparison.slot_of[granule] = 0;
    if (new_slot(comparison, granule) == 0) {
      comparison.slot_of[granule] = lost ? kLostSlot : 0;
      break;
    }
    slot_of(comparison, granule)->capture = lost;
    captures = captures || lost;
  }
  return granule;
}

void resolve_slots(Comparison& comparison) {
  const std::optional<SideFill>& fill_c = comparison.fills[kC];
  for (std::uint32_t index = 1; index <= comparison.taken; ++index) {
    HeldGranule& held = slot(comparison, static_cast<std::uint16_t>(index));
    if (held.resolved || comparison.slot_of[held.granule] != index) {
      continue;
    }
    // What H alone writes within C's fill is set against the fill.
    for (std::uint32_t w = 0; fill_c && w < kGranuleWords; ++w) {
      const std::uint32_t base = held.granule * kGranuleAddresses + 64 * w;
      std::uint64_t word = map_word(comparison.maps[kH], base) &
                           ~map_word(comparison.maps[kC], base) & fill_word(fill_c, base);
      for (; word != 0; word &= word - 1) {
        const std::uint32_t at = 64 * w + static_cast<std::uint32_t>(std::countr_zero(word));
        if (held.values[at] != fill_c->value) {
          held.differ[w] |= word & -word;
        }
      }
    }
    held.resolved = true;
    held.capture = false;
  }
}

void tally_word(RangeTally& tally, std::uint32_t base, std::uint64_t word) {
  while (word != 0) {
    const int begin = std::countr_zero(word);
    const int length = std::countr_one(word >> begin);
    const std::uint32_t first = base + static_cast<std::uint32_t>(begin);
    const std::uint32_t end = first + static_cast<std::uint32_t>(length);
    if (tally.is_open && tally.open.end == first) {
      tally.open.end = end;
    } else {
      finish_tally(tally);
      tally.open = {first, end};
      tally.is_open = true;
    }
    tally.bytes += static_cast<std::uint32_t>(length);
    word = length + begin >= 64 ? 0 : word & (~std::uint64_t{0} << (begin + length));
  }
}

void finish_tally(RangeTally& tally) {
  if (!tally.is_open) {
    return;
  }
  if (tally.ranges < tally.first.size()) {
    tally.first[tally.ranges] = tally.open;
  }
  ++tally.ranges;
  tally.is_open = false;
}

void tally_granule(Comparison& comparison, std::uint32_t granule, bool c_is_a,
                   ImageDifferences& differences) {
  const HeldGranule* held = slot_of(comparison, granule);
  const int a = c_is_a ? kC : kH;
  const int b = c_is_a ? kH : kC;
  for (std::uint32_t w = 0; w < kGranuleWords; ++w) {
    const std::uint32_t base = granule * kGranuleAddresses + 64 * w;
    const Words words = words_at(comparison, base);
    tally_word(differences.differ, base, held != nullptr ? held->differ[w] : 0);
    tally_word(differences.only[0], base, words.image[a] & ~words.image[b]);
    tally_word(differences.only[1], base, words.image[b] & ~words.image[a]);
    tally_word(differences.image_a, base, words.image[a]);
  }
  free_slot(comparison, granule);
}

void append_tally(ReportLine& line, const RangeTally& tally, bool list) {
  line.append_number(tally.bytes);
  line.append(tally.bytes == 1 ? " byte in " : " bytes in ");
  line.append_number(tally.ranges);
  line.append(tally.ranges == 1 ? " range" : " ranges");
  if (!list) {
    return;
  }
  line.append(": ");
  const std::uint32_t shown = std::min<std::uint32_t>(tally.ranges, tally.first.size());
  for (std::uint32_t i = 0; i < shown; ++i) {
    const AddressRange& range = tally.first[i];
    line.append(i == 0 ? "" : ", ");
    line.append_hex(range.begin, 6);
    if (range.size() > 1) {
      line.append("-");
      line.append_hex(range.end - 1, 6);
    }
  }
  if (tally.ranges > shown) {
    line.append(" and ");
    line.append_number(tally.ranges - shown);
    line.append(" more");
  }
}

}  // namespace quorvel
