// The arguments of a run, taken apart: the file names, --standard, and the options that imply it:
// the address window (--offset N, --crop LO:HI), the start address (--start ADDR), the output
// (-o FILE, --output FILE), -q, the image's options (--fill BYTE, --record-bytes N, --report,
// --overlap=error), the word put into the image (--put KIND@ADDR[:ORDER]), the EPROM set
// (--split N[:W]), --sync, --compare and "--", which ends the options. An option's value may
// follow it apart or after "="; options may come in any order; each is given once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "convert/convert.h"
#include "convert/result_code.h"
#include "image/chips.h"
#include "image/image.h"
#include "image/put.h"

namespace quorvel {

inline constexpr std::string_view kStandardOption = "--standard";
inline constexpr std::string_view kOffsetOption = "--offset";
inline constexpr std::string_view kCropOption = "--crop";
inline constexpr std::string_view kStartOption = "--start";
inline constexpr std::string_view kFillOption = "--fill";
inline constexpr std::string_view kRecordBytesOption = "--record-bytes";
inline constexpr std::string_view kReportOption = "--report";
inline constexpr std::string_view kOverlapOption = "--overlap";
inline constexpr std::string_view kPutOption = "--put";
inline constexpr std::string_view kSplitOption = "--split";
inline constexpr std::string_view kSyncOption = "--sync";
inline constexpr std::string_view kCompareOption = "--compare";
inline constexpr std::string_view kOutputOption = "--output";
inline constexpr std::string_view kShortOutputOption = "-o";
inline constexpr std::string_view kQuietOption = "--quiet";
inline constexpr std::string_view kShortQuietOption = "-q";
inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kShortHelpOption = "-h";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr std::string_view kEndOfOptions = "--";
/// The name of standard input among the inputs, and of standard output after -o.
inline constexpr std::string_view kStandardStream = "-";

/// The highest address that --crop takes (as its HI), and the largest move of --offset.
inline constexpr std::uint64_t kCropTop = 0x100000000;
inline constexpr std::uint64_t kLargestOffset = 0xFFFFFFFF;
/// The highest start address that --start takes: the S8 record's 24 bits.
inline constexpr std::uint64_t kHighestStart = 0xFFFFFF;

/// A number as --offset, --crop and --start take it: decimal, or hex after "0x" or "0X" in
/// either case, with a leading "-" only where `signed_number`; nullopt for anything else. A value
/// whose size passes 2^40 comes back as 2^40 + 1 with its sign, to be refused as out of range.
std::optional<std::int64_t> parse_option_number(std::string_view text, bool signed_number);

/// What the arguments ask for, or the first fault in them, in their order.
struct Arguments {
  /// RC_COMPLETE, or the fault: RC_UNKNOWN_OPTION, RC_BAD_OPTION, RC_NO_FILE_NAME,
  /// RC_TOO_MANY_PARAMS, or RC_OPEN_HEX when no memory was left for the names.
  ResultCode code = RC_COMPLETE;
  /// --standard, or an option that implies it, is among the arguments.
  bool standard = false;
  /// -h or --help, or --version, among the arguments of the standard mode.
  bool help = false;
  bool version = false;
  /// The input names in their order, in memory that release_arguments gives back. Without
  /// --standard there is one.
  const char** names = nullptr;
  std::size_t name_count = 0;
  /// -o: the s2 file's name as given, or "-" for standard output; nullptr without it.
  const char* output = nullptr;
  /// -q: nothing on standard output.
  bool quiet = false;
  /// --start: the S8 record's address, which wins over the hex file's start records.
  std::optional<std::uint32_t> start;
  std::optional<AddressWindow> window;
  /// --fill: the byte for every address of the fill range that no data writes. The range is the
  /// crop's, moved by the offset, when --crop is given: fill_range then, with --fill, --put or
  /// --split; else the data's span.
  std::optional<std::uint8_t> fill;
  std::optional<AddressRange> fill_range;
  /// --put: the integrity word written into the image, over the fill range.
  std::optional<PutWord> put;
  /// --split: the image written as the files of an EPROM set, its base the fill range's start.
  std::optional<ChipLayout> split;
  /// --record-bytes: the data gathered into lines of at most this many bytes; 0 without it.
  std::uint32_t record_bytes = 0;
  /// --report: the report card after the message.
  bool report = false;
  /// --overlap=error: a data byte written again is a fault.
  bool overlap_is_fault = false;
  /// --sync: the new s2 file is written through to the disk before it replaces the earlier one,
  /// and its directory after.
  bool sync = false;
  /// --compare: the two names are compared, and nothing is written but the report.
  bool compare = false;
  /// For RC_UNKNOWN_OPTION the argument; for RC_BAD_OPTION the option as given ("--crop" or
  /// "--crop=5:1"), then its value when it was given apart, and what is wrong with them.
  std::string_view option;
  std::string_view value_apart;
  std::string_view why;
};

/// Takes apart the arguments after the program name, when they are two or more, or one that is
/// an option of the standard mode.
Arguments parse_arguments(std::span<const char* const> arguments);

/// Gives back the memory of the names.
void release_arguments(Arguments& parsed);

/// Whether the arguments ask for nothing on standard output but the S-records, a comparison's
/// report or nothing at all (-q, -o -, --compare, or standard input converted to standard
/// output), as far as that can be told before they are taken apart: so that even a fault among
/// them prints no banner there.
bool standard_output_kept_clear(std::span<const char* const> arguments);

}  // namespace quorvel
