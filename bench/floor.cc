// The floor for a converter with quorvel's input and output: the same system calls, converting
// nothing. It reads the hex file in 4096-byte blocks and writes as many bytes as quorvel's s2 file
// holds, in 4096-byte blocks as the reading goes on (at the pace at which quorvel's output grows
// with its input), the rest at the end, then as many bytes to standard output as quorvel's banner
// and message, in as many writes.
//
// Usage: quorvel_floor HEX_FILE S2_FILE S2_SIZE

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kBlock = 4096;

bool write_all(int fd, const unsigned char* bytes, long size) {
  while (size > 0) {
    ssize_t put = ::write(fd, bytes, static_cast<size_t>(size));
    if (put <= 0) {
      return false;
    }
    bytes += put;
    size -= put;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HEX_FILE S2_FILE S2_SIZE\n", argv[0]);
    return 2;
  }
  const long output_size = std::atol(argv[3]);
  int input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const long input_size = ::lseek(input, 0, SEEK_END);
  ::lseek(input, 0, SEEK_SET);
  int output = ::open(argv[2], O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (output < 0) {
    output = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (output < 0) {
    std::perror(argv[2]);
    return 1;
  }
  static unsigned char in_block[kBlock];
  static unsigned char out_block[kBlock];
  std::memset(out_block, 'S', sizeof out_block);
  long read_so_far = 0;
  long written = 0;
  for (;;) {
    ssize_t got = ::read(input, in_block, sizeof in_block);
    if (got <= 0) {
      break;
    }
    read_so_far += got;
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
  ::close(input);
  ::close(output);
  // The banner and "Complete !!": a line at a time on a console, in one write otherwise.
  static const unsigned char kConsole[207] = {};
  static const long kLines[] = {50, 63, 41, 38, 2, 13};
  struct stat status;
  if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode)) {
    const unsigned char* line = kConsole;
    for (long size : kLines) {
      write_all(STDOUT_FILENO, line, size);
      line += size;
    }
  } else {
    write_all(STDOUT_FILENO, kConsole, sizeof kConsole);
  }
  return 0;
}
