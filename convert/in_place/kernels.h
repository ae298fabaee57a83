// The kernels of the in-place path: runs of hex digits checked, added up and copied many at a
// time. Each form of them is a struct of static functions over a digit check of its own, one
// header per form: kernels_portable.h (64-bit words), kernels_sse2.h (16 characters at a time)
// and kernels_avx2.h (32, a whole S2 line's data). in_place_path.h is written once over any of
// them; the tests hold every form to the record reader's parse_hex_field.
//
// What every form offers, with K the form's struct:
// - K::DigitCheck: whether every character that the runs checked so far was a hex digit;
//   all_hex() asks, restart() begins anew.
// - K::copy_hex_bytes(digits, n, out, check): copies the 2n hex digits of n <= 16 bytes to `out`
//   in upper case, notes in `check` whether all of them are hex digits, and gives the low 8 bits
//   of the sum of the bytes they spell, all that a checksum looks at. Once a character is not a
//   hex digit, `out` and the sum are meaningless.
// - K::copy_hex_line_pair(digits, first, second, check): as copy_hex_bytes for two runs of 16
//   bytes back to back, copied to `first` and `second`, with both sums.
// - K::header_bytes(at, bytes, check): the four bytes that the eight hex digits at `at` spell (a
//   record's count, offset and type), the first in the low byte; false when any of them is not a
//   hex digit, and `bytes` is then meaningless.
// - K::header_and_checksum(header, checksum, bytes, sum, check): the header's bytes as
//   header_bytes gives them, and the low 8 bits of their sum with the checksum byte that the two
//   digits at `checksum` spell; false when any of the ten characters is not a hex digit.
//
// What a form may do its own way, and must say whether it does, so that a misspelt override
// cannot pass unseen:
// - K::kFormatsLinePairs: whether K::format_line_pair(first, second, digits, address, check)
//   formats two whole lines of 16 bytes, frames and all (else in_place_path.h does it);
// - K::kPlacesRecordRuns: whether K::place_record_run<kCount>(held, target, out, room_end, check,
//   run) takes two or more records of kCount (16 or 32) bytes together, placing them when the
//   target keeps them all, with their moved addresses in `run` and whether each runs on from the
//   one before, and checking them when it drops them all (else none are). Such a form also
//   offers K::take_runs<kCount>(lane, held_end, room_end, target, run): in_place_path.h's
//   runs_loop, compiled as a function of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/hex_rules.h"

// The forms that this build compiles besides the portable one, for x86 processors of 32 and 64
// bits, with GCC's or clang's function attributes: each is chosen at run time where the processor
// (and, for AVX2, the system, which must save the wide registers) runs it.
#if defined(__SSE2__) || defined(__i386__)
#define QUORVEL_HAS_SSE2_FORM 1
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QUORVEL_HAS_AVX2_FORM 1
#endif

namespace quorvel::kernels {

/// The low 8 bits of the sums of two whole S2 lines' bytes.
struct LineSums {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// The hex-digit test, in the terms that every form spells it in: a byte x is a digit '0'..'9'
// when x + kDigitShift, as a signed byte, is below kBelowDigits, and a letter 'a'..'f' or 'A'..'F'
// when (x | kCaseBit) + kLetterShift is below kBelowLetters. The shifts move each range to the
// bottom of the signed bytes, so that one comparison tests both of its ends; a digit's value is
// then its low four bits, a letter's that plus 9.
inline constexpr std::int8_t kDigitShift = 0x50;    // '0' + 0x50 = -128
inline constexpr std::int8_t kBelowDigits = -118;   // -128 + 10
inline constexpr std::int8_t kCaseBit = 0x20;       // 'A'..'F' as 'a'..'f'
inline constexpr std::int8_t kLetterShift = 0x1F;   // 'a' + 0x1F = -128
inline constexpr std::int8_t kBelowLetters = -122;  // -128 + 6
inline constexpr std::int8_t kLetterValue = 9;      // added to a letter's low four bits

}  // namespace quorvel::kernels
