// One input converted into an output, the step that both modes share, and the failure of a
// stream operation as a run reports it.
#pragma once

#include "convert/convert.h"
#include "driver/diagnostics.h"
#include "driver/names.h"
#include "driver/replacement.h"
#include "textstream/textstream.h"

namespace quorvel {

/// The failure of the stream operation that has just failed on `file`.
FileFailure stream_failed(const char* file);

/// Converts `input` into `output` as `conversion` asks, and notes in `outcome` the first failure:
/// in the standard dialect, `input` read in the disk's blocks; the output's blocks are its
/// opener's. of the conversion, of a read (in the standard dialect) or of a write, naming the file
/// of `names` that it was of.
void convert_into(TextStream* input, TextStream* output, const FileNames& names,
                  const ConversionOptions& conversion, Outcome& outcome);

}  // namespace quorvel
