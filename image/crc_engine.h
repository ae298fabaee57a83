// Any CRC of the usual catalogue, from its parameters, computed as the card computes its CRC-32:
// streaming, eight bytes at a time through tables, and from pieces given in any order, with no
// memory for the image. Also the catalogue's CRCs by name, and the custom form that names any
// other, for the integrity word that a run writes into the image.
//
// Words used below:
// - the register is the CRC's shift register in the engine's own form: a reflected engine (REFIN
//   true) holds it reflected in the low WIDTH bits and shifts it right, as the card's CRC-32 does;
//   the others hold it in the high WIDTH bits of 64 and shift it left. Either way a byte costs
//   one look-up in a table, and eight bytes one look-up in each of eight tables, for every width
//   from 1 to 64;
// - the raw CRC of bytes is the register after them when it starts at 0: no INIT, no final step.
//   It is linear in the bytes, so the raw CRC of A followed by B is A's moved on by B's length in
//   zero bytes (multiplied by x^(8 length) modulo POLY), plus B's. That is how pieces combine in
//   any order, and how INIT is added at the end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "image/crc_folding.h"

namespace quorvel {

/// A CRC in the catalogue's terms: WIDTH bits; the polynomial POLY without its x^WIDTH term,
/// written unreflected (bit i the coefficient of x^i, so its lowest bit, x^0, is set); the
/// register's INIT, unreflected; whether each input byte is reflected (REFIN), and the final
/// register (REFOUT); and XOROUT, added to the value at the end.
struct CrcParameters {
  int width = 0;
  std::uint64_t poly = 0;
  std::uint64_t init = 0;
  bool refin = false;
  bool refout = false;
  std::uint64_t xorout = 0;
};

/// A CRC as a KIND names it: its parameters, and whether it reads the bytes as 32-bit
/// little-endian words, each word's most significant byte first, as the STM32 CRC unit reads the
/// words written to it. Such a CRC covers a whole number of words.
struct CrcKind {
  CrcParameters parameters;
  bool reads_words = false;
};

struct NamedCrcKind {
  std::string_view name;
  CrcKind kind;
};

/// The catalogue's CRCs that a KIND names.
inline constexpr NamedCrcKind kCrcKinds[] = {
    {"crc32", {{32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF}}},
    {"crc32c", {{32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF}}},
    {"crc32-mpeg2", {{32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0}}},
    {"crc32-stm32", {{32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0}, true}},
    {"crc16-xmodem", {{16, 0x1021, 0, false, false, 0}}},
    {"crc16-ibm-3740", {{16, 0x1021, 0xFFFF, false, false, 0}}},
    {"crc16-aug-ccitt", {{16, 0x1021, 0x1D0F, false, false, 0}}},
    {"crc16-kermit", {{16, 0x1021, 0, true, true, 0}}},
    {"crc16-modbus", {{16, 0x8005, 0xFFFF, true, true, 0}}},
};

/// The reason given for a text that is neither a name of kCrcKinds nor the custom form.
inline constexpr std::string_view kUnknownCrcKind =
    "the CRCs are crc32, crc32c, crc32-mpeg2, crc32-stm32, crc16-xmodem, crc16-ibm-3740, "
    "crc16-aug-ccitt, crc16-kermit and crc16-modbus, and crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT "
    "for any other";

/// Sets `kind` from `text`: a name of kCrcKinds, or the custom form
/// crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT, which reads bytes. WIDTH is 1 to 64 in decimal; POLY,
/// INIT and XOROUT are hex after 0x (or 0X), in digits of either case, each within WIDTH bits,
/// and POLY is odd; REFIN and REFOUT are true or false. Returns nothing, or the reason that
/// `text` is refused (a static text that a message can quote), with `kind` left as it was.
std::string_view parse_crc_kind(std::string_view text, CrcKind& kind);

/// The tables and constants of one CRC: 24 KiB, built in well under a millisecond.
struct CrcEngine {
  CrcKind kind;
  /// Whether crc_raw folds runs of kFoldedRun bytes or more (crc_folding.h), as it does where the
  /// processor can; a test may turn it off, to hold the folding to the tables.
  bool folds = false;
  CrcFolding folding;
  /// POLY, and the polynomial 1, in the register's form.
  std::uint64_t poly = 0;
  std::uint64_t one = 0;
  /// slices[k][v]: the raw CRC of the byte v followed by k zero bytes; slices[0] is the table of
  /// the byte-at-a-time step.
  std::uint64_t slices[8][256] = {};
  /// zeros[i][j]: x^(8 j 256^i) modulo POLY, which moves a register on by j 256^i zero bytes.
  std::uint64_t zeros[4][256] = {};
};

/// The engine of `kind`, whose parameters are as parse_crc_kind accepts them.
CrcEngine make_crc_engine(const CrcKind& kind);

/// The shortest run that crc_raw folds: below it, the remainder's own sixteen bytes through the
/// tables cost more than folding saves.
inline constexpr std::size_t kFoldedRun = 64;

/// The register after `bytes`, from the register `raw`; an engine that reads words is given a
/// whole number of them.
std::uint64_t crc_raw(const CrcEngine& engine, std::uint64_t raw,
                      std::span<const std::uint8_t> bytes);

/// The register `raw` moved on by `count` zero bytes; with at most four multiplications.
std::uint64_t crc_raw_zeros(const CrcEngine& engine, std::uint64_t raw, std::uint32_t count);

/// The register after `count` bytes of `value`, from `raw`, in O(log count); for an engine that
/// reads words, a whole number of them.
std::uint64_t crc_raw_repeat(const CrcEngine& engine, std::uint64_t raw, std::uint8_t value,
                             std::uint32_t count);

/// The register before any byte: INIT in the register's form.
std::uint64_t crc_start(const CrcEngine& engine);

/// The CRC of the bytes that led to the register `raw` from crc_start: the register reflected
/// for REFOUT, plus XOROUT, in the low WIDTH bits.
std::uint64_t crc_finish(const CrcEngine& engine, std::uint64_t raw);

/// The CRC of `length` bytes whose raw CRC is `raw`: INIT moved on past them, added, finished.
std::uint64_t crc_of_raw(const CrcEngine& engine, std::uint64_t raw, std::uint32_t length);

/// The CRC of `bytes`, straight through; an engine that reads words reads a last part of a word
/// with 0 in the bytes missing.
std::uint64_t crc_of_bytes(const CrcEngine& engine, std::span<const std::uint8_t> bytes);

/// The raw CRC of a range whose bytes come as runs in any order, each at its position (its
/// distance from the range's start), as in the card's figures: a run grows while the bytes
/// follow it, and when they jump, its raw CRC is folded into a sum kept as an image that ends at
/// the highest end folded so far. So a few words hold it, whatever the order; each byte costs a
/// pass of the tables, each jump a fold of up to four multiplications. No position may be given
/// twice. An engine that reads words reads a word with 0 in the bytes of it that a run does not
/// give, which another run gives with 0 in the others: by linearity, the sum is the same.
struct CrcRuns {
  /// The run being given: from run_begin to run_end, its raw CRC over its whole words, or over
  /// all of it when the engine reads bytes; and, reading words, the bytes given so far of the word
  /// that run_end is in, each in its place (the first in the low byte), the others 0.
  std::uint32_t run_begin = 0;
  std::uint32_t run_end = 0;
  std::uint64_t run_raw = 0;
  std::uint32_t run_word = 0;
  /// The raw CRC of the runs folded so far, as an image that ends at folded_end.
  std::uint64_t folded_raw = 0;
  std::uint32_t folded_end = 0;
};

/// Adds the run of `bytes` at `position`.
void add_crc_run(const CrcEngine& engine, CrcRuns& runs, std::uint32_t position,
                 std::span<const std::uint8_t> bytes);

/// Adds the run of `count` bytes of `value` at `position`, in O(log count): a fill.
void add_crc_repeat(const CrcEngine& engine, CrcRuns& runs, std::uint32_t position,
                    std::uint8_t value, std::uint32_t count);

/// The raw CRC of the range's first `length` bytes, with 0 at every position that no run gave;
/// every run lies in them. An engine that reads words reads a last part of a word with 0 in the
/// bytes missing. Positions before those that a CRC covers may stand for nothing: a register that
/// starts at 0 stays 0 through zero bytes, so that the raw CRC of runs from `first` on is that of
/// the bytes from `first`, which crc_of_raw finishes with their own length.
std::uint64_t crc_raw_of_runs(const CrcEngine& engine, const CrcRuns& runs, std::uint32_t length);

/// The CRC of the range's first `length` bytes, with 0 at every position that no run gave; every
/// run lies in them. An engine that reads words reads a last part of a word with 0 in the bytes
/// missing.
std::uint64_t crc_of_runs(const CrcEngine& engine, const CrcRuns& runs, std::uint32_t length);

}  // namespace quorvel
