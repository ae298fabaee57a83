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
  // The index widened first, so that the compiler scales it in the load's address.
  std::memcpy(out, &kUpperHexPairs[2 * std::size_t{value & 0xFF}], 2);
  return out + 2;
}

// The longest S2 line: "S2", the length, up to eight address digits, 16 data bytes, the checksum
// and the line end.
constexpr std::size_t kLongestS2Line = 2 + 2 + 8 + 2 * kChunkSize + 2 + 1;

// Writes "S2", the length byte and the address of an S2 line for n data bytes: six address
// digits, or every digit of a larger address. Returns the end.
// `six_digits` tells that the address is known to be at most FFFFFF.
[[gnu::always_inline]] inline char* put_s2_head(char* out, std::size_t n, std::uint32_t address,
                                                bool six_digits = false) {
  // The length byte counts the three address bytes and the checksum besides the data.
  const std::size_t length = n + 4;
  const char start[4] = {'S', '2', kUpperHexPairs[2 * length], kUpperHexPairs[2 * length + 1]};
  std::memcpy(out, start, 4);
  out += 4;
  if (six_digits || address <= kTopAddress) {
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

// The sum of the bytes of an S2 line of n data bytes at `address` that come before its data: the
// length byte and the three low address bytes.
constexpr std::uint32_t s2_frame_sum(std::size_t n, std::uint32_t address) {
  return static_cast<std::uint32_t>(n) + 4 + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) +
         (address & 0xFF);
}

// Writes the checksum and the line end of an S2 line whose frame bytes add up to frame_sum and
// whose data add up to data_sum: the checksum is the ones' complement of both. The line end is
// an LF, or the stored CR LF in a line placed in an output buffer's lent room.
[[gnu::always_inline]] inline char* put_s2_checksum(char* out, std::uint32_t frame_sum,
                                                    std::uint32_t data_sum,
                                                    std::string_view line_end = "\n") {
  out = put_hex_byte(out, ~(frame_sum + data_sum));
  std::memcpy(out, line_end.data(), line_end.size());
  return out + line_end.size();
}

// Writes the checksum and the line end of an S2 line of n data bytes at `address` that add up to
// data_sum.
[[gnu::always_inline]] inline char* put_s2_tail(char* out, std::size_t n, std::uint32_t address,
                                                std::uint32_t data_sum,
                                                std::string_view line_end = "\n") {
  return put_s2_checksum(out, s2_frame_sum(n, address), data_sum, line_end);
}

// Formats the S2 line for n bytes at `address` from their 2n hex digits, which it copies in upper
// case, noting in `check` whether all of them are hex digits; once one is not, the line is
// meaningless. Gives the low 8 bits of the bytes' sum. Inlined, so that each caller's loop is
// shaped for its own count of bytes and line end.
template <class DigitCheck>
[[gnu::always_inline]] inline std::uint32_t format_s2_line(char* line, const char* digits,
                                                           std::size_t n, std::uint32_t address,
                                                           DigitCheck& check,
                                                           std::string_view line_end = "\n",
                                                           bool six_digits = false) {
  char* data = put_s2_head(line, n, address, six_digits);
  std::uint32_t data_sum = hex_run::copy_hex_bytes(digits, n, data, check);
  put_s2_tail(data + 2 * n, n, address, data_sum, line_end);
  return data_sum;
}

// The pieces of S2 lines with six-digit addresses, as the conversion writes them: the head, two
// digits per data byte, and the tail with the line end, each given by where it ends in the
// text. kS2PieceEnds[n] is one line of n bytes; kStoredPieceEnds are those of 16 lines of 16
// bytes back to back in the stored form, each ending in kStoredLineEnd.
constexpr std::size_t kS2Head = 10;
constexpr std::size_t kFullLine = kS2Head + 2 * kChunkSize + 3;
constexpr std::size_t kStoredLine = kFullLine - 1 + kStoredLineEnd.size();
constexpr std::size_t kMostLines = (255 + kChunkSize - 1) / kChunkSize;  // of one record
constexpr std::size_t kLinePieces = kChunkSize + 2;

// The piece ends of a line of n bytes with a head that ends at `head`, and a line end of
// `line_end` characters.
constexpr void put_s2_piece_ends(std::size_t* ends, std::size_t head, std::size_t n,
                                 std::size_t line_end = 1) {
  ends[0] = head;
  for (std::size_t i = 1; i <= n; ++i) {
    ends[i] = head + 2 * i;
  }
  ends[n + 1] = head + 2 * n + 2 + line_end;
}

constexpr auto kS2PieceEnds = [] {
  std::array<std::array<std::size_t, kLinePieces>, kChunkSize + 1> ends{};
  for (std::size_t n = 0; n <= kChunkSize; ++n) {
    put_s2_piece_ends(ends[n].data(), kS2Head, n);
  }
  return ends;
}();

constexpr auto kStoredPieceEnds = [] {
  std::array<std::size_t, kMostLines * kLinePieces> ends{};
  for (std::size_t line = 0; line < kMostLines; ++line) {
    put_s2_piece_ends(ends.data() + line * kLinePieces, line * kStoredLine + kS2Head, kChunkSize,
                      kStoredLineEnd.size());
  }
  return ends;
}();

// Writes a formatted S2 line in its pieces, so that a failing write stops the line after the
// piece during which it happened.
bool write_s2_line(TextStream* output, const char* line, std::size_t head, std::size_t n) {
  std::string_view text(line, head + 2 * n + 3);
  if (head == kS2Head) {
    return write_line_pieces(output, text, std::span(kS2PieceEnds[n]).first(n + 2));
  }
  std::array<std::size_t, kLinePieces> longer_head;
  put_s2_piece_ends(longer_head.data(), head, n);
  return write_line_pieces(output, text, std::span(longer_head).first(n + 2));
}

// Formats two whole S2 lines of 16 bytes, at `address` and 16 bytes further, at `first` and
// `second` from their 64 hex digits, as format_s2_line would one after the other with the stored
// line end; gives the low 8 bits of the sum of their 32 bytes.
template <class DigitCheck>
[[gnu::always_inline]] inline std::uint32_t format_line_pair(char* first, char* second,
                                                             const char* digits,
                                                             std::uint32_t address,
                                                             DigitCheck& check) {
  hex_run::LineSums sums =
      hex_run::copy_hex_line_pair(digits, first + kS2Head, second + kS2Head, check);
  const std::uint32_t next = address + kChunkSize;
  const std::uint32_t frame_sum = s2_frame_sum(kChunkSize, address);
  std::uint32_t next_frame_sum = frame_sum + kChunkSize;
  put_s2_head(first, kChunkSize, address, true);
  // Unless adding 16 carried out of the low address byte, the second line's head differs from
  // the first's in its last two digits alone.
  if (next >> 8 == address >> 8) {
    std::memcpy(second, first, kS2Head - 2);
    put_hex_byte(second + kS2Head - 2, next);
  } else {
    put_s2_head(second, kChunkSize, next, true);
    next_frame_sum = s2_frame_sum(kChunkSize, next);
  }
  put_s2_checksum(first + kS2Head + 2 * kChunkSize, frame_sum, sums.first, kStoredLineEnd);
  put_s2_checksum(second + kS2Head + 2 * kChunkSize, next_frame_sum, sums.second, kStoredLineEnd);
  return sums.first + sums.second;
}

#if QUORVEL_HEX_RUN_AVX2
// The heads and tails of two S2 lines of 16 bytes, a line and the one 16 bytes further, that end
// in the stored CR LF, in each 128-bit half: from the two lines' addresses and data sums, each in
// a 64-bit lane, their address digits and checksums are worked out together and put in place
// with shuffles. Per half, the first line's head ("S214" and six address digits), the second's,
// and both tails (the checksum's digits and CR LF), four bytes each.
struct LineFrames {
  __m256i first_heads;
  __m256i second_heads;
  __m256i tails;
};

// A 256-bit constant made of the same 16 bytes twice, one for each half, kept in memory so that
// the instructions take it from there.
struct alignas(32) BothHalves {
  std::int8_t bytes[32];
};

constexpr BothHalves both_halves(const std::array<std::int8_t, 16>& half) {
  BothHalves constant{};
  for (std::size_t i = 0; i < 16; ++i) {
    constant.bytes[i] = constant.bytes[16 + i] = half[i];
  }
  return constant;
}

// The sixteen hex digits of kUpperHexDigits, for a shuffle to look up.
constexpr std::array<std::int8_t, 16> hex_digit_lanes() {
  std::array<std::int8_t, 16> digits{};
  for (std::size_t i = 0; i < 16; ++i) {
    digits[i] = static_cast<std::int8_t>(kUpperHexDigits[i]);
  }
  return digits;
}

QUORVEL_AVX2 inline __m256i load(const BothHalves& constant) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(constant.bytes));
}

