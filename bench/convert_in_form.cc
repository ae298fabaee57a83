// One conversion in a form of the in-place path that the command line names, for measuring the
// forms side by side (under callgrind, say) where the tool itself always runs the best one.
//
// Usage: convert_in_form portable|sse2|avx2 HEX_FILE S2_FILE

#include <cstdio>

#include "convert/convert.h"
#include "convert/in_place/in_place.h"
#include "textstream/textstream.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  const in_place::Form* form = nullptr;
  for (const in_place::Form* each : in_place::all_forms()) {
    if (argc == 4 && each->name == argv[1]) {
      form = each;
    }
  }
  if (form == nullptr) {
    std::fprintf(stderr, "usage: %s portable|sse2|avx2 HEX_FILE S2_FILE\n", argv[0]);
    return 2;
  }
  if (!form->runs_here()) {
    std::fprintf(stderr, "%s: the %s form does not run here\n", argv[0], argv[1]);
    return 2;
  }
  TextStream* input = open_text_input(argv[2]);
  TextStream* output = input == nullptr ? nullptr : open_text_output(argv[3], input);
  if (output == nullptr) {
    std::fprintf(stderr, "%s: cannot open the files\n", argv[0]);
    return 1;
  }
  const ResultCode result = convert_records(input, output, {}, nullptr, form);
  const bool closed = close_stream(input) == 0 && close_stream(output) == 0;
  if (result != RC_COMPLETE || !closed) {
    std::fprintf(stderr, "%s: result %d%s\n", argv[0], static_cast<int>(result),
                 closed ? "" : ", a close failed");
    return 1;
  }
  return 0;
}
