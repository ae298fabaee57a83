// The register's two forms. Reflected: bit WIDTH-1 is the coefficient of x^0, bit 0 that of
// x^(WIDTH-1), and shifting right multiplies by x; the byte fed goes into the low byte. The
// other: bit 63 is the coefficient of x^(WIDTH-1), bit 64-WIDTH that of x^0, the bits below it
// are 0, and shifting left multiplies by x; the byte fed goes into the high byte. Eight bytes go
// into the register as one word, the first byte where a single byte would go, and each of its
// bytes then takes one look-up.

#include "image/crc_engine.h"

#include <algorithm>
#include <bit>

#include "common/hex_digits.h"
#include "common/swar.h"

namespace quorvel {

namespace {

std::uint64_t reverse_bytes(std::uint64_t v) {
  v = (v & 0x00FF00FF00FF00FF) << 8 | (v >> 8 & 0x00FF00FF00FF00FF);
  v = (v & 0x0000FFFF0000FFFF) << 16 | (v >> 16 & 0x0000FFFF0000FFFF);
  return v << 32 | v >> 32;
}

// The low `width` bits of v in the reverse order.
std::uint64_t reflect(std::uint64_t v, int width) {
  std::uint64_t reflected = 0;
  for (int i = 0; i < width; ++i) {
    reflected = reflected << 1 | (v >> i & 1);
  }
  return reflected;
}

std::uint64_t low_bits(int width) {
  return ~std::uint64_t{0} >> (64 - width);
}

std::uint64_t times_x(const CrcEngine& engine, std::uint64_t a) {
  if (engine.kind.parameters.refin) {
    return (a >> 1) ^ (engine.poly & (0 - (a & 1)));
  }
  return (a << 1) ^ (engine.poly & (0 - (a >> 63)));
}

// Where a register held in a `Word` lies in the 64 bits of the engine's: a CRC of at most 32
// bits has its register, its tables' entries and its constants in one half, the low one
// reflected, the high one otherwise, and can take that half alone: on a 32-bit machine, half the
// loads and operations.
template <class Word, bool kReflected>
constexpr int kShift = kReflected ? 0 : 64 - 8 * static_cast<int>(sizeof(Word));

template <class Word, bool kReflected>
Word narrow(std::uint64_t bits) {
  return static_cast<Word>(bits >> kShift<Word, kReflected>);
}

template <class Word, bool kReflected>
std::uint64_t widen(Word bits) {
  return std::uint64_t{bits} << kShift<Word, kReflected>;
}

// slices[k][v] in the register's Word.
template <class Word, bool kReflected>
Word entry(const CrcEngine& engine, int k, std::uint64_t v) {
  return narrow<Word, kReflected>(engine.slices[k][v]);
}

// a times b modulo POLY in a register of `Word`: b times x^i added for every term x^i of a, from
// x^0 up.
template <class Word, bool kReflected>
std::uint64_t multiply_in(const CrcEngine& engine, std::uint64_t a_bits, std::uint64_t b_bits) {
  constexpr int kBits = 8 * sizeof(Word);
  const Word a = narrow<Word, kReflected>(a_bits);
  const Word poly = narrow<Word, kReflected>(engine.poly);
  Word b = narrow<Word, kReflected>(b_bits);
  Word product = 0;
  for (Word term = narrow<Word, kReflected>(engine.one); term != 0;
       term = kReflected ? term >> 1 : static_cast<Word>(term << 1)) {
    product ^= b & (0 - Word{(a & term) != 0});
    b = kReflected ? (b >> 1) ^ (poly & (0 - (b & 1)))
                   : static_cast<Word>(b << 1) ^ (poly & (0 - (b >> (kBits - 1))));
  }
  return widen<Word, kReflected>(product);
}

// a times b modulo POLY.
std::uint64_t multiply(const CrcEngine& engine, std::uint64_t a, std::uint64_t b) {
  const bool reflected = engine.kind.parameters.refin;
  if (engine.kind.parameters.width <= 32) {
    return reflected ? multiply_in<std::uint32_t, true>(engine, a, b)
                     : multiply_in<std::uint32_t, false>(engine, a, b);
  }
  return reflected ? multiply_in<std::uint64_t, true>(engine, a, b)
                   : multiply_in<std::uint64_t, false>(engine, a, b);
}

// One byte into the register.
template <class Word, bool kReflected>
Word byte_step(const CrcEngine& engine, Word raw, std::uint8_t byte) {
  if constexpr (kReflected) {
    return static_cast<Word>(raw >> 8) ^ entry<Word, kReflected>(engine, 0, (raw ^ byte) & 0xFF);
  } else {
    constexpr int kBits = 8 * sizeof(Word);
    return static_cast<Word>(raw << 8) ^
           entry<Word, kReflected>(engine, 0, (raw >> (kBits - 8)) ^ byte);
  }
}

// The same for the steps taken a byte at a time outside the loop, in either form.
std::uint64_t one_byte_step(const CrcEngine& engine, std::uint64_t raw, std::uint8_t byte) {
  return engine.kind.parameters.refin ? byte_step<std::uint64_t, true>(engine, raw, byte)
                                      : byte_step<std::uint64_t, false>(engine, raw, byte);
}

// The eight bytes at `at` as one word that goes into the register, in the order they are fed (as
// they lie, or a 32-bit little-endian word at a time, its high byte first), the first fed where
// a single byte goes: the low byte of a reflected register, the high byte of the other.
template <bool kReflected, bool kWords>
std::uint64_t fed_word(const std::uint8_t* at) {
  const std::uint64_t lying = swar::load_word<std::uint64_t>(at);  // the first in the low byte
  if constexpr (kReflected) {
    return kWords ? std::rotl(reverse_bytes(lying), 32) : lying;
  } else {
    return kWords ? std::rotl(lying, 32) : reverse_bytes(lying);
  }
}

// The bytes through the tables, the register held in a `Word`.
template <class Word, bool kReflected, bool kWords>
std::uint64_t raw_loop(const CrcEngine& engine, std::uint64_t register_bits, const std::uint8_t* at,
                       std::size_t left) {
  const auto t = [&engine](int k, std::uint64_t v) {
    return entry<Word, kReflected>(engine, k, v);
  };
  Word raw = narrow<Word, kReflected>(register_bits);
  for (; left >= 8; left -= 8, at += 8) {
    const std::uint64_t fed = fed_word<kReflected, kWords>(at);
    if constexpr (sizeof(Word) == 4) {
      // The register meets the first four bytes fed; the other four are looked up without it.
      if constexpr (kReflected) {
        const Word low = raw ^ static_cast<Word>(fed);
        const auto high = static_cast<Word>(fed >> 32);
        raw = t(7, low & 0xFF) ^ t(6, low >> 8 & 0xFF) ^ t(5, low >> 16 & 0xFF) ^ t(4, low >> 24) ^
              t(3, high & 0xFF) ^ t(2, high >> 8 & 0xFF) ^ t(1, high >> 16 & 0xFF) ^
              t(0, high >> 24);
      } else {
        const Word high = raw ^ static_cast<Word>(fed >> 32);
        const auto low = static_cast<Word>(fed);
        raw = t(7, high >> 24) ^ t(6, high >> 16 & 0xFF) ^ t(5, high >> 8 & 0xFF) ^
              t(4, high & 0xFF) ^ t(3, low >> 24) ^ t(2, low >> 16 & 0xFF) ^ t(1, low >> 8 & 0xFF) ^
              t(0, low & 0xFF);
      }
    } else {
      const std::uint64_t x = raw ^ fed;
      if constexpr (kReflected) {
        raw = t(7, x & 0xFF) ^ t(6, x >> 8 & 0xFF) ^ t(5, x >> 16 & 0xFF) ^ t(4, x >> 24 & 0xFF) ^
              t(3, x >> 32 & 0xFF) ^ t(2, x >> 40 & 0xFF) ^ t(1, x >> 48 & 0xFF) ^ t(0, x >> 56);
      } else {
        raw = t(7, x >> 56) ^ t(6, x >> 48 & 0xFF) ^ t(5, x >> 40 & 0xFF) ^ t(4, x >> 32 & 0xFF) ^
              t(3, x >> 24 & 0xFF) ^ t(2, x >> 16 & 0xFF) ^ t(1, x >> 8 & 0xFF) ^ t(0, x & 0xFF);
      }
    }
  }
  if constexpr (kWords) {
    // The last word, if any: its bytes from the high one down.
    for (; left >= 4; left -= 4, at += 4) {
      for (int i = 3; i >= 0; --i) {
        raw = byte_step<Word, kReflected>(engine, raw, at[i]);
      }
    }
  } else {
    for (; left != 0; --left) {
      raw = byte_step<Word, kReflected>(engine, raw, *at++);
    }
  }
  return widen<Word, kReflected>(raw);
}

template <class Word>
std::uint64_t raw_loop_of(const CrcEngine& engine, std::uint64_t raw,
                          std::span<const std::uint8_t> bytes) {
  const bool reflected = engine.kind.parameters.refin;
  if (engine.kind.reads_words) {
    return reflected ? raw_loop<Word, true, true>(engine, raw, bytes.data(), bytes.size())
                     : raw_loop<Word, false, true>(engine, raw, bytes.data(), bytes.size());
  }
  return reflected ? raw_loop<Word, true, false>(engine, raw, bytes.data(), bytes.size())
                   : raw_loop<Word, false, false>(engine, raw, bytes.data(), bytes.size());
}

// Runs shorter than this go through the byte step rather than the multiplications.
constexpr std::uint32_t kShortRun = 32;

// The register moved on by 2^k zero bytes.
std::uint64_t zeros_power_of_two(const CrcEngine& engine, std::uint64_t raw, int k) {
  return multiply(engine, engine.zeros[k / 8][1u << (k % 8)], raw);
}

// The raw CRC of `count` bytes of `value`: doubled a power of two at a time.
std::uint64_t raw_repeat(const CrcEngine& engine, std::uint8_t value, std::uint32_t count) {
  std::uint64_t raw = 0;
  if (count < kShortRun) {
    for (std::uint32_t i = 0; i < count; ++i) {
      raw = one_byte_step(engine, raw, value);
    }
    return raw;
  }
  std::uint64_t power = engine.slices[0][value];  // the raw CRC of 2^k bytes of value
  for (int k = 0; count != 0; ++k, count >>= 1) {
    if ((count & 1) != 0) {
      raw = zeros_power_of_two(engine, raw, k) ^ power;
    }
    power = zeros_power_of_two(engine, power, k) ^ power;
  }
  return raw;
}

// ---- The custom form ----

// The fields of the custom form, and what is said of each that is refused.
constexpr std::string_view kCustomPrefix = "crc:";
constexpr std::string_view kCustomFields =
    "the custom CRC is crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT, six fields after crc:";
constexpr std::string_view kBadWidth = "WIDTH must be a number of bits from 1 to 64, in decimal";

struct HexFieldReasons {
  std::string_view not_hex;
  std::string_view too_wide;
};
constexpr HexFieldReasons kPolyReasons = {"POLY must be hex after 0x, as 0x1021",
                                          "POLY must fit in WIDTH bits, without its x^WIDTH term"};
constexpr std::string_view kEvenPoly =
    "POLY must be odd: it is written unreflected, with its x^0 term, as 0x04C11DB7 (not "
    "0xEDB88320)";
constexpr HexFieldReasons kInitReasons = {"INIT must be hex after 0x, as 0xFFFF",
                                          "INIT must fit in WIDTH bits"};
constexpr HexFieldReasons kXoroutReasons = {"XOROUT must be hex after 0x, as 0x0000",
                                            "XOROUT must fit in WIDTH bits"};
constexpr std::string_view kBadRefin = "REFIN must be true or false";
constexpr std::string_view kBadRefout = "REFOUT must be true or false";

// Sets `to` from the hex field `text` of a CRC of `width` bits.
std::string_view take_hex_field(std::string_view text, int width, const HexFieldReasons& reasons,
                                std::uint64_t& to) {
  if (!(text.starts_with("0x") || text.starts_with("0X")) || text.size() == 2) {
    return reasons.not_hex;
  }
  text.remove_prefix(2);
  std::uint64_t value = 0;
  bool too_wide = false;
  for (const char c : text) {
    const int digit = kHexValue[static_cast<unsigned char>(c)];
    if (digit < 0) {
      return reasons.not_hex;
    }
    too_wide = too_wide || value >> 60 != 0;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  if (too_wide || (value & ~low_bits(width)) != 0) {
    return reasons.too_wide;
  }
  to = value;
  return {};
}

std::string_view take_width(std::string_view text, int& width) {
  if (text.empty() || text.size() > 2) {
    return kBadWidth;
  }
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return kBadWidth;
    }
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 64) {
    return kBadWidth;
  }
  width = value;
  return {};
}

std::string_view take_flag(std::string_view text, std::string_view reason, bool& flag) {
  if (text != "true" && text != "false") {
    return reason;
  }
  flag = text == "true";
  return {};
}

std::string_view parse_custom(std::string_view text, CrcKind& kind) {
  // The fields between the colons; no substr, which may throw, and nothing in the tool may.
  std::string_view fields[6];
  int count = 0;
  for (;;) {
    const std::size_t colon = text.find(':');
    if (count == 6) {
      return kCustomFields;
    }
    fields[count++] = std::string_view(text.data(), std::min(colon, text.size()));
    if (colon == std::string_view::npos) {
      break;
    }
    text.remove_prefix(colon + 1);
  }
  if (count != 6) {
    return kCustomFields;
  }
  CrcParameters parameters;
  std::string_view why = take_width(fields[0], parameters.width);
  if (why.empty()) {
    why = take_hex_field(fields[1], parameters.width, kPolyReasons, parameters.poly);
  }
  if (why.empty() && (parameters.poly & 1) == 0) {
    why = kEvenPoly;
  }
  if (why.empty()) {
    why = take_hex_field(fields[2], parameters.width, kInitReasons, parameters.init);
  }
  if (why.empty()) {
    why = take_flag(fields[3], kBadRefin, parameters.refin);
  }
  if (why.empty()) {
    why = take_flag(fields[4], kBadRefout, parameters.refout);
  }
  if (why.empty()) {
    why = take_hex_field(fields[5], parameters.width, kXoroutReasons, parameters.xorout);
  }
  if (why.empty()) {
    kind = CrcKind{parameters, false};
  }
  return why;
}

}  // namespace

