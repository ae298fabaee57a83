// The integrity word that --put writes into the image: a CRC of the catalogue (crc_engine.h) or a
// sum of bytes, over the fill range less the word's own bytes, which a bootloader checks before
// it starts the application. Like the card's figures it streams: the data bytes are taken as the
// records give them, in any order, and combined by their positions; the fill's bytes come from the
// gaps of the map once the data is all in; nothing holds the image.
//
// Words used below:
// - the fill range is --crop's range moved by --offset, else the data's lowest address to its
//   highest: what the device holds;
// - the covered bytes are those of the fill range but the word's, in ascending address order;
//   a byte's position among them is its address, less the word's size when it lies above the
//   word. A CRC is linear and starts from a register of 0 in its raw form, which zero bytes leave
//   at 0, so that the positions before the fill range need no bytes of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/fixed_text.h"
#include "image/crc_engine.h"
#include "image/image.h"

namespace quorvel {

/// What a KIND that is no CRC adds up: the bytes' sum, its two's complement (so that the bytes and
/// the word add up to 0), or its ones' complement; cut to the word's width.
enum class PutSum : std::uint8_t { none, plain, negated, complemented };

/// The word that --put KIND@ADDR[:ORDER] asks for.
struct PutWord {
  std::string_view given;      // KIND@ADDR[:ORDER] as given, for the reports
  std::string_view kind_text;  // KIND as given
  PutSum sum = PutSum::none;   // none: a CRC of `crc`
  CrcKind crc;
  int width = 0;  // in bits
  std::uint32_t address = 0;
  std::uint32_t size = 0;  // in bytes, 1 to 8
  bool big_endian = false;
  bool order_given = false;

  AddressRange range() const { return {address, address + size}; }
};

/// The reason given for a KIND that names neither a sum nor a CRC.
inline constexpr std::string_view kUnknownPutKind =
    "KIND must be sum8, sum16 or sum32, each also as -neg or -not, or a CRC: crc32, crc32c, "
    "crc32-mpeg2, crc32-stm32, crc16-xmodem, crc16-ibm-3740, crc16-aug-ccitt, crc16-kermit, "
    "crc16-modbus, or crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT for any other";

/// Sets the kind, the width and the size of `word` from KIND; nothing, or the reason that it is
/// refused (a static text), with `word` as it was.
std::string_view parse_put_kind(std::string_view kind, PutWord& word);

/// Whether the word fits `fill_range`, the range it covers: inside it, and for a CRC that reads
/// 32-bit words, at a multiple of 4 in a range that starts and ends at one. Nothing, or the
/// reason (a static text).
std::string_view check_put_range(const PutWord& word, AddressRange fill_range);

/// The covered bytes that a CRC holds back while they follow each other, so that the engine takes
/// them in runs long enough to fold, not record by record.
inline constexpr std::uint32_t kPutHeldBytes = 4096;

/// The word as the data comes: the engine of its CRC, the runs of the covered bytes and their
/// sum; and once finish_put has worked it out, its value and its bytes, or why there is none.
struct PutState {
  const PutWord* word = nullptr;
  CrcEngine* engine = nullptr;  // for a CRC, in the platform's memory
  CrcRuns runs;
  // The bytes held back, from the position held_from on.
  std::uint32_t held_from = 0;
  std::uint32_t held_count = 0;
  std::uint8_t held[kPutHeldBytes];  // not cleared: only what is held is read
  std::uint64_t sum = 0;
  AddressRange covered;  // the fill range, once known
  std::uint64_t value = 0;
  std::uint8_t bytes[8] = {};
  // For a fault: the first gap of the covered addresses, the reason of check_put_range, or how
  // many bytes were written more than once.
  AddressRange gap;
  std::string_view why;
  std::uint64_t overlapping = 0;
};

/// Readies `state`, as it was made, for `word`: false when no memory was left for the engine of its
/// CRC.
bool start_put(PutState& state, const PutWord& word);

/// Takes the data bytes of a run at `address`, which lies clear of the word.
void add_put_bytes(PutState& state, std::uint32_t address, std::span<const std::uint8_t> bytes);

/// Why finish_put found no value.
enum class PutFault : std::uint8_t {
  none,
  outside,      // the word does not fit the data's span, the fill range without --crop
  gap,          // a covered address holds no data, and no fill was asked for
  overlapping,  // an address was written more than once: which byte counts is not known
};

/// Works out the value over `fill_range` from the data and, at each covered address that `map`
/// does not hold, the fill byte `fill` (none when null), and lays out its bytes.
PutFault finish_put(PutState& state, const WrittenMap& map, AddressRange fill_range,
                    const std::uint8_t* fill);

/// The card's line for the word put: "put crc32 of 000000-007FFB (little-endian) at 007FFC:
/// 4C2A2C2E". A word inside the range covers both sides of it: "of 000000-00FFFF without the
/// word"; a word of one byte has no byte order.
void put_card_line(const PutState& state, CardLine& line);

/// The words for a fault of finish_put, after "quorvel: error: ": "--put crc32 covers
/// 000000-007FFB, and 000B40-00FFBF holds no data: give --fill BYTE".
using PutFaultText = FixedText<512>;
void describe_put_fault(const PutState& state, PutFault fault, PutFaultText& text);

/// Gives back the engine.
void release_put(PutState& state);

}  // namespace quorvel
