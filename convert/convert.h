// Intel HEX in, Motorola S2 out.
//
// Reads Intel HEX records (types 00 data, 01 end, 02 extended segment address and FF upper
// address; in the standard dialect also 04 extended linear address and the start addresses 03
// and 05) from a text stream and writes S2 records of at most 16 data bytes, the S8 end record
// and one closing 0x1A. Data are written chunk by chunk as they are read, so a record that fails
// later (a bad checksum, say) leaves the lines already written in the output.
//
// Inside: record_reader.h takes a record character by character, as the rules say; s2_line.h
// writes an S2 line; in_place.h converts the data records that lie whole in the input buffer
// where they sit, with the same results, and leaves everything else to the reader.
#pragma once

#include "convert/result_code.h"
#include "textstream/textstream.h"

namespace quorvel {

/// Which record types a conversion reads besides 00, 01, 02 and FF.
enum class HexDialect {
  classic,   // no others: 03, 04 and 05 are invalid record types
  standard,  // as today's toolchains write: 04 sets the upper address, 03 and 05 are skipped
};

/// Converts the whole input, stopping at the first fault. Never opens, flushes or closes.
ResultCode convert_records(TextStream* input, TextStream* output,
                           HexDialect dialect = HexDialect::classic);

}  // namespace quorvel
