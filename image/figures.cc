// The image's figures: the sum and raw CRC of the data as it streams in, folded run by run, and
// the totals that the card shows, the fill's sum and CRC among them.

#include <algorithm>

#include "image/image.h"

namespace quorvel {

namespace {

// Moves the run being written into the folded sum, which stays at the highest end so far.
void fold_run(ImageFigures& figures) {
  if (figures.run_end == figures.run_begin) {
    return;
  }
  if (figures.run_end <= figures.folded_end) {
    figures.folded_raw ^= crc32_raw_zeros(figures.run_raw, figures.folded_end - figures.run_end);
  } else {
    figures.folded_raw =
        crc32_raw_zeros(figures.folded_raw, figures.run_end - figures.folded_end) ^ figures.run_raw;
    figures.folded_end = figures.run_end;
  }
  figures.run_begin = figures.run_end;
  figures.run_raw = 0;
}

// The raw CRC, from `raw`, of the range's bytes with 0 at every address written and `value` at
// every other: the fill alone, in its place.
std::uint32_t raw_of_fill_alone(std::uint32_t raw, const WrittenMap& map, AddressRange range,
                                std::uint8_t value) {
  for (std::uint32_t at = range.begin; at < range.end;) {
    const std::uint64_t* block = map.blocks[at >> 16];
    const std::uint32_t block_end = std::min(range.end, (at | 0xFFFF) + 1);
    if (block == nullptr) {
      raw = ~crc32_repeat(~raw, value, block_end - at);
      at = block_end;
      continue;
    }
    // The addresses before the first whole word and after the last go one at a time.
    for (; at < block_end && (at & 63) != 0; ++at) {
      const std::uint8_t byte = is_written(map, at) ? 0 : value;
      raw = crc32_raw(raw, std::span(&byte, 1));
    }
    const std::uint32_t words = (block_end - at) / 64;
    raw = crc32_raw_masked(raw, std::span(block + (at & 0xFFFF) / 64, words), value);
    at += 64 * words;
    for (; at < block_end; ++at) {
      const std::uint8_t byte = is_written(map, at) ? 0 : value;
      raw = crc32_raw(raw, std::span(&byte, 1));
    }
  }
  return raw;
}

}  // namespace

void add_bytes(ImageFigures& figures, std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  if (address != figures.run_end) {
    fold_run(figures);
    figures.run_begin = address;
    figures.run_end = address;
  }
  figures.run_raw = crc32_raw_adding(figures.run_raw, bytes, figures.sum);
  figures.run_end += static_cast<std::uint32_t>(bytes.size());
}

// The register over a range is the sum of its value after the range's bytes alone and its value
// after the data alone, which the folded sum gives once moved to the range's end.
ImageTotals total_image(const ImageFigures& figures, const WrittenMap& map, const Fill* fill) {
  ImageTotals totals;
  totals.written = count_written(map);
  totals.written_again = map.written_again;
  totals.figures_given = totals.written_again == 0;
  if (!totals.figures_given) {
    return totals;
  }
  totals.sum = figures.sum;
  ImageFigures all = figures;
  fold_run(all);
  const AddressRange span = totals.written.span;
  if (totals.written.ranges == 1 && span.end >= all.folded_end) {
    totals.crc_given = true;
    totals.crc = ~(crc32_raw_zeros(~0u, span.size()) ^
                   crc32_raw_zeros(all.folded_raw, span.end - all.folded_end));
  }
  if (fill != nullptr && fill->range.end > fill->range.begin && fill->range.end <= kAddressSpace &&
      all.folded_end <= fill->range.end &&
      (totals.written.addresses == 0 ||
       (fill->range.begin <= span.begin && span.end <= fill->range.end))) {
    totals.fill_given = true;
    totals.fill = *fill;
    totals.fill_sum = totals.sum + fill->value * (fill->range.size() - totals.written.addresses);
    totals.fill_crc = ~(raw_of_fill_alone(~0u, map, fill->range, fill->value) ^
                        crc32_raw_zeros(all.folded_raw, fill->range.end - all.folded_end));
  }
  return totals;
}

}  // namespace quorvel