constexpr std::int8_t kEmpty = -1;  // a shuffle's zero byte
constexpr auto kLength = static_cast<std::int8_t>(kChunkSize + 4);
constexpr BothHalves kFromLengthByte =
    both_halves({~kLength, -1, -1, -1, -1, -1, -1, -1, ~kLength, -1, -1, -1, -1, -1, -1, -1});
constexpr BothHalves kAddressesAndChecksums = both_halves(
    {0, 1, 2, 3, 8, 9, 10, 11, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty});
constexpr BothHalves kDigits = both_halves(hex_digit_lanes());
constexpr BothHalves kS214 = both_halves({'S', '2', '1', '4', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
constexpr BothHalves kFirstHeadDigits =
    both_halves({kEmpty, kEmpty, kEmpty, kEmpty, 4, 5, 2, 3, 0, 1, kEmpty, kEmpty, kEmpty, kEmpty,
                 kEmpty, kEmpty});
constexpr BothHalves kSecondHeadDigits =
    both_halves({kEmpty, kEmpty, kEmpty, kEmpty, 12, 13, 10, 11, 8, 9, kEmpty, kEmpty, kEmpty,
                 kEmpty, kEmpty, kEmpty});
constexpr BothHalves kLineEnds =
    both_halves({0, 0, '\r', '\n', 0, 0, '\r', '\n', 0, 0, 0, 0, 0, 0, 0, 0});
// Each record's offset in both of its lines' 64-bit lanes, low byte first, from the header
// bytes of header_and_checksum_pair.
constexpr BothHalves kOffsetOfEachLine =
    both_halves({2, 1, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, 2, 1, kEmpty, kEmpty, kEmpty,
                 kEmpty, kEmpty, kEmpty});
constexpr BothHalves kChecksumDigits =
    both_halves({6, 7, kEmpty, kEmpty, 14, 15, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                 kEmpty, kEmpty, kEmpty, kEmpty});

QUORVEL_AVX2 inline LineFrames line_frames(__m256i addresses, __m256i sums,
                                           const hex_run::avx2::DigitCheck& check) {
  // The shuffles below lay out lines of 16 bytes with six address digits and "S214" heads.
  static_assert(kChunkSize == 16 && kS2Head == 10);
  // Each checksum is the ones' complement of the length byte (0x14), the three address bytes and
  // the data: 0xEB less the address bytes and the data, in its low byte (the borrows run upward).
  const __m256i checksums =
      _mm256_sub_epi64(load(kFromLengthByte),
                       _mm256_add_epi64(sums, _mm256_sad_epu8(addresses, _mm256_setzero_si256())));
  // Per line the bytes low address, middle, high, checksum; both lines in the low 64 bits.
  const __m256i bytes = _mm256_shuffle_epi8(
      _mm256_or_si256(addresses, _mm256_slli_epi64(checksums, 24)), load(kAddressesAndChecksums));
  // Two digits for each byte, the high one first.
  const __m256i nibbles =
      _mm256_unpacklo_epi8(_mm256_and_si256(_mm256_srli_epi16(bytes, 4), check.low_nibble),
                           _mm256_and_si256(bytes, check.low_nibble));
  const __m256i hex_digits = _mm256_shuffle_epi8(load(kDigits), nibbles);
  // The heads: "S214" and the address digits, high byte first; the tails: the checksum's digits
  // and CR LF.
  return {
      _mm256_or_si256(load(kS214), _mm256_shuffle_epi8(hex_digits, load(kFirstHeadDigits))),
      _mm256_or_si256(load(kS214), _mm256_shuffle_epi8(hex_digits, load(kSecondHeadDigits))),
      _mm256_or_si256(load(kLineEnds), _mm256_shuffle_epi8(hex_digits, load(kChecksumDigits))),
  };
}

// Puts one half of line_frames' results around the data of the lines at `first` and `second`.
QUORVEL_AVX2 inline void put_line_frames(char* first, char* second, __m128i first_head,
                                         __m128i second_head, __m128i tails) {
  // The heads' ten characters as eight and two: the data follows them at once.
  const auto head_end = [](const __m128i& head) {
    return static_cast<std::uint16_t>(_mm_extract_epi16(head, 4));
  };
  _mm_storel_epi64(reinterpret_cast<__m128i*>(first), first_head);
  const std::uint16_t first_head_end = head_end(first_head);
  std::memcpy(first + 8, &first_head_end, 2);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(second), second_head);
  const std::uint16_t second_head_end = head_end(second_head);
  std::memcpy(second + 8, &second_head_end, 2);
  const std::uint32_t first_tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(tails));
  const std::uint32_t second_tail = static_cast<std::uint32_t>(_mm_extract_epi32(tails, 1));
  std::memcpy(first + kS2Head + 2 * kChunkSize, &first_tail, 4);
  std::memcpy(second + kS2Head + 2 * kChunkSize, &second_tail, 4);
}

