// What may follow the end record: in the classic dialect nothing, in the standard dialect blank
// lines and records that carry nothing an S2 file holds.
#pragma once

#include "convert/record_input.h"
#include "convert/result_code.h"
#include "convert/text_fault.h"

namespace quorvel {

/// Takes what follows the end record in the classic dialect: nothing, or the end of the data at a
/// 0x1A. RC_NO_DATA when any character does, which `fault` then describes.
ResultCode expect_end_of_data(RecordInput& input, TextFault& fault);

/// Takes one line after the end record in the standard dialect, up to its LF: a blank one (blanks
/// and tabs only), or a whole record that carries nothing an S2 file holds (types 02, 04, FF and
/// 06 to FE), read and checked and dropped. `done` is set at the end of the data instead. A data,
/// end or start record there, or any other text, is a fault, which `fault` then describes.
ResultCode take_line_after_end(RecordInput& input, bool& done, TextFault& fault);

}  // namespace quorvel
