// The start address that the S8 record carries: the one given, or the first that the start records
// (types 03 and 05) of the inputs hold, moved as the window moves data.
#pragma once

#include <cstdint>

#include "convert/convert.h"
#include "convert/hex_rules.h"
#include "convert/reader_state.h"
#include "convert/result_code.h"
#include "convert/text_fault.h"

namespace quorvel {

/// The start address of a type 03 record (CS × 16 + IP) or of a type 05 record.
std::uint32_t start_address(std::uint32_t type, std::uint32_t value);

/// Where a start record's value lies: its record's line, and its place in the file and in that
/// line, from 1.
struct ValuePlace {
  std::uint64_t line = 0;
  std::uint64_t at = 0;
  std::uint64_t column = 0;
};

/// Takes the start address of a whole start record whose value lies at `place`: the first of the
/// output sets the S8 record's address, where the window moves it, which must be in the 24 bits;
/// a later one that differs changes nothing, but the watch, if any, is told of the first such of
/// each input, for its warning (image_watch.h). Without effect when a start address is given.
ResultCode take_start_address(const ConversionOptions& options, std::uint32_t address,
                              const ValuePlace& place, ReaderState& state, TextFault& fault);

/// The S8 record's address once the end record is read: the one given, or the file's start
/// address moved as the window moves data, or 0 when there is neither.
std::uint32_t s8_address(const ConversionOptions& options, const ReaderState& state);

}  // namespace quorvel