// The two lines' addresses, each in a 64-bit lane, low byte first.
QUORVEL_AVX2 inline __m128i line_pair_addresses(std::uint32_t address) {
  return _mm_add_epi64(_mm_set1_epi64x(address), _mm_set_epi64x(kChunkSize, 0));
}

// The low 8 bits of the sum of the data of both lines whose sums are in `sums`' two lanes.
QUORVEL_AVX2 inline std::uint32_t line_pair_sum(__m128i sums) {
  return static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums))));
}

// format_line_pair with AVX2, the frames worked out by line_frames.
QUORVEL_AVX2 inline std::uint32_t format_line_pair(char* first, char* second, const char* digits,
                                                   std::uint32_t address,
                                                   hex_run::avx2::DigitCheck& check) {
  // The data sums of the two lines, each in its 64-bit half.
  const __m128i sums =
      hex_run::avx2::copy_hex_line_pair_sums(digits, first + kS2Head, second + kS2Head, check);
  const LineFrames frames = line_frames(_mm256_castsi128_si256(line_pair_addresses(address)),
                                        _mm256_castsi128_si256(sums), check);
  put_line_frames(first, second, _mm256_castsi256_si128(frames.first_heads),
                  _mm256_castsi256_si128(frames.second_heads),
                  _mm256_castsi256_si128(frames.tails));
  return line_pair_sum(sums);
}
#endif

