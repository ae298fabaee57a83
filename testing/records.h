// Writers of both record formats, independent of the converter: Intel HEX records to feed it,
// and the S2 lines it must produce. Checked against literal lines in convert_test. The tests and
// the benchmarks both build on them, and the tool never does: hence a folder of their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvel::records {

using Bytes = std::vector<std::uint8_t>;

inline std::string hex_digits(unsigned value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

/// An Intel HEX record with a correct checksum and an LF line end.
inline std::string hex_record(unsigned type, unsigned offset, const Bytes& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal + std::string&&.
  std::string record(":");
  record += hex_digits(static_cast<unsigned>(data.size()), 2);
  record += hex_digits(offset, 4);
  record += hex_digits(type, 2);
  for (std::uint8_t byte : data) {
    record += hex_digits(byte, 2);
    sum += byte;
  }
  return record + hex_digits((0x100 - (sum & 0xFF)) & 0xFF, 2) + "\n";
}

inline std::string data_record(unsigned offset, const Bytes& data) {
  return hex_record(0x00, offset, data);
}

// A record of type 02, 04 or FF, which holds one 16-bit value.
inline std::string address_record(unsigned type, unsigned value) {
  return hex_record(type, 0,
                    {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

inline std::string upper_address_record(unsigned value) {
  return address_record(0xFF, value);
}
inline std::string linear_address_record(unsigned value) {
  return address_record(0x04, value);
}
inline std::string segment_address_record(unsigned value) {
  return address_record(0x02, value);
}

// A start address record: type 03 with CS and IP, or type 05 with a 32-bit address.
inline std::string start_address_record(unsigned type, std::uint32_t value) {
  return hex_record(type, 0,
                    {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                     static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

inline const std::string kEndRecord = ":00000001FF\n";

/// The same text with each LF line end as CR LF, as DOS tools write hex files.
inline std::string crlf(const std::string& text) {
  std::string converted;
  converted.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      converted += '\r';
    }
    converted += c;
  }
  return converted;
}

/// The S2 line for up to 16 bytes at a 24-bit address, CR LF ended.
inline std::string s2_line(unsigned address, const Bytes& data) {
  unsigned length = static_cast<unsigned>(data.size()) + 4;
  unsigned sum = length + (address >> 16) + ((address >> 8) & 0xFF) + (address & 0xFF);
  std::string line("S2");
  line += hex_digits(length, 2);
  line += hex_digits(address, 6);
  for (std::uint8_t byte : data) {
    line += hex_digits(byte, 2);
    sum += byte;
  }
  return line + hex_digits(~sum & 0xFF, 2) + "\r\n";
}

/// The S2 lines for data at an address, 16 bytes a line.
inline std::string s2_lines(unsigned address, const Bytes& data) {
  std::string lines;
  for (std::size_t at = 0; at < data.size(); at += 16) {
    std::size_t n = data.size() - at < 16 ? data.size() - at : 16;
    lines += s2_line(address + static_cast<unsigned>(at),
                     Bytes(data.begin() + at, data.begin() + at + n));
  }
  return lines;
}

/// The S8 line for a start address, CR LF ended.
inline std::string s8_line(unsigned address) {
  unsigned sum = 4 + (address >> 16) + ((address >> 8) & 0xFF) + (address & 0xFF);
  return "S804" + hex_digits(address, 6) + hex_digits(~sum & 0xFF, 2) + "\r\n";
}

/// An S-record of any type (0 to 9) with a correct checksum and an LF line end: its address in
/// the type's 2, 3 or 4 bytes (S0, S1, S5, S9: 2; S2, S6, S8: 3; S3, S7: 4), then the data.
inline std::string s_record(unsigned type, std::uint32_t address, const Bytes& data = {}) {
  static const unsigned kAddressBytes[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
  const unsigned address_bytes = kAddressBytes[type];
  const unsigned count = address_bytes + static_cast<unsigned>(data.size()) + 1;
  // Built by appending, as hex_record is.
  std::string record("S");
  record += std::to_string(type);
  record += hex_digits(count, 2);
  unsigned sum = count;
  for (unsigned i = address_bytes; i-- > 0;) {
    const unsigned byte = (address >> (8 * i)) & 0xFF;
    record += hex_digits(byte, 2);
    sum += byte;
  }
  for (std::uint8_t byte : data) {
    record += hex_digits(byte, 2);
    sum += byte;
  }
  return record + hex_digits(~sum & 0xFF, 2) + "\n";
}

inline const std::string kS8Line = "S804000000FB\r\n";
inline const std::string kS2End = kS8Line + "\x1a";

/// count bytes counting up from `first`.
inline Bytes counting(std::size_t count, unsigned first = 0) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(first + i);
  }
  return bytes;
}

/// About 30 KB of hex in records of 16 bytes, which converts in several of the default mode's
/// buffers.
inline std::string large_hex() {
  std::string hex = upper_address_record(0x01);
  for (unsigned i = 0; i < 660; ++i) {
    hex += data_record(i * 16, counting(16, i));
  }
  return hex + kEndRecord;
}

}  // namespace quorvel::records
