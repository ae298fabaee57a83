// The record conversion. Each record is taken apart in a fixed order: the 9 header characters,
// then the data in chunks of up to 16 bytes (each chunk written as an S2 line at once), then the
// checksum, then the line end. What has been written when a test fails depends on that order.

#include "convert/convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "convert/hex_run.h"
#include "textstream/format.h"
#include "textstream/hex_digits.h"

namespace quorvel {

namespace {

enum RecordType : std::uint32_t {
  kData = 0x00,
  kEnd = 0x01,
  kSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,  // standard dialect only
  kLinearAddress = 0x04,        // standard dialect only: the upper address, as FF
  kStartLinearAddress = 0x05,   // standard dialect only
  kUpperAddress = 0xFF,
};

constexpr std::uint32_t kTopAddress = 0xFFFFFF;  // the last address an S2 record can carry
constexpr char kEndOfFile = 0x1A;

// Writes the two hex digits of the low byte of `value`; returns the end.
char* put_hex_byte(char* out, std::uint32_t value) {
  std::memcpy(out, &kUpperHexPairs[2 * (value & 0xFF)], 2);
  return out + 2;
}

// The longest S2 line: "S2", the length, up to eight address digits, 16 data bytes, the checksum
// and the line end.
constexpr std::size_t kLongestS2Line = 2 + 2 + 8 + 2 * kChunkSize + 2 + 1;

// Writes "S2", the length byte and the address of an S2 line for n data bytes: six address
// digits, or every digit of a larger address. Returns the end.
char* put_s2_head(char* out, std::size_t n, std::uint32_t address) {
  *out++ = 'S';
  *out++ = '2';
  // The length byte counts the three address bytes and the checksum besides the data.
  out = put_hex_byte(out, static_cast<std::uint32_t>(n) + 4);
  if (address <= kTopAddress) {
    out = put_hex_byte(out, address >> 16);
    out = put_hex_byte(out, address >> 8);
    return put_hex_byte(out, address);
  }
  int address_digits = address > 0xFFFFFFF ? 8 : 7;
  for (int shift = 4 * (address_digits - 1); shift >= 0; shift -= 4) {
    *out++ = kUpperHexDigits[(address >> shift) & 0xF];
  }
  return out;
}

// Writes the checksum and the line end of an S2 line whose n data bytes add up to data_sum. The
// checksum is the ones' complement of the sum of the length byte, the three low address bytes
// and the data.
char* put_s2_tail(char* out, std::size_t n, std::uint32_t address, std::uint32_t data_sum) {
  std::uint32_t sum = static_cast<std::uint32_t>(n) + 4 + ((address >> 16) & 0xFF) +
                      ((address >> 8) & 0xFF) + (address & 0xFF) + data_sum;
  out = put_hex_byte(out, ~sum);
  *out++ = '\n';
  return out;
}

// Formats the S2 line for n bytes at `address` from their 2n hex digits, which it checks and
// copies in upper case; `data_sum` gets the bytes' sum. False when a character is not a hex
// digit, and the line is then meaningless. Inlined, so that each caller's loop is shaped for its
// own count of bytes.
[[gnu::always_inline]] inline bool format_s2_line(char* line, const char* digits, std::size_t n,
                                                  std::uint32_t address, std::uint32_t& data_sum) {
  char* data = put_s2_head(line, n, address);
  bool valid = hex_run::copy_hex_bytes(digits, n, data, data_sum);
  put_s2_tail(data + 2 * n, n, address, data_sum);
  return valid;
}

// The pieces of S2 lines with six-digit addresses, as the conversion writes them: the head, two
// digits per data byte, and the tail with the line end, each given by where it ends in the
// text. kS2PieceEnds[n] is one line of n bytes; kFullLinePieceEnds is a batch of lines of 16
// bytes each, back to back.
constexpr std::size_t kS2Head = 10;
constexpr std::size_t kFullLine = kS2Head + 2 * kChunkSize + 3;
constexpr std::size_t kMostLines = (255 + kChunkSize - 1) / kChunkSize;  // of one record
constexpr std::size_t kBatchLines = 4 * kMostLines;

// The piece ends of a line of n bytes with a head of `head` characters, from `start` on.
constexpr void put_s2_piece_ends(std::size_t* ends, std::size_t start, std::size_t head,
                                 std::size_t n) {
  ends[0] = start + head;
  for (std::size_t i = 1; i <= n; ++i) {
    ends[i] = start + head + 2 * i;
  }
  ends[n + 1] = start + head + 2 * n + 3;
}

constexpr auto kS2PieceEnds = [] {
  std::array<std::array<std::size_t, kChunkSize + 2>, kChunkSize + 1> ends{};
  for (std::size_t n = 0; n <= kChunkSize; ++n) {
    put_s2_piece_ends(ends[n].data(), 0, kS2Head, n);
  }
  return ends;
}();

constexpr auto kFullLinePieceEnds = [] {
  std::array<std::size_t, kBatchLines*(kChunkSize + 2)> ends{};
  for (std::size_t line = 0; line < kBatchLines; ++line) {
    put_s2_piece_ends(ends.data() + line * (kChunkSize + 2), line * kFullLine, kS2Head, kChunkSize);
  }
  return ends;
}();

// Writes a formatted S2 line in its pieces, so that a failing write stops the line after the
// piece during which it happened.
bool write_s2_line(TextStream* output, const char* line, std::size_t head, std::size_t n) {
  std::string_view text(line, head + 2 * n + 3);
  if (head == kS2Head) {
    return write_pieces(output, text, std::span(kS2PieceEnds[n]).first(n + 2));
  }
  std::array<std::size_t, kChunkSize + 2> longer_head;
  put_s2_piece_ends(longer_head.data(), 0, head, n);
  return write_pieces(output, text, std::span(longer_head).first(n + 2));
}

// ---- data records where they lie in the input buffer ----

// Whole 16-byte S2 lines of the records taken so far, back to back, waiting to be written in one
// call: the same pieces in the same order as one line at a time. Room for four records of 255
// bytes, so that a record always fits once the batch has been written.
struct LineBatch {
  char text[kBatchLines * kFullLine];
  std::size_t lines = 0;
};

// Writes the waiting lines; false when a write failed.
bool write_batch(TextStream* output, LineBatch& batch) {
  std::size_t lines = std::exchange(batch.lines, 0);
  return lines == 0 || write_pieces(output, std::string_view(batch.text, lines * kFullLine),
                                    std::span(kFullLinePieceEnds).first(lines * (kChunkSize + 2)));
}

// A record checked and formatted where it lies.
struct RecordInPlace {
  std::size_t size = 0;        // with its line end; 0 when declined
  std::size_t last_bytes = 0;  // the data bytes of a last line shorter than 16, or 0
};

// Checks one data record at the start of `held` and formats its lines: the whole ones after the
// batch's waiting lines, a shorter last one in `last`. A declined record adds no line.
RecordInPlace format_record_in_place(std::span<const char> held, std::uint32_t base_address,
                                     LineBatch& batch, char* last) {
  // ":", count, offset and type, at least one checksum byte's digits and the line end.
  if (held.size() < 12 || held[0] != ':') {
    return {};
  }
  std::uint64_t header = hex_run::load_characters(held.data() + 1);
  std::uint64_t header_lanes = hex_run::byte_lanes(hex_run::digit_values(header));
  std::uint32_t count = header_lanes & 0xFF;
  std::uint32_t offset = ((header_lanes >> 16) & 0xFF) << 8 | ((header_lanes >> 32) & 0xFF);
  std::uint32_t type = (header_lanes >> 48) & 0xFF;
  if (hex_run::non_hex_digits(header) != 0 || type != kData) {
    return {};
  }
  const std::size_t checksum_at = 9 + 2 * std::size_t{count};
  const std::size_t line_end_at = checksum_at + 2;
  std::size_t record_size;
  if (held.size() > line_end_at && held[line_end_at] == '\n') {
    record_size = line_end_at + 1;
  } else if (held.size() > line_end_at + 1 && held[line_end_at] == '\r' &&
             held[line_end_at + 1] == '\n') {
    record_size = line_end_at + 2;
  } else {
    return {};
  }
  const std::uint32_t first_address = base_address + offset;
  if (count != 0 && first_address + count - 1 > kTopAddress) {
    return {};
  }
  int checksum_high = kHexValue[static_cast<unsigned char>(held[checksum_at])];
  int checksum_low = kHexValue[static_cast<unsigned char>(held[checksum_at + 1])];
  std::uint32_t record_sum = hex_run::lane_sum(header_lanes) +
                             static_cast<std::uint32_t>(checksum_high * 16 + checksum_low);
  const char* data = held.data() + 9;
  char* out = batch.text + batch.lines * kFullLine;
  std::uint32_t address = first_address;
  // The whole lines first, in a loop of their own that the compiler shapes for 16 bytes; a fault
  // among their digits is looked at once, after them.
  const std::uint32_t whole_lines = count / kChunkSize;
  bool digits_valid = true;
  for (std::uint32_t line = 0; line < whole_lines; ++line) {
    std::uint32_t line_sum;
    digits_valid &= format_s2_line(out, data, kChunkSize, address, line_sum);
    out += kFullLine;
    record_sum += line_sum;
    address += kChunkSize;
    data += 2 * kChunkSize;
  }
  if (const std::size_t n = count % kChunkSize; n != 0) {
    std::uint32_t line_sum;
    digits_valid &= format_s2_line(last, data, n, address, line_sum);
    record_sum += line_sum;
  }
  if (!digits_valid) {
    return {};
  }
  if ((checksum_high | checksum_low) < 0 || (record_sum & 0xFF) != 0) {
    return {};
  }
  batch.lines += whole_lines;
  return {record_size, count % kChunkSize};
}

// Converts the data records that lie whole in the input buffer where they sit, one after another,
// and takes them. The first record that does not qualify is declined, with nothing taken or
// written for it, and left to convert_record, which tests it step by step: one of another type,
// one that runs past the buffer's end or past address FFFFFF, and one with any fault, a CR or a
// 0x1A (which fail as hex digits) among them. A record taken here is one that convert_record
// would convert without a fault, and its lines go out in the same pieces in the same order, so
// both write the same bytes in the same writes. False when the first record was declined;
// otherwise `result` is RC_COMPLETE or RC_DISK_FULL.
bool convert_data_in_place(TextStream* input, TextStream* output, std::uint32_t base_address,
                           ResultCode& result) {
  std::span<const char> held = lend_input(input);
  LineBatch batch;
  char last[kFullLine];
  std::size_t taken = 0;
  result = RC_COMPLETE;
  for (;;) {
    if (batch.lines + kMostLines > kBatchLines && !write_batch(output, batch)) {
      result = RC_DISK_FULL;
      break;
    }
    RecordInPlace record = format_record_in_place(held.subspan(taken), base_address, batch, last);
    if (record.size == 0) {
      break;
    }
    taken += record.size;
    std::size_t n = record.last_bytes;
    if (n != 0 && (!write_batch(output, batch) || !write_s2_line(output, last, kS2Head, n))) {
      result = RC_DISK_FULL;
      break;
    }
  }
  if (result == RC_COMPLETE && !write_batch(output, batch)) {
    result = RC_DISK_FULL;
  }
  take_lent_input(input, taken);
  return taken != 0;
}

// Reads exactly destination.size() characters; false when the data ended first.
bool read_exactly(TextStream* input, std::span<char> destination) {
  return read_chars(input, destination) == destination.size();
}

// Reads and parses four hex digits: the value of an address record, or half of a start address.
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

// Reads, checks and writes the data of a type 00 record, chunk by chunk: each chunk's digits go
// in upper case straight into its S2 line.
ResultCode convert_data(TextStream* input, TextStream* output, std::uint32_t count,
                        std::uint32_t address, std::uint8_t& sum) {
  std::array<char, 2 * kChunkSize> characters;
  char line[kLongestS2Line];
  while (count != 0) {
    std::size_t n = count >= kChunkSize ? kChunkSize : count;
    if (!read_exactly(input, std::span(characters).first(2 * n))) {
      return RC_NO_DATA;
    }
    std::uint32_t chunk_sum;
    if (!format_s2_line(line, characters.data(), n, address, chunk_sum)) {
      return RC_BAD_DATA;
    }
    sum = static_cast<std::uint8_t>(sum + chunk_sum);
    // An address past the 24-bit space would need a seventh digit that the S2 checksum does not
    // cover: such a line is corrupt, so the chunk is refused instead.
    if (address + n - 1 > kTopAddress) {
      return RC_BAD_DATA;
    }
    // The address fits in six digits here, so the head is the usual one.
    if (!write_s2_line(output, line, kS2Head, n)) {
      return RC_DISK_FULL;
    }
    count -= static_cast<std::uint32_t>(n);
    address += static_cast<std::uint32_t>(n);
  }
  return RC_COMPLETE;
}

// Takes one record from its ":" to its line end and writes what it produces.
// `finished` is set once the end record has been handled.
ResultCode convert_record(TextStream* input, TextStream* output, HexDialect dialect,
                          std::uint32_t& base_address, bool& finished) {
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
      result = read_extension_value(input, value);
      if (result != RC_COMPLETE) {
        return result;
      }
      // An S2 record reaches address bits 16 to 23 only.
      if (*type != kSegmentAddress && value > 0xFF) {
        return RC_BAD_DATA;
      }
      sum = static_cast<std::uint8_t>(sum + (value >> 8) + (value & 0xFF));
      // The new base applies to the records after this one; the kinds never add up.
      base_address = *type == kSegmentAddress ? value << 4 : value << 16;
      break;
    case kStartSegmentAddress:
    case kStartLinearAddress: {
      if (dialect != HexDialect::standard) {
        return RC_BAD_RECORD_TYPE;
      }
      if (*count != 4 || *offset != 0) {
        return RC_BAD_DATA;
      }
      // The start address means nothing to an S2 file: its four bytes are read, checked and
      // counted in the checksum, and nothing is written.
      std::array<char, 8> digits;
      if (!read_exactly(input, digits)) {
        return RC_NO_DATA;
      }
      std::optional<std::uint32_t> high = parse_hex_field(std::span(digits).first(4));
      std::optional<std::uint32_t> low = parse_hex_field(std::span(digits).last(4));
      if (!high || !low) {
        return RC_BAD_DATA;
      }
      value = *low;
      sum = static_cast<std::uint8_t>(sum + (*high >> 8) + (*high & 0xFF) + (value >> 8) +
                                      (value & 0xFF));
      break;
    }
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
  char line[kLongestS2Line];
  char* end = put_s2_head(line, values.size(), address);
  std::size_t head = static_cast<std::size_t>(end - line);
  std::uint32_t sum = 0;
  for (std::uint32_t value : values) {
    sum += value;
    end = put_hex_byte(end, value);
  }
  put_s2_tail(end, values.size(), address, sum);
  return write_s2_line(output, line, head, values.size());
}

ResultCode convert_records(TextStream* input, TextStream* output, HexDialect dialect) {
  std::uint32_t base_address = 0;
  bool finished = false;
  while (!finished) {
    ResultCode result = RC_COMPLETE;
    if (!convert_data_in_place(input, output, base_address, result)) {
      result = convert_record(input, output, dialect, base_address, finished);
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
