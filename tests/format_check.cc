// Formats that write_text must refuse when the program is compiled, one per FORMAT_CASE; case 0
// is a good format, which must compile. format_check.cmake compiles each case.

#include "textstream/format.h"

namespace quorvel {

int write_with_a_format(TextStream* stream) {
#if FORMAT_CASE == 0
  return write_text(stream, "S2%02.2X%06.6lX %s %c\n", 0x14u, 0x120100u, "text", 'x');
#elif FORMAT_CASE == 1
  return write_text(stream, "%X", "text");  // a number wanted, text given
#elif FORMAT_CASE == 2
  return write_text(stream, "%s\n", 26u);  // text wanted, a number given
#elif FORMAT_CASE == 3
  return write_text(stream, "%02.2X %02.2X", 1u);  // a value missing
#elif FORMAT_CASE == 4
  return write_text(stream, "%c", 'x', 'y');  // a value too many
#elif FORMAT_CASE == 5
  return write_text(stream, "%d", 1u);  // a conversion the formatter does not have
#endif
}

}  // namespace quorvel