// ---- data records where they lie in the input buffer ----

// A data record found whole at the start of the input buffer's bytes, its data digits not yet
// checked.
struct HeldRecord {
  std::size_t size = 0;  // with its line end; 0 when there is none to take
  std::uint32_t count = 0;
  std::uint32_t address = 0;  // of its first byte
  const char* digits = nullptr;
  // The low 8 bits of the sum of the header's bytes and the checksum byte.
  std::uint32_t sum = 0;
};

// The size of the S2 lines of a record of `count` bytes in the stored form, as they are placed.
constexpr std::size_t lines_size(std::uint32_t count) {
  std::size_t last = count % kChunkSize;
  return count / kChunkSize * kStoredLine +
         (last == 0 ? 0 : kS2Head + 2 * last + 2 + kStoredLineEnd.size());
}

// The offset of a record from its header's bytes as header_bytes gives them: the second and the
// third, high byte first.
constexpr std::uint32_t record_offset(std::uint32_t header) {
  return (header & 0xFF00) | ((header >> 16) & 0xFF);
}

// Whether `held` starts with what may be a record: its ":" and room for a header, a checksum
// byte's digits and a line end.
inline bool may_start_record(std::span<const char> held) {
  return held.size() >= 12 && held[0] == ':';
}

// Whether the count digits of the record at the start of `held` spell kCount in upper case.
template <std::uint32_t kCount>
[[gnu::always_inline]] inline bool has_count_digits(std::span<const char> held) {
  const char digits[2] = {kUpperHexDigits[kCount >> 4], kUpperHexDigits[kCount & 0xF]};
  return std::memcmp(held.data() + 1, digits, 2) == 0;
}

// Reads the header of a type 00 record whose ":" starts `held`, once may_start_record has found
// room for it. False when there is none.
template <class DigitCheck>
[[gnu::always_inline]] inline bool read_data_header(std::span<const char> held,
                                                    std::uint32_t& header,
                                                    const DigitCheck& check) {
  return hex_run::header_bytes(held.data() + 1, header, check) && header >> 24 == kData;
}

// Finds the data record of `count` bytes whose ":" starts `held`: it must lie whole in `held`, up
// to its LF or CR LF, its header and checksum must be hex digits, its type 00, and its data must
// stay at or below FFFFFF. Its size is 0 when it does not. kCount is the count when the caller
// knows it, so that the compiler works out where the checksum and the line end are, or 0.
template <std::uint32_t kCount, class DigitCheck>
[[gnu::always_inline]] inline HeldRecord find_data_record(std::span<const char> held,
                                                          std::uint32_t count,
                                                          std::uint32_t base_address,
                                                          const DigitCheck& check) {
  if constexpr (kCount != 0) {
    count = kCount;
  }
  const std::size_t checksum_at = 9 + 2 * std::size_t{count};
  const std::size_t line_end_at = checksum_at + 2;
  HeldRecord record;
  if (held.size() > line_end_at + 1 && std::memcmp(held.data() + line_end_at, "\r\n", 2) == 0) {
    record.size = line_end_at + 2;
  } else if (held.size() > line_end_at && held[line_end_at] == '\n') {
    record.size = line_end_at + 1;
  } else {
    return {};
  }
  std::uint32_t header;
  if (!hex_run::header_and_checksum(held.data() + 1, held.data() + checksum_at, header, record.sum,
                                    check) ||
      header >> 24 != kData) {
    return {};
  }
  record.address = base_address + record_offset(header);
  if (count != 0 && record.address + count - 1 > kTopAddress) {
    return {};
  }
  record.count = count;
  record.digits = held.data() + 9;
  return record;
}

// Formats the S2 lines of a found record at `out`, back to back, each ending in the stored line
// end, as they are placed, and checks its data digits and its checksum. False when either is wrong;
// `out` is then meaningless. Its addresses have six digits: find_data_record keeps records past
// FFFFFF out. kCount is the record's count when the caller knows it, so that the compiler lays its
// lines out in full, or 0.
template <std::uint32_t kCount = 0, class DigitCheck = hex_run::DigitCheck>
[[gnu::always_inline]] inline bool format_record_lines(char* out, const HeldRecord& record,
                                                       DigitCheck& check) {
  const std::uint32_t count = kCount != 0 ? kCount : record.count;
  constexpr std::size_t line_size = kStoredLine;
  const char* digits = record.digits;
  std::uint32_t address = record.address;
  std::uint32_t record_sum = record.sum;
  // The whole lines first, two at a time while there are two, in a loop of their own that the
  // compiler shapes for 16 bytes a line; a fault among their digits is looked at once, after
  // them.
  check.restart();
  auto line_pair = [&] {
    record_sum += format_line_pair(out, out + line_size, digits, address, check);
    out += 2 * line_size;
    address += 2 * kChunkSize;
    digits += 4 * kChunkSize;
  };
  if constexpr (kCount != 0) {
#pragma GCC unroll 8
    for (std::uint32_t pair = 0; pair < count / (2 * kChunkSize); ++pair) {
      line_pair();
    }
  } else {
    for (std::uint32_t pair = 0; pair < count / (2 * kChunkSize); ++pair) {
      line_pair();
    }
  }
  if (count / kChunkSize % 2 != 0) {
    record_sum += format_s2_line(out, digits, kChunkSize, address, check, kStoredLineEnd, true);
    out += line_size;
    address += kChunkSize;
    digits += 2 * kChunkSize;
  }
  if (const std::size_t n = count % kChunkSize; n != 0) {
    record_sum += format_s2_line(out, digits, n, address, check, kStoredLineEnd, true);
  }
  return check.all_hex() && (record_sum & 0xFF) == 0;
}

