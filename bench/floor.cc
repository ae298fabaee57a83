// The floor for a converter with quorvel's input and output: the same platform calls, converting
// nothing. It opens both files as quorvel's streams open them, reads the hex file in blocks of
// BLOCK bytes (4096, the default mode's, unless told) and writes as many bytes as quorvel's s2
// file holds, in blocks of the same size as the reading goes on (at the pace at which quorvel's
// output grows with its input), the rest at the end, then as many bytes to standard output as
// quorvel's banner and message, in as many writes. With "replace", as --standard does, the s2
// bytes go into a new file beside S2_FILE, which is then renamed over it. It runs on quorvel's own
// platform layer, so the same source is the floor on Linux and on Windows.
//
// Usage: quorvel_floor HEX_FILE S2_FILE S2_SIZE HEX_SIZE [BLOCK [replace]]

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

using namespace quorvel;

constexpr long kLargestBlock = 1 << 20;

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
  const long kBlock = argc >= 6 ? std::atol(argv[5]) : 4096;
  const bool replace = argc == 7 && std::strcmp(argv[6], "replace") == 0;
  if (argc < 5 || argc > 7 || kBlock <= 0 || kBlock > kLargestBlock || (argc == 7 && !replace)) {
    std::fprintf(stderr, "usage: %s HEX_FILE S2_FILE S2_SIZE HEX_SIZE [BLOCK [replace]]\n",
                 argv[0]);
    return 2;
  }
  const long output_size = std::atol(argv[3]);
  const long input_size = std::atol(argv[4]);
  // The new file beside the s2 file, in its directory: "." before its name, as --standard names
  // it.
  char directory_name[4096];
  char temporary[4096];
  const char* slash = std::strrchr(argv[2], '/');
  const int directory_size = slash == nullptr ? 0 : static_cast<int>(slash + 1 - argv[2]);
  const char* own_name = argv[2] + directory_size;
  std::snprintf(directory_name, sizeof directory_name, "%.*s", directory_size, argv[2]);
  std::snprintf(temporary, sizeof temporary, ".%s.floor", own_name);
  platform::FileHandle input = platform::open_for_input(argv[1]);
  if (input == platform::no_file) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }
  platform::is_character_device(input);
  // The s2 file is opened as quorvel opens it: in the default mode where it is, told apart from
  // the hex file by what is open, then cut; with "replace", after the lookups of the name, as a
  // new file in its directory.
  const platform::PathStatus read = platform::look_up_open(input);
  platform::FileHandle output = platform::no_file;
  platform::DirectoryHandle directory = platform::no_directory;
  if (replace) {
    platform::look_up(argv[2]);
    directory = platform::open_directory(directory_name);
    platform::may_write_in(directory, own_name);
    platform::longest_name(directory);
    bool taken = false;
    output = platform::create_temporary(directory, temporary, taken);
  } else {
    output = platform::open_existing_for_output(argv[2]);
    if (output == platform::no_file) {
      output = platform::create_for_output(argv[2]);
    }
    if (output != platform::no_file && (platform::same_file(platform::look_up_open(output), read) ||
                                        !platform::truncate_if_regular(output))) {
      std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
      return 1;
    }
  }
  if (output == platform::no_file) {
    std::fprintf(stderr, "%s: cannot open\n", argv[2]);
    return 1;
  }
  platform::is_character_device(output);
  static unsigned char in_block[kLargestBlock];
  static unsigned char out_block[kLargestBlock];
  std::memset(out_block, 'S', static_cast<std::size_t>(kBlock));
  long read_so_far = 0;
  long written = 0;
  for (;;) {
    std::ptrdiff_t got = platform::read_file(input, in_block, static_cast<std::size_t>(kBlock));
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
  if (replace) {
    platform::look_up_in(directory, own_name);
    if (!platform::rename_in(directory, temporary, own_name)) {
      std::fprintf(stderr, "%s: cannot rename\n", temporary);
      return 1;
    }
    platform::keep_on_interrupt();
    platform::close_directory(directory);
  }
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
