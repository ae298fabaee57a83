// The image's pieces against plain references: the map against a set of addresses, the CRC loops
// and multiplications against the register one bit at a time, the figures against the image held
// whole, the card line by line, and the gathered and fill lines against their rules.

#include "image/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/platform_scripted.h"
#include "testing/random.h"
#include "testing/records.h"
#include "tests/scripted_test.h"
#include "textstream/textstream.h"

namespace quorvel {
namespace {

using records::Bytes;

// The CRC register one bit at a time, as its definition reads: the reference for the sliced
// loops and the multiplications. The raw register from `raw`, and the CRC-32 with its complements.
std::uint32_t bitwise_raw(std::uint32_t raw, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    raw ^= byte;
    for (int i = 0; i < 8; ++i) {
      raw = (raw & 1) != 0 ? (raw >> 1) ^ 0xEDB88320 : raw >> 1;
    }
  }
  return raw;
}

std::uint32_t bitwise_crc32(const Bytes& bytes) {
  return ~bitwise_raw(~0u, bytes);
}

// The CRC-32 by the sliced loop that the figures run.
std::uint32_t sliced_crc32(std::span<const std::uint8_t> bytes) {
  return ~crc32_raw(~0u, bytes);
}

std::string hex(std::uint32_t value, int digits) {
  return records::hex_digits(value, digits);
}

// Each test owns a map and figures and gives them back, so that the scripted platform sees no
// memory left.
class ImageTest : public ScriptedTest {
 protected:
  void TearDown() override {
    release_map(map_);
    release_figures(figures_);
    ScriptedTest::TearDown();
  }
  WrittenMap map_;
  ImageFigures figures_;
};

// ---- The map ----

// The maximal ranges of a set of addresses, ascending.
std::vector<AddressRange> ranges_of(const std::set<std::uint32_t>& written) {
  std::vector<AddressRange> ranges;
  for (std::uint32_t address : written) {
    if (!ranges.empty() && ranges.back().end == address) {
      ++ranges.back().end;
    } else {
      ranges.push_back({address, address + 1});
    }
  }
  return ranges;
}

TEST_F(ImageTest, MarkingFindsWhatASetFinds) {
  // Runs of every length up to a record's and beyond, within a few blocks and across their
  // edges, so that they overlap often; the last address of the space; one long run over blocks.
  Random random(25);
  std::set<std::uint32_t> written;
  std::uint64_t again_total = 0;
  for (int i = 0; i < 4000; ++i) {
    std::uint32_t start;
    std::uint32_t count;
    if (i == 0) {
      start = kAddressSpace - 1;
      count = 1;
    } else if (i == 1) {
      start = 0x3F000;
      count = 0x30000;  // through all of block 4 into block 7
    } else {
      start = 0x20000 + random() % 0x40000;
      count = 1 + random() % (i % 10 == 0 ? 700 : 40);
    }
    SCOPED_TRACE(hex(start, 6) + " +" + std::to_string(count));
    std::uint32_t again = 0;
    std::uint32_t first_again = 0;
    for (std::uint32_t a = start; a < start + count; ++a) {
      if (written.count(a) != 0 && again++ == 0) {
        first_again = a;
      }
    }
    again_total += again;
    // As the conversion marks a record: counting what was written before, or marking it only if
    // nothing was, and counting after a refusal.
    MarkResult result;
    if (i % 3 != 0) {
      const bool marked =
          count <= 255 ? mark_new(map_, start, count) : mark_new_run(map_, start, count);
      ASSERT_EQ(marked, again == 0);
      if (!marked) {
        for (std::uint32_t a = start; a < start + count; ++a) {
          ASSERT_EQ(is_written(map_, a), written.count(a) != 0) << "marked at " << hex(a, 6);
        }
        result = mark_run(map_, start, count);
      }
    } else {
      result = mark_run(map_, start, count);
    }
    ASSERT_FALSE(result.out_of_memory);
    ASSERT_EQ(result.overlapping, again);
    if (again != 0) {
      ASSERT_EQ(result.first_overlapping, first_again);
    }
    for (std::uint32_t a = start; a < start + count; ++a) {
      written.insert(a);
    }
  }
  EXPECT_EQ(map_.overlapping, again_total);

  const std::vector<AddressRange> expected = ranges_of(written);
  std::vector<AddressRange> found;
  AddressRange range;
  for (std::uint32_t from = 0; next_written_range(map_, from, range); from = range.end) {
    found.push_back(range);
  }
  EXPECT_EQ(found, expected);
  const MapCounts counts = count_written(map_);
  EXPECT_EQ(counts.addresses, written.size());
  EXPECT_EQ(counts.ranges, expected.size());
  EXPECT_EQ(counts.span, (AddressRange{*written.begin(), *written.rbegin() + 1}));

  // The gaps of ranges that start and end inside ranges, inside gaps, and in untouched blocks.
  for (int i = 0; i < 200; ++i) {
    const std::uint32_t begin = 0x10000 + random() % 0x60000;
    const std::uint32_t end = std::min(kAddressSpace, begin + random() % 0x8000);
    std::vector<AddressRange> gaps_expected;
    for (std::uint32_t a = begin; a < end; ++a) {
      if (written.count(a) == 0) {
        if (!gaps_expected.empty() && gaps_expected.back().end == a) {
          ++gaps_expected.back().end;
        } else {
          gaps_expected.push_back({a, a + 1});
        }
      }
    }
    std::vector<AddressRange> gaps;
    AddressRange gap;
    for (std::uint32_t from = begin; next_gap(map_, from, end, gap); from = gap.end) {
      gaps.push_back(gap);
    }
    ASSERT_EQ(gaps, gaps_expected) << hex(begin, 6) << "-" << hex(end, 6);
  }
}

TEST_F(ImageTest, AFailedAllocationMarksNothing) {
  // A run over two blocks whose second block cannot be had: nothing of it is marked, and once
  // memory is there again the same run is marked as new.
  mark_run(map_, 0x1FFF0, 1);  // block 1 exists
  scripted::world().allocation_fails = [](std::size_t, std::size_t) { return true; };
  const MarkResult failed = mark_run(map_, 0x1FFF8, 16);
  EXPECT_TRUE(failed.out_of_memory);
  EXPECT_FALSE(mark_new(map_, 0x1FFF8, 16));
  EXPECT_EQ(count_written(map_).addresses, 1u);
  EXPECT_FALSE(is_written(map_, 0x1FFF8));
  EXPECT_TRUE(mark_run(map_, 0x50000, 1).out_of_memory);
  EXPECT_FALSE(mark_new(map_, 0x50000, 1));
  scripted::world().allocation_fails = nullptr;
  const MarkResult marked = mark_run(map_, 0x1FFF8, 16);
  EXPECT_FALSE(marked.out_of_memory);
  EXPECT_EQ(marked.overlapping, 0u);
  EXPECT_EQ(count_written(map_).addresses, 17u);
  EXPECT_EQ(scripted::world().live_allocations, 2u);
  EXPECT_EQ(map_.blocks_held, 2u);
}

TEST_F(ImageTest, TheBlocksHeldAreThoseWithMemoryOfTheirOwn) {
  // Touched, they count; written whole, and shared, no longer; given back, none do.
  mark_run(map_, 0x10000, 5);
  mark_run(map_, 0x2FFFF, 2);
  EXPECT_EQ(map_.blocks_held, 3u);
  mark_run(map_, 0x20000, 0xFFFF);  // block 2 whole
  EXPECT_EQ(map_.blocks_held, 2u);
  EXPECT_EQ(scripted::world().live_allocations, 2u);
  mark_new(map_, 0x40000, 0x10000);  // a block written whole at once has no memory of its own
  EXPECT_EQ(map_.blocks_held, 2u);
  release_map(map_);
  EXPECT_EQ(map_.blocks_held, 0u);
}

// ---- CRC-32 ----

TEST(Crc32Test, KnownValues) {
  const std::string check = "123456789";
  EXPECT_EQ(bitwise_crc32(Bytes(check.begin(), check.end())), 0xCBF43926u);
  EXPECT_EQ(sliced_crc32(Bytes(check.begin(), check.end())), 0xCBF43926u);
  EXPECT_EQ(sliced_crc32({}), 0u);
  // A blank 27C256: python3 -c "import zlib; print(hex(zlib.crc32(b'\xff' * 32768)))" gives
  // 0x1b43eabd; the bitwise loop here agrees.
  const Bytes blank(32768, 0xFF);
  EXPECT_EQ(bitwise_crc32(blank), 0x1B43EABDu);
  EXPECT_EQ(sliced_crc32(blank), 0x1B43EABDu);
  EXPECT_EQ(crc32_repeat(0, 0xFF, 32768), 0x1B43EABDu);
}

TEST(Crc32Test, PiecesCombineAndRepeatsMatchTheWholeComputedDirectly) {
  // The register carried on from one piece to the next, and, as the figures fold a run, the
  // register after A moved on by B's length in zero bytes plus B's raw CRC from 0.
  Random random(32);
  for (int i = 0; i < 300; ++i) {
    const std::size_t size = i < 100 ? i : random() % 70000;
    const Bytes bytes = random_bytes(random, size);
    const std::uint32_t whole = bitwise_crc32(bytes);
    ASSERT_EQ(sliced_crc32(bytes), whole) << size << " bytes";
    std::uint32_t sum = 7;
    ASSERT_EQ(~crc32_raw_adding(~0u, bytes, sum), whole) << size << " bytes";
    ASSERT_EQ(sum, std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{7})) << size;
    const std::size_t split = size == 0 ? 0 : random() % (size + 1);
    const std::span<const std::uint8_t> a = std::span(bytes).first(split);
    const std::span<const std::uint8_t> b = std::span(bytes).subspan(split);
    ASSERT_EQ(~crc32_raw(crc32_raw(~0u, a), b), whole) << size << " bytes split at " << split;
    ASSERT_EQ(~(crc32_raw_zeros(crc32_raw(~0u, a), static_cast<std::uint32_t>(b.size())) ^
                crc32_raw(0, b)),
              whole)
        << size << " bytes split at " << split;
  }
  // Repeats of every short length and of lengths past every multiplication table's byte, after
  // other bytes.
  const Bytes before = {1, 2, 3};
  for (std::uint32_t count :
       {0u, 1u, 2u, 31u, 32u, 33u, 64u, 255u, 256u, 257u, 4095u, 65536u, 70001u, 1u << 24}) {
    const std::uint8_t value = static_cast<std::uint8_t>(count * 7 + 1);
    Bytes bytes = before;
    bytes.insert(bytes.end(), count, value);
    ASSERT_EQ(crc32_repeat(bitwise_crc32(before), value, count), bitwise_crc32(bytes)) << count;
  }
}