// Writes the S2 lines of a record of `count` bytes, formatted back to back in the stored form at
// `lines`, as write_s2_line would write them one after another. False when a write failed.
bool write_stored_lines(TextStream* output, const char* lines, std::uint32_t count) {
  const std::size_t whole = count / kChunkSize;
  const std::size_t n = count % kChunkSize;
  std::span<const std::size_t> ends = std::span(kStoredPieceEnds).first(whole * kLinePieces);
  std::array<std::size_t, kStoredPieceEnds.size()> with_last;
  if (n != 0) {
    std::copy(ends.begin(), ends.end(), with_last.begin());
    put_s2_piece_ends(with_last.data() + ends.size(), whole * kStoredLine + kS2Head, n,
                      kStoredLineEnd.size());
    ends = std::span(with_last).first(ends.size() + n + 2);
  }
  return write_stored_pieces(output, std::string_view(lines, lines_size(count)), ends);
}

// What became of a found record in the room.
enum class Placing { placed, no_room, declined };

// Finds the rest of a data record of `count` bytes whose ":" starts `held`, and places its lines
// at `out`, with the stored line end, when they fit before `room_end`; moves `out` past them.
// `record` is what was found. kCount is as for find_data_record.
template <std::uint32_t kCount, class DigitCheck>
[[gnu::always_inline]] inline Placing place_record(std::span<const char> held, std::uint32_t count,
                                                   std::uint32_t base_address, char*& out,
                                                   const char* room_end, DigitCheck& check,
                                                   HeldRecord& record) {
  record = find_data_record<kCount>(held, count, base_address, check);
  if (record.size == 0) {
    return Placing::declined;
  }
  const std::size_t size = lines_size(record.count);
  if (size > static_cast<std::size_t>(room_end - out)) {
    return Placing::no_room;
  }
  if (!format_record_lines<kCount, DigitCheck>(out, record, check)) {
    return Placing::declined;
  }
  out += size;
  return Placing::placed;
}

// Places two records of 32 bytes at the start of `held` together where the form can, as
// place_record would place them one after the other: not in this one.
template <class DigitCheck>
inline bool place_record_pair(std::span<const char>, std::uint32_t, char*&, const char*,
                              DigitCheck&) {
  return false;
}

// The bytes of a record of 32 bytes that ends in CR LF, and of its two lines.
constexpr std::size_t kThirtyTwoRecord = 9 + 4 * kChunkSize + 2 + kStoredLineEnd.size();
constexpr std::size_t kThirtyTwoLines = 2 * kStoredLine;