std::string_view parse_crc_kind(std::string_view text, CrcKind& kind) {
  for (const NamedCrcKind& named : kCrcKinds) {
    if (text == named.name) {
      kind = named.kind;
      return {};
    }
  }
  if (!text.starts_with(kCustomPrefix)) {
    return kUnknownCrcKind;
  }
  text.remove_prefix(kCustomPrefix.size());
  return parse_custom(text, kind);
}

CrcEngine make_crc_engine(const CrcKind& kind) {
  CrcEngine engine;
  engine.kind = kind;
  const CrcParameters& p = kind.parameters;
  if (p.refin) {
    engine.poly = reflect(p.poly, p.width);
    engine.one = std::uint64_t{1} << (p.width - 1);
  } else {
    engine.poly = p.poly << (64 - p.width);
    engine.one = std::uint64_t{1} << (64 - p.width);
  }
  for (std::uint32_t v = 0; v < 256; ++v) {
    std::uint64_t raw = p.refin ? v : std::uint64_t{v} << 56;
    for (int i = 0; i < 8; ++i) {
      raw = times_x(engine, raw);
    }
    engine.slices[0][v] = raw;
  }
  for (int k = 1; k < 8; ++k) {
    for (std::uint32_t v = 0; v < 256; ++v) {
      engine.slices[k][v] = one_byte_step(engine, engine.slices[k - 1][v], 0);
    }
  }
  std::uint64_t step = engine.one;  // x^8: one zero byte
  for (int i = 0; i < 8; ++i) {
    step = times_x(engine, step);
  }
  for (auto& table : engine.zeros) {
    table[0] = engine.one;
    for (int j = 1; j < 256; ++j) {
      table[j] = multiply(engine, table[j - 1], step);
    }
    step = multiply(engine, table[255], step);  // x^(8 256^(i+1))
  }
  // x^n in the register's form, for the constants of the folding.
  const auto power = [&engine](int n) {
    std::uint64_t value = engine.one;
    for (int i = 0; i < n; ++i) {
      value = times_x(engine, value);
    }
    return value;
  };
  const auto constants = [&](int bits) {
    const int n = bits + p.width - (p.refin ? 1 : 0);
    return CrcFoldConstants{power(n), power(n - 64)};
  };
  engine.folding = {constants(128), constants(512)};
  engine.folds = crc_folding_runs_here();
  return engine;
}