TEST(Crc32Test, TheSumAddedOnTheWayHoldsOverEveryBatchOfWords) {
  // The sum is added eight bytes at a time in 16-bit lanes, emptied after 128 words: bytes of FF
  // bring a lane to 65280 of its 65535 then. Runs around one batch's 1024 bytes and several, at
  // every alignment, of FF and of random bytes; by the loop that the figures run, and through
  // the figures.
  Random random(128);
  const Bytes all_ff(4096 + 8, 0xFF);
  const Bytes mixed = random_bytes(random, 4096 + 8);
  for (const Bytes* buffer : {&all_ff, &mixed}) {
    for (const std::size_t size :
         {1023, 1024, 1025, 1031, 1032, 1033, 2047, 2048, 2049, 3077, 4096}) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(std::to_string(size) + " bytes of " + (buffer == &all_ff ? "FF" : "random") +
                     " from " + std::to_string(offset));
        const Bytes bytes(buffer->begin() + offset, buffer->begin() + offset + size);
        const std::uint32_t sum = std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{0});
        std::uint32_t added = 0;
        EXPECT_EQ(~crc32_raw_adding(~0u, bytes, added), bitwise_crc32(bytes));
        EXPECT_EQ(added, sum);
        ImageFigures figures;
        add_bytes(figures, static_cast<std::uint32_t>(offset), bytes);
        EXPECT_EQ(figures.sum, sum);
      }
    }
  }
}

