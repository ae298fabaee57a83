// What a run came to: the result message on standard output and the standard mode's diagnostics
// on standard error. A diagnostic is one line for each
// fault, in the system's line ends, never wrapped, with each name and argument as shown_text.h
// shows it, so that none can drive the terminal.
#pragma once

#include <string_view>

#include "common/fixed_text.h"
#include "convert/convert.h"
#include "convert/image_watch.h"
#include "convert/result_code.h"
#include "driver/arguments.h"
#include "driver/replacement.h"

namespace quorvel {

/// A diagnostic line as it is built; what would pass it is cut.
using DiagnosticLine = FixedText<4096>;

/// What a run came to: its code and, for the standard mode's diagnostic, the file whose fault
/// decided it, with the system's error or the fault in the hex file's text; and a new file that
/// was left behind because it could not be removed.
struct Outcome {
  ResultCode code = RC_COMPLETE;
  FileFailure failure;
  ConversionFault fault;
  FileFailure left_behind;
};

/// The exit status of the standard mode for a run that came to `code`: 0 for "Complete !!", 2 for
/// a fault of the arguments, 1 for any other.
int standard_status(ResultCode code);

/// A failure counts only when nothing failed before it.
void fail(Outcome& outcome, ResultCode code, const FileFailure& failure);

/// Appends `text` to `line` as the default mode has always shown an option: each control character
/// (00 to 1F, and 7F) as \xNN and every other byte as it is, cut where the line ends.
void append_controls_escaped(DiagnosticLine& line, std::string_view text);

/// Prints the message of `code` (with the usage line for RC_NO_FILE_NAME; with the option
/// as shown, and a usage line, for RC_UNKNOWN_OPTION and RC_BAD_OPTION).
void print_result(ResultCode code, std::string_view shown_option = {});

/// A fault of the arguments: its message when `messages`, and in the standard mode its diagnostic.
void report_arguments_fault(const Arguments& parsed, bool messages);

/// The standard mode's diagnostics for a run that did not complete, and the warning for a file
/// left behind.
void report(const Outcome& outcome);

/// The warning for the bytes of the input `file` that were written to addresses written before:
/// at the first of them, with how many there are.
void report_overlap(const char* file, const Overlap& again);

/// The warning for a start address of the input `file` that differs from the one kept: at its
/// record's value, with the kept one and where its record is.
void report_start_differs(const char* file, const StartDiffers& differs);

/// The warning for the input `file` whose data bytes, `dropped` of them, the crop of `window`
/// drops every one of.
void report_crop_keeps_none(const char* file, const AddressWindow& window, std::uint64_t dropped);

/// The warning for the input `file` of S-records that ended without an end record.
void report_missing_end_record(const char* file);

/// The diagnostic for a standard output that failed, with the system's code.
void report_standard_output(int error);

}  // namespace quorvel
