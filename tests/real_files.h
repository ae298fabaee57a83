// The real files of the test corpus (tests/firmware and examples/stm32.hex), each with the options
// that its users convert it with, and which other tools read too: what the end-to-end tests of
// reading S-records and of --compare hold the built tool to.
#pragma once

#include <string>
#include <vector>

namespace quorvel::real_files {

struct RealFile {
  const char* path;  // under the source tree's tests/ or examples/
  std::vector<std::string> options;
};

inline const RealFile kRealFiles[] = {
    {QUORVEL_FIRMWARE "/ATmegaBOOT_168_atmega1280.hex", {}},
    {QUORVEL_FIRMWARE "/optiboot_atmega328.hex", {}},
    {QUORVEL_FIRMWARE "/stk500boot_v2_mega2560.hex", {}},
    {QUORVEL_FIRMWARE "/microbit_micropython.hex", {"--crop", "0:0x80000"}},
    {QUORVEL_FIRMWARE "/chaoskey-v1.0-1.9.16.ihx", {"--offset", "-0x08000000"}},
    {QUORVEL_EXAMPLES "/stm32.hex", {"--offset", "-0x08000000"}},
};

}  // namespace quorvel::real_files