namespace {

std::uint64_t table_raw(const CrcEngine& engine, std::uint64_t raw,
                        std::span<const std::uint8_t> bytes) {
  return engine.kind.parameters.width <= 32 ? raw_loop_of<std::uint32_t>(engine, raw, bytes)
                                            : raw_loop_of<std::uint64_t>(engine, raw, bytes);
}

// The raw CRC from 0 of sixteen bytes in the order given, whether the engine reads words or not.
std::uint64_t raw_of_remainder(const CrcEngine& engine, const std::uint8_t (&remainder)[16]) {
  const bool reflected = engine.kind.parameters.refin;
  if (engine.kind.parameters.width <= 32) {
    return reflected ? raw_loop<std::uint32_t, true, false>(engine, 0, remainder, 16)
                     : raw_loop<std::uint32_t, false, false>(engine, 0, remainder, 16);
  }
  return reflected ? raw_loop<std::uint64_t, true, false>(engine, 0, remainder, 16)
                   : raw_loop<std::uint64_t, false, false>(engine, 0, remainder, 16);
}

}  // namespace

std::uint64_t crc_raw(const CrcEngine& engine, std::uint64_t raw,
                      std::span<const std::uint8_t> bytes) {
  if (!engine.folds || bytes.size() < kFoldedRun) {
    return table_raw(engine, raw, bytes);
  }
  // Whole blocks folded, their remainder through the tables, then the bytes after them; a block
  // holds whole words.
  const std::size_t blocks = bytes.size() / 16;
  std::uint8_t remainder[16];
  fold_crc_blocks(engine, raw, bytes.data(), blocks, remainder);
  return table_raw(engine, raw_of_remainder(engine, remainder), bytes.subspan(16 * blocks));
}

