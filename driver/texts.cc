// The texts of a run that the driver prints as they stand: the banner, the result messages, the
// usage and the version; and the identification string that the executable carries unprinted.

#include "driver/texts.h"

#include <array>
#include <cstddef>

#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

// Kept in the executable, unprinted, for version-identification tools (what, strings | grep):
// kept by the compiler, and on ELF by the linker, which drops the sections that nothing calls.
#if defined(__ELF__)
#define QUORVEL_KEPT gnu::used, gnu::retain
#else
#define QUORVEL_KEPT gnu::used
#endif
[[QUORVEL_KEPT]] constexpr char kIdentification[] =
    "@(#)QUORVEL " QUORVEL_BANNER_VERSION " 1998.02.27";

// The copyright line of the banner and of --version.
constexpr std::string_view kCopyright = "Copyright (C) 1998 the quorvel authors.";

// Indexed by ResultCode; slot 11 has no message.
constexpr std::array<std::string_view, 18> kMessages = {
    "Complete !!",
    "Too many parameter.",
    "Can't open hex file.",
    "Can't open s2 file.",
    "Can't close hex file.",
    "Out of disk space.",
    "Can't close s2 file.",
    "Illegal file name.",
    "Invalid data in hex file.",
    "Missing file name.",
    "Check sum error in hex file.",
    "",
    "Can't find data in hex file.",
    "Invalid record type.",
    "Unknown option:",
    "Invalid option:",
    "Can't read hex file.",
    "Not enough memory.",
};

