// The kernels of the in-place path: runs of hex digits checked, added up and copied many at a
// time. Each form of them is a struct of static functions over a digit check of its own, one
// header per form: kernels_portable.h (64-bit words), kernels_sse2.h (16 characters at a time)
// and kernels_avx2.h (32, a whole S2 line's data). in_place_path.h is written once over any of
// them; the tests hold each form's kernels, kernel by kernel, to the plain path.
//
// What every form offers, with K the form's struct:
// - K::DigitCheck: whether every character that the runs checked so far was a hex digit;
//   all_hex() asks, restart() begins anew.
// - K::copy_hex_bytes(digits, n, out, check): copies the 2n hex digits of n <= 16 bytes to `out`
//   in upper case, notes in `check` whether all of them are hex digits, and gives the low 8 bits
//   of the sum of the bytes they spell, all that a checksum looks at. Once a character is not a
//   hex digit, `out` and the sum are meaningless.
// - K::header_bytes(at, bytes, check): the four bytes that the eight hex digits at `at` spell (a
//   record's count, offset and type), the first in the low byte; false when any of them is not a
//   hex digit, and `bytes` is then meaningless.
// - K::header_and_checksum(header, checksum, bytes, sum, check): the header's bytes as
//   header_bytes gives them, and the low 8 bits of their sum with the checksum byte that the two
//   digits at `checksum` spell; false when any of the ten characters is not a hex digit.
// - K::copy_hex_line_pair(digits, first, second, check), unless K formats line pairs its own way:
//   as copy_hex_bytes for two runs of 16 bytes back to back, copied to `first` and `second`, with
//   both sums.
//
// What a form may do its own way:
// - K::format_line_pair(first, second, digits, address, check): two whole lines of 16 bytes,
//   frames and all (else in_place_path.h formats them around copy_hex_line_pair);
// - record runs: K::place_record_run<kCount>(held, bounds, out, room_end, check, run) takes two
//   or more records of kCount (16 or 32) bytes together, placing them when the window keeps them
//   all, with their moved addresses in `run` and whether each runs on from the one before, and
//   checking them when it drops them all (else none are). `bounds` are the window's under the
//   records' base as the form compares them, which K::run_bounds(window, kept, base) works out;
//   K::take_runs<kCount>(lane, held_end, room_end, bounds, run) is in_place_path.h's runs_loop,
//   compiled as a function of its own.
//
// Each form says which kernels are its own in K::Overrides, a KernelOverrides list, and
// in_place_path.h holds it to the list (overrides_as_listed): a form that builds on another's
// kernels, deriving from its struct, and defines one of them again, or one that it lists but
// does not define, fails to compile; so does a form that has an optional kernel that it does not
// list, or lists one that it lacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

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

/// The kernels by name, for a form's list of those that are its own.
enum class Kernel {
  digit_check,
  copy_hex_bytes,
  copy_hex_line_pair,
  header_bytes,
  header_and_checksum,
  format_line_pair,
  record_runs,  // run_bounds, place_record_run and take_runs, which go together
};

/// A form's list of its own kernels: it builds on the kernels of `Base`, a struct that it derives
/// from, and does those in kOwn its own way, inheriting every other untouched. A form that builds
/// on no other names itself as Base, and lists the optional kernels that it has.
template <class Base, Kernel... kOwn>
struct KernelOverrides {
  using Inherited = Base;
  static constexpr bool names(Kernel kernel) { return ((kernel == kOwn) || ...); }
};

/// Whether the form K does `kernel` its own way, as its list says.
template <class K>
constexpr bool overrides(Kernel kernel) {
  return K::Overrides::names(kernel);
}

namespace detail {

// Whether K has its own of the kernel whose address `get` gives for a struct that has it: one
// that Base lacks, or another than Base's. For a form that builds on no other, whether it has one.
template <class K, class Base, class Get>
constexpr bool has_own(Get get) {
  if constexpr (!requires { get.template operator()<K>(); }) {
    return false;
  } else if constexpr (std::is_same_v<K, Base> || !requires { get.template operator()<Base>(); }) {
    return true;
  } else {
    return get.template operator()<K>() != get.template operator()<Base>();
  }
}

}  // namespace detail

