// The record reader. Each record is taken apart in a fixed order: the 9 header characters, then
// the data in chunks of up to 16 bytes (each chunk written as an S2 line at once), then the
// checksum, then the line end. What has been written when a test fails depends on that order, and
// so does the code of a fault: a field is read whole before it is parsed, so a file that ends
// inside a field gives RC_NO_DATA whatever the field holds.

#include "convert/record_reader.h"

#include <algorithm>
#include <cstring>

#include "convert/s2_line.h"
#include "textstream/format.h"

namespace quorvel {

namespace {

// Reads exactly destination.size() characters; false when the data ended first.
bool read_exactly(RecordInput& input, std::span<char> destination) {
  const std::size_t from_carried = std::min(input.carried.size(), destination.size());
  if (from_carried != 0) {
    std::memcpy(destination.data(), input.carried.data(), from_carried);
    input.carried = input.carried.subspan(from_carried);
  }
  std::span<char> rest = destination.subspan(from_carried);
  return rest.empty() || read_chars(input.stream, rest) == rest.size();
}

// Reads one character as read_char does.
int read_one(RecordInput& input) {
  if (input.carried.empty()) {
    return read_char(input.stream);
  }
  const auto character = static_cast<unsigned char>(input.carried.front());
  input.carried = input.carried.subspan(1);
  return character;
}

// Reads a field of 2, 4 or 8 hex digits and gives its value.
ResultCode read_hex_field(RecordInput& input, std::size_t digits, std::uint32_t& value) {
  std::array<char, 8> characters;
  const std::span<char> field = std::span(characters).first(digits);
  if (!read_exactly(input, field)) {
    return RC_NO_DATA;
  }
  const std::optional<std::uint32_t> parsed = parse_hex_field(field);
  if (!parsed) {
    return RC_BAD_DATA;
  }
  value = *parsed;
  return RC_COMPLETE;
}

// The sum of the bytes of a value of `bytes` bytes, as the checksum counts them.
std::uint32_t byte_sum(std::uint32_t value, int bytes) {
  std::uint32_t sum = 0;
  for (int i = 0; i < bytes; ++i) {
    sum += (value >> (8 * i)) & 0xFF;
  }
  return sum;
}

// Reads, checks and writes the data of a type 00 record, chunk by chunk.
ResultCode convert_data(RecordInput& input, TextStream* output, std::uint32_t count,
                        std::uint32_t address, std::uint32_t& sum) {
  std::array<char, 2 * kChunkSize> characters;
  std::array<std::uint8_t, kChunkSize> bytes;
  while (count != 0) {
    const std::size_t n = std::min<std::size_t>(count, kChunkSize);
    if (!read_exactly(input, std::span(characters).first(2 * n))) {
      return RC_NO_DATA;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<std::uint32_t> byte =
          parse_hex_field(std::span(characters).subspan(2 * i, 2));
      if (!byte) {
        return RC_BAD_DATA;
      }
      bytes[i] = static_cast<std::uint8_t>(*byte);
      sum += *byte;
    }
    // An address past the 24-bit space would need a seventh digit that the S2 checksum does not
    // cover: such a line is corrupt, so the chunk is refused instead.
    if (address + n - 1 > kTopAddress) {
      return RC_BAD_DATA;
    }
    if (!write_s2_line(output, address, std::span(bytes).first(n))) {
      return RC_DISK_FULL;
    }
    count -= static_cast<std::uint32_t>(n);
    address += static_cast<std::uint32_t>(n);
  }
  return RC_COMPLETE;
}

}  // namespace

ResultCode convert_record(RecordInput input, TextStream* output, HexDialect dialect,
                          std::uint32_t& base_address, bool& finished) {
  std::array<char, 9> header;
  if (!read_exactly(input, header)) {
    return RC_NO_DATA;
  }
  if (header[0] != ':') {
    return RC_BAD_DATA;
  }
  const std::optional<std::uint32_t> count = parse_hex_field(std::span(header).subspan(1, 2));
  const std::optional<std::uint32_t> offset = parse_hex_field(std::span(header).subspan(3, 4));
  const std::optional<std::uint32_t> type = parse_hex_field(std::span(header).subspan(7, 2));
  if (!count || !offset || !type) {
    return RC_BAD_DATA;
  }
  std::uint32_t sum = *count + byte_sum(*offset, 2) + *type;

  ResultCode result = RC_COMPLETE;
  std::uint32_t value = 0;
  switch (*type) {
    case kData:
      result = convert_data(input, output, *count, *offset + base_address, sum);
      break;
    case kEnd:
      if (*count != 0 || *offset != 0) {
        return RC_BAD_DATA;
      }
      if (write_text(output, "S804000000FB\n") < 0) {
        return RC_DISK_FULL;
      }
      break;
    case kLinearAddress:
      if (dialect != HexDialect::standard) {
        return RC_BAD_RECORD_TYPE;
      }
      [[fallthrough]];
    case kSegmentAddress:
    case kUpperAddress:
      if (*count != 2 || *offset != 0) {
        return RC_BAD_DATA;
      }
      result = read_hex_field(input, 4, value);
      if (result != RC_COMPLETE) {
        return result;
      }
      // An S2 record reaches address bits 16 to 23 only.
      if (*type != kSegmentAddress && value > 0xFF) {
        return RC_BAD_DATA;
      }
      sum += byte_sum(value, 2);
      // The new base applies to the records after this one; the kinds never add up.
      base_address = *type == kSegmentAddress ? value << 4 : value << 16;
      break;
    case kStartSegmentAddress:
    case kStartLinearAddress:
      if (dialect != HexDialect::standard) {
        return RC_BAD_RECORD_TYPE;
      }
      if (*count != 4 || *offset != 0) {
        return RC_BAD_DATA;
      }
      // The start address means nothing to an S2 file: its four bytes are read, checked and
      // counted in the checksum, and nothing is written.
      result = read_hex_field(input, 8, value);
      sum += byte_sum(value, 4);
      break;
    default:
      return RC_BAD_RECORD_TYPE;
  }
  if (result != RC_COMPLETE) {
    return result;
  }

  std::uint32_t checksum = 0;
  result = read_hex_field(input, 2, checksum);
  if (result != RC_COMPLETE) {
    return result;
  }
  if (!adds_up(sum + checksum)) {
    return RC_CHECKSUM;
  }
  if (read_one(input) != '\n') {
    return RC_BAD_DATA;
  }
  finished = *type == kEnd;
  return RC_COMPLETE;
}

}  // namespace quorvel