TEST(Crc32Test, MaskedBytesMatchTheBytesTheyStandFor) {
  // Masks of mixed words, and stretches of words all set or all clear of every length up to 40,
  // with fill values 0 and not.
  Random random(64);
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint64_t> mask;
    while (mask.size() < 120) {
      const int kind = random() % 3;
      const std::size_t run = 1 + random() % 40;
      for (std::size_t k = 0; k < run; ++k) {
        mask.push_back(kind == 0   ? 0
                       : kind == 1 ? ~std::uint64_t{0}
                                   : std::uint64_t{random()} << 32 | random());
      }
    }
    const std::uint8_t value = i % 4 == 0 ? 0 : static_cast<std::uint8_t>(random());
    Bytes bytes;
    for (std::uint64_t word : mask) {
      for (int bit = 0; bit < 64; ++bit) {
        bytes.push_back((word >> bit & 1) != 0 ? 0 : value);
      }
    }
    const std::uint32_t start = random();
    ASSERT_EQ(crc32_raw_masked(start, mask, value), bitwise_raw(start, bytes)) << "case " << i;
  }
}

// ---- The figures ----

struct Write {
  std::uint32_t address;
  Bytes bytes;
};

// What the totals must be, from the image held whole.
struct Reference {
  std::map<std::uint32_t, std::uint8_t> image;
  std::uint64_t again = 0;
};

Reference reference_of(const std::vector<Write>& writes) {
  Reference reference;
  for (const Write& write : writes) {
    for (std::size_t i = 0; i < write.bytes.size(); ++i) {
      if (!reference.image.emplace(write.address + i, write.bytes[i]).second) {
        ++reference.again;
      }
    }
  }
  return reference;
}

// The bytes over [begin, end), `fill` where nothing was written.
Bytes image_bytes(const Reference& reference, AddressRange range, std::uint8_t fill) {
  Bytes bytes;
  for (std::uint32_t a = range.begin; a < range.end; ++a) {
    const auto found = reference.image.find(a);
    bytes.push_back(found == reference.image.end() ? fill : found->second);
  }
  return bytes;
}

// Marks and adds the writes into a map and figures made empty first, and totals them.
ImageTotals total_writes(WrittenMap& map, ImageFigures& figures, const std::vector<Write>& writes,
                         const Fill* fill) {
  release_map(map);
  release_figures(figures);
  for (const Write& write : writes) {
    const MarkResult marked =
        mark_run(map, write.address, static_cast<std::uint32_t>(write.bytes.size()));
    EXPECT_FALSE(marked.out_of_memory);
    add_bytes(figures, write.address, write.bytes);
  }
  return total_image(figures, map, fill);
}

enum class Order { ascending, descending, shuffled };

TEST_F(ImageTest, FiguresMatchTheImageHeldWhole) {
  Random random(2025);
  for (int i = 0; i < 240; ++i) {
    const Order order = static_cast<Order>(i % 3);
    const bool overlapping = i % 4 == 3;
    const bool wide_fill = i % 2 == 0;
    SCOPED_TRACE("case " + std::to_string(i));
    // Records of 1 to 64 bytes over a region, next to each other or apart, in a few groups.
    std::vector<Write> writes;
    std::uint32_t at = random() % 0x30000;
    const int groups = 1 + random() % 3;
    for (int g = 0; g < groups; ++g) {
      const int count = 1 + random() % 60;
      for (int r = 0; r < count; ++r) {
        const std::uint32_t size = 1 + random() % 64;
        writes.push_back({at, random_bytes(random, size)});
        at += size + (random() % 4 == 0 ? random() % 100 : 0);
      }
      at += random() % 0x20000;
    }
    if (overlapping) {
      const Write& some = writes[random() % writes.size()];
      writes.push_back({some.address + static_cast<std::uint32_t>(some.bytes.size() / 2),
                        random_bytes(random, 1 + random() % 20)});
    }
    if (order == Order::descending) {
      std::reverse(writes.begin(), writes.end());
    } else if (order == Order::shuffled) {
      std::shuffle(writes.begin(), writes.end(), random);
    }

    const Reference reference = reference_of(writes);
    const AddressRange span{reference.image.begin()->first, reference.image.rbegin()->first + 1};
    Fill fill;
    fill.value = static_cast<std::uint8_t>(random());
    fill.range = span;
    if (wide_fill) {
      fill.range = {span.begin - std::min<std::uint32_t>(span.begin, random() % 5000),
                    span.end + random() % 5000};
    }
    const ImageTotals totals = total_writes(map_, figures_, writes, &fill);

    EXPECT_EQ(totals.written.addresses, reference.image.size());
    EXPECT_EQ(totals.written.span, span);
    EXPECT_EQ(totals.overlapping, reference.again);
    if (reference.again != 0) {
      EXPECT_FALSE(totals.figures_given);
      EXPECT_FALSE(totals.fill_given);
      continue;
    }
    ASSERT_TRUE(totals.figures_given);
    std::uint32_t sum = 0;
    for (const auto& [address, byte] : reference.image) {
      sum += byte;
    }
    EXPECT_EQ(totals.sum, sum);
    EXPECT_EQ(totals.crc_given, totals.written.ranges == 1);
    if (totals.crc_given) {
      EXPECT_EQ(totals.crc, bitwise_crc32(image_bytes(reference, span, 0)));
    }
    ASSERT_TRUE(totals.fill_given);
    const Bytes filled = image_bytes(reference, fill.range, fill.value);
    EXPECT_EQ(totals.fill_sum, std::accumulate(filled.begin(), filled.end(), std::uint32_t{0}));
    EXPECT_EQ(totals.fill_crc, bitwise_crc32(filled));
    // Each maximal range has the figures of its own bytes; a part of one, or two with the gap
    // between them, has none.
    std::set<std::uint32_t> written;
    for (const auto& [address, byte] : reference.image) {
      written.insert(address);
    }
    const std::vector<AddressRange> ranges = ranges_of(written);
    for (const AddressRange range : ranges) {
      RangeFigures found;
      ASSERT_TRUE(figures_of_range(figures_, range, found)) << hex(range.begin, 6);
      const Bytes bytes = image_bytes(reference, range, 0);
      EXPECT_EQ(found.sum, std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{0}));
      EXPECT_EQ(crc32_of_raw(found.raw, range.size()), bitwise_crc32(bytes));
      RangeFigures part;
      if (range.size() > 1) {
        EXPECT_FALSE(figures_of_range(figures_, {range.begin, range.end - 1}, part));
        EXPECT_FALSE(figures_of_range(figures_, {range.begin + 1, range.end}, part));
      }
    }
    RangeFigures both;
    if (ranges.size() > 1) {
      EXPECT_FALSE(figures_of_range(figures_, {ranges[0].begin, ranges[1].end}, both));
    }
  }
}

