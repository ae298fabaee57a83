// A run of quorvel, from the banner to the exit status.
//
// `quorvel filename` reads filename's stem + ".hex" and writes the stem + ".s2" beside it, and
// tells the outcome only by the one result message on standard output, with exit status 0.
// `quorvel --standard filename` does the same for the record types that today's toolchains write,
// and reports as today's tools do, with an exit status and a diagnostic; `--offset N` and
// `--crop LO:HI` imply it and move and choose the bytes. `quorvel --help` and `quorvel --version`
// print the usage and the version.
#pragma once

#include <span>

namespace quorvel {

/// The whole run for the arguments after the program name. Returns the exit status: always 0
/// without --standard and the options that imply it.
/// The caller ends the process with the streams' clean-up (close_open_streams).
int run_quorvel(std::span<const char* const> arguments);

}  // namespace quorvel
