// One input converted into an output, for both modes.

#include "driver/conversion.h"

#include "convert/srec_reader.h"

namespace quorvel {

FileFailure stream_failed(const char* file) {
  return system_failure(file, last_stream_error());
}

void convert_into(TextStream* input, TextStream* output, const FileNames& names,
                  const ConversionOptions& conversion, Outcome& outcome) {
  // The standard mode reads at the disk's pace, and writes so where it opens its output; the
  // default mode keeps its blocks.
  if (conversion.dialect == HexDialect::standard) {
    use_block_size(input, kDiskBlockSize);
  }
  // The standard mode reads S-records too, as the input's first character tells.
  const ResultCode code = conversion.dialect == HexDialect::standard && holds_s_records(input)
                              ? convert_s_records(input, output, conversion, &outcome.fault)
                              : convert_records(input, output, conversion, &outcome.fault);
  // The default mode takes a failed read for the end of the data, as it always has; the standard
  // mode reports it, wherever it happened, for what the conversion made of the missing data
  // is no fault of the file's text.
  if (const int failure = stream_failure(input);
      failure != 0 && conversion.dialect == HexDialect::standard) {
    outcome.fault = {};
    fail(outcome, RC_READ_HEX, system_failure(names.input, failure));
    return;
  }
  if (code == RC_NO_MEMORY) {
    fail(outcome, code, failure_in_words(names.input, kNoMemory));
  } else if (code != RC_COMPLETE) {
    fail(outcome, code,
         code == RC_DISK_FULL ? stream_failed(names.output) : system_failure(names.input, 0));
  }
}

}  // namespace quorvel