TEST_F(ImageTest, NoFillFiguresForARangeThatLeavesDataOut) {
  // The fill range must hold the data; an empty one has no figures either.
  const std::vector<Write> writes = {{0x100, {1, 2, 3}}, {0x200, {4}}};
  for (const AddressRange range :
       {AddressRange{0x101, 0x300}, AddressRange{0x000, 0x200}, AddressRange{0x100, 0x100}}) {
    const Fill fill{0xFF, range};
    const ImageTotals totals = total_writes(map_, figures_, writes, &fill);
    EXPECT_TRUE(totals.figures_given);
    EXPECT_FALSE(totals.fill_given) << hex(range.begin, 6) << "-" << hex(range.end, 6);
  }
}

TEST_F(ImageTest, TheWorstOrdersKeepMemoryFlat) {
  // Single bytes scattered over every 64-byte word of the space in a random order, which touches
  // every block and jumps at every byte; then records written downwards over a 1 MiB area. The
  // only memory taken is the map's blocks, 2 MiB at most, less the blocks written whole, and the
  // rooms of the ranges' figures, which grow to kMostRangesAtOnce of them and are given back once
  // more ranges are apart at once; the image's figures stay correct.
  std::size_t allocated = 0;
  scripted::world().allocation_fails = [&](std::size_t size, std::size_t) {
    allocated += size;
    return false;
  };
  Random random(7);
  std::vector<Write> writes;
  for (std::uint32_t word = 0x100000 / 64; word < kAddressSpace / 64; ++word) {
    writes.push_back({word * 64 + random() % 64, {static_cast<std::uint8_t>(random())}});
  }
  std::shuffle(writes.begin(), writes.end(), random);
  for (std::uint32_t at = 0x100000; at >= 16; at -= 16) {
    writes.push_back({at - 16, random_bytes(random, 16)});
  }
  const Fill fill{0xFF, {0, kAddressSpace}};
  const ImageTotals totals = total_writes(map_, figures_, writes, &fill);

  const std::size_t map_memory = std::size_t{kMapBlocks} * kBlockWords * 8;
  EXPECT_GE(allocated, map_memory);
  EXPECT_LE(allocated, map_memory + 2 * kMostRangesAtOnce * sizeof(RangeFigures));
  EXPECT_EQ(figures_.ranges_lost, RangesLost::too_many);
  // The 16 blocks of the first MiB, written whole, gave their memory back, as did the ranges.
  EXPECT_EQ(scripted::world().live_allocations, kMapBlocks - 0x100000 / kBlockAddresses);
  EXPECT_LE(allocated + sizeof(WrittenMap) + sizeof(ImageFigures) + sizeof(ImageTotals),
            3'000'000u);
  const Reference reference = reference_of(writes);
  const Bytes filled = image_bytes(reference, fill.range, fill.value);
  ASSERT_TRUE(totals.fill_given);
  EXPECT_EQ(totals.fill_crc, bitwise_crc32(filled));
  EXPECT_EQ(totals.fill_sum, std::accumulate(filled.begin(), filled.end(), std::uint32_t{0}));
}

// ---- The card ----

// The figures of bytes as a range line ends in them, computed one bit at a time.
std::string range_figures(const Bytes& bytes) {
  const std::uint32_t sum = std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{0});
  return ", sum " + hex(sum, 8) + " (16-bit " + hex(sum & 0xFFFF, 4) + "), CRC-32 " +
         hex(bitwise_crc32(bytes), 8);
}

std::vector<std::string> card_text(const ImageTotals& totals, const ImageFigures& figures,
                                   const WrittenMap& map, const DroppedBytes& dropped = {}) {
  std::vector<std::string> lines;
  CardLines card = start_card(totals, figures, map, dropped);
  CardLine line;
  while (next_card_line(card, line)) {
    lines.emplace_back(line.text());
  }
  return lines;
}

