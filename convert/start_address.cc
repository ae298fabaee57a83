// The S8 record's address, from the start records or as given.

#include "convert/start_address.h"

#include "convert/image_watch.h"

namespace quorvel {

std::uint32_t start_address(std::uint32_t type, std::uint32_t value) {
  // A type 03 value of 12345678 is segment 1234 and offset 5678, which gives 12340 + 5678 = 179B8.
  return type == kStartSegmentAddress ? (value >> 16) * 16 + (value & 0xFFFF) : value;
}

ResultCode take_start_address(const ConversionOptions& options, std::uint32_t address,
                              const ValuePlace& place, ReaderState& state, TextFault& fault) {
  if (options.start) {
    return RC_COMPLETE;
  }
  ImageWatch* watch = options.watch;
  if (state.start) {
    if (*state.start != address && watch != nullptr && watch->start_differs.line == 0) {
      watch->start_differs = {.line = place.line,
                              .column = place.column,
                              .address = address,
                              .kept = *state.start,
                              .kept_line = state.start_line,
                              .kept_file = state.start_file};
    }
    return RC_COMPLETE;
  }
  const std::int64_t moved = moved_address(window_of(options), address);
  if (moved < 0 || moved > std::int64_t{kTopAddress}) {
    fault = {.kind = FaultKind::start_outside, .at = place.at, .address = address, .moved = moved};
    return RC_BAD_DATA;
  }
  state.start = address;
  state.start_line = place.line;
  state.start_file = watch != nullptr ? watch->file : std::string_view();
  return RC_COMPLETE;
}

std::uint32_t s8_address(const ConversionOptions& options, const ReaderState& state) {
  if (options.start) {
    return *options.start;
  }
  if (!state.start) {
    return 0;
  }
  // Checked to fit when its record was taken.
  return static_cast<std::uint32_t>(moved_address(window_of(options), *state.start));
}

}  // namespace quorvel