// Printed by --help after the banner. Each line fits a console line of 80 columns.
constexpr std::string_view kUsage[] = {
    "Usage: quorvel filename",
    "       quorvel --standard [options] filename... | -",
    "       quorvel --compare [options] file1 file2",
    "       quorvel -h | --help | --version",
    "",
    "Reads filename.hex (the argument may leave out .hex, or give it in any case) and",
    "writes filename.s2 beside it, replacing any earlier s2 file: S2 records of up to",
    "16 data bytes, the end record S804000000FB, CR LF line ends and a closing 0x1A.",
    "The first \".\" of the argument must start \".hex\". quorvel prints one message and",
    "exits with status 0: the message is the only report. To stop on anything else:",
    "  in a shell script: quorvel prog | tail -n 1 | grep -q '^Complete !!' || exit 1",
    "  in a batch file:   quorvel prog | find \"Complete !!\" >nul",
    "                     if errorlevel 1 goto failed",
    "",
    "  --standard  read the files that today's toolchains write, and report as their",
    "              tools do. Type 04 sets address bits 16 to 23 (0000 to 00FF), as",
    "              type FF does; a start address (type 03 or 05) goes into the S8",
    "              record. Only the file's own name counts: sub.dir/prog reads",
    "              sub.dir/prog.hex, and app.ihx is read as it is into app.s2. Each",
    "              name is converted in turn; - is standard input, whose S-records",
    "              go to standard output. The exit status is 0 on \"Complete !!\", 1",
    "              for a fault of a file, 2 for a fault of the arguments, with one",
    "              line on standard error, such as \"prog.hex:12:44: error: ...\". A",
    "              new file beside the s2 file replaces it only when all went well.",
    "              A file whose first character that is not a blank is S is read as",
    "              S-records (S1, S2, S3 data, S7, S8, S9 end; S0, S5, S6 checked).",
    "              Every option below implies --standard.",
    "  -o FILE, --output FILE  write the S-records of every input in turn into FILE,",
    "              with one S8 record, or with -o - to standard output, where nothing",
    "              else is then written. A bootloader and its application:",
    "                quorvel -o flash.s2 boot.hex app.hex",
    "  -q, --quiet  print nothing on standard output; faults still go to standard",
    "              error. In a Makefile's rule:  quorvel -q -o $@ $<",
    "  --offset N  add N to the address of every data byte kept, in decimal or in hex",
    "              after 0x; N may be negative. Type 04 may then hold any value, and",
    "              each moved address must lie in 000000 to FFFFFF. An STM32 image,",
    "              in flash at 08000000, moved to 0:",
    "                quorvel --offset -0x08000000 app",
    "  --crop LO:HI  keep only the data bytes that the hex file places at LO up to",
    "              HI, HI left out, before any --offset; the others are checked and",
    "              dropped. A micro:bit image, without the UICR data above its flash:",
    "                quorvel --crop 0:0x80000 microbit",
    "  --start ADDR  the S8 record's start address, 0 to 0xFFFFFF, whatever start",
    "              address the hex file holds.",
    "  --fill BYTE  write BYTE, 0 to 0xFF, at every address of the fill range that",
    "              no data byte is written to, in lines after the data's. The range",
    "              is --crop's, moved by --offset: the device's; without --crop, the",
    "              data's lowest address to its highest.",
    "  --record-bytes N  gather the data into lines of at most N bytes, 1 to 251,",
    "              each ending at a multiple of N or where the next byte does not",
    "              follow it (the fill's lines too); without it, 16 bytes a line.",
    "  --report    after the message, a card of the image's ranges, the sum of its",
    "              bytes and their CRC-32, and with --fill the same over the fill",
    "              range: the figures that an EPROM programmer shows. A 27C256:",
    "                quorvel --crop 0:0x8000 --fill 0xFF --report -o rom.s2 app.hex",
    "  --put KIND@ADDR[:ORDER]  write at ADDR the KIND of the fill range's other",
    "              bytes, after the fill's lines: sum8, sum16, sum32 (-neg, -not),",
    "              crc32, crc32c, crc32-mpeg2, crc32-stm32 (the STM32 CRC unit's),",
    "              crc16-xmodem, crc16-ibm-3740, crc16-aug-ccitt, crc16-kermit,",
    "              crc16-modbus, or crc:WIDTH:POLY:INIT:REFIN:REFOUT:XOROUT. ORDER,",
    "              le or be, is needed above one byte. A bootloader's check:",
    "                quorvel --crop 0:0x8000 --fill 0xFF --put crc32@0x7FFC:le app",
    "  --split N[:W]  write the image as the chips of an N-byte bus, 2, 4 or 8,",
    "              each W bytes wide (1 without :W): chip K holds lanes K W to",
    "              K W + W - 1, lane 0 the lowest address of a bus word. -o rom.s2",
    "              writes rom.0.s2, rom.1.s2 and so on, each chip from 000000",
    "              (--crop's LO and HI multiples of N), with its own fill and S8",
    "              000000 or --start's. All of them replace the earlier files, or",
    "              none does.",
    "  --overlap=error  make a data byte written to an address written before a",
    "              fault of its file; without it, a warning (--overlap=warn).",
    "  --sync      write the new s2 file through to the disk before it replaces the",
    "              earlier one, and its directory after, so that a loss of power",
    "              leaves one or the other whole: slower, for a file burnt next.",
    "  --compare   read two files, of Intel HEX or S-records, with the same --offset,",
    "              --crop and --fill, and report whether they hold the same image,",
    "              each byte, each hole and the start address, or where they differ;",
    "              nothing is written. The status is 0 for the same, 1 for different,",
    "              2 for trouble, as cmp's. A burnt s2 file against its hex file:",
    "                quorvel --compare app.hex app.s2",
    "  --          every argument after it is a file name.",
    "              An option's value may follow it apart or after \"=\" (--offset=N);",
    "              each option is given once.",
    "  -h, --help  print this text.",
    "  --version   print the version.",
    "",
    "The manual page (man quorvel, or quorvel.txt) lists every message.",
};

}  // namespace

std::string_view message_of(ResultCode code) {
  if (code < 0 || static_cast<std::size_t>(code) >= kMessages.size()) {
    return {};
  }
  return kMessages[static_cast<std::size_t>(code)];
}

void print_banner() {
  TextStream* console = standard_output_stream();
  write_text(console, "MOTOROLA S2-RECORD GENERATION UTILITY %s%s\n", kVersion, " ");
  write_text(console, "Converts an Intel HEX program image into Motorola S2 records.\n");
  write_text(console, "%s\n", kCopyright);
  write_text(console, "This program comes with no warranty.\n\n");
}

void print_usage() {
  for (std::string_view line : kUsage) {
    write_text(standard_output_stream(), "%s\n", line);
  }
}

void print_version() {
  TextStream* console = standard_output_stream();
  write_text(console, "quorvel %s\n", std::string_view(QUORVEL_VERSION));
  write_text(console, "%s\n", kCopyright);
}

}  // namespace quorvel
