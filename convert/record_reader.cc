// The record reader. Each record is taken apart in a fixed order: the header's characters, then
// the data in chunks of up to 16 bytes (each chunk written as an S2 line at once), then the
// checksum, then the line end. What has been written when a test fails depends on that order, and
// so does the code of a fault: a field is read whole before it is parsed, so a file that ends
// inside a field gives RC_NO_DATA whatever the field holds.
//
// The characters are read one at a time, each with its place in the file, so that a fault can be
// reported where it lies; this path takes only the records that the in-place path leaves to it.

#include "convert/record_reader.h"

#include <algorithm>

#include "convert/image_watch.h"
#include "convert/s2_line.h"
#include "convert/start_address.h"
#include "convert/window_bytes.h"

namespace quorvel {

namespace {

// Reads a field of 2, 4 or 8 hex digits and gives its value, and where it starts.
ResultCode read_hex_field(RecordInput& input, std::size_t digits, std::uint32_t& value,
                          std::uint64_t& at, TextFault& fault) {
  Field<8> field;
  if (!read_exactly(input, digits, field)) {
    fault = {.kind = FaultKind::ends_inside_record, .at = field.end};
    return RC_NO_DATA;
  }
  at = field.at[0];
  return parse_field(field, 0, digits, value, fault);
}

}  // namespace

LineStart read_line_start(RecordInput& input) {
  LineStart start;
  start.data_ended = !read_one(input, start.first, start.first_at);
  start.next = start.first;
  start.next_at = start.first_at;
  while (!start.data_ended && (start.next == ' ' || start.next == '\t')) {
    ++start.blanks;
    start.data_ended = !read_one(input, start.next, start.next_at);
  }
  return start;
}

ResultCode read_header(RecordInput& input, RecordHeader& header, TextFault& fault) {
  Field<kRecordHeader>& field = header.field;
  if (!read_up_to(input, kRecordHeader, field)) {
    fault = {.kind = field.size == 0 ? FaultKind::no_end_record : FaultKind::ends_inside_record,
             .at = field.end};
    return RC_NO_DATA;
  }
  if (field.characters[0] != ':') {
    fault = {.kind = FaultKind::no_start_mark,
             .at = field.at[0],
             .character = static_cast<unsigned char>(field.characters[0])};
    return RC_BAD_DATA;
  }
  if (parse_field(field, 1, 2, header.count, fault) != RC_COMPLETE ||
      parse_field(field, 3, 4, header.offset, fault) != RC_COMPLETE ||
      parse_field(field, 7, 2, header.type, fault) != RC_COMPLETE) {
    return RC_BAD_DATA;
  }
  header.parsed = true;
  header.sum = header.count + byte_sum(header.offset, 2) + header.type;
  return RC_COMPLETE;
}

ResultCode read_chunk(RecordInput& input, std::size_t n, Field<2 * kChunkSize>& chunk,
                      std::array<std::uint8_t, kChunkSize>& bytes, std::uint32_t& sum,
                      TextFault& fault) {
  if (!read_exactly(input, 2 * n, chunk)) {
    fault = {.kind = FaultKind::ends_inside_record, .at = chunk.end};
    return RC_NO_DATA;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t byte;
    if (parse_field(chunk, 2 * i, 2, byte, fault) != RC_COMPLETE) {
      return RC_BAD_DATA;
    }
    bytes[i] = static_cast<std::uint8_t>(byte);
    sum += byte;
  }
  return RC_COMPLETE;
}

ResultCode read_checksum_and_line_end(RecordInput& input, std::uint32_t sum, bool may_end_there,
                                      TextFault& fault) {
  std::uint32_t checksum = 0;
  std::uint64_t checksum_at = 0;
  const ResultCode result = read_hex_field(input, 2, checksum, checksum_at, fault);
  if (result != RC_COMPLETE) {
    return result;
  }
  if (!adds_up(sum + checksum)) {
    fault = {.kind = FaultKind::checksum_mismatch,
             .at = checksum_at,
             .found = checksum,
             .needed = (0x100 - (sum & 0xFF)) & 0xFF};
    return RC_CHECKSUM;
  }
  char line_end = 0;
  std::uint64_t line_end_at = 0;
  const bool read = read_one(input, line_end, line_end_at);
  if (read ? line_end != '\n' : !may_end_there) {
    fault = {.kind = FaultKind::no_line_end,
             .at = line_end_at,
             .character = read ? static_cast<unsigned char>(line_end) : -1};
    return RC_BAD_DATA;
  }
  return RC_COMPLETE;
}

void explain_line_end(const RecordInput& input, const RecordHeader& header, HexDialect dialect,
                      TextFault& fault) {
  if (dialect != HexDialect::standard || fault.kind != FaultKind::not_hex_digit ||
      fault.character != '\n') {
    return;
  }
  fault = {.kind = header.parsed ? FaultKind::line_ends_in_record : FaultKind::line_ends_in_header,
           .at = input.first_line_end,
           .found = header.count};
}

namespace {

// Reads, checks and writes the data of a type 00 record, chunk by chunk: the bytes that the window
// keeps, where it moves them. Without a window given, every byte is kept where it is, so that each
// chunk is one line, written as soon as it is read, before the watch is told of it; and a byte past
// the 24-bit space, which would need a seventh address digit that the S2 checksum does not cover,
// is refused before its line is written.
ResultCode convert_data_record(RecordInput& input, TextStream* output,
                               const ConversionOptions& options, std::uint32_t count,
                               std::uint64_t address, std::uint32_t& sum, TextFault& fault) {
  ImageWatch* watch = options.watch;
  Field<2 * kChunkSize> chunk;
  std::array<std::uint8_t, kChunkSize> bytes;
  // Lines of a set length are written by the watch, which gathers the bytes into them.
  KeptLine kept;
  KeptLine* const own_lines = lays_out_lines(watch) ? nullptr : &kept;
  while (count != 0) {
    const std::size_t n = std::min<std::size_t>(count, kChunkSize);
    const ResultCode read = read_chunk(input, n, chunk, bytes, sum, fault);
    if (read != RC_COMPLETE) {
      return read;
    }
    KeptPart part;
    const ResultCode kept_result =
        keep_in_window(output, window_of(options), address, std::span(bytes).first(n), chunk,
                       own_lines, part, watch != nullptr ? &watch->dropped : nullptr, fault);
    if (kept_result != RC_COMPLETE) {
      return kept_result;
    }
    if (options.window == nullptr && !kept.write(output)) {
      return RC_DISK_FULL;
    }
    if (watch != nullptr && part.count != 0) {
      const ResultCode watched =
          watch_kept_bytes(*watch, part.address, std::span(bytes).subspan(part.first, part.count),
                           chunk.at.data() + 2 * part.first, input, fault);
      if (watched != RC_COMPLETE) {
        return watched;
      }
    }
    count -= static_cast<std::uint32_t>(n);
    address += n;
  }
  return kept.write(output) ? RC_COMPLETE : RC_DISK_FULL;
}

// A record of `type` whose count must be `count` and whose offset must be 0000.
ResultCode check_count_and_offset(std::uint32_t type, std::uint32_t count, std::uint32_t offset,
                                  std::uint32_t needed, const Field<kRecordHeader>& header,
                                  TextFault& fault) {
  if (count != needed) {
    fault = {.kind = FaultKind::count_not_allowed,
             .at = header.at[1],
             .found = count,
             .needed = needed,
             .type = type};
    return RC_BAD_DATA;
  }
  if (offset != 0) {
    fault = {
        .kind = FaultKind::offset_not_allowed, .at = header.at[3], .found = offset, .type = type};
    return RC_BAD_DATA;
  }
  return RC_COMPLETE;
}

// Reads a record whose header is parsed, converting what it holds.
ResultCode take_record(RecordInput& input, TextStream* output, const ConversionOptions& options,
                       ReaderState& state, const RecordHeader& header, TextFault& fault) {
  const std::uint32_t count = header.count;
  const std::uint32_t offset = header.offset;
  const std::uint32_t type = header.type;
  std::uint32_t sum = header.sum;
  const AddressWindow* window = options.window;
  ResultCode result = RC_COMPLETE;
  std::uint32_t value = 0;
  std::uint64_t value_at = 0;
  const bool standard = options.dialect == HexDialect::standard;
  switch (type) {
    case kData:
      result = convert_data_record(input, output, options, count,
                                   std::uint64_t{offset} + state.base_address, sum, fault);
      break;
    case kEnd:
      if (check_count_and_offset(type, count, offset, 0, header.field, fault) != RC_COMPLETE) {
        return RC_BAD_DATA;
      }
      // With a watch, the S8 line ends the output after its last input, and its fill.
      if (ImageWatch* watch = options.watch; watch != nullptr && !watch->s8_at_end_record) {
        watch->s8_address = s8_address(options, state);
      } else if (!write_s8_line(output, s8_address(options, state))) {
        return RC_DISK_FULL;
      } else if (watch != nullptr) {
        watch->s8_written = true;
      }
      break;
    case kLinearAddress:
    case kSegmentAddress:
    case kUpperAddress:
      if (type == kLinearAddress && !standard) {
        fault = {.kind = FaultKind::type_not_allowed, .at = header.field.at[7], .found = type};
        return RC_BAD_RECORD_TYPE;
      }
      if (check_count_and_offset(type, count, offset, 2, header.field, fault) != RC_COMPLETE) {
        return RC_BAD_DATA;
      }
      result = read_hex_field(input, 4, value, value_at, fault);
      if (result != RC_COMPLETE) {
        return result;
      }
      // An S2 record reaches address bits 16 to 23 only; a window moves each byte into them.
      if (value > 0xFF &&
          (type == kUpperAddress || (type == kLinearAddress && window == nullptr))) {
        fault = {
            .kind = FaultKind::upper_address_above, .at = value_at, .found = value, .type = type};
        return RC_BAD_DATA;
      }
      sum += byte_sum(value, 2);
      // The new base applies to the records after this one; the kinds never add up.
      state.base_address = type == kSegmentAddress ? value << 4 : value << 16;
      break;
    case kStartSegmentAddress:
    case kStartLinearAddress:
      if (!standard) {
        fault = {.kind = FaultKind::type_not_allowed, .at = header.field.at[7], .found = type};
        return RC_BAD_RECORD_TYPE;
      }
      if (check_count_and_offset(type, count, offset, 4, header.field, fault) != RC_COMPLETE) {
        return RC_BAD_DATA;
      }
      result = read_hex_field(input, 8, value, value_at, fault);
      sum += byte_sum(value, 4);
      break;
    default:
      fault = {.kind = FaultKind::type_not_allowed, .at = header.field.at[7], .found = type};
      return RC_BAD_RECORD_TYPE;
  }
  if (result != RC_COMPLETE) {
    return result;
  }
  // Where the record's line starts, before its line end is read: it holds no other.
  const std::uint64_t line_start = input.line_start;
  // The standard dialect takes an end record whose line end the file's end cuts off.
  result = read_checksum_and_line_end(input, sum, standard && type == kEnd, fault);
  if (result != RC_COMPLETE) {
    return result;
  }
  // The start address counts once its record is whole and sound.
  if (type == kStartSegmentAddress || type == kStartLinearAddress) {
    const ValuePlace place{input.line, value_at, value_at - line_start + 1};
    result = take_start_address(options, start_address(type, value), place, state, fault);
  }
  state.finished = type == kEnd;
  return result;
}

}  // namespace

namespace {

// In the standard dialect, takes a blank line whole, setting `blank`, or reads the first character
// of a record's line into `header`. A line that starts with blanks and holds anything else is a
// record that does not start with its ":", at its first character.
ResultCode take_blank_line(RecordInput& input, RecordHeader& header, bool& blank,
                           TextFault& fault) {
  const LineStart start = read_line_start(input);
  if (start.data_ended) {
    fault = {.kind = FaultKind::no_end_record, .at = start.next_at};
    return RC_NO_DATA;
  }
  blank = start.blank_line();
  if (!blank && start.blanks != 0) {
    fault = {.kind = FaultKind::no_start_mark,
             .at = start.first_at,
             .character = static_cast<unsigned char>(start.first)};
    return RC_BAD_DATA;
  }
  header.field.characters[0] = start.next;
  header.field.at[0] = start.next_at;
  header.field.size = 1;
  return RC_COMPLETE;
}

}  // namespace

ResultCode convert_record(RecordInput& input, TextStream* output, const ConversionOptions& options,
                          ReaderState& state, TextFault& fault) {
  RecordHeader header;
  if (options.dialect == HexDialect::standard) {
    bool blank = false;
    const ResultCode result = take_blank_line(input, header, blank, fault);
    if (result != RC_COMPLETE || blank) {
      return result;
    }
  }
  ResultCode result = read_header(input, header, fault);
  if (result == RC_COMPLETE) {
    result = take_record(input, output, options, state, header, fault);
  }
  explain_line_end(input, header, options.dialect, fault);
  return result;
}

}  // namespace quorvel
