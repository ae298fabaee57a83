// The S-record reader: Motorola S-records in, S2 out, beside the Intel HEX reader and with its
// diagnostics, its hex digits, its address window and its image watch. The standard mode reads an
// input as S-records when its first character that is not a blank is "S".
//
// One record a line: "S", the type digit, the count (the bytes that follow it: the address, the
// data and the checksum), then those bytes in hex digits of either case. The checksum is the
// ones' complement of the low 8 bits of the sum of the count, address and data bytes.
//   S0        a header, checked and skipped
//   S1 S2 S3  data at a 16-, 24- or 32-bit address
//   S5 S6     the number of data records before it, in 16 or 24 bits, checked against them
//   S7 S8 S9  the end, with the start address in 32, 24 or 16 bits; any of them ends a file of
//             any data records, which may mix S1, S2 and S3
//   S4        refused
// After the end record only blank lines may follow. A file that ends without an end record
// converts, and the watch says so (image_watch.h: ended_without_end_record), for a warning.
//
// Each line is taken whole (text_line.h) and checked before any of it is written: its "S", its
// type, its count against the line's length and the type's, its digits, its checksum. The data
// then goes as the Intel HEX reader's does: through the window, in S2 lines of up to 16 bytes
// from the first kept byte, or into the lines that the watch lays out.
#pragma once

#include <cstdint>

#include "convert/convert.h"
#include "convert/result_code.h"
#include "textstream/textstream.h"

namespace quorvel {

/// The kinds of S-record, by their digit.
enum class SRecordKind { header, data, count, end, refused };

struct SRecordType {
  SRecordKind kind;
  std::uint32_t address_bytes;  // of its address field: for a count record, its count's
};

inline constexpr SRecordType kSRecordTypes[10] = {
    {SRecordKind::header, 2}, {SRecordKind::data, 2},    {SRecordKind::data, 3},
    {SRecordKind::data, 4},   {SRecordKind::refused, 0}, {SRecordKind::count, 2},
    {SRecordKind::count, 3},  {SRecordKind::end, 4},     {SRecordKind::end, 3},
    {SRecordKind::end, 2},
};

/// Whether `input` holds S-records: its first character that is not a blank (a space, a tab or a
/// line end) is "S". Looks at what the input buffer holds, filling it as the next read would and,
/// while it holds only blanks, as far as the room kept before it allows; takes nothing.
bool holds_s_records(TextStream* input);

/// Converts the S-records of `input` as convert_records converts Intel HEX in the standard
/// dialect, which they are read in alone: options.watch must be given, and is told of every byte
/// kept; the S8 line goes at the end record only where it says, and the closing 0x1A never.
/// Stops at the first fault, which `fault`, when given, then places and describes. Each line is
/// taken where it lies in the input buffer when it can be, or with `by_characters` never: the
/// plain way, which the tests hold the other to.
ResultCode convert_s_records(TextStream* input, TextStream* output,
                             const ConversionOptions& options, ConversionFault* fault = nullptr,
                             bool by_characters = false);

}  // namespace quorvel
