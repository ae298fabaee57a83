// Intel HEX in, Motorola S2 out.
//
// Reads Intel HEX records (types 00 data, 01 end, 02 extended segment address and FF upper
// address; in the standard dialect also 04 extended linear address and the start addresses 03
// and 05) from a text stream and writes S2 records. Without an image watch, that is each data
// record's bytes in lines of at most 16, then the S8 end record and one closing 0x1A; the data are
// written chunk by chunk as they are read, so a record that fails later (a bad checksum, say)
// leaves the lines already written in the output. With one (image_watch.h), which every standard
// run has, the watch is told of each byte kept and may gather the bytes into lines of a set
// length instead; the S8 line comes at the end record only where the watch says, and the closing
// 0x1A never: finish_image writes what ends the output once its last input is read.
//
// In the standard dialect the S8 record carries the first start address of the inputs, blank
// lines may stand anywhere, and after the end record come records that carry nothing an S2 file
// holds, such as the symbol names that AltOS writes there; they are read, checked and dropped.
//
// With an address window, a conversion keeps only the data bytes in a range of the hex file's
// addresses and moves them, for the 32-bit parts whose images lie above the S2 record's reach.
//
// Inside: hex_rules.h holds the rules of the hex file that every part shares, and
// address_window.h the window and its rule; record_reader.h takes a record character by
// character, as the rules say, reading from record_input.h and hex_field.h, keeping
// reader_state.h from one record to the next, and text_fault.h describes what it finds wrong;
// window_bytes.h keeps what a window keeps of a data record, start_address.h gives the S8 record's
// address, and after_end.h takes what follows the end record; s2_line.h writes an S2 line;
// in_place/ converts the data records that lie whole in the input buffer where they sit, with the
// same results, and leaves everything else to the reader. Beside them, srec_reader.h reads
// S-records into the same window, watch and S2 lines, a line at a time (text_line.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "convert/address_window.h"
#include "convert/hex_rules.h"
#include "convert/result_code.h"
#include "convert/text_fault.h"
#include "textstream/textstream.h"

namespace quorvel {

struct ImageWatch;

namespace in_place {
struct Form;
}

/// What a conversion is asked for besides its two streams.
struct ConversionOptions {
  HexDialect dialect = HexDialect::classic;
  /// Without one, every data byte is kept where it is.
  const AddressWindow* window = nullptr;
  /// In the standard dialect, the S8 record's address, whatever start records the file holds:
  /// they are then read and checked as records, and their addresses neither compared nor moved.
  std::optional<std::uint32_t> start;
  /// In the standard dialect, what is told of the data bytes kept (convert/image_watch.h); the
  /// conversion then writes neither the S8 line nor the closing 0x1A.
  ImageWatch* watch = nullptr;
};

/// The window that a conversion follows: the one given, or kEveryByteInPlace.
inline const AddressWindow& window_of(const ConversionOptions& options) {
  return options.window != nullptr ? *options.window : kEveryByteInPlace;
}

/// Where and why a conversion stopped at a fault in the text of the hex file.
struct ConversionFault {
  /// The line that holds the first character, in reading order, that shows the fault, from 1; a
  /// new line starts after each LF. 0 when the conversion stopped for no fault of the text.
  std::uint64_t line = 0;
  /// The bytes of that line up to that character, a CR included, from 1.
  std::uint64_t column = 0;
  /// What is wrong, in the file's hex numbers, on one line of printable ASCII.
  FaultWords what;

  std::string_view text() const { return what.text(); }
};

/// Converts the whole input, stopping at the first fault. Never opens, flushes or closes. When
/// `fault` is given, it tells where and why a fault of the text stopped the conversion. The
/// in-place path runs in `form`, or in the best form that runs here (in_place/forms.h), which
/// the tests and the benchmarks override.
ResultCode convert_records(TextStream* input, TextStream* output,
                           const ConversionOptions& options = {}, ConversionFault* fault = nullptr,
                           const in_place::Form* form = nullptr);

}  // namespace quorvel