TEST_F(ImageTest, TheCardOfTwoRangesAndAFill) {
  // A 32 KiB program and a 256-byte table in a 128 KiB device blank at FF.
  std::vector<Write> writes;
  Bytes program(0x8000);
  for (std::size_t i = 0; i < program.size(); ++i) {
    program[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  }
  for (std::uint32_t at = 0; at < 0x8000; at += 32) {
    writes.push_back({at, Bytes(program.begin() + at, program.begin() + at + 32)});
  }
  const Bytes table = records::counting(256, 0x40);
  writes.push_back({0x10000, table});
  const Fill fill{0xFF, {0, 0x20000}};
  const ImageTotals totals = total_writes(map_, figures_, writes, &fill);

  Bytes device(0x20000, 0xFF);
  std::copy(program.begin(), program.end(), device.begin());
  std::copy(table.begin(), table.end(), device.begin() + 0x10000);
  const std::uint32_t sum = std::accumulate(program.begin(), program.end(), std::uint32_t{0}) +
                            std::accumulate(table.begin(), table.end(), std::uint32_t{0});
  const std::uint32_t fill_sum = std::accumulate(device.begin(), device.end(), std::uint32_t{0});
  EXPECT_EQ(card_text(totals, figures_, map_),
            (std::vector<std::string>{
                "image: 2 ranges, 33024 bytes",
                "  000000-007FFF 32768 bytes" + range_figures(program),
                "  010000-0100FF 256 bytes" + range_figures(table),
                "sum: " + hex(sum, 8) + " (16-bit " + hex(sum & 0xFFFF, 4) + ")",
                "fill FF over 000000-01FFFF: sum " + hex(fill_sum, 8) + " (16-bit " +
                    hex(fill_sum & 0xFFFF, 4) + "), CRC-32 " + hex(bitwise_crc32(device), 8),
            }));
}

TEST_F(ImageTest, CardsOfRangesOfOverlapsAndOfNoData) {
  struct Case {
    const char* name;
    std::vector<Write> writes;
    bool fill;
    std::vector<std::string> card;
  };
  const std::vector<Case> cases = {
      {"one byte",
       {{0xABCDEF, {0x5A}}},
       false,
       {"image: 1 range, 1 byte",
        "  ABCDEF-ABCDEF 1 byte, sum 0000005A (16-bit 005A), CRC-32 59BC5767",
        "sum: 0000005A (16-bit 005A)"}},
      {"one range, filled beyond it",
       {{0x0002, {1, 2}}, {0x0000, {3, 4}}},
       true,
       {"image: 1 range, 4 bytes",
        "  000000-000003 4 bytes, sum 0000000A (16-bit 000A), CRC-32 C3ED8843",
        "sum: 0000000A (16-bit 000A)",
        "fill FF over 000000-000005: sum 00000208 (16-bit 0208), CRC-32 " +
            hex(bitwise_crc32({3, 4, 1, 2, 0xFF, 0xFF}), 8)}},
      {"one byte written twice",
       {{0x10, {1, 2}}, {0x11, {3}}},
       true,
       {"image: 1 range, 2 bytes", "  000010-000011 2 bytes",
        "sum: not given: 1 byte is written more than once"}},
      {"twelve bytes written again",
       {{0x7FF0, Bytes(20, 1)}, {0x7FF8, Bytes(12, 2)}, {0x9000, {1}}},
       false,
       {"image: 2 ranges, 21 bytes", "  007FF0-008003 20 bytes", "  009000-009000 1 byte",
        "sum: not given: 12 bytes are written more than once"}},
      {"two ranges with a block never touched between them",
       {{0x1FFF0, records::counting(16, 1)}, {0x30000, records::counting(16, 0x30)}},
       false,
       {"image: 2 ranges, 32 bytes",
        "  01FFF0-01FFFF 16 bytes, sum 00000088 (16-bit 0088), CRC-32 094C80F1",
        "  030000-03000F 16 bytes, sum 00000378 (16-bit 0378), CRC-32 8075C2B9",
        "sum: 00000400 (16-bit 0400)"}},
      {"no data", {}, false, {"image: 0 ranges, 0 bytes", "sum: 00000000 (16-bit 0000)"}},
      {"no data, filled",
       {},
       true,
       {"image: 0 ranges, 0 bytes", "sum: 00000000 (16-bit 0000)",
        "fill FF over 000000-000005: sum 000005FA (16-bit 05FA), CRC-32 " +
            hex(bitwise_crc32(Bytes(6, 0xFF)), 8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fill fill{0xFF, {0, 6}};
    const ImageTotals totals = total_writes(map_, figures_, c.writes, c.fill ? &fill : nullptr);
    EXPECT_EQ(card_text(totals, figures_, map_), c.card);
  }
}

// What a crop dropped comes after the range lines and what they lack, and before the sum line or
// what stands in its place; nothing when it dropped nothing. Addresses beyond the S2 records'
// reach are shown in all their digits.
TEST_F(ImageTest, TheCardSaysWhatTheCropDroppedAfterTheRanges) {
  const Write kept{0x100, {1, 2}};
  struct Case {
    const char* name;
    std::vector<Write> writes;
    DroppedBytes dropped;
    std::vector<std::string> card;
  };
  const std::vector<Case> cases = {
      {"285 bytes",
       {kept},
       {285, 0x00FFC0, 0x0180FF},
       {"image: 1 range, 2 bytes",
        "  000100-000101 2 bytes, sum 00000003 (16-bit 0003), CRC-32 B6CC4292",
        "dropped: 285 bytes outside the crop, from 00FFC0 to 0180FF",
        "sum: 00000003 (16-bit 0003)"}},
      {"one byte",
       {kept},
       {1, 0xFFF8, 0xFFF8},
       {"image: 1 range, 2 bytes",
        "  000100-000101 2 bytes, sum 00000003 (16-bit 0003), CRC-32 B6CC4292",
        "dropped: 1 byte outside the crop, at 00FFF8", "sum: 00000003 (16-bit 0003)"}},
      {"beyond the 24 bits, and nothing kept",
       {},
       {2624, 0x08000100, 0x1000100FE},
       {"image: 0 ranges, 0 bytes",
        "dropped: 2624 bytes outside the crop, from 08000100 to 1000100FE",
        "sum: 00000000 (16-bit 0000)"}},
      {"with bytes written again",
       {kept, kept},
       {16, 0x1000000, 0x100000F},
       {"image: 1 range, 2 bytes", "  000100-000101 2 bytes",
        "dropped: 16 bytes outside the crop, from 01000000 to 0100000F",
        "sum: not given: 2 bytes are written more than once"}},
      {"nothing dropped",
       {kept},
       {},
       {"image: 1 range, 2 bytes",
        "  000100-000101 2 bytes, sum 00000003 (16-bit 0003), CRC-32 B6CC4292",
        "sum: 00000003 (16-bit 0003)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageTotals totals = total_writes(map_, figures_, c.writes, nullptr);
    EXPECT_EQ(card_text(totals, figures_, map_, c.dropped), c.card);
  }
}

// The same images in several orders: each order builds the ranges from other pieces, joined to
// the left, to the right or both ways, and the last piece is still being written when the card
// is made. The figures are zlib's.
TEST_F(ImageTest, EachRangeLineCarriesItsOwnSumAndCrc) {
  const Write a0{0x100, records::counting(16, 0x10)};
  const Write a1{0x110, records::counting(16, 0x20)};
  const Write a2{0x120, records::counting(16, 0x30)};
  const Write b{0x200, records::counting(4, 0xF0)};
  const Write c{0x1000, {0x5A}};
  const Write d0{0x7FFFF0, records::counting(16, 0x80)};  // a range over two blocks of the map
  const Write d1{0x800000, records::counting(16, 0x90)};
  const std::vector<std::string> several = {
      "image: 4 ranges, 85 bytes",
      "  000100-00012F 48 bytes, sum 00000768 (16-bit 0768), CRC-32 42952A62",
      "  000200-000203 4 bytes, sum 000003C6 (16-bit 03C6), CRC-32 111AF0C5",
      "  001000-001000 1 byte, sum 0000005A (16-bit 005A), CRC-32 59BC5767",
      "  7FFFF0-80000F 32 bytes, sum 000011F0 (16-bit 11F0), CRC-32 D456996F",
      "sum: 00001D78 (16-bit 1D78)",
  };
  // One-byte ranges, and ranges at both ends of the space.
  const Write e{0x000000, records::counting(8, 0xA0)};
  const Write f{0x000010, {0x01}};
  const Write g{0x000012, {0xFF}};
  const Write h{0xFFFFF6, {0x77}};
  const Write i0{0xFFFFF8, records::counting(4, 0xF8)};
  const Write i1{0xFFFFFC, records::counting(4, 0xFC)};
  const std::vector<std::string> ends = {
      "image: 5 ranges, 19 bytes",
      "  000000-000007 8 bytes, sum 0000051C (16-bit 051C), CRC-32 E0B58961",
      "  000010-000010 1 byte, sum 00000001 (16-bit 0001), CRC-32 A505DF1B",
      "  000012-000012 1 byte, sum 000000FF (16-bit 00FF), CRC-32 FF000000",
      "  FFFFF6-FFFFF6 1 byte, sum 00000077 (16-bit 0077), CRC-32 1C630B12",
      "  FFFFF8-FFFFFF 8 bytes, sum 000007DC (16-bit 07DC), CRC-32 E5369E8D",
      "sum: 00000E6F (16-bit 0E6F)",
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    const std::vector<std::string>* card;
  };
  const std::vector<Case> cases = {
      {"several ranges in order", {a0, a1, a2, b, c, d0, d1}, &several},
      {"several ranges out of order", {c, d1, a1, b, a0, d0, a2}, &several},
      {"each range from pieces given backwards", {d1, d0, c, b, a2, a1, a0}, &several},
      {"two ranges joined by a piece between them", {a0, a2, d1, b, a1, c, d0}, &several},
      {"the piece between two ranges written last", {d0, a0, c, a2, b, d1, a1}, &several},
      {"the ends of the space, high first", {i1, i0, h, g, f, e}, &ends},
      {"the ends of the space, in order", {e, f, g, h, i0, i1}, &ends},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const ImageTotals totals = total_writes(map_, figures_, test.writes, nullptr);
    EXPECT_EQ(card_text(totals, figures_, map_), *test.card);
  }
}

// Marks every write first, then runs `script` as the scripted platform's allocation_fails while
// the bytes are added, and gives the card with the fill of `fill`; the map's memory is then all
// that is left.
std::vector<std::string> card_adding_with(WrittenMap& map, ImageFigures& figures,
                                          const std::vector<Write>& writes,
                                          std::function<bool(std::size_t, std::size_t)> script,
                                          const Fill* fill = nullptr) {
  for (const Write& write : writes) {
    EXPECT_FALSE(
        mark_run(map, write.address, static_cast<std::uint32_t>(write.bytes.size())).out_of_memory);
  }
  const std::size_t map_blocks = scripted::world().live_allocations;
  scripted::world().allocation_fails = std::move(script);
  for (const Write& write : writes) {
    add_bytes(figures, write.address, write.bytes);
  }
  scripted::world().allocation_fails = nullptr;
  EXPECT_EQ(scripted::world().live_allocations, map_blocks) << "the ranges' memory is still held";
  return card_text(total_image(figures, map, fill), figures, map);
}

TEST_F(ImageTest, RangesWithoutMemoryGoWithoutTheirFigures) {
  // Three ranges, whose first room cannot be had; forty, whose room cannot grow. The image's sum
  // and the fill's figures are still given, and nothing is held.
  const std::vector<Write> three = {{0x10, {1, 2}}, {0x20, {3}}, {0x30, {4, 5}}};
  const Fill fill{0xFF, {0x10, 0x32}};
  Bytes device(0x22, 0xFF);
  device[0x00] = 1;
  device[0x01] = 2;
  device[0x10] = 3;
  device[0x20] = 4;
  device[0x21] = 5;
  EXPECT_EQ(card_adding_with(
                map_, figures_, three, [](std::size_t, std::size_t) { return true; }, &fill),
            (std::vector<std::string>{
                "image: 3 ranges, 5 bytes", "  000010-000011 2 bytes", "  000020-000020 1 byte",
                "  000030-000031 2 bytes", "ranges: figures not given: not enough memory",
                "sum: 0000000F (16-bit 000F)",
                "fill FF over 000010-000031: " + range_figures(device).substr(2)}));
  release_map(map_);
  release_figures(figures_);
  std::vector<Write> forty;
  for (std::uint32_t k = 0; k < 40; ++k) {
    forty.push_back({0x100 * k, {static_cast<std::uint8_t>(k)}});
  }
  int allocations = 0;
  const std::vector<std::string> card = card_adding_with(
      map_, figures_, forty, [&](std::size_t, std::size_t) { return ++allocations > 1; });
  EXPECT_GT(allocations, 1) << "the ranges' room never had to grow";
  ASSERT_EQ(card.size(), 43u);
  EXPECT_EQ(card[40], "  002700-002700 1 byte");
  EXPECT_EQ(card[41], "ranges: figures not given: not enough memory");
  EXPECT_EQ(card[42], "sum: 0000030C (16-bit 030C)");
}

TEST_F(ImageTest, MoreRangesAtOnceThanKeptGoWithoutTheirFigures) {
  // kMostRangesAtOnce one-byte ranges keep their figures; one more loses them all, and gives
  // their memory back. Bytes given every other address first and then between them are that many
  // ranges at once though they end as one, whose sum line then gives its CRC-32.
  const auto byte_at = [](std::uint32_t address) {
    return static_cast<std::uint8_t>(address * 7 + (address >> 8));
  };
  for (const std::uint32_t ranges : {kMostRangesAtOnce, kMostRangesAtOnce + 1}) {
    SCOPED_TRACE(std::to_string(ranges) + " ranges");
    std::vector<Write> writes;
    for (std::uint32_t k = 0; k < ranges; ++k) {
      writes.push_back({2 * k, {byte_at(2 * k)}});
    }
    const ImageTotals totals = total_writes(map_, figures_, writes, nullptr);
    const std::vector<std::string> card = card_text(totals, figures_, map_);
    ASSERT_EQ(card.size(), ranges + (ranges > kMostRangesAtOnce ? 3 : 2));
    const std::uint32_t last = 2 * (ranges - 1);
    if (ranges > kMostRangesAtOnce) {
      EXPECT_EQ(card[ranges], "  " + hex(last, 6) + "-" + hex(last, 6) + " 1 byte");
      EXPECT_EQ(card[ranges + 1], "ranges: figures not given: more than 1024 ranges at once");
      EXPECT_EQ(scripted::world().live_allocations, 1u) << "only the map's block is held";
    } else {
      EXPECT_EQ(card[ranges], "  " + hex(last, 6) + "-" + hex(last, 6) + " 1 byte" +
                                  range_figures({byte_at(last)}));
    }
    EXPECT_EQ(card.back(),
              "sum: " + hex(totals.sum, 8) + " (16-bit " + hex(totals.sum & 0xFFFF, 4) + ")");
  }
  std::vector<Write> interleaved;
  Bytes image;
  for (std::uint32_t address = 0; address < 2 * (kMostRangesAtOnce + 1); ++address) {
    image.push_back(byte_at(address));
  }
  for (const std::uint32_t first : {0u, 1u}) {
    for (std::uint32_t address = first; address < image.size(); address += 2) {
      interleaved.push_back({address, {image[address]}});
    }
  }
  const ImageTotals totals = total_writes(map_, figures_, interleaved, nullptr);
  const std::string size = std::to_string(image.size());
  EXPECT_EQ(
      card_text(totals, figures_, map_),
      (std::vector<std::string>{"image: 1 range, " + size + " bytes",
                                "  000000-" + hex(static_cast<std::uint32_t>(image.size() - 1), 6) +
                                    " " + size + " bytes",
                                "ranges: figures not given: more than 1024 ranges at once",
                                "sum: " + range_figures(image).substr(6)}));
}

// ---- Line layouts ----

struct Line {
  std::uint32_t address;
  Bytes bytes;
};

std::vector<Line> gather(const std::vector<Write>& writes, std::uint32_t line_bytes) {
  std::vector<Line> lines;
  LineGatherer gatherer;
  GatheredLine line;
  for (const Write& write : writes) {
    std::uint32_t address = write.address;
    std::span<const std::uint8_t> pending = write.bytes;
    while (gather_line(gatherer, line_bytes, address, pending, line)) {
      lines.push_back({line.address, Bytes(line.bytes.begin(), line.bytes.end())});
    }
    EXPECT_TRUE(pending.empty());
  }
  if (finish_gathering(gatherer, line)) {
    lines.push_back({line.address, Bytes(line.bytes.begin(), line.bytes.end())});
  }
  return lines;
}

TEST(LineGathererTest, SmallRecordsBecomeAlignedLines) {
  // Records of 6 and 3 bytes from 000001, then a jump back, in lines of 4: cut at every multiple
  // of 4 and at the jump, as S2 lines.
  const std::vector<Write> writes = {
      {0x0001, {1, 2, 3, 4, 5, 6}}, {0x0007, {7, 8, 9}}, {0x0002, {0xA, 0xB}}};
  std::string text;
  for (const Line& line : gather(writes, 4)) {
    text += records::s2_line(line.address, line.bytes);
  }
  EXPECT_EQ(text, records::s2_line(0x0001, {1, 2, 3}) + records::s2_line(0x0004, {4, 5, 6, 7}) +
                      records::s2_line(0x0008, {8, 9}) + records::s2_line(0x0002, {0xA, 0xB}));
}

TEST(LineGathererTest, EveryLengthKeepsTheRules) {
  // Contiguous records of mixed sizes, records with jumps forward and back, and records that
  // write over earlier ones: for every line length, the lines give back the bytes in the order
  // written, none is longer than the length or crosses a multiple of it, and each ends only at
  // such a multiple, where the next byte written does not follow it, or at the end.
  Random random(251);
  std::vector<std::pair<std::string, std::vector<Write>>> feeds;
  for (const char* name : {"contiguous", "jumping", "overlapping"}) {
    std::vector<Write> writes;
    std::uint32_t at = 0xFFF00 + random() % 300;
    for (int r = 0; r < 60; ++r) {
      const std::uint32_t size = 1 + random() % (r % 7 == 0 ? 255 : 40);
      writes.push_back({at, random_bytes(random, size)});
      at += size;
      if (name[0] == 'j' && random() % 3 == 0) {
        at = random() % 2 == 0 ? at + random() % 300 : at - std::min<std::uint32_t>(at, 500);
      } else if (name[0] == 'o' && random() % 3 == 0) {
        at -= std::min(at, 1 + random() % size);
      }
    }
    feeds.emplace_back(name, std::move(writes));
  }
  for (const auto& [name, writes] : feeds) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> written;  // in the order written
    for (const Write& write : writes) {
      for (std::size_t i = 0; i < write.bytes.size(); ++i) {
        written.emplace_back(write.address + static_cast<std::uint32_t>(i), write.bytes[i]);
      }
    }
    for (std::uint32_t n = 1; n <= kMostLineBytes; ++n) {
      SCOPED_TRACE(name + " in lines of " + std::to_string(n));
      std::size_t next = 0;  // the byte written that the line must start with
      for (const Line& line : gather(writes, n)) {
        ASSERT_FALSE(line.bytes.empty());
        ASSERT_LE(line.address % n + line.bytes.size(), n) << "at " << hex(line.address, 6);
        for (std::size_t i = 0; i < line.bytes.size(); ++i, ++next) {
          ASSERT_LT(next, written.size());
          ASSERT_EQ(written[next],
                    std::make_pair(line.address + static_cast<std::uint32_t>(i), line.bytes[i]));
        }
        const std::uint32_t line_end = line.address + static_cast<std::uint32_t>(line.bytes.size());
        const bool follows = next < written.size() && written[next].first == line_end;
        ASSERT_TRUE(line_end % n == 0 || !follows) << "cut early at " << hex(line_end, 6);
      }
      ASSERT_EQ(next, written.size());
    }
  }
}

TEST_F(ImageTest, FillLinesCoverTheGapsByTheRules) {
  // Data scattered in records over a range that starts and ends inside gaps and inside data, and
  // passes a block never touched: for every length, the fill lines are ascending, cover exactly
  // the addresses not written, and are cut only at multiples of the length or at data.
  Random random(16);
  std::set<std::uint32_t> written;
  for (int r = 0; r < 80; ++r) {
    const std::uint32_t start = 0x2FF00 + random() % 0x600;
    const std::uint32_t count = 1 + random() % 30;
    mark_run(map_, start, count);
    for (std::uint32_t a = start; a < start + count; ++a) {
      written.insert(a);
    }
  }
  mark_run(map_, 0x50000, 3);
  for (std::uint32_t a = 0x50000; a < 0x50003; ++a) {
    written.insert(a);
  }
  for (const AddressRange range :
       {AddressRange{0x2FF00 - 37, 0x30600}, AddressRange{*written.begin(), 0x50002}}) {
    for (std::uint32_t n = 1; n <= kMostLineBytes; ++n) {
      SCOPED_TRACE(hex(range.begin, 6) + "-" + hex(range.end, 6) + " in lines of " +
                   std::to_string(n));
      std::uint32_t next = range.begin;
      FillLines lines = start_fill_lines(range, n);
      FillLine line;
      while (next_fill_line(map_, lines, line)) {
        ASSERT_GT(line.count, 0u);
        ASSERT_LE(line.address % n + line.count, n);
        for (; next < line.address; ++next) {
          ASSERT_EQ(written.count(next), 1u) << "a gap at " << hex(next, 6) << " is not filled";
        }
        for (; next < line.address + line.count; ++next) {
          ASSERT_EQ(written.count(next), 0u) << "data at " << hex(next, 6) << " is filled";
        }
        ASSERT_TRUE(next % n == 0 || next == range.end || written.count(next) == 1)
            << "cut early at " << hex(next, 6);
      }
      for (; next < range.end; ++next) {
        ASSERT_EQ(written.count(next), 1u) << "a gap at " << hex(next, 6) << " is not filled";
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