std::uint64_t crc_raw_zeros(const CrcEngine& engine, std::uint64_t raw, std::uint32_t count) {
  if (count < kShortRun) {
    for (std::uint32_t i = 0; i < count; ++i) {
      raw = one_byte_step(engine, raw, 0);
    }
    return raw;
  }
  for (const auto& table : engine.zeros) {
    if ((count & 0xFF) != 0) {
      raw = multiply(engine, table[count & 0xFF], raw);
    }
    count >>= 8;
  }
  return raw;
}

// Every byte alike, the order in which the words are read changes nothing.
std::uint64_t crc_raw_repeat(const CrcEngine& engine, std::uint64_t raw, std::uint8_t value,
                             std::uint32_t count) {
  return crc_raw_zeros(engine, raw, count) ^ raw_repeat(engine, value, count);
}

std::uint64_t crc_start(const CrcEngine& engine) {
  const CrcParameters& p = engine.kind.parameters;
  return p.refin ? reflect(p.init, p.width) : p.init << (64 - p.width);
}

std::uint64_t crc_finish(const CrcEngine& engine, std::uint64_t raw) {
  const CrcParameters& p = engine.kind.parameters;
  // The register as the catalogue's model holds it, unreflected in the low WIDTH bits.
  const std::uint64_t model = p.refin ? reflect(raw, p.width) : raw >> (64 - p.width);
  return (p.refout ? reflect(model, p.width) : model) ^ p.xorout;
}

