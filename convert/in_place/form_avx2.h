// The AVX2 form's own struct of kernels, Avx2RecordRuns: the AVX2 kernels (kernels_avx2.h) and two
// things of its own, the heads and tails of two S2 lines worked out together in vectors, and runs
// of records placed together, four lines in the same vectors: two records of 32 bytes, one in each
// half, or four of 16, one in each 64-bit lane. form_avx2.cc makes the form of it; the tests hold
// its kernels to the plain path.
#pragma once

#include "convert/in_place/kernels_avx2.h"

#if QUORVEL_HAS_AVX2_FORM
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/hex_digits.h"
#include "convert/address_window.h"
#include "convert/in_place/in_place_path.h"
#include "convert/s2_line.h"
#include "textstream/lending.h"

namespace quorvel::in_place {

// The constants and frames of the AVX2 form's lines.
namespace avx2 {

// The heads and tails of two S2 lines of 16 bytes, a line and the one 16 bytes further, that end
// in the stored line end, in each 128-bit half: from the two lines' addresses and data sums, each
// in a 64-bit lane, their address digits and checksums are worked out together and put in place
// with shuffles. Per half, the first line's head ("S214" and six address digits), the second's,
// and both tails (the checksum's digits and the line end), four bytes each.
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

inline constexpr BothHalves both_halves(const std::array<std::int8_t, 16>& half) {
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

inline constexpr std::int8_t kEmpty = -1;  // a shuffle's zero byte
inline constexpr auto kLength = static_cast<std::int8_t>(kChunkSize + 4);
inline constexpr auto kCr = static_cast<std::int8_t>(kStoredLineEnd[0]);
inline constexpr auto kLf = static_cast<std::int8_t>(kStoredLineEnd[1]);
inline constexpr BothHalves kFromLengthByte =
    both_halves({~kLength, -1, -1, -1, -1, -1, -1, -1, ~kLength, -1, -1, -1, -1, -1, -1, -1});
inline constexpr BothHalves kAddressesAndChecksums = both_halves(
    {0, 1, 2, 3, 8, 9, 10, 11, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty});
inline constexpr BothHalves kDigits = both_halves(hex_digit_lanes());
inline constexpr BothHalves kS214 =
    both_halves({'S', '2', '1', '4', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
inline constexpr BothHalves kFirstHeadDigits =
    both_halves({kEmpty, kEmpty, kEmpty, kEmpty, 4, 5, 2, 3, 0, 1, kEmpty, kEmpty, kEmpty, kEmpty,
                 kEmpty, kEmpty});
inline constexpr BothHalves kSecondHeadDigits =
    both_halves({kEmpty, kEmpty, kEmpty, kEmpty, 12, 13, 10, 11, 8, 9, kEmpty, kEmpty, kEmpty,
                 kEmpty, kEmpty, kEmpty});
inline constexpr BothHalves kLineEnds =
    both_halves({0, 0, kCr, kLf, 0, 0, kCr, kLf, 0, 0, 0, 0, 0, 0, 0, 0});
// Each record's offset in both of its lines' 64-bit lanes, low byte first, from the header
// bytes of header_and_checksum_pair.
inline constexpr BothHalves kOffsetOfEachLine =
    both_halves({2, 1, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, 2, 1, kEmpty, kEmpty, kEmpty,
                 kEmpty, kEmpty, kEmpty});
inline constexpr BothHalves kChecksumDigits =
    both_halves({6, 7, kEmpty, kEmpty, 14, 15, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                 kEmpty, kEmpty, kEmpty, kEmpty});

}  // namespace avx2

// The address window under one base, as this form's runs of records compare it in 64-bit lanes:
// where the byte at the base moves, the last moved address at which a line that the window keeps
// may start, and where the window's ends lie past the base. A vector form of the window's rule
// (address_window.h), tested against it.
struct RunBounds {
  std::int64_t moved_base = 0;
  // 16 before where the window's kept span ends, moved, where the window keeps the bytes from the
  // base on, as under every base but the one whose first bytes a window's low end or a move below
  // 0 leaves out; else 16 before the moved base, so that there no line passes and each record
  // goes alone.
  std::int64_t last_line = 0;
  // The window's low and high ends as places past the base, 0 for an end at or below it; beyond
  // any place that a record reaches, they are cut short to stay within the lanes.
  std::int64_t window_from = 0;
  std::int64_t window_to = 0;
};

// The AVX2 kernels with the two things of this form's own, which its list of overrides names; it
// inherits every other kernel untouched.
struct Avx2RecordRuns : kernels::Avx2 {
  using Overrides = kernels::KernelOverrides<kernels::Avx2, kernels::Kernel::format_line_pair,
                                             kernels::Kernel::record_runs>;

  // The bounds of the window, which keeps `kept`, under `base`.
  static RunBounds run_bounds(const AddressWindow& window, const KeptSpan& kept,
                              std::uint32_t base) {
    static constexpr std::uint64_t kFar = std::uint64_t{1} << 40;
    const auto place_past = [base](std::uint64_t address) {
      return static_cast<std::int64_t>(address <= base ? 0 : std::min(address - base, kFar));
    };
    RunBounds bounds;
    bounds.moved_base = moved_address(window, base);
    bounds.last_line =
        (kept.begin <= base ? moved_address(window, std::min(kept.end, kFar)) : bounds.moved_base) -
        std::int64_t{kChunkSize};
    bounds.window_from = place_past(window.low);
    bounds.window_to = place_past(window.high);
    return bounds;
  }

  QUORVEL_AVX2 static avx2::LineFrames line_frames(__m256i addresses, __m256i sums,
                                                   const DigitCheck& check) {
    // The shuffles below lay out lines of 16 bytes with six address digits and "S214" heads,
    // ending in a line end of two bytes.
    static_assert(kChunkSize == 16 && kS2Head == 10 && kStoredLineEnd.size() == 2);
    // Each checksum is the ones' complement of the length byte (0x14), the three address bytes
    // and the data: 0xEB less the address bytes and the data, in its low byte (the borrows run
    // upward).
    const __m256i checksums = _mm256_sub_epi64(
        avx2::load(avx2::kFromLengthByte),
        _mm256_add_epi64(sums, _mm256_sad_epu8(addresses, _mm256_setzero_si256())));
    // Per line the bytes low address, middle, high, checksum; both lines in the low 64 bits.
    const __m256i bytes =
        _mm256_shuffle_epi8(_mm256_or_si256(addresses, _mm256_slli_epi64(checksums, 24)),
                            avx2::load(avx2::kAddressesAndChecksums));
    // Two digits for each byte, the high one first.
    const __m256i nibbles =
        _mm256_unpacklo_epi8(_mm256_and_si256(_mm256_srli_epi16(bytes, 4), check.low_nibble),
                             _mm256_and_si256(bytes, check.low_nibble));
    const __m256i hex_digits = _mm256_shuffle_epi8(avx2::load(avx2::kDigits), nibbles);
    // The heads: "S214" and the address digits, high byte first; the tails: the checksum's
    // digits and the line end.
    return {
        _mm256_or_si256(avx2::load(avx2::kS214),
                        _mm256_shuffle_epi8(hex_digits, avx2::load(avx2::kFirstHeadDigits))),
        _mm256_or_si256(avx2::load(avx2::kS214),
                        _mm256_shuffle_epi8(hex_digits, avx2::load(avx2::kSecondHeadDigits))),
        _mm256_or_si256(avx2::load(avx2::kLineEnds),
                        _mm256_shuffle_epi8(hex_digits, avx2::load(avx2::kChecksumDigits))),
    };
  }

  // Puts one half of line_frames' results around the data of the lines at `first` and `second`.
  QUORVEL_AVX2 static void put_line_frames(char* first, char* second, __m128i first_head,
                                           __m128i second_head, __m128i tails) {
    // The heads' ten characters as eight and two: the data follows them at once.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first), first_head);
    const auto first_head_end = static_cast<std::uint16_t>(_mm_extract_epi16(first_head, 4));
    std::memcpy(first + 8, &first_head_end, 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(second), second_head);
    const auto second_head_end = static_cast<std::uint16_t>(_mm_extract_epi16(second_head, 4));
    std::memcpy(second + 8, &second_head_end, 2);
    const std::uint32_t first_tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(tails));
    const std::uint32_t second_tail = static_cast<std::uint32_t>(_mm_extract_epi32(tails, 1));
    std::memcpy(first + kS2Head + 2 * kChunkSize, &first_tail, 4);
    std::memcpy(second + kS2Head + 2 * kChunkSize, &second_tail, 4);
  }

  // format_line_pair with the frames worked out by line_frames.
  QUORVEL_AVX2 static std::uint32_t format_line_pair(char* first, char* second, const char* digits,
                                                     std::uint32_t address, DigitCheck& check) {
    // The data sums of the two lines, each in its 64-bit half, and their addresses likewise.
    const __m128i sums =
        copy_hex_line_pair_sums(digits, digits + 32, first + kS2Head, second + kS2Head, check);
    const __m128i addresses =
        _mm_add_epi64(_mm_set1_epi64x(address), _mm_set_epi64x(kChunkSize, 0));
    const avx2::LineFrames frames =
        line_frames(_mm256_castsi128_si256(addresses), _mm256_castsi128_si256(sums), check);
    put_line_frames(first, second, _mm256_castsi256_si128(frames.first_heads),
                    _mm256_castsi256_si128(frames.second_heads),
                    _mm256_castsi256_si128(frames.tails));
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums))));
  }

  // Whether `held` starts with kRecords records of kCount bytes back to back, each ending in CR
  // LF, whose lines fit before `room_end`; the first record's ":" and count digits are known
  // already. Between two records, the CR LF of one and the ":" and count digits of the next are
  // five bytes, compared at once as the low bytes of a word, which x86 stores low byte first.
  template <std::uint32_t kCount, std::size_t kRecords>
  static bool holds_run(std::span<const char> held, const char* out, const char* room_end) {
    constexpr std::size_t kRecord = kCrLfRecord<kCount>;
    if (held.size() < kRecords * kRecord ||
        static_cast<std::size_t>(room_end - out) < kRecords * kWholeLines<kCount>) {
      return false;
    }
    constexpr std::uint64_t kJoint = std::uint64_t{'\r'} | std::uint64_t{'\n'} << 8 |
                                     std::uint64_t{':'} << 16 |
                                     std::uint64_t{kUpperHexDigits[kCount >> 4]} << 24 |
                                     std::uint64_t{kUpperHexDigits[kCount & 0xF]} << 32;
    constexpr std::uint64_t kJointBytes = (std::uint64_t{1} << 40) - 1;
    std::uint64_t differ = 0;
    for (std::size_t record = 1; record < kRecords; ++record) {
      std::uint64_t joint;
      std::memcpy(&joint, held.data() + record * kRecord - 2, 8);
      differ |= joint ^ kJoint;
    }
    return (differ & kJointBytes) == 0 &&
           std::memcmp(held.data() + kRecords * kRecord - 2, kStoredLineEnd.data(), 2) == 0;
  }

  // Whether the two records whose header bytes are in the halves of `header_bytes`, as
  // header_and_checksum_pair gives them, are both of type 00: the fourth byte of each half.
  QUORVEL_AVX2 static bool both_data(__m256i header_bytes) {
    constexpr int kTypes = 1 << 3 | 1 << 19;
    return (_mm256_movemask_epi8(_mm256_cmpeq_epi8(header_bytes, _mm256_setzero_si256())) &
            kTypes) == kTypes;
  }

  // Reads the headers and checksums of two records of kCount bytes back to back at the start of
  // `held`, each ending in CR LF, whose lines fit before `room_end`, into the two halves of
  // `header_bytes` as header_and_checksum_pair gives them; false when either is not of type 00,
  // or does not qualify otherwise.
  template <std::uint32_t kCount>
  QUORVEL_AVX2 static bool read_record_pair(std::span<const char> held, const char* out,
                                            const char* room_end, __m256i& header_bytes,
                                            const DigitCheck& check) {
    constexpr std::size_t kRecord = kCrLfRecord<kCount>;
    const char* first = held.data();
    const char* second = first + kRecord;
    constexpr std::size_t kChecksum = kRecord - 4;
    return holds_run<kCount, 2>(held, out, room_end) &&
           header_and_checksum_pair(first + 1, first + kChecksum, second + 1, second + kChecksum,
                                    header_bytes, check) &&
           both_data(header_bytes);
  }

  // Formats four whole S2 lines of 16 bytes back to back at `out` from the 32 hex digits of each
  // at `digits`, with the addresses in the 64-bit lanes of `addresses`: gives the lines' data
  // sums, a line's in each lane. For two records of 32 bytes, or four of 16.
  QUORVEL_AVX2 static __m256i format_four_lines(char* out, const char* const (&digits)[4],
                                                __m256i addresses, DigitCheck& check) {
    char* const lines[4] = {out, out + kStoredLine, out + 2 * kStoredLine, out + 3 * kStoredLine};
    const __m256i sums = copy_hex_four_lines_sums(
        digits, {lines[0] + kS2Head, lines[1] + kS2Head, lines[2] + kS2Head, lines[3] + kS2Head},
        check);
    const avx2::LineFrames frames = line_frames(addresses, sums, check);
    put_line_frames(lines[0], lines[1], _mm256_castsi256_si128(frames.first_heads),
                    _mm256_castsi256_si128(frames.second_heads),
                    _mm256_castsi256_si128(frames.tails));
    put_line_frames(lines[2], lines[3], _mm256_extracti128_si256(frames.first_heads, 1),
                    _mm256_extracti128_si256(frames.second_heads, 1),
                    _mm256_extracti128_si256(frames.tails, 1));
    return sums;
  }

  // Whether the lines whose addresses are in the 64-bit lanes of `addresses` follow each other,
  // 16 bytes apart: for two records of 32 bytes, or four of 16, whether each runs on from the
  // one before.
  QUORVEL_AVX2 static bool lines_run_on(__m256i addresses) {
    const __m256i expected =
        _mm256_add_epi64(_mm256_permute4x64_epi64(addresses, 0), _mm256_setr_epi64x(0, 16, 32, 48));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi64(addresses, expected)) == -1;
  }

  // Whether all the digits were hex digits and each record adds up, as adds_up says: the bytes of
  // `totals` that low_bytes marks, the low bytes of the records' totals, are 0.
  QUORVEL_AVX2 static bool records_add_up(__m256i totals, int low_bytes, const DigitCheck& check) {
    return check.all_hex() &&
           (_mm256_movemask_epi8(_mm256_cmpeq_epi8(totals, _mm256_setzero_si256())) & low_bytes) ==
               low_bytes;
  }

  // Whether the window drops every record of kCount bytes whose offset is in a 64-bit lane of
  // `offsets`: each ends at or before window_from, or starts at or after window_to.
  template <std::uint32_t kCount>
  QUORVEL_AVX2 static bool drops_all(__m256i offsets, const RunBounds& bounds) {
    const __m256i ends = _mm256_add_epi64(offsets, _mm256_set1_epi64x(kCount));
    const __m256i before = _mm256_cmpgt_epi64(_mm256_set1_epi64x(bounds.window_from + 1), ends);
    const __m256i after = _mm256_cmpgt_epi64(offsets, _mm256_set1_epi64x(bounds.window_to - 1));
    return _mm256_movemask_epi8(_mm256_or_si256(before, after)) == -1;
  }

  // Two records of kCount bytes whose data start at `first` and `second`, with their offsets in
  // every lane of their halves of `offsets` and their header sums as place_record_pair has them,
  // when the window drops both. Their data digits and checksums are checked as place_record_pair
  // checks them, the digits copied to be thrown away: dropped, with their offsets in `run`, or
  // declined when either is wrong.
  template <std::uint32_t kCount>
  QUORVEL_AVX2 static Placing drop_record_pair(const char* first, const char* second,
                                               __m256i offsets, __m256i header_sums,
                                               const RunBounds& bounds, DigitCheck& check,
                                               TakenRun& run) {
    if (!drops_all<kCount>(offsets, bounds)) {
      return Placing::declined;
    }
    // The low 32 bits of the first lane of each half.
    run.addresses[0] = static_cast<std::uint32_t>(_mm256_extract_epi32(offsets, 0));
    run.addresses[1] = static_cast<std::uint32_t>(_mm256_extract_epi32(offsets, 4));
    alignas(32) char copied[4 * 2 * kChunkSize];
    if constexpr (kCount == 2 * kChunkSize) {
      const __m256i totals = _mm256_add_epi64(
          copy_hex_four_lines_sums({first, first + 32, second, second + 32},
                                   {copied, copied + 32, copied + 64, copied + 96}, check),
          header_sums);
      return records_add_up(_mm256_add_epi64(totals, _mm256_unpackhi_epi64(totals, totals)),
                            1 << 0 | 1 << 16, check)
                 ? Placing::dropped
                 : Placing::declined;
    } else {
      const __m128i totals =
          _mm_add_epi64(copy_hex_line_pair_sums(first, second, copied, copied + 32, check),
                        _mm_unpacklo_epi64(_mm256_castsi256_si128(header_sums),
                                           _mm256_extracti128_si256(header_sums, 1)));
      return records_add_up(_mm256_castsi128_si256(totals), 1 << 0 | 1 << 8, check)
                 ? Placing::dropped
                 : Placing::declined;
    }
  }

  // Two records of 32 bytes: their four lines' addresses, data sums and frames are worked out in
  // the two halves of the same vectors, a record in each. Two records of 16 bytes: their two
  // lines are laid out as the two lines of one record of 32 bytes, each with its own record's
  // address, in the low halves. Placed at `out` together, as place_record would place them one
  // after the other, when the window keeps both; checked together and dropped when it drops both;
  // else declined, with nothing placed. Either way their lines must fit before `room_end`.
  template <std::uint32_t kCount>
  QUORVEL_AVX2 static Placing place_record_pair(std::span<const char> held, const RunBounds& bounds,
                                                char*& out, const char* room_end, DigitCheck& check,
                                                TakenRun& run) {
    static_assert(kCount == kChunkSize || kCount == 2 * kChunkSize);
    __m256i header_bytes;
    if (!read_record_pair<kCount>(held, out, room_end, header_bytes, check)) {
      return Placing::declined;
    }
    run.records = 2;
    constexpr std::size_t kRecord = kCrLfRecord<kCount>;
    const char* const first = held.data() + kRecordHeader;
    const char* const second = held.data() + kRecord + kRecordHeader;
    // Each record's header and checksum bytes added up, in the low 64-bit lane of its half.
    const __m256i header_sums = _mm256_sad_epu8(header_bytes, _mm256_setzero_si256());
    // The lines' addresses, each in a 64-bit lane as line_frames takes them: the moved base, the
    // record's offset, and 16 for a second line of a record. Both records are kept whole when no
    // line starts past the bounds' last_line, and then none passes FFFFFF.
    const __m256i offsets = _mm256_shuffle_epi8(header_bytes, avx2::load(avx2::kOffsetOfEachLine));
    const __m256i moved_base = _mm256_set1_epi64x(bounds.moved_base);
    const __m256i last_line = _mm256_set1_epi64x(bounds.last_line);
    check.restart();
    if constexpr (kCount == 2 * kChunkSize) {
      const __m256i addresses =
          _mm256_add_epi64(offsets, _mm256_add_epi64(moved_base, _mm256_setr_epi64x(0, 16, 0, 16)));
      if (_mm256_movemask_epi8(_mm256_cmpgt_epi64(addresses, last_line)) != 0) {
        return drop_record_pair<kCount>(first, second, offsets, header_sums, bounds, check, run);
      }
      const __m256i sums =
          format_four_lines(out, {first, first + 32, second, second + 32}, addresses, check);
      // A record's total: its header, checksum and both lines' data, once the two 64-bit lanes
      // of its half are added.
      const __m256i totals = _mm256_add_epi64(sums, header_sums);
      if (!records_add_up(_mm256_add_epi64(totals, _mm256_unpackhi_epi64(totals, totals)),
                          1 << 0 | 1 << 16, check)) {
        return Placing::declined;
      }
      // The low 32 bits of the first and the third 64-bit lanes: the records' first lines.
      const auto first_at = static_cast<std::uint32_t>(_mm256_extract_epi32(addresses, 0));
      const auto second_at = static_cast<std::uint32_t>(_mm256_extract_epi32(addresses, 4));
      run.addresses[0] = first_at;
      run.addresses[1] = second_at;
      run.runs_on = second_at - first_at == kCount;
    } else {
      // The first record's offset from the low half and the second's from the high, in the two
      // lanes of the low half.
      const __m128i addresses = _mm_add_epi64(
          _mm_unpacklo_epi64(_mm256_castsi256_si128(offsets), _mm256_extracti128_si256(offsets, 1)),
          _mm256_castsi256_si128(moved_base));
      if (_mm_movemask_epi8(_mm_cmpgt_epi64(addresses, _mm256_castsi256_si128(last_line))) != 0) {
        return drop_record_pair<kCount>(first, second, offsets, header_sums, bounds, check, run);
      }
      const __m128i sums =
          copy_hex_line_pair_sums(first, second, out + kS2Head, out + kStoredLine + kS2Head, check);
      const avx2::LineFrames frames =
          line_frames(_mm256_castsi128_si256(addresses), _mm256_castsi128_si256(sums), check);
      put_line_frames(out, out + kStoredLine, _mm256_castsi256_si128(frames.first_heads),
                      _mm256_castsi256_si128(frames.second_heads),
                      _mm256_castsi256_si128(frames.tails));
      // A record's total: its header, checksum and its line's data, each record in a lane.
      const __m128i totals =
          _mm_add_epi64(sums, _mm_unpacklo_epi64(_mm256_castsi256_si128(header_sums),
                                                 _mm256_extracti128_si256(header_sums, 1)));
      if (!records_add_up(_mm256_castsi128_si256(totals), 1 << 0 | 1 << 8, check)) {
        return Placing::declined;
      }
      run.addresses[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(addresses));
      run.addresses[1] = static_cast<std::uint32_t>(_mm_extract_epi32(addresses, 2));
      run.runs_on = run.addresses[1] - run.addresses[0] == kChunkSize;
    }
    out += 2 * kWholeLines<kCount>;
    return Placing::placed;
  }

  // Reads the headers and checksums of four records of 16 bytes back to back at the start of
  // `held`, each ending in CR LF, whose lines fit before `room_end`, as read_record_pair reads two:
  // the first and the third record's into the halves of `first_and_third`, the second and the
  // fourth's into `second_and_fourth`, so that each record's header lands in the 64-bit lane of
  // its line once the two are interleaved. The first record's ":" and count are known already.
  QUORVEL_AVX2 static bool read_record_quad(std::span<const char> held, const char* out,
                                            const char* room_end, __m256i& first_and_third,
                                            __m256i& second_and_fourth, const DigitCheck& check) {
    constexpr std::size_t kRecord = kCrLfRecord<kChunkSize>;
    constexpr std::size_t kChecksum = kRecord - 4;
    const char* const r = held.data();
    return holds_run<kChunkSize, 4>(held, out, room_end) &&
           header_and_checksum_pair(r + 1, r + kChecksum, r + 2 * kRecord + 1,
                                    r + 2 * kRecord + kChecksum, first_and_third, check) &&
           header_and_checksum_pair(r + kRecord + 1, r + kRecord + kChecksum, r + 3 * kRecord + 1,
                                    r + 3 * kRecord + kChecksum, second_and_fourth, check) &&
           // The four types are 00 when the type bytes of both pairs are 0 together.
           both_data(_mm256_or_si256(first_and_third, second_and_fourth));
  }

  // Four records of 16 bytes, their lines laid out as the four lines of two records of 32 bytes,
  // each line with its own record's address: placed at `out` together when the window keeps all
  // four, checked together and dropped when it drops all four. Declined, with nothing placed,
  // when they do not qualify or the window neither keeps nor drops them all, so that they go in
  // pairs.
  QUORVEL_AVX2 static Placing place_record_quad(std::span<const char> held, const RunBounds& bounds,
                                                char*& out, const char* room_end, DigitCheck& check,
                                                TakenRun& run) {
    __m256i first_and_third;
    __m256i second_and_fourth;
    if (!read_record_quad(held, out, room_end, first_and_third, second_and_fourth, check)) {
      return Placing::declined;
    }
    constexpr std::size_t kRecord = kCrLfRecord<kChunkSize>;
    const char* const data[4] = {held.data() + kRecordHeader, held.data() + kRecord + kRecordHeader,
                                 held.data() + 2 * kRecord + kRecordHeader,
                                 held.data() + 3 * kRecord + kRecordHeader};
    // Each record's offset, and its header and checksum bytes added up, in the 64-bit lane of
    // its line, the first record's lowest.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i offsets = _mm256_unpacklo_epi64(
        _mm256_shuffle_epi8(first_and_third, avx2::load(avx2::kOffsetOfEachLine)),
        _mm256_shuffle_epi8(second_and_fourth, avx2::load(avx2::kOffsetOfEachLine)));
    const __m256i header_sums = _mm256_unpacklo_epi64(_mm256_sad_epu8(first_and_third, zero),
                                                      _mm256_sad_epu8(second_and_fourth, zero));
    const __m256i addresses = _mm256_add_epi64(offsets, _mm256_set1_epi64x(bounds.moved_base));
    // A record's total, its header, checksum and data, must end in a zero byte in each lane.
    constexpr int kLowBytes = 1 << 0 | 1 << 8 | 1 << 16 | 1 << 24;
    check.restart();
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi64(addresses, _mm256_set1_epi64x(bounds.last_line))) !=
        0) {
      if (!drops_all<kChunkSize>(offsets, bounds)) {
        return Placing::declined;
      }
      alignas(32) char copied[4 * 2 * kChunkSize];
      const __m256i sums =
          copy_hex_four_lines_sums(data, {copied, copied + 32, copied + 64, copied + 96}, check);
      if (!records_add_up(_mm256_add_epi64(sums, header_sums), kLowBytes, check)) {
        return Placing::declined;
      }
      run.records = 4;
      run.addresses[0] = static_cast<std::uint32_t>(_mm256_extract_epi32(offsets, 0));
      run.addresses[1] = static_cast<std::uint32_t>(_mm256_extract_epi32(offsets, 2));
      run.addresses[2] = static_cast<std::uint32_t>(_mm256_extract_epi32(offsets, 4));
      run.addresses[3] = static_cast<std::uint32_t>(_mm256_extract_epi32(offsets, 6));
      return Placing::dropped;
    }
    const __m256i sums = format_four_lines(out, data, addresses, check);
    if (!records_add_up(_mm256_add_epi64(sums, header_sums), kLowBytes, check)) {
      return Placing::declined;
    }
    run.records = 4;
    run.addresses[0] = static_cast<std::uint32_t>(_mm256_extract_epi32(addresses, 0));
    run.addresses[1] = static_cast<std::uint32_t>(_mm256_extract_epi32(addresses, 2));
    run.addresses[2] = static_cast<std::uint32_t>(_mm256_extract_epi32(addresses, 4));
    run.addresses[3] = static_cast<std::uint32_t>(_mm256_extract_epi32(addresses, 6));
    run.runs_on = lines_run_on(addresses);
    out += 4 * kWholeLines<kChunkSize>;
    return Placing::placed;
  }

  // The in-place path's loop over runs, in a function of its own.
  template <std::uint32_t kCount>
  [[gnu::noinline]] QUORVEL_AVX2 static Placing take_runs(RunLane& lane, const char* held_end,
                                                          const char* room_end,
                                                          const RunBounds& bounds, TakenRun& run) {
    return InPlacePath<Avx2RecordRuns>::runs_loop<kCount>(lane, held_end, room_end, bounds, run);
  }

  // Records of 16 bytes four at a time where they can go so, else two; records of 32 two.
  template <std::uint32_t kCount>
  QUORVEL_AVX2 static Placing place_record_run(std::span<const char> held, const RunBounds& bounds,
                                               char*& out, const char* room_end, DigitCheck& check,
                                               TakenRun& run) {
    if constexpr (kCount == kChunkSize) {
      const Placing quad = place_record_quad(held, bounds, out, room_end, check, run);
      if (quad != Placing::declined) {
        return quad;
      }
    }
    return place_record_pair<kCount>(held, bounds, out, room_end, check, run);
  }
};

}  // namespace quorvel::in_place

#endif
