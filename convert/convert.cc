// The conversion of a whole file: records until the end record, then the end of the data and the
// closing 0x1A.

#include "convert/convert.h"

#include <span>

#include "convert/in_place.h"
#include "convert/record_reader.h"
#include "textstream/format.h"

namespace quorvel {

namespace {

constexpr char kEndOfFile = 0x1A;

}  // namespace

ResultCode convert_records(TextStream* input, TextStream* output, HexDialect dialect) {
  std::uint32_t base_address = 0;
  bool finished = false;
  in_place::CarriedRecord carried;
  while (!finished) {
    // The data records that lie whole in the input buffer go in place; the record that stops
    // them goes through the reader, from what was carried of it across a fill, if anything.
    ResultCode result = in_place::convert_data(input, output, base_address, carried);
    if (result == RC_COMPLETE) {
      result = convert_record(RecordInput{input, std::span(carried.chars).first(carried.size)},
                              output, dialect, base_address, finished);
    }
    if (result != RC_COMPLETE) {
      return result;
    }
  }
  // The end record must be the last thing in the file; a 0x1A there counts as its end.
  char extra;
  if (read_chars(input, std::span(&extra, 1)) != 0) {
    return RC_NO_DATA;
  }
  if (write_text(output, "%c", kEndOfFile) < 0) {
    return RC_DISK_FULL;
  }
  return RC_COMPLETE;
}

}  // namespace quorvel
