// The bytes of a chunk that the address window keeps, gathered into S2 lines from the first.

#include "convert/window_bytes.h"

#include <utility>

#include "convert/s2_line.h"

namespace quorvel {

bool KeptLine::write(TextStream* output) {
  // Emptied before the write, so the line starts afresh even when the write fails.
  const std::size_t n = std::exchange(size, 0);
  return n == 0 || write_s2_line(output, address, std::span(bytes).first(n));
}

ResultCode keep_in_window(TextStream* output, const AddressWindow& window, std::uint64_t address,
                          std::span<const std::uint8_t> bytes, const Field<2 * kChunkSize>& chunk,
                          KeptLine* line, KeptPart& kept, DroppedBytes* dropped, TextFault& fault) {
  kept = {};
  const KeptSpan span = kept_span(window);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint64_t source = address + i;
    const WindowTakes takes = window_takes(window, span, source, 1);
    if (takes == WindowTakes::dropped) {
      if (dropped != nullptr) {
        add_dropped(*dropped, 1, source, source);
      }
      continue;
    }
    const std::int64_t moved = moved_address(window, source);
    if (takes == WindowTakes::cut) {
      fault = {.kind = FaultKind::data_outside,
               .at = chunk.at[2 * i],
               .found = static_cast<std::uint32_t>(source),
               .address = source,
               .moved = moved};
      return RC_BAD_DATA;
    }
    if (kept.count++ == 0) {
      kept.first = i;
      kept.address = static_cast<std::uint32_t>(moved);
    }
    if (line == nullptr) {
      continue;
    }
    if (line->size == 0) {
      line->address = static_cast<std::uint32_t>(moved);
    }
    line->bytes[line->size++] = bytes[i];
    if (line->size == kChunkSize && !line->write(output)) {
      return RC_DISK_FULL;
    }
  }
  return RC_COMPLETE;
}

}  // namespace quorvel
