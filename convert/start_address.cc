// The S8 record's address, from the start records or as given.

#include "convert/start_address.h"

namespace quorvel {

std::uint32_t start_address(std::uint32_t type, std::uint32_t value) {
  return type == kStartSegmentAddress ? (value >> 16) * 16 + (value & 0xFFFF) : value;
}

ResultCode take_start_address(const ConversionOptions& options, std::uint32_t address,
                              std::uint64_t line, std::uint64_t value_at, ReaderState& state,
                              TextFault& fault) {
  if (options.start) {
    return RC_COMPLETE;
  }
  if (state.start) {
    if (*state.start != address) {
      fault = {.kind = FaultKind::start_differs,
               .at = value_at,
               .found = address,
               .address = *state.start,
               .line = state.start_line,
               .file = state.start_file};
      return RC_BAD_DATA;
    }
    return RC_COMPLETE;
  }
  const std::int64_t moved = moved_address(window_of(options), address);
  if (moved < 0 || moved > std::int64_t{kTopAddress}) {
    fault = {.kind = options.window != nullptr ? FaultKind::start_moved_outside
                                               : FaultKind::start_address_above,
             .at = value_at,
             .address = address,
             .moved = moved};
    return RC_BAD_DATA;
  }
  state.start = address;
  state.start_line = line;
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