#if QUORVEL_HEX_RUN_AVX2
// With AVX2: two records of 32 bytes back to back, each ending in CR LF, whose four lines fit
// before `room_end`, are placed at `out` together. The two records' headers and checksums are
// read, and their lines' frames worked out, in the two halves of the same vectors. False, with
// nothing placed, when either does not qualify; then they go one at a time.
QUORVEL_AVX2 inline bool place_record_pair(std::span<const char> held, std::uint32_t base_address,
                                           char*& out, const char* room_end,
                                           hex_run::avx2::DigitCheck& check) {
  const char* first = held.data();
  const char* second = first + kThirtyTwoRecord;
  if (held.size() < 2 * kThirtyTwoRecord ||
      static_cast<std::size_t>(room_end - out) < 2 * kThirtyTwoLines || second[0] != ':' ||
      !has_count_digits<2 * kChunkSize>(held.subspan(kThirtyTwoRecord)) ||
      std::memcmp(second - 2, "\r\n", 2) != 0 ||
      std::memcmp(second + kThirtyTwoRecord - 2, "\r\n", 2) != 0) {
    return false;
  }
  constexpr std::size_t kChecksum = kThirtyTwoRecord - 4;
  __m256i header_bytes;
  if (!hex_run::avx2::header_and_checksum_pair(first + 1, first + kChecksum, second + 1,
                                               second + kChecksum, header_bytes, check)) {
    return false;
  }
  const __m256i zero = _mm256_setzero_si256();
  // Both types 00: the fourth byte of each half.
  constexpr int kTypes = 1 << 3 | 1 << 19;
  if ((_mm256_movemask_epi8(_mm256_cmpeq_epi8(header_bytes, zero)) & kTypes) != kTypes) {
    return false;
  }
  // The lines' addresses, each in a 64-bit lane as line_frames takes them: the base, the
  // record's offset, and 16 for a second line. No line may pass FFFFFF.
  const __m256i addresses = _mm256_add_epi64(
      _mm256_shuffle_epi8(header_bytes, load(kOffsetOfEachLine)),
      _mm256_add_epi64(_mm256_set1_epi64x(base_address), _mm256_setr_epi64x(0, 16, 0, 16)));
  if (_mm256_movemask_epi8(
          _mm256_cmpgt_epi64(addresses, _mm256_set1_epi64x(kTopAddress - kChunkSize + 1))) != 0) {
    return false;
  }
  check.restart();
  char* const next = out + kThirtyTwoLines;
  const __m256i sums = hex_run::avx2::copy_hex_line_pairs_sums(
      first + 9, second + 9, out + kS2Head, out + kStoredLine + kS2Head, next + kS2Head,
      next + kStoredLine + kS2Head, check);
  const LineFrames frames = line_frames(addresses, sums, check);
  put_line_frames(out, out + kStoredLine, _mm256_castsi256_si128(frames.first_heads),
                  _mm256_castsi256_si128(frames.second_heads),
                  _mm256_castsi256_si128(frames.tails));
  put_line_frames(next, next + kStoredLine, _mm256_extracti128_si256(frames.first_heads, 1),
                  _mm256_extracti128_si256(frames.second_heads, 1),
                  _mm256_extracti128_si256(frames.tails, 1));
  // Each record's header, checksum and data add up to 0 in their low 8 bits: the low byte of
  // each half once its two 64-bit lanes are added.
  const __m256i totals = _mm256_add_epi64(sums, _mm256_sad_epu8(header_bytes, zero));
  const __m256i record_totals = _mm256_add_epi64(totals, _mm256_unpackhi_epi64(totals, totals));
  constexpr int kLowBytes = 1 << 0 | 1 << 16;
  if (!check.all_hex() ||
      (_mm256_movemask_epi8(_mm256_cmpeq_epi8(record_totals, zero)) & kLowBytes) != kLowBytes) {
    return false;
  }
  out += 2 * kThirtyTwoLines;
  return true;
}
#endif

// Where the records taken from the input buffer and the lines placed in the output buffer's room
// have got to.
struct InPlace {
  std::span<const char> held;
  std::span<char> room;
  std::size_t taken = 0;   // bytes of `held`
  std::size_t placed = 0;  // bytes of `room`
  // When not 0, `held` is one record carried across a fill: this many of its first bytes were
  // taken from the input before the fill, the rest are the fill's first bytes.
  std::size_t carried = 0;
};

// Takes the data records at the start of what is held and places their lines in the room, one
// record after another, for as long as each qualifies and its lines fit. Gives the first record
// that qualifies but does not fit, or one of size 0 when the next record was declined. Each form
// below is kept out of line, and free of calls, so that its constants stay in registers across
// records.
template <class DigitCheck>
[[gnu::always_inline]] inline HeldRecord place_records(InPlace& in_place,
                                                       std::uint32_t base_address) {
  const char* at = in_place.held.data() + in_place.taken;
  const char* const held_end = in_place.held.data() + in_place.held.size();
  char* out = in_place.room.data() + in_place.placed;
  char* const room_end = in_place.room.data() + in_place.room.size();
  DigitCheck check;
  for (;;) {
    const std::span<const char> held(at, static_cast<std::size_t>(held_end - at));
    std::uint32_t header;
    HeldRecord record;
    Placing placing = Placing::declined;
    // The counts that toolchains write most, 16 and 32 bytes, have their records laid out in
    // full, told apart by their count digits alone; the header is read with the checksum.
    if (!may_start_record(held)) {
      placing = Placing::declined;
    } else if (has_count_digits<2 * kChunkSize>(held)) {
      if (place_record_pair(held, base_address, out, room_end, check)) {
        at += 2 * kThirtyTwoRecord;
        continue;
      }
      placing = place_record<2 * kChunkSize>(held, 0, base_address, out, room_end, check, record);
    } else if (has_count_digits<kChunkSize>(held)) {
      placing = place_record<kChunkSize>(held, 0, base_address, out, room_end, check, record);
    } else if (read_data_header(held, header, check)) {
      placing = place_record<0>(held, header & 0xFF, base_address, out, room_end, check, record);
    }
    if (placing != Placing::placed) {
      in_place.taken = static_cast<std::size_t>(at - in_place.held.data());
      in_place.placed = static_cast<std::size_t>(out - in_place.room.data());
      // A record that was declined has no size; one that does not fit keeps its own.
      if (placing == Placing::declined) {
        record.size = 0;
      }
      return record;
    }
    at += record.size;
  }
}

[[gnu::noinline]] HeldRecord place_records_in_baseline_form(InPlace& in_place,
                                                            std::uint32_t base_address) {
  return place_records<hex_run::DigitCheck>(in_place, base_address);
}

// Formats the lines of a found record at `out` in the stored form, as they are placed; false when
// its data or its checksum are wrong.
template <class DigitCheck>
[[gnu::always_inline]] inline bool format_stored_lines(char* out, const HeldRecord& record) {
  DigitCheck check;
  return format_record_lines<0, DigitCheck>(out, record, check);
}

