// What the record reader keeps from one record to the next: the base address, whether the end
// record was taken, and the file's start address once a start record gave one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

/// What the reader keeps from one record to the next.
struct ReaderState {
  /// The base that the address records set.
  std::uint32_t base_address = 0;
  /// Set once the end record has been taken.
  bool finished = false;
  /// In the standard dialect without a start address given: the address of the output's first
  /// start record as its file holds it, the line of that record, and, with a watch, its input.
  std::optional<std::uint32_t> start;
  std::uint64_t start_line = 0;
  std::string_view start_file;
};

}  // namespace quorvel
