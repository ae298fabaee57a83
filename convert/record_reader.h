// The record reader: one Intel HEX record at a time, character by character, as the rules say.
// Every other path of the conversion must give exactly what this one gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "convert/convert.h"
#include "convert/hex_field.h"
#include "convert/hex_rules.h"
#include "convert/reader_state.h"
#include "convert/record_input.h"
#include "convert/result_code.h"
#include "convert/text_fault.h"
#include "textstream/textstream.h"

namespace quorvel {

/// Takes one record from its ":" to its line end and writes what it produces; stops at the first
/// fault, which `fault` then describes when it is one of the text. With a window, only the data
/// bytes inside it are written, where it moves them. In the standard dialect a blank line (blanks
/// and tabs alone) is taken instead, whole, and produces nothing.
ResultCode convert_record(RecordInput& input, TextStream* output, const ConversionOptions& options,
                          ReaderState& state, TextFault& fault);

// The parts of a record, as `convert_record` reads them and as the lines after the end record
// (after_end.h) are read too.

/// The start of a line as the standard dialect reads it: the blanks and tabs that it starts with,
/// the first character of the line and the first after them, each with where it lies; or, in
/// place of the one after them, where the data ended.
struct LineStart {
  std::size_t blanks = 0;
  char first = 0;
  std::uint64_t first_at = 0;
  bool data_ended = false;
  char next = 0;
  std::uint64_t next_at = 0;

  /// Blanks and tabs alone, and the line end.
  bool blank_line() const { return !data_ended && next == '\n'; }
};

/// Reads a line's blanks and tabs, and the character after them.
LineStart read_line_start(RecordInput& input);

/// A record's header: ":", then its count, offset and type, and the sum of their bytes.
struct RecordHeader {
  Field<kRecordHeader> field;
  bool parsed = false;  // its digits are parsed, and the numbers below hold them
  std::uint32_t count = 0;
  std::uint32_t offset = 0;
  std::uint32_t type = 0;
  std::uint32_t sum = 0;
};

/// Reads the rest of a header whose first `header.field.size` characters are read, and parses it.
ResultCode read_header(RecordInput& input, RecordHeader& header, TextFault& fault);

/// Reads the digits of a chunk of n data bytes into `chunk` and their values into `bytes`, adding
/// each to `sum`.
ResultCode read_chunk(RecordInput& input, std::size_t n, Field<2 * kChunkSize>& chunk,
                      std::array<std::uint8_t, kChunkSize>& bytes, std::uint32_t& sum,
                      TextFault& fault);

/// Reads and checks a record's checksum against the sum of its other bytes, then its line end.
/// The end of the data in place of the line end is no fault where `may_end_there`.
ResultCode read_checksum_and_line_end(RecordInput& input, std::uint32_t sum, bool may_end_there,
                                      TextFault& fault);

/// In the standard dialect, a line end taken as a digit is told as what it is: the end of the
/// line inside the record, at the line end's first character.
void explain_line_end(const RecordInput& input, const RecordHeader& header, HexDialect dialect,
                      TextFault& fault);

}  // namespace quorvel
