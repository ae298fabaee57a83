// What quorvel prints and writes for the worked example, byte for byte: shared by the tests of
// the conversion, the driver and the built executable.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace quorvel::transcripts {

/// The banner that starts every run's standard output.
inline const std::string kBanner =
    "MOTOROLA S2-RECORD GENERATION UTILITY V.2.00.00 \r\n"
    "Converts an Intel HEX program image into Motorola S2 records.\r\n"
    "Copyright (C) 1998 the quorvel authors.\r\n"
    "This program comes with no warranty.\r\n"
    "\r\n";

/// Standard output of the standard mode, whose lines end as the system's own tools end theirs:
/// `text` with each CR LF as that line end.
inline std::string native_lines(std::string text) {
#ifndef _WIN32
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
#endif
  return text;
}

/// The lines of `text`, without their line ends, LF or CR LF: a transcript's lines as the
/// system's tools and the tool's own CR LF both end them.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

/// The banner of the standard mode.
inline const std::string kStandardBanner = native_lines(kBanner);

/// An upper-address record, a full data record, a short one and the end record, CR LF ended.
inline const std::string kWorkedExampleHex =
    ":020000FF0012ED\r\n"
    ":10010000214601360121470136007EFE09D2190140\r\n"
    ":033456000102036D\r\n"
    ":00000001FF\r\n";

inline const std::string kWorkedExampleS2 =
    "S214120100214601360121470136007EFE09D2190129\r\n"
    "S20712345601020356\r\n"
    "S804000000FB\r\n"
    "\x1a";

}  // namespace quorvel::transcripts
