// Reference readers for the tests, written independently of the converter and line by line
// rather than field by field: an Intel HEX decoder that says whether a file is one quorvel must
// convert and what memory image it holds, and a checker of S-record output that decodes it back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::reference {

using Image = std::map<std::uint32_t, std::uint8_t>;  // address -> byte, later data overwrite

/// What a text-mode reader sees of raw file bytes: each CR dropped with the byte after it taken
/// unexamined (except for 0x1A), and the data ending at the first 0x1A that is not dropped.
inline std::string text_mode(std::string_view raw) {
  std::string text;
  for (std::size_t at = 0; at < raw.size(); ++at) {
    char byte = raw[at];
    if (byte == '\r') {
      if (++at == raw.size()) {
        break;
      }
      byte = raw[at];
    }
    if (byte == '\x1a') {
      break;
    }
    text.push_back(byte);
  }
  return text;
}

inline int digit_value(char c, bool upper_only = false) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (!upper_only && c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

/// The bytes that an even number of hex digits spell; nullopt for anything else.
inline std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view digits,
                                                          bool upper_only = false) {
  if (digits.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at < digits.size(); at += 2) {
    int high = digit_value(digits[at], upper_only);
    int low = digit_value(digits[at + 1], upper_only);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

/// An address window as a run applies it: the data bytes that the file places at [low, high) are
/// kept, each moved by `offset` into 000000..FFFFFF, where it must land; the others are dropped,
/// wherever they lie. Under a window, 04 may hold any upper address.
struct Window {
  std::uint64_t low = 0;
  std::uint64_t high = UINT64_MAX;
  std::int64_t offset = 0;
};

/// The bytes that one data record keeps, moved: they follow each other from `address`.
struct KeptRun {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

/// What a hex file that quorvel must convert completely holds, record by record: the bytes that
/// each data record keeps, in the file's order (none for a record that keeps none), and the
/// start address that its start records hold, as they hold it, before any move.
struct Records {
  std::vector<KeptRun> runs;
  std::optional<std::uint32_t> start;
};

/// Whether a line holds blanks and tabs alone.
inline bool blank_line(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

/// The records of a hex file that quorvel must convert completely, or nullopt for a file it must
/// refuse: every line a record with a correct checksum, types 00, 01, 02 and FF only, the end
/// record last with nothing after it, and no data kept above address FFFFFF. When `standard`,
/// also 04 like FF and the start addresses 03 (CS * 16 + IP) and 05 of four bytes, the first of
/// which (or `earlier_start`, that of the inputs before it) must, moved as the window moves data,
/// lie in 24 bits unless `given_start` stands in for them, the others being only warned of; blank
/// lines (blanks and tabs alone) may stand anywhere; the end record may lack its line end at the
/// end of the file, and whole records of the types that carry no data or start address (02, 04,
/// FF, 06 to FE) may follow it.
inline std::optional<Records> decode_records(std::string_view raw, bool standard,
                                             std::optional<std::uint32_t> given_start,
                                             const Window* window,
                                             std::optional<std::uint32_t> earlier_start = {}) {
  std::string text = text_mode(raw);
  Records records;
  std::optional<std::uint32_t> start = earlier_start;
  std::uint64_t base = 0;
  bool after_end = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last_line = end == std::string::npos;
    std::string_view line = std::string_view(text).substr(at, last_line ? text.npos : end - at);
    at = last_line ? text.size() : end + 1;
    if ((after_end || standard) && blank_line(line)) {
      continue;
    }
    if (line.empty() || line[0] != ':') {
      return std::nullopt;
    }
    auto bytes = hex_bytes(line.substr(1));
    if (!bytes || bytes->size() < 5 || bytes->size() != (*bytes)[0] + 5u) {
      return std::nullopt;
    }
    unsigned sum = 0;
    for (std::uint8_t byte : *bytes) {
      sum += byte;
    }
    if (sum % 256 != 0) {
      return std::nullopt;
    }
    std::uint32_t count = (*bytes)[0];
    std::uint32_t offset = (*bytes)[1] * 256u + (*bytes)[2];
    std::uint8_t type = (*bytes)[3];
    std::uint32_t value = count == 2 ? (*bytes)[4] * 256u + (*bytes)[5] : 0;
    if (after_end) {
      if (last_line || type == 0x00 || type == 0x01 || type == 0x03 || type == 0x05) {
        return std::nullopt;
      }
      continue;
    }
    if (last_line && !(standard && type == 0x01)) {
      return std::nullopt;
    }
    switch (type) {
      case 0x00: {
        KeptRun run;
        for (std::uint32_t i = 0; i < count; ++i) {
          const std::uint64_t address = base + offset + i;
          std::int64_t moved = static_cast<std::int64_t>(address);
          if (window != nullptr) {
            if (address < window->low || address >= window->high) {
              continue;
            }
            moved += window->offset;
          }
          if (moved < 0 || moved > 0xFFFFFF) {
            return std::nullopt;
          }
          if (run.bytes.empty()) {
            run.address = static_cast<std::uint32_t>(moved);
          }
          run.bytes.push_back((*bytes)[4 + i]);
        }
        if (!run.bytes.empty()) {
          records.runs.push_back(std::move(run));
        }
        break;
      }
      case 0x01:
        if (count != 0 || offset != 0) {
          return std::nullopt;
        }
        if (!standard) {
          return at == text.size() ? std::optional<Records>(records) : std::nullopt;
        }
        records.start = start;
        after_end = true;
        break;
      case 0x04:
        if (!standard) {
          return std::nullopt;
        }
        [[fallthrough]];
      case 0x02:
      case 0xFF:
        if (count != 2 || offset != 0 ||
            ((type == 0xFF || (type == 0x04 && window == nullptr)) && value > 0xFF)) {
          return std::nullopt;
        }
        base = type == 0x02 ? value * 16 : std::uint64_t{value} * 65536;
        break;
      case 0x03:
      case 0x05: {
        if (!standard || count != 4 || offset != 0) {
          return std::nullopt;
        }
        const std::uint32_t high = (*bytes)[4] * 256u + (*bytes)[5];
        const std::uint32_t low = (*bytes)[6] * 256u + (*bytes)[7];
        const std::uint32_t address = type == 0x03 ? high * 16 + low : high << 16 | low;
        const std::int64_t moved = std::int64_t{address} + (window != nullptr ? window->offset : 0);
        // The first is the S8 record's and must lie in 24 bits; the others are only compared.
        if (!given_start && !start) {
          if (moved < 0 || moved > 0xFFFFFF) {
            return std::nullopt;
          }
          start = address;
        }
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (after_end) {
    return records;
  }
  return std::nullopt;  // no end record
}

/// What a hex file that quorvel must convert completely holds: its memory image, and the start
/// address that its S8 record must carry.
struct Decoded {
  Image image;
  std::uint32_t start = 0;
};

/// The image of a hex file that quorvel must convert completely, read without a window as
/// decode_records reads it, or nullopt for a file it must refuse.
inline std::optional<Decoded> decode_intel_hex(std::string_view raw, bool standard = false,
                                               std::optional<std::uint32_t> given_start = {}) {
  const std::optional<Records> records = decode_records(raw, standard, given_start, nullptr);
  if (!records) {
    return std::nullopt;
  }
  Decoded decoded;
  for (const KeptRun& run : records->runs) {
    for (std::size_t i = 0; i < run.bytes.size(); ++i) {
      decoded.image[run.address + static_cast<std::uint32_t>(i)] = run.bytes[i];
    }
  }
  decoded.start = given_start ? *given_start : records->start.value_or(0);
  return decoded;
}

/// The image of a file of S-records that quorvel must convert completely, read line by line, or
/// nullopt for one it must refuse: every line before the end record a record ("S", a type digit
/// other than 4, hex digits of either case that spell the count, then as many bytes, the last a
/// checksum that makes their sum and the count's FF); S0 skipped; S1, S2 and S3 data with 2, 3
/// and 4 address bytes, at most FFFFFF; S5 and S6 holding the number of data records before
/// them; S7, S8 or S9 the end, with the start address (0 for none; at most FFFFFF unless
/// `given_start` stands in for it), after which only blank lines may come. The last line may
/// lack its line end, and the end record may be missing.
inline std::optional<Decoded> decode_s_records(std::string_view raw,
                                               std::optional<std::uint32_t> given_start = {}) {
  const std::string text = text_mode(raw);
  Decoded decoded;
  std::uint32_t start = 0;
  std::uint64_t data_records = 0;
  bool ended = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line =
        std::string_view(text).substr(at, end == std::string::npos ? text.npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (ended) {
      if (!blank_line(line)) {
        return std::nullopt;
      }
      continue;
    }
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || line[1] == '4') {
      return std::nullopt;
    }
    const int type = line[1] - '0';
    const auto bytes = hex_bytes(line.substr(2));
    if (!bytes || bytes->size() != (*bytes)[0] + 1u) {
      return std::nullopt;
    }
    unsigned sum = 0;
    for (std::uint8_t byte : *bytes) {
      sum += byte;
    }
    const std::size_t address_bytes = type == 3 || type == 7                ? 4
                                      : type == 2 || type == 6 || type == 8 ? 3
                                                                            : 2;
    const std::size_t count = (*bytes)[0];
    const bool exact = type >= 5;
    if (sum % 256 != 0xFF || count < address_bytes + 1 || (exact && count != address_bytes + 1)) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < address_bytes; ++i) {
      value = value << 8 | (*bytes)[1 + i];
    }
    if (type >= 1 && type <= 3) {
      ++data_records;
      for (std::size_t i = 1 + address_bytes; i < count; ++i) {
        const std::uint64_t address = std::uint64_t{value} + i - 1 - address_bytes;
        if (address > 0xFFFFFF) {
          return std::nullopt;
        }
        decoded.image[static_cast<std::uint32_t>(address)] = (*bytes)[i];
      }
    } else if ((type == 5 || type == 6) && value != data_records) {
      return std::nullopt;
    } else if (type >= 7) {
      if (!given_start && value > 0xFFFFFF) {
        return std::nullopt;
      }
      start = value;
      ended = true;
    }
  }
  decoded.start = given_start ? *given_start : start;
  return decoded;
}

/// One S2 line: its address and its data bytes.
struct S2Line {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t end() const { return address + static_cast<std::uint32_t>(bytes.size()); }
};

struct SRecordCheck {
  bool well_formed = false;   // whole CR LF lines, each a correct S2 record or the S8 line
  bool has_end_line = false;  // the S8 line, which may only be the last line
  std::uint32_t start = 0;    // the S8 line's address
  bool has_end_mark = false;  // one 0x1A right after the S8 line, and nothing after it
  Image image;
  std::string fault;          // why it is not well formed
  std::vector<S2Line> lines;  // the S2 lines in order, when asked for
};

/// Checks quorvel's output, whose S2 lines hold 1 to `most_bytes` data bytes, and decodes the
/// image it carries; with `keep_lines`, also each S2 line as it stands.
inline SRecordCheck check_s_records(std::string_view output, std::size_t most_bytes = 16,
                                    bool keep_lines = false) {
  SRecordCheck check;
  std::size_t start = 0;
  while (start < output.size()) {
    if (check.has_end_line) {
      if (output.substr(start) != "\x1a") {
        check.fault = "something other than one 0x1A after the S8 line";
        return check;
      }
      check.has_end_mark = true;
      break;
    }
    std::size_t end = output.find("\r\n", start);
    if (end == std::string_view::npos) {
      check.fault = "a line without CR LF at offset " + std::to_string(start);
      return check;
    }
    std::string_view line = output.substr(start, end - start);
    start = end + 2;
    if (line.substr(0, 4) == "S804") {
      auto bytes = hex_bytes(line.substr(2), true);
      if (!bytes || bytes->size() != 5 ||
          (~(4u + (*bytes)[1] + (*bytes)[2] + (*bytes)[3]) & 0xFF) != (*bytes)[4]) {
        check.fault = "not an S8 line: " + std::string(line);
        return check;
      }
      check.start = (*bytes)[1] << 16 | (*bytes)[2] << 8 | (*bytes)[3];
      check.has_end_line = true;
      continue;
    }
    auto bytes = line.substr(0, 2) == "S2" ? hex_bytes(line.substr(2), true) : std::nullopt;
    if (!bytes || bytes->size() < 6 || bytes->size() > most_bytes + 5 ||
        (*bytes)[0] + 1u != bytes->size()) {
      check.fault =
          "not an S2 record of 1 to " + std::to_string(most_bytes) + " bytes: " + std::string(line);
      return check;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes->size(); ++i) {
      sum += (*bytes)[i];
    }
    if (((~sum) & 0xFF) != bytes->back()) {
      check.fault = "wrong checksum: " + std::string(line);
      return check;
    }
    std::uint32_t address = ((*bytes)[1] << 16) | ((*bytes)[2] << 8) | (*bytes)[3];
    for (std::size_t i = 4; i + 1 < bytes->size(); ++i) {
      check.image[address + static_cast<std::uint32_t>(i - 4)] = (*bytes)[i];
    }
    if (keep_lines) {
      check.lines.push_back(
          {address, std::vector<std::uint8_t>(bytes->begin() + 4, bytes->end() - 1)});
    }
  }
  check.well_formed = true;
  return check;
}

}  // namespace quorvel::reference
