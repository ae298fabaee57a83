// The data bytes that an address window keeps from a record, moved where the window moves them and
// gathered into S2 lines of up to 16.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/address_window.h"
#include "convert/hex_rules.h"
#include "convert/record_input.h"
#include "convert/result_code.h"
#include "convert/text_fault.h"
#include "image/image.h"
#include "textstream/textstream.h"

namespace quorvel {

/// The kept bytes of a record in a window, gathered into S2 lines of up to 16 from the first.
struct KeptLine {
  std::array<std::uint8_t, kChunkSize> bytes;
  std::size_t size = 0;
  std::uint32_t address = 0;  // where the first of them is written

  /// Writes the bytes gathered so far, if any, as one S2 line; false when the disk is full.
  bool write(TextStream* output);
};

/// The bytes of a chunk that a window keeps, which follow each other: the first of them in the
/// chunk, how many, and where the first is written.
struct KeptPart {
  std::size_t first = 0;
  std::size_t count = 0;
  std::uint32_t address = 0;
};

/// Keeps the bytes of a chunk, read from `address` on, that the window keeps, and, unless `line`
/// is null, writes each line of them that fills; RC_BAD_DATA at the first byte that lies in the
/// window and moves out of the 24-bit space, a fault of kind data_outside. `chunk` holds their
/// digits, two a byte. `kept` tells what was kept, and `dropped`, unless null, adds up the others.
ResultCode keep_in_window(TextStream* output, const AddressWindow& window, std::uint64_t address,
                          std::span<const std::uint8_t> bytes, const Field<2 * kChunkSize>& chunk,
                          KeptLine* line, KeptPart& kept, DroppedBytes* dropped, TextFault& fault);

}  // namespace quorvel