/// Holds the form K to its list of overrides, kernel by kernel; true once each matches.
template <class K>
constexpr bool overrides_as_listed() {
  using Base = typename K::Overrides::Inherited;
  constexpr bool kBuildsOnAnother = !std::is_same_v<Base, K>;
  static_assert(!kBuildsOnAnother || std::is_base_of_v<Base, K>,
                "a form builds on the kernels of a struct that it derives from");
  // The kernels that every form has: its own only where it builds on another's and defines one
  // again.
  static_assert(
      overrides<K>(Kernel::digit_check) ==
          (kBuildsOnAnother && !std::is_same_v<typename K::DigitCheck, typename Base::DigitCheck>),
      "a form lists DigitCheck as its own exactly when it defines it again");
  static_assert(overrides<K>(Kernel::copy_hex_bytes) ==
                    (kBuildsOnAnother &&
                     detail::has_own<K, Base>([]<class F>() -> decltype(&F::copy_hex_bytes) {
                       return &F::copy_hex_bytes;
                     })),
                "a form lists copy_hex_bytes as its own exactly when it defines it again");
  static_assert(overrides<K>(Kernel::header_bytes) ==
                    (kBuildsOnAnother &&
                     detail::has_own<K, Base>(
                         []<class F>() -> decltype(&F::header_bytes) { return &F::header_bytes; })),
                "a form lists header_bytes as its own exactly when it defines it again");
  static_assert(overrides<K>(Kernel::header_and_checksum) ==
                    (kBuildsOnAnother &&
                     detail::has_own<K, Base>([]<class F>() -> decltype(&F::header_and_checksum) {
                       return &F::header_and_checksum;
                     })),
                "a form lists header_and_checksum as its own exactly when it defines it again");
  static_assert(overrides<K>(Kernel::copy_hex_line_pair) ==
                    (kBuildsOnAnother &&
                     detail::has_own<K, Base>([]<class F>() -> decltype(&F::copy_hex_line_pair) {
                       return &F::copy_hex_line_pair;
                     })),
                "a form lists copy_hex_line_pair as its own exactly when it defines it again");
  // The kernels that a form may have: its own wherever it has one that it does not inherit.
  static_assert(overrides<K>(Kernel::format_line_pair) ==
                    detail::has_own<K, Base>([]<class F>() -> decltype(&F::format_line_pair) {
                      return &F::format_line_pair;
                    }),
                "a form lists format_line_pair exactly when it has one of its own");
  constexpr bool kOwnRunBounds = detail::has_own<K, Base>(
      []<class F>() -> decltype(&F::run_bounds) { return &F::run_bounds; });
  constexpr bool kOwnPlaceRecordRun = detail::has_own<K, Base>(
      []<class F>() -> decltype(&F::template place_record_run<kChunkSize>) {
        return &F::template place_record_run<kChunkSize>;
      });
  constexpr bool kOwnTakeRuns =
      detail::has_own<K, Base>([]<class F>() -> decltype(&F::template take_runs<kChunkSize>) {
        return &F::template take_runs<kChunkSize>;
      });
  static_assert(overrides<K>(Kernel::record_runs)
                    ? kOwnRunBounds && kOwnPlaceRecordRun && kOwnTakeRuns
                    : !kOwnRunBounds && !kOwnPlaceRecordRun && !kOwnTakeRuns,
                "a form lists record_runs exactly when it has run_bounds, place_record_run and "
                "take_runs of its own");
  // Without line pairs of its own, a form formats them around its copy_hex_line_pair.
  static_assert(
      overrides<K>(Kernel::format_line_pair) || requires { &K::copy_hex_line_pair; },
      "a form has copy_hex_line_pair or its own format_line_pair");
  return true;
}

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