std::uint64_t crc_of_raw(const CrcEngine& engine, std::uint64_t raw, std::uint32_t length) {
  return crc_finish(engine, crc_raw_zeros(engine, crc_start(engine), length) ^ raw);
}

std::uint64_t crc_of_bytes(const CrcEngine& engine, std::span<const std::uint8_t> bytes) {
  const std::size_t whole = engine.kind.reads_words ? bytes.size() & ~std::size_t{3} : bytes.size();
  std::uint64_t raw = crc_raw(engine, crc_start(engine), bytes.first(whole));
  if (whole != bytes.size()) {
    std::uint8_t word[4] = {};
    std::copy(bytes.begin() + whole, bytes.end(), word);
    raw = crc_raw(engine, raw, word);
  }
  return crc_finish(engine, raw);
}

namespace {

// The word that the run ends in, its bytes not given 0, into the run's raw CRC.
void add_run_word(const CrcEngine& engine, CrcRuns& runs) {
  std::uint8_t word[4];
  swar::store_word(word, runs.run_word);
  runs.run_raw = crc_raw(engine, runs.run_raw, word);
  runs.run_word = 0;
}

void fold_run(const CrcEngine& engine, CrcRuns& runs) {
  if (runs.run_end == runs.run_begin) {
    return;
  }
  if (engine.kind.reads_words && (runs.run_end & 3) != 0) {
    add_run_word(engine, runs);
    runs.run_end = (runs.run_end | 3) + 1;
  }
  if (runs.run_end <= runs.folded_end) {
    runs.folded_raw ^= crc_raw_zeros(engine, runs.run_raw, runs.folded_end - runs.run_end);
  } else {
    runs.folded_raw =
        crc_raw_zeros(engine, runs.folded_raw, runs.run_end - runs.folded_end) ^ runs.run_raw;
    runs.folded_end = runs.run_end;
  }
  runs.run_begin = runs.run_end;
  runs.run_raw = 0;
}

// Bytes at `position` go on the open run when they follow it, else the run is folded in and a new
// one opens there.
void continue_run_at(const CrcEngine& engine, CrcRuns& runs, std::uint32_t position) {
  if (position != runs.run_end) {
    fold_run(engine, runs);
    runs.run_begin = position;
    runs.run_end = position;
  }
}

}  // namespace

