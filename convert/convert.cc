// The record conversion. Each record is taken apart in a fixed order: the 9 header characters,
// then the data in chunks of up to 16 bytes (each chunk written as an S2 line at once), then the
// checksum, then the line end. What has been written when a test fails depends on that order.

#include "convert/convert.h"

#include <array>
#include <cstring>
#include <string_view>

namespace quorvel {

namespace {

enum RecordType : std::uint32_t {
  kData = 0x00,
  kEnd = 0x01,
  kSegmentAddress = 0x02,
  kUpperAddress = 0xFF,
};

constexpr std::uint32_t kTopAddress = 0xFFFFFF;  // the last address an S2 record can carry
constexpr char kEndOfFile = 0x1A;

// The two upper-case hex digits of every byte value.
constexpr std::array<char, 512> kHexPairs = [] {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<char, 512> pairs{};
  for (int value = 0; value < 256; ++value) {
    pairs[2 * value] = digits[value >> 4];
    pairs[2 * value + 1] = digits[value & 0xF];
  }
  return pairs;
}();

// Writes the two hex digits of the low byte of `value`; returns the end.
char* put_hex_byte(char* out, std::uint32_t value) {
  std::memcpy(out, &kHexPairs[2 * (value & 0xFF)], 2);
  return out + 2;
}

// Reads exactly destination.size() characters; false when the data ended first.
bool read_exactly(TextStream* input, std::span<char> destination) {
  return read_chars(input, destination) == destination.size();
}

// Reads and parses the 4-digit value of a type 02 or FF record.
ResultCode read_extension_value(TextStream* input, std::uint32_t& value) {
  std::array<char, 4> digits;
  if (!read_exactly(input, digits)) {
    return RC_NO_DATA;
  }
  std::optional<std::uint32_t> parsed = parse_hex_field(digits);
  if (!parsed) {
    return RC_BAD_DATA;
  }
  value = *parsed;
  return RC_COMPLETE;
}

// Reads, parses and writes the data of a type 00 record, chunk by chunk.
ResultCode convert_data(TextStream* input, TextStream* output, std::uint32_t count,
                        std::uint32_t address, std::uint8_t& sum) {
  std::array<char, 2 * kChunkSize> characters;
  std::array<std::uint32_t, kChunkSize> values;
  while (count != 0) {
    std::size_t n = count >= kChunkSize ? kChunkSize : count;
    if (!read_exactly(input, std::span(characters).first(2 * n))) {
      return RC_NO_DATA;
    }
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<std::uint32_t> byte = parse_hex_field(std::span(characters).subspan(2 * i, 2));
      if (!byte) {
        return RC_BAD_DATA;
      }
      values[i] = *byte;
      sum = static_cast<std::uint8_t>(sum + *byte);
    }
    // An address past the 24-bit space would need a seventh digit that the S2 checksum does not
    // cover: such a line is corrupt, so the chunk is refused instead.
    if (address + n - 1 > kTopAddress) {
      return RC_BAD_DATA;
    }
    if (!write_s2_record(std::span(values).first(n), address, output)) {
      return RC_DISK_FULL;
    }
    count -= static_cast<std::uint32_t>(n);
    address += static_cast<std::uint32_t>(n);
  }
  return RC_COMPLETE;
}

// Takes one record from its ":" to its line end and writes what it produces.
// `finished` is set once the end record has been handled.
ResultCode convert_record(TextStream* input, TextStream* output, std::uint32_t& base_address,
                          bool& finished) {
  std::array<char, 9> header;
  if (!read_exactly(input, header)) {
    return RC_NO_DATA;
  }
  if (header[0] != ':') {
    return RC_BAD_DATA;
  }
  std::optional<std::uint32_t> count = parse_hex_field(std::span(header).subspan(1, 2));
  std::optional<std::uint32_t> offset = parse_hex_field(std::span(header).subspan(3, 4));
  std::optional<std::uint32_t> type = parse_hex_field(std::span(header).subspan(7, 2));
  if (!count || !offset || !type) {
    return RC_BAD_DATA;
  }
  auto sum = static_cast<std::uint8_t>(*count + (*offset >> 8) + (*offset & 0xFF) + *type);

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
    case kSegmentAddress:
    case kUpperAddress:
      if (*count != 2 || *offset != 0) {
        return RC_BAD_DATA;
      }
      result = read_extension_value(input, value);
      if (result != RC_COMPLETE) {
        return result;
      }
      if (*type == kUpperAddress && value > 0xFF) {
        return RC_BAD_DATA;
      }
      sum = static_cast<std::uint8_t>(sum + (value >> 8) + (value & 0xFF));
      // The new base applies to the records after this one; the two kinds never add up.
      base_address = *type == kSegmentAddress ? value << 4 : value << 16;
      break;
    default:
      return RC_BAD_RECORD_TYPE;
  }
  if (result != RC_COMPLETE) {
    return result;
  }