[[gnu::noinline]] bool format_stored_lines_in_baseline_form(char* out, const HeldRecord& record) {
  return format_stored_lines<hex_run::DigitCheck>(out, record);
}

#if QUORVEL_HEX_RUN_AVX2
// The same steps compiled for AVX2, with its wider digit checks.
[[gnu::noinline, gnu::flatten]] QUORVEL_AVX2 HeldRecord
place_records_in_avx2_form(InPlace& in_place, std::uint32_t base_address) {
  return place_records<hex_run::avx2::DigitCheck>(in_place, base_address);
}

[[gnu::noinline, gnu::flatten]] QUORVEL_AVX2 bool format_stored_lines_in_avx2_form(
    char* out, const HeldRecord& record) {
  return format_stored_lines<hex_run::avx2::DigitCheck>(out, record);
}

bool avx2_allowed = true;

// Whether the AVX2 forms run.
bool use_avx2() {
  static const bool avx2_supported = hex_run::avx2::supported();
  return avx2_supported && avx2_allowed;
}
#endif

HeldRecord place_records(InPlace& in_place, std::uint32_t base_address) {
#if QUORVEL_HEX_RUN_AVX2
  if (use_avx2()) {
    return place_records_in_avx2_form(in_place, base_address);
  }
#endif
  return place_records_in_baseline_form(in_place, base_address);
}

bool format_stored_lines(char* out, const HeldRecord& record) {
#if QUORVEL_HEX_RUN_AVX2
  if (use_avx2()) {
    return format_stored_lines_in_avx2_form(out, record);
  }
#endif
  return format_stored_lines_in_baseline_form(out, record);
}

// The longest record: ":", the header, 255 data bytes, the checksum and a CR LF.
constexpr std::size_t kLongestRecord = 1 + 8 + 2 * 255 + 2 + 2;

// The characters of a record carried across a fill: those taken before it, then the fill's first
// ones.
struct CarriedRecord {
  // Room for the longest record, and for the digit checks' runs past its end.
  std::array<char, kLongestRecord + 2 * kChunkSize> chars;
  std::size_t size = 0;  // taken before the fill; 0 when no record is carried
};

// Whether convert_record would take the first `size` characters of a record, at the start of
// `chars` and without its line end, with no fault and without making a write that a record placed
// after the next fill would not make: the S2 lines of the chunks whose digits they hold whole,
// which it writes before that fill, must fit in `room` bytes, where storing them writes nothing.
// Conservative: a record with anything unusual so far (a type other than 00, a CR, a 0x1A, data
// past FFFFFF, its whole checksum) is left to convert_record. `most` is then how many characters
// the record can have.
bool takes_carried_characters(std::span<char> chars, std::size_t size, std::uint32_t base_address,
                              std::size_t room, std::size_t& most) {
  // Hex digits alone after the ":". Zeros after them, which pass, make whole runs for the check.
  std::memset(chars.data() + size, '0', 2 * kChunkSize);
  hex_run::DigitCheck check;
  char ignored[2 * kChunkSize];
  for (std::size_t at = 1; at < size; at += 2 * kChunkSize) {
    hex_run::copy_hex_bytes(chars.data() + at, kChunkSize, ignored, check);
  }
  if (!check.all_hex()) {
    return false;
  }
  // The header as far as it goes, with zeros for its digits still to come: the count is known
  // from the third character on. Until the header is whole, nothing is tested.
  std::uint32_t header;
  hex_run::header_bytes(chars.data() + 1, header);
  const std::uint32_t count = header & 0xFF;
  most = size < 3 ? kLongestRecord : 9 + 2 * std::size_t{count} + 4;
  if (size < 9) {
    return true;
  }
  const std::uint32_t address = base_address + record_offset(header);
  if (header >> 24 != kData || size >= 9 + 2 * std::size_t{count} + 2 ||
      (count != 0 && address + count - 1 > kTopAddress)) {
    return false;
  }
  // Each chunk is written as soon as its digits are read.
  const std::size_t bytes = std::min<std::size_t>((size - 9) / 2, count);
  const std::size_t written = bytes == count ? bytes : bytes / kChunkSize * kChunkSize;
  return lines_size(static_cast<std::uint32_t>(written)) <= room;
}

