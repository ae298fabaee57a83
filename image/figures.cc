// The image's figures: the sum and raw CRC of each range of the data as it streams in, run by run,
// or, once the ranges are lost, of the whole data folded run by run; and the totals that the card
// shows, the fill's sum and CRC among them.

#include <algorithm>
#include <cstring>

#include "image/image.h"
#include "platform/platform.h"

namespace quorvel {

namespace {

// Moves the data whose raw CRC is `raw`, ending at `end`, into the folded sum, which stays at the
// highest end so far.
void fold(ImageFigures& figures, std::uint32_t raw, std::uint32_t end) {
  if (end <= figures.folded_end) {
    figures.folded_raw ^= crc32_raw_zeros(raw, figures.folded_end - end);
  } else {
    figures.folded_raw = crc32_raw_zeros(figures.folded_raw, end - figures.folded_end) ^ raw;
    figures.folded_end = end;
  }
}

// The room for ranges first taken, which doubles as it fills, up to kMostRangesAtOnce.
constexpr std::uint32_t kFirstRangeRoom = 16;

// The run being written as a range, with its own sum.
RangeFigures run_figures(const ImageFigures& figures) {
  return {
      {figures.run_begin, figures.run_end}, figures.run_raw, figures.sum - figures.run_sum_from};
}

// Where the first range that begins at or after `address` is among the ranges.
std::uint32_t first_range_from(const ImageFigures& figures, std::uint32_t address) {
  const RangeFigures* found = std::partition_point(
      figures.ranges, figures.ranges + figures.range_count,
      [address](const RangeFigures& range) { return range.range.begin < address; });
  return static_cast<std::uint32_t>(found - figures.ranges);
}

// Gives up the figures of each range, for `why`: what they hold of the image's CRC goes into the
// folded sum, and their memory back.
void lose_ranges(ImageFigures& figures, RangesLost why) {
  for (std::uint32_t i = 0; i < figures.range_count; ++i) {
    fold(figures, figures.ranges[i].raw, figures.ranges[i].range.end);
  }
  platform::release(figures.ranges);
  figures.ranges = nullptr;
  figures.range_count = 0;
  figures.range_room = 0;
  figures.ranges_lost = why;
}

// Room for one more range, the run that comes after it counted among those kept at once; false,
// with the ranges lost, when there is none.
bool make_room_for_range(ImageFigures& figures) {
  if (figures.range_count + 2 > kMostRangesAtOnce) {
    lose_ranges(figures, RangesLost::too_many);
    return false;
  }
  if (figures.range_count < figures.range_room) {
    return true;
  }
  const std::uint32_t room = figures.range_room == 0
                                 ? kFirstRangeRoom
                                 : std::min(2 * figures.range_room, kMostRangesAtOnce);
  void* memory = platform::allocate(room * sizeof(RangeFigures));
  if (memory == nullptr) {
    lose_ranges(figures, RangesLost::no_memory);
    return false;
  }
  if (figures.range_count != 0) {
    std::memcpy(memory, figures.ranges, figures.range_count * sizeof(RangeFigures));
  }
  platform::release(figures.ranges);
  figures.ranges = static_cast<RangeFigures*>(memory);
  figures.range_room = room;
  return true;
}

// `right` joined to the end of `left`, which it follows.
void join_range(RangeFigures& left, const RangeFigures& right) {
  left.raw = crc32_raw_zeros(left.raw, right.range.size()) ^ right.raw;
  left.sum += right.sum;
  left.range.end = right.range.end;
}

// Joins the run being written, which is not empty, to the ranges set aside before: to the one
// that ends where it begins, to the one that begins where it ends, or both; else it goes in
// between as a range of its own, unless that loses the ranges.
void join_run_to_ranges(ImageFigures& figures) {
  const RangeFigures run = run_figures(figures);
  RangeFigures* const end = figures.ranges + figures.range_count;
  // Data in order comes after every range: no search.
  RangeFigures* const after = figures.range_count == 0 || end[-1].range.begin < run.range.begin
                                  ? end
                                  : figures.ranges + first_range_from(figures, run.range.begin);
  RangeFigures* const before = after == figures.ranges ? nullptr : after - 1;
  if ((before != nullptr && before->range.end > run.range.begin) ||
      (after != end && after->range.begin < run.range.end)) {
    lose_ranges(figures, RangesLost::overlapping);
    return;
  }
  const bool joins_before = before != nullptr && before->range.end == run.range.begin;
  const bool joins_after = after != end && after->range.begin == run.range.end;
  if (joins_before) {
    join_range(*before, run);
    if (joins_after) {
      join_range(*before, *after);
      std::memmove(after, after + 1, (end - after - 1) * sizeof(RangeFigures));
      --figures.range_count;
    }
  } else if (joins_after) {
    RangeFigures joined = run;
    join_range(joined, *after);
    *after = joined;
  } else {
    const std::uint32_t at = static_cast<std::uint32_t>(after - figures.ranges);
    if (!make_room_for_range(figures)) {
      return;
    }
    std::memmove(figures.ranges + at + 1, figures.ranges + at,
                 (figures.range_count - at) * sizeof(RangeFigures));
    figures.ranges[at] = run;
    ++figures.range_count;
  }
}

// Sets the run being written aside, as the data leaves it: among the ranges while they are kept,
// else into the folded sum. Out of line, so that bytes that follow the run pay nothing for it.
[[gnu::noinline]] void set_run_aside(ImageFigures& figures) {
  if (figures.run_end == figures.run_begin) {
    return;
  }
  if (figures.ranges_lost == RangesLost::no) {
    join_run_to_ranges(figures);
  }
  if (figures.ranges_lost != RangesLost::no) {
    fold(figures, figures.run_raw, figures.run_end);
  }
  figures.run_begin = figures.run_end;
  figures.run_raw = 0;
}

// Folds all the data into the folded sum: the ranges, still kept, and the run.
void fold_all(ImageFigures& figures) {
  for (std::uint32_t i = 0; i < figures.range_count; ++i) {
    fold(figures, figures.ranges[i].raw, figures.ranges[i].range.end);
  }
  if (figures.run_end != figures.run_begin) {
    fold(figures, figures.run_raw, figures.run_end);
  }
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
    set_run_aside(figures);
    figures.run_begin = address;
    figures.run_end = address;
    figures.run_sum_from = figures.sum;
  }
  figures.run_raw = crc32_raw_adding(figures.run_raw, bytes, figures.sum);
  figures.run_end += static_cast<std::uint32_t>(bytes.size());
}

bool figures_of_range(const ImageFigures& figures, AddressRange range, RangeFigures& found) {
  if (figures.ranges_lost != RangesLost::no) {
    return false;
  }
  // A range of the data is made of the ranges set aside in it and the run being written, one
  // after another.
  const RangeFigures run = run_figures(figures);
  const RangeFigures* const first = figures.ranges + first_range_from(figures, range.begin);
  const RangeFigures* const end = figures.ranges + figures.range_count;
  const RangeFigures* next = first;
  found = {range, 0, 0};
  for (std::uint32_t at = range.begin; at != range.end;) {
    const RangeFigures* piece = nullptr;
    if (run.range.size() != 0 && run.range.begin == at) {
      piece = &run;
    } else if (next != end && next->range.begin == at) {
      piece = next++;
    }
    if (piece == nullptr || piece->range.end > range.end) {
      return false;
    }
    join_range(found, *piece);
    at = piece->range.end;
  }
  // Nor does a piece lie next to either end of a maximal range.
  const bool run_next_to =
      run.range.size() != 0 && (run.range.end == range.begin || run.range.begin == range.end);
  const bool range_next_to = (first != figures.ranges && first[-1].range.end == range.begin) ||
                             (next != end && next->range.begin == range.end);
  return !run_next_to && !range_next_to;
}

void release_figures(ImageFigures& figures) {
  platform::release(figures.ranges);
  figures = ImageFigures{};
}

// The register over a range is the sum of its value after the range's bytes alone and its value
// after the data alone, which the folded sum gives once moved to the range's end.
ImageTotals total_image(const ImageFigures& figures, const WrittenMap& map, const Fill* fill) {
  ImageTotals totals;
  totals.written = count_written(map);
  totals.overlapping = map.overlapping;
  totals.figures_given = totals.overlapping == 0;
  if (!totals.figures_given) {
    return totals;
  }
  totals.sum = figures.sum;
  // A copy, which only reads the ranges.
  ImageFigures all = figures;
  fold_all(all);
  const AddressRange span = totals.written.span;
  if (totals.written.ranges == 1 && span.end >= all.folded_end) {
    totals.crc_given = true;
    totals.crc =
        crc32_of_raw(crc32_raw_zeros(all.folded_raw, span.end - all.folded_end), span.size());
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