  std::array<char, 2> checksum_digits;
  if (!read_exactly(input, checksum_digits)) {
    return RC_NO_DATA;
  }
  std::optional<std::uint32_t> checksum = parse_hex_field(checksum_digits);
  if (!checksum) {
    return RC_BAD_DATA;
  }
  if (static_cast<std::uint8_t>(sum + *checksum) != 0) {
    return RC_CHECKSUM;
  }
  if (read_char(input) != '\n') {
    return RC_BAD_DATA;
  }
  finished = *type == kEnd;
  return RC_COMPLETE;
}

}  // namespace

bool write_s2_record(std::span<const std::uint32_t> values, std::uint32_t address,
                     TextStream* output) {
  // The length byte counts the three address bytes and the checksum besides the data; the
  // checksum covers the length, the three low address bytes and the data.
  std::uint32_t length = static_cast<std::uint32_t>(values.size()) + 4;
  std::uint32_t sum =
      length + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);

  // The line is formatted once: "S2", the length, the address in at least six digits, the data
  // and the checksum. Three pieces make it up: the head, two digits per data byte, and the tail
  // with the line end.
  char line[2 + 2 + 8 + 2 * kChunkSize + 2 + 1];
  char* end = line;
  *end++ = 'S';
  *end++ = '2';
  end = put_hex_byte(end, length);
  // At least six address digits, and every digit of a larger address.
  if (address <= 0xFFFFFF) {
    end = put_hex_byte(end, address >> 16);
    end = put_hex_byte(end, address >> 8);
    end = put_hex_byte(end, address);
  } else {
    int address_digits = address > 0xFFFFFFF ? 8 : 7;
    for (int shift = 4 * (address_digits - 1); shift >= 0; shift -= 4) {
      *end++ = kHexPairs[2 * ((address >> shift) & 0xF) + 1];  // the low digit of 0x0N is N
    }
  }
  std::size_t head = static_cast<std::size_t>(end - line);
  for (std::uint32_t value : values) {
    sum += value;
    end = put_hex_byte(end, value);
  }
  end = put_hex_byte(end, ~sum);
  *end++ = '\n';
  std::string_view text(line, static_cast<std::size_t>(end - line));

  if (store_text_if_room(output, text)) {
    return true;
  }
  // Where the line reaches the end of the buffer, the pieces go one write at a time, so that a
  // failing flush stops the line after the piece during which it happened.
  if (write_text(output, "%s", text.substr(0, head)) < 0) {
    return false;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (write_text(output, "%s", text.substr(head + 2 * i, 2)) < 0) {
      return false;
    }
  }
  return write_text(output, "%s", text.substr(head + 2 * values.size())) >= 0;
}

ResultCode convert_records(TextStream* input, TextStream* output) {
  std::uint32_t base_address = 0;
  bool finished = false;
  while (!finished) {
    ResultCode result = convert_record(input, output, base_address, finished);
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