// Carries a data record that starts at in_place.taken and runs past the end of the held bytes
// across the next fill, when convert_record would take its first characters without a fault: makes
// the fill, and gives `in_place` the record joined from those characters and the fill's first
// bytes, to be placed or written like any other. The lines that convert_record would write before
// the fill are written after it, which stores them where they fit, as before it. False, with
// nothing taken, when convert_record is to take the record instead. A record that starts the held
// bytes is longer than a whole fill, which only short reads bring: it goes to convert_record.
bool carry_record(TextStream* input, TextStream* output, InPlace& in_place,
                  std::uint32_t base_address, CarriedRecord& carried) {
  const std::span<const char> rest = in_place.held.subspan(in_place.taken);
  if (in_place.taken == 0 || rest.empty() || rest.size() >= kLongestRecord || rest[0] != ':') {
    return false;
  }
  std::memcpy(carried.chars.data(), rest.data(), rest.size());
  std::size_t most;
  if (!takes_carried_characters(carried.chars, rest.size(), base_address,
                                in_place.room.size() - in_place.placed, most)) {
    return false;
  }
  take_lent_output(output, in_place.placed);
  take_lent_input(input, in_place.taken + rest.size());
  carried.size = rest.size();
  // The fill that convert_record would make next.
  const std::span<const char> held = lend_input(input);
  const std::size_t joined = std::min(held.size(), most - carried.size);
  if (joined != 0) {
    std::memcpy(carried.chars.data() + carried.size, held.data(), joined);
  }
  in_place = {std::span(carried.chars).first(carried.size + joined), lend_output(output), 0, 0,
              carried.size};
  return true;
}

// Converts the data records that lie whole in the input buffer where they sit, one after another,
// and takes them. The first record that does not qualify is declined, with nothing taken or
// written for it, and left to convert_record, which tests it step by step: one of another type,
// one that runs past address FFFFFF, and one with any fault, a CR or a 0x1A (which fail as hex
// digits) among them. A record taken here is one that convert_record would convert without a
// fault. Its lines are placed straight into the output buffer's lent room while they fit in it,
// which no write can interrupt; the lines of a record that would reach the buffer's end are
// written one by one with write_s2_line, as convert_record writes them. So both paths write the
// same bytes in the same writes. A record that runs past the buffer's end is carried across the
// fill by carry_record and then goes the same way; when it is declined there, `carried` holds
// what convert_record is to read before the input. Gives RC_COMPLETE, or RC_DISK_FULL when a
// write failed.
ResultCode convert_data_in_place(TextStream* input, TextStream* output, std::uint32_t base_address,
                                 CarriedRecord& carried) {
  InPlace in_place{lend_input(input), lend_output(output)};
  carried.size = 0;
  ResultCode result = RC_COMPLETE;
  for (;;) {
    HeldRecord record = place_records(in_place, base_address);
    if (record.size == 0) {
      if (in_place.carried != 0 && in_place.taken != 0) {
        // The carried record is done: on with the fill's bytes after it.
        take_lent_output(output, in_place.placed);
        take_lent_input(input, in_place.taken - in_place.carried);
        in_place = {lend_input(input), lend_output(output)};
        carried.size = 0;
        continue;
      }
      if (in_place.carried == 0 && carry_record(input, output, in_place, base_address, carried)) {
        continue;
      }
      break;
    }
    char lines[kMostLines * kStoredLine];
    if (!format_stored_lines(lines, record)) {
      break;
    }
    take_lent_output(output, std::exchange(in_place.placed, 0));
    in_place.taken += record.size;
    if (!write_stored_lines(output, lines, record.count)) {
      result = RC_DISK_FULL;
      break;
    }
    in_place.room = lend_output(output);
  }
  take_lent_output(output, in_place.placed);
  if (in_place.taken != 0) {
    take_lent_input(input, in_place.taken - in_place.carried);
    carried.size = 0;
  }
  return result;
}

// What convert_record reads: the characters of a record carried across a fill, if any, then the
// stream.
struct RecordInput {
  TextStream* stream;
  std::span<const char> carried;  // taken from the stream already, so translated
};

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

// Reads and parses four hex digits: the value of an address record, or half of a start address.
ResultCode read_extension_value(RecordInput& input, std::uint32_t& value) {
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
ResultCode convert_data(RecordInput& input, TextStream* output, std::uint32_t count,
                        std::uint32_t address, std::uint8_t& sum) {
  std::array<char, 2 * kChunkSize> characters;
  char line[kLongestS2Line];
  while (count != 0) {
    std::size_t n = count >= kChunkSize ? kChunkSize : count;
    if (!read_exactly(input, std::span(characters).first(2 * n))) {
      return RC_NO_DATA;
    }
    hex_run::DigitCheck check;
    std::uint32_t chunk_sum = format_s2_line(line, characters.data(), n, address, check);
    if (!check.all_hex()) {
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
ResultCode convert_record(RecordInput input, TextStream* output, HexDialect dialect,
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
  if (read_one(input) != '\n') {
    return RC_BAD_DATA;
  }
  finished = *type == kEnd;
  return RC_COMPLETE;
}

}  // namespace

void allow_avx2([[maybe_unused]] bool allowed) {
#if QUORVEL_HEX_RUN_AVX2
  avx2_allowed = allowed;
#endif
}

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
  CarriedRecord carried;
  while (!finished) {
    // The data records that lie whole in the input buffer go in place; the record that stops
    // them goes by character, from what was carried of it across a fill, if anything.
    ResultCode result = convert_data_in_place(input, output, base_address, carried);
    if (result == RC_COMPLETE) {
      result = convert_record(RecordInput{input, std::span(carried.chars).first(carried.size)},
                              output, dialect, base_address, finished);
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
