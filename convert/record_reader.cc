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
#include <cstring>
#include <utility>

#include "convert/s2_line.h"
#include "textstream/format.h"

namespace quorvel {

namespace {

// The characters of a field and where each lies in the file; where the data ended when it ended
// inside the field.
template <std::size_t kMost>
struct Field {
  std::array<char, kMost> characters;
  std::array<std::uint64_t, kMost> at;
  std::size_t size = 0;
  std::uint64_t end = 0;  // where the data ended, when size is short

  std::span<const char> text() const { return std::span(characters).first(size); }
};

// Reads the next character, noting where it lies; false at the end of the data, with `at` where
// it ended.
bool read_one(RecordInput& input, char& character, std::uint64_t& at) {
  const std::uint64_t before = input_position(input.stream);
  const int value = read_char(input.stream);
  if (value < 0) {
    at = before;
    return false;
  }
  character = static_cast<char>(value);
  at = input_position(input.stream) - 1;
  if (character == '\n') {
    // A CR dropped before the LF is where the line end starts.
    if (input.line_ends++ == 0) {
      input.first_line_end = before;
    }
    input.line_start = at + 1;
  }
  return true;
}

// Reads characters into `field` until it holds n; false when the data ended first.
template <std::size_t kMost>
bool read_up_to(RecordInput& input, std::size_t n, Field<kMost>& field) {
  for (; field.size < n; ++field.size) {
    if (!read_one(input, field.characters[field.size], field.at[field.size])) {
      field.end = field.at[field.size];
      return false;
    }
  }
  return true;
}

// Reads exactly n characters into `field`; false when the data ended first.
template <std::size_t kMost>
bool read_exactly(RecordInput& input, std::size_t n, Field<kMost>& field) {
  field.size = 0;
  return read_up_to(input, n, field);
}

// The value of the hex digits of field[from, from + n); on a non-digit, RC_BAD_DATA with `fault`
// at the first of them.
template <std::size_t kMost>
ResultCode parse_field(const Field<kMost>& field, std::size_t from, std::size_t n,
                       std::uint32_t& value, TextFault& fault) {
  const std::optional<std::uint32_t> parsed = parse_hex_field(field.text().subspan(from, n));
  if (parsed) {
    value = *parsed;
    return RC_COMPLETE;
  }
  std::size_t bad = from;
  while (kHexValue[static_cast<unsigned char>(field.characters[bad])] >= 0) {
    ++bad;
  }
  fault = {.kind = FaultKind::not_hex_digit,
           .at = field.at[bad],
           .character = static_cast<unsigned char>(field.characters[bad])};
  return RC_BAD_DATA;
}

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

// The sum of the bytes of a value of `bytes` bytes, as the checksum counts them.
std::uint32_t byte_sum(std::uint32_t value, int bytes) {
  std::uint32_t sum = 0;
  for (int i = 0; i < bytes; ++i) {
    sum += (value >> (8 * i)) & 0xFF;
  }
  return sum;
}

// Reads the digits of a chunk of n data bytes into `chunk` and their values into `bytes`, adding
// each to `sum`.
[[gnu::always_inline]] inline ResultCode read_chunk(RecordInput& input, std::size_t n,
                                                    Field<2 * kChunkSize>& chunk,
                                                    std::array<std::uint8_t, kChunkSize>& bytes,
                                                    std::uint32_t& sum, TextFault& fault) {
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

// The kept bytes of a record in a window, gathered into S2 lines of up to 16 from the first.
struct KeptLine {
  std::array<std::uint8_t, kChunkSize> bytes;
  std::size_t size = 0;
  std::uint32_t address = 0;  // where the first of them is written

  bool write(TextStream* output) {
    const std::size_t n = std::exchange(size, 0);
    return n == 0 || write_s2_line(output, address, std::span(bytes).first(n));
  }
};

// Keeps the bytes of a chunk, read from `address` on, that lie in the window, and writes each line
// of them that fills; RC_BAD_DATA at the first kept byte that moves out of the 24-bit space.
// `chunk` holds their digits, two a byte.
ResultCode keep_in_window(TextStream* output, const AddressWindow& window, std::uint64_t address,
                          std::span<const std::uint8_t> bytes, const Field<2 * kChunkSize>& chunk,
                          KeptLine& line, TextFault& fault) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint64_t source = address + i;
    if (source < window.low || source >= window.high) {
      continue;
    }
    const std::int64_t moved = static_cast<std::int64_t>(source) + window.offset;
    if (moved < 0 || moved > std::int64_t{kTopAddress}) {
      fault = {.kind = FaultKind::moved_outside,
               .at = chunk.at[2 * i],
               .address = source,
               .moved = moved};
      return RC_BAD_DATA;
    }
    if (line.size == 0) {
      line.address = static_cast<std::uint32_t>(moved);
    }
    line.bytes[line.size++] = bytes[i];
    if (line.size == kChunkSize && !line.write(output)) {
      return RC_DISK_FULL;
    }
  }
  return RC_COMPLETE;
}

// Reads, checks and writes the data of a type 00 record, chunk by chunk; with a window, only the
// bytes inside it, where it moves them.
ResultCode convert_data_record(RecordInput& input, TextStream* output, const AddressWindow* window,
                               std::uint32_t count, std::uint64_t address, std::uint32_t& sum,
                               TextFault& fault) {
  Field<2 * kChunkSize> chunk;
  std::array<std::uint8_t, kChunkSize> bytes;
  KeptLine kept;
  while (count != 0) {
    const std::size_t n = std::min<std::size_t>(count, kChunkSize);
    const ResultCode read = read_chunk(input, n, chunk, bytes, sum, fault);
    if (read != RC_COMPLETE) {
      return read;
    }
    if (window != nullptr) {
      const ResultCode kept_result =
          keep_in_window(output, *window, address, std::span(bytes).first(n), chunk, kept, fault);
      if (kept_result != RC_COMPLETE) {
        return kept_result;
      }
    } else {
      // An address past the 24-bit space would need a seventh digit that the S2 checksum does
      // not cover: such a line is corrupt, so the chunk is refused instead.
      if (address + n - 1 > kTopAddress) {
        const std::uint64_t first_above = std::max<std::uint64_t>(address, kTopAddress + 1);
        fault = {.kind = FaultKind::data_address_above,
                 .at = chunk.at[2 * (first_above - address)],
                 .found = static_cast<std::uint32_t>(first_above)};
        return RC_BAD_DATA;
      }
      if (!write_s2_line(output, static_cast<std::uint32_t>(address), std::span(bytes).first(n))) {
        return RC_DISK_FULL;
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

// A record's header: ":", then its count, offset and type, and the sum of their bytes.
struct Header {
  Field<kRecordHeader> field;
  bool parsed = false;  // its digits are parsed, and the numbers below hold them
  std::uint32_t count = 0;
  std::uint32_t offset = 0;
  std::uint32_t type = 0;
  std::uint32_t sum = 0;
};

// Reads the rest of a header whose first `header.field.size` characters are read, and parses it.
[[gnu::always_inline]] inline ResultCode read_header(RecordInput& input, Header& header,
                                                     TextFault& fault) {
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

// Reads and checks a record's checksum against the sum of its other bytes, then its line end.
// The end of the data in place of the line end is no fault where `may_end_there`.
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

// In the standard dialect, a line end taken as a digit is told as what it is: the end of the
// line inside the record, at the line end's first character.
void explain_line_end(const RecordInput& input, const Header& header, HexDialect dialect,
                      TextFault& fault) {
  if (dialect != HexDialect::standard || fault.kind != FaultKind::not_hex_digit ||
      fault.character != '\n') {
    return;
  }
  fault = {.kind = header.parsed ? FaultKind::line_ends_in_record : FaultKind::line_ends_in_header,
           .at = input.first_line_end,
           .found = header.count};
}

// The start address of a type 03 record (CS × 16 + IP) or of a type 05 record.
std::uint32_t start_address(std::uint32_t type, std::uint32_t value) {
  return type == kStartSegmentAddress ? (value >> 16) * 16 + (value & 0xFFFF) : value;
}

// Takes the start address of a whole start record, whose value lies at `value_at`: the first
// sets the S8 record's address, where the window moves it, which must be in the 24 bits; every
// later one must agree with it.
ResultCode take_start_address(const RecordInput& input, const ConversionOptions& options,
                              std::uint32_t address, std::uint64_t value_at, ReaderState& state,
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
               .line = state.start_line};
      return RC_BAD_DATA;
    }
    return RC_COMPLETE;
  }
  const std::int64_t moved =
      std::int64_t{address} + (options.window != nullptr ? options.window->offset : 0);
  if (moved < 0 || moved > std::int64_t{kTopAddress}) {
    fault = {.kind = options.window != nullptr ? FaultKind::start_moved_outside
                                               : FaultKind::start_address_above,
             .at = value_at,
             .address = address,
             .moved = moved};
    return RC_BAD_DATA;
  }
  state.start = address;
  state.start_line = input.line;
  return RC_COMPLETE;
}

// Reads a record whose header is parsed, converting what it holds.
ResultCode take_record(RecordInput& input, TextStream* output, const ConversionOptions& options,
                       ReaderState& state, const Header& header, TextFault& fault) {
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
      result = convert_data_record(input, output, window, count,
                                   std::uint64_t{offset} + state.base_address, sum, fault);
      break;
    case kEnd:
      if (check_count_and_offset(type, count, offset, 0, header.field, fault) != RC_COMPLETE) {
        return RC_BAD_DATA;
      }
      if (!write_s8_line(output, s8_address(options, state))) {
        return RC_DISK_FULL;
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
        fault = {.kind = FaultKind::upper_address_above, .at = value_at, .found = value};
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
  // The standard dialect takes an end record whose line end the file's end cuts off.
  result = read_checksum_and_line_end(input, sum, standard && type == kEnd, fault);
  if (result != RC_COMPLETE) {
    return result;
  }
  // The start address counts once its record is whole and sound.
  if (type == kStartSegmentAddress || type == kStartLinearAddress) {
    result = take_start_address(input, options, start_address(type, value), value_at, state, fault);
  }
  state.finished = type == kEnd;
  return result;
}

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

ResultCode convert_record(RecordInput& input, TextStream* output, const ConversionOptions& options,
                          ReaderState& state, TextFault& fault) {
  Header header;
  ResultCode result = read_header(input, header, fault);
  if (result == RC_COMPLETE) {
    result = take_record(input, output, options, state, header, fault);
  }
  explain_line_end(input, header, options.dialect, fault);
  return result;
}

std::uint32_t s8_address(const ConversionOptions& options, const ReaderState& state) {
  if (options.start) {
    return *options.start;
  }
  if (!state.start) {
    return 0;
  }
  // Checked to fit when its record was taken.
  const std::int64_t offset = options.window != nullptr ? options.window->offset : 0;
  return static_cast<std::uint32_t>(std::int64_t{*state.start} + offset);
}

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
  Header header;
  Field<kRecordHeader>& first = header.field;
  first.size = 1;
  if (!read_one(input, first.characters[0], first.at[0])) {
    done = true;
    return RC_COMPLETE;
  }
  char& character = first.characters[0];
  std::uint64_t& at = first.at[0];
  if (character != ':') {
    // A blank line, or the rest of one, up to its LF or the end of the data.
    while (character == ' ' || character == '\t') {
      if (!read_one(input, character, at)) {
        done = true;
        return RC_COMPLETE;
      }
    }
    if (character == '\n') {
      return RC_COMPLETE;
    }
    fault = {.kind = FaultKind::text_after_end,
             .at = at,
             .character = static_cast<unsigned char>(character)};
    return RC_NO_DATA;
  }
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
