// The floor for a converter with quorvel's input and output: the same platform calls, converting
// nothing. It opens both files as quorvel's streams open them, reads the hex file in 4096-byte
// blocks and writes as many bytes as quorvel's s2 file holds, in 4096-byte blocks as the reading
// goes on (at the pace at which quorvel's output grows with its input), the rest at the end, then
// as many bytes to standard output as quorvel's banner and message, in as many writes. It runs on
// quorvel's own platform layer, so the same source is the floor on Linux and on Windows.
//
// Usage: quorvel_floor HEX_FILE S2_FILE S2_SIZE HEX_SIZE

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textstream/platform.h"

namespace {

using namespace quorvel;

constexpr long kBlock = 4096;

bool write_all(platform::FileHandle file, const unsigned char* bytes, long size) {
  while (size > 0) {
    std::ptrdiff_t put = platform::write_file(file, bytes, static_cast<std::size_t>(size));
    if (put <= 0) {
      return false;
    }
    bytes += put;
    size -= static_cast<long>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HEX_FILE S2_FILE S2_SIZE HEX_SIZE\n", argv[0]);
    return 2;
  }
  const long output_size = std::atol(argv[3]);
  const long input_size = std::atol(argv[4]);
  platform::FileHandle input = platform::open_for_input(argv[1]);
  if (input == platform::no_file) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }
  platform::is_character_device(input);
  // The s2 file is opened as quorvel opens it, told apart from the hex file, then cut.
  platform::FileHandle output = platform::open_existing_for_output(argv[2]);
  if (output == platform::no_file) {
    output = platform::create_for_output(argv[2]);
  }
  if (output == platform::no_file) {
    std::fprintf(stderr, "%s: cannot open\n", argv[2]);
    return 1;
  }
  if (platform::same_file(platform::look_up_open(output), platform::look_up_open(input)) ||
      !platform::truncate_if_regular(output)) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
    return 1;
  }
  platform::is_character_device(output);
  static unsigned char in_block[kBlock];
  static unsigned char out_block[kBlock];
  std::memset(out_block, 'S', sizeof out_block);
  long read_so_far = 0;
  long written = 0;
  for (;;) {
    std::ptrdiff_t got = platform::read_file(input, in_block, sizeof in_block);
    if (got <= 0) {
      break;
    }
    read_so_far += static_cast<long>(got);
    // The output that quorvel has produced by now, in whole blocks.
    long due = input_size == 0 ? 0
                               : static_cast<long>(static_cast<double>(read_so_far) /
                                                   static_cast<double>(input_size) *
                                                   static_cast<double>(output_size));
    while (written + kBlock <= due && written + kBlock <= output_size) {
      if (!write_all(output, out_block, kBlock)) {
        return 1;
      }
      written += kBlock;
    }
  }
  while (written < output_size) {
    long size = output_size - written < kBlock ? output_size - written : kBlock;
    if (!write_all(output, out_block, size)) {
      return 1;
    }
    written += size;
  }
  platform::close_file(input);
  platform::close_file(output);
  // The banner and "Complete !!": a line at a time on a console, in one write otherwise.
  static const unsigned char kConsole[207] = {};
  static const long kLines[] = {50, 63, 41, 38, 2, 13};
  const platform::FileHandle console = platform::standard_output();
  if (platform::is_character_device(console)) {
    const unsigned char* line = kConsole;
    for (long size : kLines) {
      write_all(console, line, size);
      line += size;
    }
  } else {
    write_all(console, kConsole, sizeof kConsole);
  }
  return 0;
}
