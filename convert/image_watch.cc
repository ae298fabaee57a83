// The watch's part of the conversion: the kept bytes marked in the map, added into the figures
// and gathered into lines, and what ends the output after its last input.

#include "convert/image_watch.h"

#include <algorithm>
#include <array>

#include "common/hex_digits.h"
#include "convert/s2_line.h"
#include "convert/shuffles.h"
#include "textstream/format.h"

namespace quorvel {

namespace {

// Writes a line that the watch lays out, unless a write failed before.
void write_line(ImageWatch& watch, std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!watch.write_failed && !place_whole_s2_line(watch.output, address, bytes)) {
    watch.write_failed = true;
  }
}

// Gathers the bytes into lines and writes each line that they complete.
void gather_and_write(ImageWatch& watch, std::uint32_t address,
                      std::span<const std::uint8_t> bytes) {
  GatheredLine line;
  while (gather_line(watch.gatherer, watch.record_bytes, address, bytes, line)) {
    write_line(watch, line.address, line.bytes);
  }
}

// Adds the bytes into the figures and, when gathering, into the lines, or into a comparison.
void take_bytes(ImageWatch& watch, std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (watch.add_figures) {
    add_bytes(watch.figures, address, bytes);
  }
  if (watch.put != nullptr) {
    add_put_bytes(*watch.put, address, bytes);
  }
  if (watch.chips != nullptr) {
    watch.write_failed |= !split_bytes(*watch.chips, watch.map, address, bytes);
  } else if (watch.record_bytes != 0) {
    gather_and_write(watch, address, bytes);
  }
  if (watch.comparison != nullptr) {
    take_compared_bytes(*watch.comparison, address, bytes);
  }
}

// As long as the data's lines: those of the records, up to 16, when they keep their own.
std::uint32_t line_bytes_of(const ImageWatch& watch) {
  return watch.record_bytes != 0 ? watch.record_bytes : std::uint32_t{kChunkSize};
}

}  // namespace

ResultCode watch_kept_bytes(ImageWatch& watch, std::uint32_t address,
                            std::span<const std::uint8_t> bytes, const std::uint64_t* at,
                            const RecordInput& input, TextFault& fault) {
  const std::uint32_t count = static_cast<std::uint32_t>(bytes.size());
  if (takes_put_word(watch, address, count)) {
    const std::uint32_t first = std::max(address, watch.put->word->address);
    fault = {.kind = FaultKind::put_word_written,
             .at = at[2 * (first - address)],
             .found = first,
             .put_kind = watch.put->word->kind_text};
    return RC_BAD_DATA;
  }
  const MarkResult marked = mark_run(watch.map, address, count);
  if (marked.out_of_memory) {
    return RC_NO_MEMORY;
  }
  if (marked.overlapping != 0) {
    const std::uint64_t first_at = at[2 * (marked.first_overlapping - address)];
    if (watch.overlap_is_fault) {
      fault = {.kind = FaultKind::overlap, .at = first_at, .found = marked.first_overlapping};
      return RC_BAD_DATA;
    }
    if (watch.overlap.bytes == 0) {
      // A data record holds no line end, so its line is the one on which it was started.
      watch.overlap.line = input.line;
      watch.overlap.column = first_at - input.line_start + 1;
      watch.overlap.address = marked.first_overlapping;
    }
    watch.overlap.bytes += marked.overlapping;
  }
  take_bytes(watch, address, bytes);
  return watch.write_failed ? RC_DISK_FULL : RC_COMPLETE;
}

// Both are called, not copied into each kernel of the in-place path: the first is taken only
// for a record written before, and the second does a record's worth of work for every call.
[[gnu::noinline]] bool take_overlap(ImageWatch& watch, std::uint32_t address, std::uint32_t count) {
  if (watch.overlap.bytes == 0 || watch.overlap_is_fault) {
    return false;
  }
  const MarkResult marked = mark_run(watch.map, address, count);
  watch.overlap.bytes += marked.overlapping;
  return !marked.out_of_memory;
}

namespace {

void decode_placed(const char* digits, std::uint32_t count, std::uint8_t* out) {
  if (shuffles_run_here()) {
    decode_checked_hex_shuffled(digits, count, out);
  } else {
    decode_checked_hex(digits, count, out);
  }
}

}  // namespace

[[gnu::noinline]] void take_placed_bytes(ImageWatch& watch, std::uint32_t address,
                                         std::uint32_t count, const char* digits) {
  // Bytes that only the chips take go straight among those that they hold back.
  if (watch.chips != nullptr && !watch.add_figures && watch.put == nullptr) {
    decode_placed(digits, count, hold_split_bytes(*watch.chips, watch.map, address, count));
    watch.write_failed |= watch.chips->failed != kMostChips;
    return;
  }
  std::array<std::uint8_t, 255> bytes;
  decode_placed(digits, count, bytes.data());
  take_bytes(watch, address, std::span(bytes).first(count));
}

ResultCode place_put_word(ImageWatch& watch) {
  const PutWord& word = *watch.put->word;
  if (mark_run(watch.map, word.address, word.size).out_of_memory) {
    return RC_NO_MEMORY;
  }
  if (watch.add_figures) {
    add_bytes(watch.figures, word.address, std::span(watch.put->bytes).first(word.size));
  }
  if (watch.chips != nullptr) {
    split_put_word(*watch.chips, *watch.put);
  }
  return RC_COMPLETE;
}

ResultCode finish_image(ImageWatch& watch, const Fill* fill) {
  if (watch.chips != nullptr) {
    watch.write_failed |= !finish_chips(*watch.chips, watch.map, fill, watch.put);
    return watch.write_failed ? RC_DISK_FULL : RC_COMPLETE;
  }
  GatheredLine held;
  if (finish_gathering(watch.gatherer, held)) {
    write_line(watch, held.address, held.bytes);
  }
  const std::uint32_t line_bytes = line_bytes_of(watch);
  if (fill != nullptr) {
    std::array<std::uint8_t, kMostLineBytes> values;
    values.fill(fill->value);
    FillLines lines = start_fill_lines(fill->range, line_bytes);
    for (FillLine line; !watch.write_failed && next_fill_line(watch.map, lines, line);) {
      write_line(watch, line.address, std::span(values).first(line.count));
    }
  }
  if (watch.put != nullptr) {
    // In lines that cross no multiple of the lines' length, as the fill's.
    const PutWord& word = *watch.put->word;
    for (std::uint32_t at = 0; at < word.size;) {
      const std::uint32_t address = word.address + at;
      const std::uint32_t n = std::min(line_bytes - address % line_bytes, word.size - at);
      write_line(watch, address, std::span(watch.put->bytes).subspan(at, n));
      at += n;
    }
  }
  if (watch.write_failed || (!watch.s8_written && !write_s8_line(watch.output, watch.s8_address)) ||
      write_text(watch.output, "%c", static_cast<char>(kEndOfData)) < 0) {
    watch.write_failed = true;
    return RC_DISK_FULL;
  }
  return RC_COMPLETE;
}

}  // namespace quorvel
