// What quorvel prints and writes for the worked example, byte for byte: shared by the tests of
// the conversion, the driver and the built executable.
#pragma once

#include <string>

namespace quorvel::transcripts {

/// The banner that starts every run's standard output.
inline const std::string kBanner =
    "MOTOROLA S2-RECORD GENERATION UTILITY V.2.00.00 \r\n"
    "Converts an Intel HEX program image into Motorola S2 records.\r\n"
    "Copyright (C) 1998 the quorvel authors.\r\n"
    "This program comes with no warranty.\r\n"
    "\r\n";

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
