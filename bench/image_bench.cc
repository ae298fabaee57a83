// The costs of the image's pieces on a whole 16 MiB image of 32-byte records, for callgrind:
//   valgrind --tool=callgrind build/image_bench MODE
// once with MODE "none" (the loop and the data alone) and once with the piece, the difference
// divided by the records being the piece's instructions per record. MODE is one of
//   none, mark, figures          records in ascending order
//   mark-down, figures-down      records in descending order, each one a jump
//   total                        the map and figures of the image, then its totals with a fill
//                                over the whole space
//   fill-sparse                  the totals of one record per 64 KiB with a fill over the space

#include <cstdio>
#include <cstring>

#include "image/image.h"

using namespace quorvel;

namespace {

constexpr std::uint32_t kRecord = 32;
constexpr std::uint32_t kRecords = kAddressSpace / kRecord;

std::uint8_t data[kRecord * 64];

std::uint32_t record_address(std::uint32_t i, bool down) {
  return (down ? kRecords - 1 - i : i) * kRecord;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: image_bench MODE\n");
    return 2;
  }
  const char* mode = argv[1];
  for (std::size_t i = 0; i < sizeof data; ++i) {
    data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  static WrittenMap map;
  ImageFigures figures;
  const bool down = std::strstr(mode, "-down") != nullptr;
  const bool marking = std::strncmp(mode, "mark", 4) == 0 || std::strcmp(mode, "total") == 0;
  const bool adding = std::strncmp(mode, "figures", 7) == 0 || std::strcmp(mode, "total") == 0;
  std::uint32_t seen = 0;
  if (std::strcmp(mode, "fill-sparse") == 0) {
    for (std::uint32_t block = 0; block < kMapBlocks; ++block) {
      const std::uint32_t address = block * kBlockAddresses + 0x100;
      mark_new(map, address, kRecord);
      add_bytes(figures, address, std::span(data, kRecord));
    }
  } else {
    for (std::uint32_t i = 0; i < kRecords; ++i) {
      const std::uint32_t address = record_address(i, down);
      const std::span<const std::uint8_t> bytes(data + (i % 64) * kRecord, kRecord);
      if (marking) {
        seen += mark_new(map, address, kRecord) ? 0 : 1;
      }
      if (adding) {
        add_bytes(figures, address, bytes);
      }
      seen += bytes[0];  // the loop's own work, so that "none" keeps it
    }
  }
  if (std::strcmp(mode, "total") == 0 || std::strcmp(mode, "fill-sparse") == 0) {
    const Fill fill{0xFF, {0, kAddressSpace}};
    const ImageTotals totals = total_image(figures, map, &fill);
    std::printf("sum %08X crc %08X fill %08X %08X\n", totals.sum, totals.crc, totals.fill_sum,
                totals.fill_crc);
  }
  std::printf("%s: %u records, %u, %08X %08X\n", mode, kRecords, seen, figures.sum,
              figures.run_raw ^ figures.folded_raw);
  release_map(map);
  release_figures(figures);
  return 0;
}
