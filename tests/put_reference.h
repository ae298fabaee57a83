// The values of the words that --put writes, computed as their definitions read, apart from the
// CRC engine and the tool: the catalogue's CRC model one bit at a time, the STM32 CRC unit one
// word at a time, and plain sums; and every KIND that the tests hold the tool to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::put_reference {

using Bytes = std::vector<std::uint8_t>;

// A CRC in the catalogue's terms, as the test knows it.
struct Reference {
  std::string_view kind;
  int width;
  std::uint64_t poly;
  std::uint64_t init;
  bool refin;
  bool refout;
  std::uint64_t xorout;
  bool words;  // 32-bit little-endian words, each from its most significant byte
};

inline const Reference kReferences[] = {
    {"crc32", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF, false},
    {"crc32c", 32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF, false},
    {"crc32-mpeg2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0, false},
    {"crc32-stm32", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0, true},
    {"crc16-xmodem", 16, 0x1021, 0, false, false, 0, false},
    {"crc16-ibm-3740", 16, 0x1021, 0xFFFF, false, false, 0, false},
    {"crc16-aug-ccitt", 16, 0x1021, 0x1D0F, false, false, 0, false},
    {"crc16-kermit", 16, 0x1021, 0, true, true, 0, false},
    {"crc16-modbus", 16, 0x8005, 0xFFFF, true, true, 0, false},
    {"crc:12:0x80F:0x000:false:true:0x000", 12, 0x80F, 0, false, true, 0, false},
    {"crc:40:0x0004820009:0x0:false:false:0xFFFFFFFFFF", 40, 0x0004820009, 0, false, false,
     0xFFFFFFFFFF, false},
    {"crc:64:0x42F0E1EBA9EA3693:0xFFFFFFFFFFFFFFFF:true:true:0xFFFFFFFFFFFFFFFF", 64,
     0x42F0E1EBA9EA3693, ~0ull, true, true, ~0ull, false},
};

// The catalogue's model, one message bit at a time: the bits of each byte from the high one (the
// low one with REFIN) through a WIDTH-bit register from INIT, POLY added whenever a 1 leaves it;
// reflected for REFOUT, XOROUT added. Of any CRC in the catalogue's terms: a Reference, or the
// parameters that a test gives the engine.
template <typename Parameters>
std::uint64_t bitwise_crc(const Parameters& r, const Bytes& bytes) {
  const std::uint64_t top = std::uint64_t{1} << (r.width - 1);
  const std::uint64_t mask = top | (top - 1);
  std::uint64_t reg = r.init;
  for (const std::uint8_t byte : bytes) {
    for (int i = 0; i < 8; ++i) {
      const bool bit = ((r.refin ? byte >> i : byte >> (7 - i)) & 1) != 0;
      const bool leaves = ((reg & top) != 0) != bit;
      reg = (reg << 1) & mask;
      if (leaves) {
        reg ^= r.poly;
      }
    }
  }
  if (r.refout) {
    std::uint64_t reflected = 0;
    for (int i = 0; i < r.width; ++i) {
      reflected |= (reg >> i & 1) << (r.width - 1 - i);
    }
    reg = reflected;
  }
  return reg ^ r.xorout;
}

// The STM32 CRC unit: each 32-bit word, as a Cortex-M core reads it from flash (little-endian),
// added to a register that starts at FFFFFFFF and shifted through it high bit first.
inline std::uint32_t stm32_unit(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    crc ^= std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 |
           std::uint32_t{bytes[i + 2]} << 16 | std::uint32_t{bytes[i + 3]} << 24;
    for (int bit = 0; bit < 32; ++bit) {
      crc = (crc & 0x80000000) != 0 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
  }
  return crc;
}

struct SumReference {
  std::string_view kind;
  int width;
  char form;  // '+': the sum, '-': its negation, '~': its complement
};

inline const SumReference kSumReferences[] = {
    {"sum8", 8, '+'},     {"sum16", 16, '+'},     {"sum32", 32, '+'},
    {"sum8-neg", 8, '-'}, {"sum16-neg", 16, '-'}, {"sum32-neg", 32, '-'},
    {"sum8-not", 8, '~'}, {"sum16-not", 16, '~'}, {"sum32-not", 32, '~'},
};

inline std::uint64_t plain_sum(const SumReference& r, const Bytes& bytes) {
  std::uint64_t sum = 0;
  for (const std::uint8_t byte : bytes) {
    sum += byte;
  }
  if (r.form == '-') {
    sum = 0 - sum;
  } else if (r.form == '~') {
    sum = ~sum;
  }
  return sum & (~std::uint64_t{0} >> (64 - r.width));
}

// Every kind that the tests hold the word to: its name, and its value of covered bytes.
struct KindCase {
  std::string name;
  std::string_view kind;
  std::uint32_t size;  // bytes of the word
  bool words;
  const Reference* crc = nullptr;
  const SumReference* sum = nullptr;

  std::uint64_t value_of(const Bytes& covered) const {
    if (sum != nullptr) {
      return plain_sum(*sum, covered);
    }
    return words ? stm32_unit(covered) : bitwise_crc(*crc, covered);
  }
};

inline void PrintTo(const KindCase& c, std::ostream* out) {
  *out << c.name;
}

inline std::vector<KindCase> every_kind() {
  std::vector<KindCase> kinds;
  for (const Reference& r : kReferences) {
    std::string name(r.kind);
    if (name.starts_with("crc:")) {
      name = "custom_" + std::to_string(r.width) + "_bits";
    }
    std::replace(name.begin(), name.end(), '-', '_');
    kinds.push_back({name, r.kind, static_cast<std::uint32_t>((r.width + 7) / 8), r.words, &r});
  }
  for (const SumReference& r : kSumReferences) {
    std::string name(r.kind);
    std::replace(name.begin(), name.end(), '-', '_');
    kinds.push_back({name, r.kind, static_cast<std::uint32_t>(r.width / 8), false, nullptr, &r});
  }
  return kinds;
}

}  // namespace quorvel::put_reference
