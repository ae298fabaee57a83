// What follows the end record: nothing, or in the standard dialect blank lines and records that
// carry nothing an S2 file holds.

#include "convert/after_end.h"

#include <algorithm>
#include <array>

#include "convert/record_reader.h"

namespace quorvel {

namespace {

// Reads and checks the data digits of a record of `count` bytes that carries nothing to write,
// adding their bytes to `sum`.
ResultCode skip_data(RecordInput& input, std::uint32_t count, std::uint32_t& sum,
                     TextFault& fault) {
  Field<2 * kChunkSize> chunk;
  std::array<std::uint8_t, kChunkSize> bytes;
  while (count != 0) {
    const std::size_t n = std::min<std::size_t>(count, kChunkSize);
    const ResultCode read = read_chunk(input, n, chunk, bytes, sum, fault);
    if (read != RC_COMPLETE) {
      return read;
    }
    count -= static_cast<std::uint32_t>(n);
  }
  return RC_COMPLETE;
}

}  // namespace

ResultCode expect_end_of_data(RecordInput& input, TextFault& fault) {
  // The end record must be the last thing in the file; a 0x1A there counts as its end.
  char extra;
  std::uint64_t at;
  if (read_one(input, extra, at)) {
    fault = {.kind = FaultKind::text_after_end,
             .at = at,
             .character = static_cast<unsigned char>(extra)};
    return RC_NO_DATA;
  }
  return RC_COMPLETE;
}

ResultCode take_line_after_end(RecordInput& input, bool& done, TextFault& fault) {
  const LineStart start = read_line_start(input);
  if (start.data_ended || start.blank_line()) {
    done = start.data_ended;
    return RC_COMPLETE;
  }
  if (start.next != ':' || start.blanks != 0) {
    fault = {.kind = FaultKind::text_after_end,
             .at = start.next_at,
             .character = static_cast<unsigned char>(start.next)};
    return RC_NO_DATA;
  }
  RecordHeader header;
  Field<kRecordHeader>& first = header.field;
  first.characters[0] = start.next;
  first.at[0] = start.next_at;
  first.size = 1;
  ResultCode result = read_header(input, header, fault);
  if (result == RC_COMPLETE) {
    // Records that would change the S2 file are refused at their ":": they are the sign of two
    // files joined together.
    const FaultKind refused =
        header.type == kData  ? FaultKind::data_after_end
        : header.type == kEnd ? FaultKind::end_after_end
        : header.type == kStartSegmentAddress || header.type == kStartLinearAddress
            ? FaultKind::start_after_end
            : FaultKind::none;
    if (refused != FaultKind::none) {
      fault = {.kind = refused, .at = first.at[0]};
      return RC_NO_DATA;
    }
    std::uint32_t sum = header.sum;
    result = skip_data(input, header.count, sum, fault);
    if (result == RC_COMPLETE) {
      result = read_checksum_and_line_end(input, sum, false, fault);
    }
  }
  explain_line_end(input, header, HexDialect::standard, fault);
  return result;
}

}  // namespace quorvel
