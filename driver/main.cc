// The quorvel executable: the run, then the streams' end-of-process clean-up.

#include <cstddef>
#include <span>

#include "driver/driver.h"
#include "textstream/textstream.h"

int main(int argc, char** argv) {
  // A process may be started with no argument vector at all (argc 0), not even its own name.
  std::span<const char* const> arguments;
  if (argc > 1) {
    arguments = std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1));
  }
  int status = quorvel::run_quorvel(arguments);
  quorvel::close_open_streams();
  return status;
}
