#include "image/chips.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Layout {
  std::uint32_t bus;
  std::uint32_t chip;
};

const Layout kLayouts[] = {{2, 1}, {2, 2}, {4, 1}, {4, 2}, {4, 4}, {8, 1}, {8, 2}, {8, 4}, {8, 8}};

// The layout's formulas as they read: r = a - base; chip (r mod N) div W, at (r div N) W +
// (r mod W).
std::uint32_t chip_by_formula(const ChipLayout& layout, std::uint32_t address) {
  const std::uint32_t r = address - layout.base;
  return r % layout.bus_bytes / layout.chip_bytes;
}

std::uint32_t chip_address_by_formula(const ChipLayout& layout, std::uint32_t address) {
  const std::uint32_t r = address - layout.base;
  return r / layout.bus_bytes * layout.chip_bytes + r % layout.chip_bytes;
}

TEST(Chips, EachChipsBytesOfARunAreThoseThatTheFormulasGiveIt) {
  // Runs of every short length and some long ones, at every lane, under bases of either kind;
  // both forms against the formulas, byte by byte.
  std::mt19937 random(8);
  Bytes run(5000);
  for (auto& byte : run) {
    byte = static_cast<std::uint8_t>(random());
  }
  for (const Layout& l : kLayouts) {
    for (const std::uint32_t base : {0u, 0x10000u, 0x8008u}) {
      const ChipLayout layout{l.bus, l.chip, base / l.bus * l.bus};
      for (int i = 0; i < 300; ++i) {
        const std::uint32_t address = layout.base + static_cast<std::uint32_t>(random() % 100);
        const std::size_t size = i < 100 ? i : random() % 5000;
        const std::span<const std::uint8_t> bytes = std::span(run).first(size);
        for (std::uint32_t chip = 0; chip < layout.chips(); ++chip) {
          SCOPED_TRACE(std::to_string(l.bus) + ":" + std::to_string(l.chip) + " chip " +
                       std::to_string(chip) + ", " + std::to_string(size) + " bytes at " +
                       std::to_string(address));
          Bytes expected;
          std::uint32_t expected_first = 0;
          for (std::uint32_t at = 0; at < size; ++at) {
            if (chip_by_formula(layout, address + at) == chip) {
              if (expected.empty()) {
                expected_first = chip_address_by_formula(layout, address + at);
              }
              EXPECT_EQ(chip_address_by_formula(layout, address + at),
                        expected_first + expected.size())
                  << "a chip's bytes of a run follow each other";
              expected.push_back(bytes[at]);
            }
          }
          for (const bool eight_at_a_time : {true, false}) {
            Bytes out(size + 8, 0xEE);
            std::uint32_t first = 0xDEAD;
            const std::uint32_t count =
                eight_at_a_time
                    ? chip_bytes_of_run(layout, chip, address, bytes, out.data(), first)
                    : chip_bytes_one_by_one(layout, chip, address, bytes, out.data(), first);
            ASSERT_EQ(Bytes(out.begin(), out.begin() + count), expected) << eight_at_a_time;
            if (count != 0) {
              ASSERT_EQ(first, expected_first) << eight_at_a_time;
            }
          }
        }
      }
    }
  }
}

TEST(Chips, EachChipsRangeHoldsItsPartOfARange) {
  std::mt19937 random(9);
  for (const Layout& l : kLayouts) {
    const ChipLayout layout{l.bus, l.chip, 0x100};
    for (int i = 0; i < 200; ++i) {
      const std::uint32_t begin = layout.base + static_cast<std::uint32_t>(random() % 64);
      const AddressRange range{begin, begin + static_cast<std::uint32_t>(random() % 64)};
      for (std::uint32_t chip = 0; chip < layout.chips(); ++chip) {
        std::vector<std::uint32_t> addresses;
        for (std::uint32_t a = range.begin; a < range.end; ++a) {
          if (chip_by_formula(layout, a) == chip) {
            addresses.push_back(chip_address_by_formula(layout, a));
          }
        }
        const AddressRange found = chip_range(layout, chip, range);
        if (addresses.empty()) {
          EXPECT_EQ(found.size(), 0u);
        } else {
          EXPECT_EQ(found, (AddressRange{addresses.front(), addresses.back() + 1}));
          EXPECT_EQ(found.size(), addresses.size());
        }
        for (std::uint32_t c = found.begin; c < found.end; ++c) {
          EXPECT_EQ(chip_address(layout, bus_address(layout, chip, c)), c);
          EXPECT_EQ(chip_of(layout, bus_address(layout, chip, c)), chip);
        }
      }
    }
  }
}

TEST(Chips, EachChipsGapsAreTheChipAddressesThatTheMapDoesNotHold) {
  // A map with blocks never touched, blocks written whole and blocks of scattered runs; each
  // chip's gaps taken one after another against the map's bits, address by address.
  std::mt19937 random(10);
  WrittenMap map;
  mark_run(map, 0x20000, 0x10000);  // a whole block
  for (int i = 0; i < 400; ++i) {
    const std::uint32_t at = 0x30000 + random() % 0x20000;
    mark_run(map, at, 1 + random() % 40);
  }
  mark_run(map, 0x1FFF0, 0x20);
  for (const Layout& l : {Layout{2, 1}, Layout{4, 1}, Layout{4, 2}, Layout{8, 1}}) {
    const ChipLayout layout{l.bus, l.chip, 0};
    const AddressRange bus{0x10000, 0x60000};
    for (std::uint32_t chip = 0; chip < layout.chips(); ++chip) {
      SCOPED_TRACE(std::to_string(l.bus) + ":" + std::to_string(l.chip) + " chip " +
                   std::to_string(chip));
      const AddressRange range = chip_range(layout, chip, bus);
      std::vector<AddressRange> expected;
      for (std::uint32_t c = range.begin; c < range.end; ++c) {
        if (is_written(map, bus_address(layout, chip, c))) {
          continue;
        }
        if (!expected.empty() && expected.back().end == c) {
          ++expected.back().end;
        } else {
          expected.push_back({c, c + 1});
        }
      }
      std::vector<AddressRange> found;
      AddressRange gap;
      for (std::uint32_t at = range.begin; next_chip_gap(map, layout, chip, at, range.end, gap);
           at = gap.end) {
        found.push_back(gap);
      }
      EXPECT_EQ(found.size(), expected.size());
      EXPECT_TRUE(found == expected);
      // The fill's lines cover the gaps, in lines of at most 7 that cross no multiple of 7.
      ChipFillLines lines = start_chip_fill_lines(chip, range, 7);
      std::uint32_t covered = 0;
      for (FillLine line; next_chip_fill_line(map, layout, lines, line);) {
        EXPECT_EQ(line.address / 7, (line.address + line.count - 1) / 7);
        covered += line.count;
      }
      std::uint32_t in_gaps = 0;
      for (const AddressRange& g : expected) {
        in_gaps += g.size();
      }
      EXPECT_EQ(covered, in_gaps);
    }
  }
  release_map(map);
}

}  // namespace
}  // namespace quorvel