void add_crc_run(const CrcEngine& engine, CrcRuns& runs, std::uint32_t position,
                 std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  continue_run_at(engine, runs, position);
  if (!engine.kind.reads_words) {
    runs.run_raw = crc_raw(engine, runs.run_raw, bytes);
    runs.run_end += static_cast<std::uint32_t>(bytes.size());
    return;
  }
  // The bytes up to the end of the word that the run ends in, then whole words, then the start
  // of the next word.
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  for (; left != 0 && (runs.run_end & 3) != 0; --left) {
    runs.run_word |= std::uint32_t{*at++} << (8 * (runs.run_end++ & 3));
    if ((runs.run_end & 3) == 0) {
      add_run_word(engine, runs);
    }
  }
  const std::size_t whole = left & ~std::size_t{3};
  runs.run_raw = crc_raw(engine, runs.run_raw, std::span(at, whole));
  runs.run_end += static_cast<std::uint32_t>(whole);
  at += whole;
  for (; left > whole; --left) {
    runs.run_word |= std::uint32_t{*at++} << (8 * (runs.run_end++ & 3));
  }
}

void add_crc_repeat(const CrcEngine& engine, CrcRuns& runs, std::uint32_t position,
                    std::uint8_t value, std::uint32_t count) {
  if (count == 0) {
    return;
  }
  continue_run_at(engine, runs, position);
  if (!engine.kind.reads_words) {
    runs.run_raw = crc_raw_repeat(engine, runs.run_raw, value, count);
    runs.run_end += count;
    return;
  }
  // As add_crc_run takes bytes: up to the end of the word, whole words, the start of the next.
  for (; count != 0 && (runs.run_end & 3) != 0; --count) {
    runs.run_word |= std::uint32_t{value} << (8 * (runs.run_end++ & 3));
    if ((runs.run_end & 3) == 0) {
      add_run_word(engine, runs);
    }
  }
  const std::uint32_t whole = count & ~std::uint32_t{3};
  runs.run_raw = crc_raw_repeat(engine, runs.run_raw, value, whole);
  runs.run_end += whole;
  for (count -= whole; count != 0; --count) {
    runs.run_word |= std::uint32_t{value} << (8 * (runs.run_end++ & 3));
  }
}

std::uint64_t crc_raw_of_runs(const CrcEngine& engine, const CrcRuns& runs, std::uint32_t length) {
  CrcRuns all = runs;
  fold_run(engine, all);
  if (engine.kind.reads_words) {
    length = (length + 3) & ~std::uint32_t{3};
  }
  return crc_raw_zeros(engine, all.folded_raw, length - all.folded_end);
}

std::uint64_t crc_of_runs(const CrcEngine& engine, const CrcRuns& runs, std::uint32_t length) {
  if (engine.kind.reads_words) {
    length = (length + 3) & ~std::uint32_t{3};
  }
  return crc_of_raw(engine, crc_raw_of_runs(engine, runs, length), length);
}

}  // namespace quorvel
