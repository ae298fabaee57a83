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
/// bytes inside it are written, where it moves them.
ResultCode convert_record(RecordInput& input, TextStream* output, const ConversionOptions& options,
                          ReaderState& state, TextFault& fault);

// The parts of a record, as `convert_record` reads them and as the lines after the end record
// (after_end.h) are read too.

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
