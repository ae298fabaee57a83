// The examples of the README and of the manual page, run as a reader runs them: every command that
// a document shows, on the bundled example or on files made here, with what it prints compared
// byte for byte with what the document shows. The documents are read when the test runs, and they
// are the expectation: a changed message fails here until the document says it too.
//
// What is run, from each code block of the README and each .EX or .nf block of the manual page:
// - a transcript: each "$ command" line, and the lines after it up to the next "$" line or the
//   block's end, which are what the command prints (nothing, when none follow);
// - commands shown without their output: the block's shell lines as one bash script, which must
//   exit with status 0, write nothing on standard error, and have each quorvel run that it prints
//   end in "Complete !!"; a Makefile rule among them is run by make on a tree without its target's
//   directory;
// - the outputs that a document shows without their command (a diagnostic, the card): the table
//   kShownOutputs below says which command prints each one, and on which files.
// A block that cannot be run here is left out by one of the rules of kExclusions, and its case is
// skipped with the rule's reason. Inline commands of the text are not run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/records.h"
#include "tests/run_program.h"
#include "tests/transcripts.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace records;
using testing_support::find_on_path;
using testing_support::ProgramRun;
using testing_support::read_file_bytes;
using testing_support::run_program;
using testing_support::TemporaryDirectory;
using testing_support::write_file_bytes;

// ---------------------------------------------------------------------------------------------
// The documents as a reader sees them.

/// A line of a document as it is shown: a README line as it stands, a manual page line with
/// groff's escapes resolved.
struct ShownLine {
  std::string text;
  int line;  // in the document, from 1
};

/// An example block: a README code block, a manual page .EX/.EE or .nf/.fi block.
using Block = std::vector<ShownLine>;

struct Document {
  std::string path;       // as failures name it: README.md, doc/quorvel.1
  std::string case_name;  // as the names of its cases start: README, manual
  std::vector<Block> blocks;
  // Inline text: the README's code spans, the arguments of the manual page's font macros.
  std::vector<ShownLine> spans;
  // The manual page's lines of running text, searched for a diagnostic shown outside a span.
  std::vector<ShownLine> prose;
  std::vector<std::string> problems;  // what the test could not read, each with its place
};

std::string place(const Document& document, int line) {
  return document.path + ":" + std::to_string(line);
}

bool read_lines(const fs::path& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return true;
}

Document read_readme(const fs::path& path) {
  Document document{"README.md", "README", {}, {}, {}, {}};
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) {
    document.problems.push_back(path.string() + ": cannot be read");
    return document;
  }
  // The text outside the code blocks, joined, since a code span may go on over a line end.
  std::string prose;
  std::vector<int> line_of;  // of each character of `prose`
  bool in_block = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if (lines[i].starts_with("```")) {
      in_block = !in_block;
      if (in_block) {
        document.blocks.emplace_back();
      }
      continue;
    }
    if (in_block) {
      document.blocks.back().push_back({lines[i], number});
      continue;
    }
    prose += lines[i] + "\n";
    line_of.insert(line_of.end(), lines[i].size() + 1, number);
  }
  if (in_block) {
    document.problems.push_back(place(document, static_cast<int>(lines.size())) +
                                ": a code block is not closed");
  }
  // A code span: a run of backticks up to the next run of as many; a line end in it is a space.
  for (std::size_t at = prose.find('`'); at != std::string::npos;) {
    const std::size_t after = prose.find_first_not_of('`', at);
    if (after == std::string::npos) {
      break;
    }
    const std::size_t ticks = after - at;
    const std::string fence(ticks, '`');
    std::size_t end = prose.find(fence, at + ticks);
    while (end != std::string::npos && end + ticks < prose.size() && prose[end + ticks] == '`') {
      end = prose.find(fence, prose.find_first_not_of('`', end));
    }
    if (end == std::string::npos) {
      break;
    }
    std::string text = prose.substr(at + ticks, end - at - ticks);
    for (char& c : text) {
      if (c == '\n') {
        c = ' ';
      }
    }
    document.spans.push_back({text, line_of[at]});
    at = prose.find('`', end + ticks);
  }
  return document;
}

/// What groff shows for `source`, for the escapes that the manual page uses. An escape that is not
/// in the table is named in `unknown`, so that the test never compares text it did not read.
std::string groff_text(const std::string& source, std::string& unknown) {
  static const std::map<std::string, std::string> kEscapes = {
      {"\\-", "-"},        {"\\e", "\\"},       {"\\\\", "\\"},      {"\\&", ""},
      {"\\ ", " "},        {"\\(aq", "'"},      {"\\(lq", "\u201C"}, {"\\(rq", "\u201D"},
      {"\\(mu", "\u00D7"}, {"\\(bu", "\u2022"}, {"\\fB", ""},        {"\\fI", ""},
      {"\\fR", ""},        {"\\fP", ""},
  };
  std::string text;
  for (std::size_t at = 0; at < source.size();) {
    if (source[at] != '\\') {
      text += source[at++];
      continue;
    }
    bool known = false;
    for (const auto& [escape, shown] : kEscapes) {
      if (source.compare(at, escape.size(), escape) == 0) {
        text += shown;
        at += escape.size();
        known = true;
        break;
      }
    }
    if (!known) {
      unknown = source.substr(at, 4);
      return text;
    }
  }
  return text;
}

/// The arguments of a macro line, as groff splits them: at blanks, a quoted one whole, "" in it
/// a quote.
std::vector<std::string> macro_arguments(const std::string& line) {
  std::vector<std::string> arguments;
  std::size_t at = line.find(' ');
  while (at != std::string::npos && at < line.size()) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) {
      break;
    }
    std::string argument;
    if (line[at] == '"') {
      for (++at; at < line.size(); ++at) {
        if (line[at] == '"') {
          if (at + 1 < line.size() && line[at + 1] == '"') {
            argument += '"';
            ++at;
            continue;
          }
          ++at;
          break;
        }
        argument += line[at];
      }
    } else {
      const std::size_t end = line.find(' ', at);
      argument = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end;
    }
    arguments.push_back(argument);
  }
  return arguments;
}

Document read_manual(const fs::path& path) {
  Document document{"doc/quorvel.1", "manual", {}, {}, {}, {}};
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) {
    document.problems.push_back(path.string() + ": cannot be read");
    return document;
  }
  // The bold macros: their arguments are literal text, where the italic ones name placeholders.
  auto bold_macro = [](const std::string& line) {
    for (const char* macro : {".B", ".BR", ".RB"}) {
      if (line == macro || line.starts_with(std::string(macro) + " ")) {
        return true;
      }
    }
    return false;
  };
  bool in_block = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string& line = lines[i];
    std::string unknown;
    auto shown = [&](const std::string& source) {
      std::string text = groff_text(source, unknown);
      if (!unknown.empty()) {
        document.problems.push_back(place(document, number) + ": the escape " + unknown +
                                    " is not one the test knows: add it to groff_text");
      }
      return text;
    };
    if (in_block) {
      if (line == ".EE" || line == ".fi") {
        in_block = false;
      } else if (line.starts_with(".")) {
        document.problems.push_back(place(document, number) +
                                    ": a request inside an example block: " + line);
      } else {
        document.blocks.back().push_back({shown(line), number});
      }
    } else if (line == ".EX" || line == ".nf") {
      in_block = true;
      document.blocks.emplace_back();
    } else if (bold_macro(line)) {
      for (const std::string& argument : macro_arguments(line)) {
        document.spans.push_back({shown(argument), number});
      }
    } else if (!line.starts_with(".") && !line.starts_with("'")) {
      document.prose.push_back({shown(line), number});
    }
  }
  if (in_block) {
    document.problems.push_back(place(document, static_cast<int>(lines.size())) +
                                ": an example block is not closed");
  }
  return document;
}

// ---------------------------------------------------------------------------------------------
// The files that the examples run on.

/// An image in records of 16 bytes from `address`, under a type 04 record for its upper 16 bits.
std::string image_records(std::uint32_t address, std::size_t count, unsigned first) {
  std::string hex = linear_address_record(address >> 16);
  const Bytes data = counting(count, first);
  for (std::size_t at = 0; at < count; at += 16) {
    const std::size_t n = count - at < 16 ? count - at : 16;
    hex += data_record((address + static_cast<unsigned>(at)) & 0xFFFF,
                       Bytes(data.begin() + at, data.begin() + at + n));
  }
  return hex;
}

struct MadeFile {
  std::string name;
  std::string bytes;
};

/// A bootloader at 000000 that carries its start address, and its application at 004000, within
/// a 64 KiB flash.
const std::string kBootHex =
    image_records(0x000000, 2048, 0x11) + start_address_record(0x05, 0x000000C1) + kEndRecord;
const std::string kAppHex = image_records(0x004000, 3072, 0x40) + kEndRecord;

/// A 68000's ROM: its reset vectors at 000000, big-endian (the stack at 010000, the code at
/// 000400), and 512 bytes of code from 000400.
const std::string kM68kHex = data_record(0, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}) +
                             image_records(0x000400, 512, 0x4E) + kEndRecord;

/// The files that every example finds in its directory, besides the bundled examples at their
/// place and the tool itself (for `strings quorvel`): one for each name that the examples give.
std::vector<MadeFile> common_files(const std::string& bundled_prog) {
  return {
      {"prog.hex", bundled_prog},
      // Types 00 and 01 only, which either mode reads.
      {"firmware.hex", data_record(0, counting(16, 1)) + data_record(0x10, counting(16, 17)) +
                           data_record(0x20, counting(8, 33)) + kEndRecord},
      // As avr-objcopy writes it: a type 04 record, the data and a start address.
      {"blink.hex",
       image_records(0, 256, 0x0C) + start_address_record(0x03, 0x00000000) + kEndRecord},
      // The flash at 0, and the nRF51's UICR at 10001000.
      {"microbit.hex",
       image_records(0, 1024, 0x20) + image_records(0x10001014, 4, 0xF0) + kEndRecord},
      {"boot.hex", kBootHex},
      {"app.hex", kAppHex},
      {"m68k.hex", kM68kHex},
      {"src/app.hex", kAppHex},
  };
}

/// Files that an example gets in place of the common ones, chosen by the words of its commands.
struct Override {
  std::vector<std::string> words;  // that follow each other in one of the example's lines
  std::vector<MadeFile> files;
};

const Override kOverrides[] = {
    // An STM32 image, in flash at 08000000, with its entry point.
    {{"--offset", "-0x08000000", "app"},
     {{"app.hex", image_records(0x08000000, 1024, 0x50) + start_address_record(0x05, 0x08000101) +
                      kEndRecord}}},
};

/// A file whose line 500 is a record of 17 bytes whose checksum is written 80 where its bytes
/// need 8F.
std::string checksum_fault_at_line_500() {
  std::string hex;
  for (unsigned line = 1; line < 500; ++line) {
    hex += data_record((line - 1) * 16, counting(16, line));
  }
  Bytes data = counting(17, 7);
  const std::string record = data_record(499 * 16, data);
  const unsigned checksum = std::stoul(record.substr(record.size() - 3, 2), nullptr, 16);
  data.back() = static_cast<std::uint8_t>(data.back() + checksum - 0x8F);
  std::string faulty = data_record(499 * 16, data);
  faulty.replace(faulty.size() - 3, 2, "80");
  return hex + faulty + kEndRecord;
}

/// Line 2 places data at 09000000.
const std::string kDataAt09000000 =
    linear_address_record(0x0900) + data_record(0, counting(4)) + kEndRecord;

/// The data of 000000 to 000B3F, and nothing more of a 27C256.
const std::string kDataTo000B3F = image_records(0, 0xB40, 0x20) + kEndRecord;

/// Line 3 writes 007FF0 to 007FFD.
const std::string kDataOn007FFC = data_record(0, counting(16)) + linear_address_record(0) +
                                  data_record(0x7FF0, counting(14)) + kEndRecord;

/// Ten records that write 007F70 to 00800F, and on line 12 a record that writes 12 of those bytes
/// again, from 007FFE.
const std::string kWrittenAgainAtLine12 =
    image_records(0x7F70, 160, 0) + data_record(0x7FFE, counting(12, 0xA0)) + kEndRecord;

// ---------------------------------------------------------------------------------------------
// The outputs that the documents show without the command that prints them.

/// Where a shown output is, in what the command prints.
enum class Shows {
  kStandardError,         // all of standard error
  kStandardOutput,        // all of standard output
  kLineOfStandardOutput,  // one of its lines: the document quotes it in a sentence
};

struct ShownOutput {
  const char* document;  // its path, as Document::path
  // How the document's text starts: the span or block that starts so is this output. The place
  // in a diagnostic is that of the files below, so it names them.
  const char* starts;
  const char* command;
  Shows shows;
  int status;
  std::vector<MadeFile> files;  // besides the common ones, in place of those of the same name
  // Why a sanitized build cannot show it, where it cannot.
  const char* not_when_sanitized = nullptr;
};

const ShownOutput kShownOutputs[] = {
    {"README.md",
     "prog.hex:500:44: ",
     "quorvel --standard prog",
     Shows::kStandardError,
     1,
     {{"prog.hex", checksum_fault_at_line_500()}}},
    {"doc/quorvel.1",
     "app.hex:2:10: ",
     "quorvel --offset -0x08000000 app",
     Shows::kStandardError,
     1,
     {{"app.hex", kDataAt09000000}}},
    {"doc/quorvel.1",
     "app.hex:12:10: ",
     "quorvel --report -q app",
     Shows::kStandardError,
     0,
     {{"app.hex", kWrittenAgainAtLine12}}},
    {"doc/quorvel.1",
     "sum: not given: ",
     "quorvel --report -q app",
     Shows::kLineOfStandardOutput,
     0,
     {{"app.hex", kWrittenAgainAtLine12}}},
    // The card of the bootloader and its application over a 64 KiB flash.
    {"doc/quorvel.1",
     "image: ",
     "quorvel --crop 0:0x10000 --fill 0xFF --report -q -o flash.s2 boot.hex app.hex",
     Shows::kStandardOutput,
     0,
     {}},
    {"doc/quorvel.1",
     "quorvel: error: standard output is the hex file app.hex",
     "quorvel -o - app.hex >>app.hex",
     Shows::kStandardError,
     1,
     {{"app.hex", kDataAt09000000}}},
    {"doc/quorvel.1", "quorvel 2.0.0", "quorvel --version", Shows::kLineOfStandardOutput, 0, {}},
    {"doc/quorvel.1",
     "quorvel: error: --put crc32 covers ",
     "quorvel --crop 0:0x8000 --put crc32@0x7FFC:le -q app",
     Shows::kStandardError,
     1,
     {{"app.hex", kDataTo000B3F}}},
    {"doc/quorvel.1",
     "app.hex:3:34: ",
     "quorvel --crop 0:0x8000 --fill 0xFF --put crc32@0x7FFC:le -q app",
     Shows::kStandardError,
     1,
     {{"app.hex", kDataOn007FFC}}},
    {"doc/quorvel.1",
     "@(#)",
     "strings quorvel | grep '@(#)'",
     Shows::kStandardOutput,
     0,
     {},
     "AddressSanitizer keeps a second copy of the string, in its description of the global"},
};

// ---------------------------------------------------------------------------------------------
// The blocks that are not run.

struct Exclusion {
  // A block with a line that holds one of these words (between blanks or the shell's operators)
  // is not run.
  std::vector<std::string> words;
  const char* reason;
};

const Exclusion kExclusions[] = {
    {{"wine", "wineboot", "wineserver"}, "builds and runs the Windows build under wine"},
    {{"errorlevel"}, "a Windows batch file"},
    {{"apt-get", "dpkg"}, "installs packages"},
    {{"cmake", "ctest", "cpack"},
     "builds the tool and runs its tests: this test runs in that build"},
    {{"[-o", "[-q]"}, "the usage synopsis: the forms of a command line, not commands"},
};

// ---------------------------------------------------------------------------------------------
// The examples.

enum class Kind { kTranscript, kShownOutput, kCommands, kMakeRule, kExcluded };

struct Example {
  std::string name = {};      // the case's: README_line_12
  std::string document = {};  // as Document::path
  int line = 0;               // of its first line in the document
  Kind kind = Kind::kCommands;
  std::vector<std::string> earlier = {};  // a transcript's commands before this one, run first
  std::string command = {};               // the shell text; for a rule, the Makefile
  std::vector<ShownLine> output = {};     // the lines that the document shows it printing
  const ShownOutput* shown = nullptr;     // for kShownOutput
  std::string reason = {};                // for kExcluded

  friend void PrintTo(const Example& example, std::ostream* os) { *os << example.name; }
};

bool starts_with_fault_kind(const std::string& text) {
  return text.starts_with("error: ") || text.starts_with("warning: ");
}

/// Whether `text` starts with a diagnostic at a place, in the compilers' form:
/// "file:line:column: error: " or "warning: ", the file's name without blanks.
bool is_placed_diagnostic(const std::string& text) {
  const std::size_t end = text.find(": ");
  if (end == std::string::npos || text.find_first_of(" \t") < end ||
      !starts_with_fault_kind(text.substr(end + 2))) {
    return false;
  }
  // Two numbers, each after a colon, end the place.
  std::size_t at = end;
  for (int numbers = 0; numbers < 2; ++numbers) {
    const std::size_t colon = text.rfind(':', at - 1);
    if (colon == std::string::npos || colon == 0 || colon + 1 == at ||
        text.find_first_not_of("0123456789", colon + 1) < at) {
      return false;
    }
    at = colon;
  }
  return true;
}

/// Whether a line that a document shows is one of standard error's: a diagnostic, at a place or
/// of the program.
bool is_diagnostic(const std::string& text) {
  return is_placed_diagnostic(text) ||
         (text.starts_with("quorvel: ") && starts_with_fault_kind(text.substr(9)));
}

/// The words of a line, split at blanks and at the shell's operators.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = line.find_first_not_of(" \t&;()");
  while (at != std::string::npos) {
    const std::size_t end = line.find_first_of(" \t&;()", at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : line.find_first_not_of(" \t&;()", end);
  }
  return words;
}

const char* exclusion_of(const Block& block) {
  for (const Exclusion& exclusion : kExclusions) {
    for (const ShownLine& line : block) {
      for (const std::string& word : words_of(line.text)) {
        if (std::find(exclusion.words.begin(), exclusion.words.end(), word) !=
            exclusion.words.end()) {
          return exclusion.reason;
        }
      }
    }
  }
  return nullptr;
}

struct Examples {
  std::vector<Example> examples;
  std::vector<std::string> problems;
};

void add_examples(const Document& document, Examples& found) {
  found.problems.insert(found.problems.end(), document.problems.begin(), document.problems.end());
  const std::size_t first = found.examples.size();
  auto add = [&](Example example, int line) {
    example.name = document.case_name + "_line_" + std::to_string(line);
    example.document = document.path;
    example.line = line;
    found.examples.push_back(std::move(example));
  };
  std::vector<bool> claimed(document.blocks.size(), false);
  std::vector<bool> span_claimed(document.spans.size(), false);
  for (const ShownOutput& shown : kShownOutputs) {
    if (document.path != shown.document) {
      continue;
    }
    bool found_it = false;
    for (std::size_t b = 0; b < document.blocks.size() && !found_it; ++b) {
      const Block& block = document.blocks[b];
      if (!block.empty() && block.front().text.starts_with(shown.starts)) {
        claimed[b] = found_it = true;
        add({.kind = Kind::kShownOutput,
             .command = shown.command,
             .output = block,
             .shown = &shown},
            block.front().line);
      }
    }
    for (std::size_t s = 0; s < document.spans.size() && !found_it; ++s) {
      if (document.spans[s].text.starts_with(shown.starts)) {
        span_claimed[s] = found_it = true;
        add({.kind = Kind::kShownOutput,
             .command = shown.command,
             .output = {document.spans[s]},
             .shown = &shown},
            document.spans[s].line);
      }
    }
    if (!found_it) {
      found.problems.push_back(document.path + ": shows no output that starts with \"" +
                               shown.starts + "\", which kShownOutputs runs \"" + shown.command +
                               "\" for: change the table with the document");
    }
  }
  // A diagnostic that nothing runs would go stale unseen.
  for (std::size_t s = 0; s < document.spans.size(); ++s) {
    if (!span_claimed[s] && is_diagnostic(document.spans[s].text)) {
      found.problems.push_back(place(document, document.spans[s].line) + ": the diagnostic \"" +
                               document.spans[s].text +
                               "\" is not run: add the command that prints it to kShownOutputs");
    }
  }
  for (const ShownLine& line : document.prose) {
    const std::vector<std::string> words = words_of(line.text);
    if (std::any_of(words.begin(), words.end(), [&](const std::string& word) {
          return is_placed_diagnostic(line.text.substr(line.text.find(word)));
        })) {
      found.problems.push_back(place(document, line.line) + ": a diagnostic in running text, \"" +
                               line.text + "\": show it in .B or an example block, and run it");
    }
  }
  for (std::size_t b = 0; b < document.blocks.size(); ++b) {
    const Block& block = document.blocks[b];
    if (claimed[b] || block.empty()) {
      continue;
    }
    if (const char* reason = exclusion_of(block)) {
      add({.kind = Kind::kExcluded, .command = block.front().text, .reason = reason},
          block.front().line);
      continue;
    }
    const bool transcript = std::any_of(block.begin(), block.end(), [](const ShownLine& line) {
      return line.text.starts_with("$ ");
    });
    if (transcript) {
      if (!block.front().text.starts_with("$ ")) {
        found.problems.push_back(place(document, block.front().line) +
                                 ": a transcript's first line is not a \"$ \" command");
        continue;
      }
      std::vector<std::string> earlier;
      for (std::size_t i = 0; i < block.size();) {
        Example example{
            .kind = Kind::kTranscript, .earlier = earlier, .command = block[i].text.substr(2)};
        const int line = block[i].line;
        for (++i; i < block.size() && !block[i].text.starts_with("$ "); ++i) {
          example.output.push_back(block[i]);
        }
        earlier.push_back(example.command);
        add(std::move(example), line);
      }
      continue;
    }
    // Shell lines, run as one script each run of them; a line that tab-indented lines follow is
    // a Makefile rule with its recipe.
    for (std::size_t i = 0; i < block.size();) {
      const int line = block[i].line;
      if (i + 1 < block.size() && block[i + 1].text.starts_with("\t")) {
        std::string makefile = block[i].text + "\n";
        for (++i; i < block.size() && block[i].text.starts_with("\t"); ++i) {
          makefile += block[i].text + "\n";
        }
        add({.kind = Kind::kMakeRule, .command = makefile}, line);
        continue;
      }
      std::string script;
      for (; i < block.size() && !(i + 1 < block.size() && block[i + 1].text.starts_with("\t"));
           ++i) {
        script += block[i].text + "\n";
      }
      add({.kind = Kind::kCommands, .command = script}, line);
    }
  }
  std::stable_sort(found.examples.begin() + static_cast<std::ptrdiff_t>(first),
                   found.examples.end(),
                   [](const Example& a, const Example& b) { return a.line < b.line; });
}

const Examples& documented_examples() {
  static const Examples found = [] {
    Examples examples;
    add_examples(read_readme(QUORVEL_README), examples);
    add_examples(read_manual(QUORVEL_MANUAL), examples);
    // Two examples on one line would share a name.
    std::map<std::string, int> seen;
    for (Example& example : examples.examples) {
      if (int n = ++seen[example.name]; n > 1) {
        example.name += '_';
        example.name += std::to_string(n);
      }
    }
    return examples;
  }();
  return found;
}

// ---------------------------------------------------------------------------------------------
// Running them.

/// The words of a shell command line up to its first operator or comment, quotes removed.
std::vector<std::string> first_command_words(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t at = 0; at < command.size(); ++at) {
    const char c = command[at];
    if (c == '\'' || c == '"') {
      const std::size_t end = command.find(c, at + 1);
      word += command.substr(at + 1, end - at - 1);
      in_word = true;
      at = end == std::string::npos ? command.size() : end;
    } else if (c == ' ' || c == '\t') {
      if (in_word) {
        words.push_back(word);
      }
      word.clear();
      in_word = false;
    } else if ((c == '#' && !in_word) || c == '|' || c == ';' || c == '&' || c == '>' || c == '<' ||
               c == '\n') {
      break;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) {
    words.push_back(word);
  }
  return words;
}

/// The line end of what a command prints on standard output, which no document can show:
/// quorvel's console lines end in CR LF in the default mode, as they always did, and in the
/// standard mode (any option but -h, --help and --version) as the system's tools end theirs; a
/// command given an s2 file prints the file's CR LF lines; any other, the system's.
std::string line_end_of(const std::string& command) {
  const std::vector<std::string> words = first_command_words(command);
  if (!words.empty() && words.front() == "quorvel") {
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].size() > 1 && words[i][0] == '-' && words[i] != "-h" && words[i] != "--help" &&
          words[i] != "--version") {
        return "\n";
      }
    }
    return "\r\n";
  }
  for (const std::string& word : words) {
    if (word.ends_with(".s2")) {
      return "\r\n";
    }
  }
  return "\n";
}

/// The programs that a script starts: the first word of each of its commands, but the shell's
/// own.
std::vector<std::string> programs_of(const std::string& script) {
  static const std::vector<std::string> kBuiltins = {"set",   "exit", "cd",   "export", "true",
                                                     "false", "if",   "then", "fi",     "echo"};
  std::vector<std::string> programs;
  std::size_t at = 0;
  while (at < script.size()) {
    const std::vector<std::string> words = first_command_words(script.substr(at));
    if (!words.empty() &&
        std::find(kBuiltins.begin(), kBuiltins.end(), words.front()) == kBuiltins.end()) {
      programs.push_back(words.front());
    }
    // On to the next command, past a quoted operator too.
    std::size_t next = at;
    for (char quote = 0; next < script.size(); ++next) {
      const char c = script[next];
      if (quote != 0) {
        quote = c == quote ? 0 : quote;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '|' || c == ';' || c == '&' || c == '\n') {
        break;
      } else if (c == '#' && (next == at || script[next - 1] == ' ')) {
        next = script.find('\n', next);
        next = next == std::string::npos ? script.size() : next;
        break;
      }
    }
    at = script.find_first_not_of("|;& \n", next);
  }
  return programs;
}

/// The directory of a `quorvel` that is the built executable, first on the PATH of every command
/// that the test starts.
void put_the_tool_on_the_path() {
  static const TemporaryDirectory bin;
  static const bool done = [] {
    fs::create_symlink(QUORVEL_EXECUTABLE, bin.path() / "quorvel");
    const char* path = std::getenv("PATH");
    const std::string value =
        bin.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    return setenv("PATH", value.c_str(), 1) == 0;
  }();
  ASSERT_TRUE(done);
}

/// Whether a line of `text` holds `wanted`, one word after another.
bool holds_words(const std::string& text, const std::vector<std::string>& wanted) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> words = words_of(line);
    if (std::search(words.begin(), words.end(), wanted.begin(), wanted.end()) != words.end()) {
      return true;
    }
  }
  return false;
}

/// Makes the directory that an example runs in.
void make_workspace(const fs::path& dir, const std::string& commands,
                    const std::vector<MadeFile>& files) {
  fs::copy(QUORVEL_EXAMPLES, dir / "examples", fs::copy_options::recursive);
  fs::create_symlink(QUORVEL_EXECUTABLE, dir / "quorvel");
  std::vector<MadeFile> made =
      common_files(read_file_bytes(fs::path(QUORVEL_EXAMPLES) / "prog.hex"));
  for (const Override& override : kOverrides) {
    if (holds_words(commands, override.words)) {
      made.insert(made.end(), override.files.begin(), override.files.end());
    }
  }
  made.insert(made.end(), files.begin(), files.end());
  for (const MadeFile& file : made) {  // a later file of a name replaces an earlier one
    fs::create_directories((dir / file.name).parent_path());
    write_file_bytes(dir / file.name, file.bytes);
  }
  if (!find_on_path("gzip").empty()) {
    run_program(find_on_path("gzip"), {"gzip", "-k", "-n", "app.hex"}, dir);
  }
}

ProgramRun run_script(const fs::path& dir, const std::string& script) {
  return run_program(find_on_path("bash"), {"bash", "-e", "-c", script}, dir);
}

/// `text` with what a terminal does not show spelled out, for the failures' lines.
std::string visible(const std::string& text) {
  std::string shown = "\"";
  for (unsigned char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      shown += "\\x";
      shown += hex_digits(c, 2);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown + "\"";
}

/// The lines of `text`, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

/// Checks what a stream got against the lines that the document shows for it, each ended by
/// `line_end`, and names the first line that differs by its place in the document.
void expect_lines(const Example& example, const std::string& stream, const std::string& got,
                  const std::vector<ShownLine>& wanted, const std::string& line_end) {
  std::string wanted_text;
  for (const ShownLine& line : wanted) {
    wanted_text += line.text + line_end;
  }
  if (got == wanted_text) {
    return;
  }
  const std::vector<std::string> got_lines = lines_of(got);
  std::size_t i = 0;
  while (i < got_lines.size() && i < wanted.size() && got_lines[i] == wanted[i].text + line_end) {
    ++i;
  }
  std::ostringstream failure;
  if (i < wanted.size()) {
    failure << example.document << ":" << wanted[i].line << ": " << stream << " differs\n"
            << "  got:    " << (i < got_lines.size() ? visible(got_lines[i]) : "nothing") << "\n"
            << "  wanted: " << visible(wanted[i].text + line_end) << "\n";
  } else {
    failure << example.document << ":" << (wanted.empty() ? example.line : wanted.back().line)
            << ": " << stream << " goes on after what the document shows\n"
            << "  got:    " << visible(got_lines[i]) << "\n"
            << "  wanted: nothing\n";
  }
  failure << "the whole " << stream << ":\n" << got;
  ADD_FAILURE() << failure.str();
}

/// Each quorvel run that a script's standard output shows ends in "Complete !!": the default
/// mode's exit status is 0 whatever happened, so its message is what tells.
void expect_each_run_completes(const std::string& place, const std::string& output) {
  for (const std::string& banner : {transcripts::kBanner, transcripts::kStandardBanner}) {
    const std::string line_end = banner == transcripts::kBanner ? "\r\n" : "\n";
    for (std::size_t at = output.find(banner); at != std::string::npos;
         at = output.find(banner, at + 1)) {
      const std::string message = output.substr(
          at + banner.size(), output.find('\n', at + banner.size()) + 1 - at - banner.size());
      EXPECT_TRUE(message.starts_with("Complete !!" + line_end))
          << place << ": a run of quorvel ends in " << visible(message) << ", not \"Complete !!\"";
    }
  }
}

std::string place(const Example& example) {
  return example.document + ":" + std::to_string(example.line);
}

class DocumentExample : public testing::TestWithParam<Example> {};

TEST_P(DocumentExample, RunsAsShown) {
  const Example& example = GetParam();
  if (example.kind == Kind::kExcluded) {
    GTEST_SKIP() << place(example) << ": not run (" << example.reason << "): " << example.command;
  }
  put_the_tool_on_the_path();
  std::string all_commands = example.command;
  for (const std::string& command : example.earlier) {
    all_commands += "\n" + command;
  }
  std::vector<std::string> needed = {"bash"};
  if (example.kind == Kind::kMakeRule) {
    needed.push_back("make");
  } else {
    const std::vector<std::string> programs = programs_of(all_commands);
    needed.insert(needed.end(), programs.begin(), programs.end());
  }
  for (const std::string& program : needed) {
    if (find_on_path(program).empty()) {
      GTEST_SKIP() << place(example) << ": " << program
                   << " is not installed, so this example was NOT run";
    }
  }
  TemporaryDirectory dir;
  make_workspace(dir.path(), all_commands,
                 example.shown != nullptr ? example.shown->files : std::vector<MadeFile>{});

  switch (example.kind) {
    case Kind::kTranscript: {
      for (const std::string& command : example.earlier) {
        run_script(dir.path(), command);
      }
      const ProgramRun run = run_script(dir.path(), example.command);
      SCOPED_TRACE(place(example) + ": $ " + example.command);
      std::vector<ShownLine> output;
      std::vector<ShownLine> error;
      bool fault = false;
      for (const ShownLine& line : example.output) {
        const bool diagnostic = is_diagnostic(line.text);
        (diagnostic ? error : output).push_back(line);
        fault = fault || (diagnostic && line.text.find(": error: ") != std::string::npos);
      }
      EXPECT_EQ(run.exit_status, fault ? 1 : 0) << "standard error: " << run.standard_error;
      expect_lines(example, "standard output", run.standard_output, output,
                   line_end_of(example.command));
      expect_lines(example, "standard error", run.standard_error, error, "\n");
      break;
    }
    case Kind::kShownOutput: {
      const ShownOutput& shown = *example.shown;
#ifdef QUORVEL_SANITIZED
      if (shown.not_when_sanitized != nullptr) {
        GTEST_SKIP() << place(example)
                     << ": not run in a sanitized build: " << shown.not_when_sanitized;
      }
#endif
      const ProgramRun run = run_script(dir.path(), shown.command);
      SCOPED_TRACE(place(example) + ": shown for " + shown.command);
      EXPECT_EQ(run.exit_status, shown.status) << "standard error: " << run.standard_error;
      if (shown.shows == Shows::kStandardError) {
        expect_lines(example, "standard error", run.standard_error, example.output, "\n");
      } else if (shown.shows == Shows::kStandardOutput) {
        expect_lines(example, "standard output", run.standard_output, example.output,
                     line_end_of(shown.command));
      } else {
        const std::string line = example.output.front().text + line_end_of(shown.command);
        const std::vector<std::string> got = lines_of(run.standard_output);
        EXPECT_TRUE(std::find(got.begin(), got.end(), line) != got.end())
            << place(example) << ": standard output holds no line " << visible(line)
            << "\nthe whole standard output:\n"
            << run.standard_output;
      }
      break;
    }
    case Kind::kCommands: {
      const ProgramRun run = run_script(dir.path(), example.command);
      SCOPED_TRACE(place(example) + ":\n" + example.command);
      EXPECT_EQ(run.exit_status, 0) << "standard error: " << run.standard_error;
      EXPECT_EQ(run.standard_error, "");
      expect_each_run_completes(place(example), run.standard_output);
      break;
    }
    case Kind::kMakeRule: {
      // The rule's target for the stem "app", whose hex files every example finds.
      const std::string rule = example.command.substr(0, example.command.find('\n'));
      std::string target = rule.substr(0, rule.find(':'));
      target.erase(target.find_last_not_of(" \t") + 1);
      if (const std::size_t stem = target.find('%'); stem != std::string::npos) {
        target.replace(stem, 1, "app");
      }
      write_file_bytes(dir.path() / "Makefile", example.command);
      const ProgramRun run = run_script(dir.path(), "make " + target);
      SCOPED_TRACE(place(example) + ": make " + target + " with the rule\n" + example.command);
      EXPECT_EQ(run.exit_status, 0) << "standard error: " << run.standard_error;
      EXPECT_EQ(run.standard_error, "");
      EXPECT_TRUE(fs::is_regular_file(dir.path() / target)) << target << " was not made";
      break;
    }
    case Kind::kExcluded:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentExample,
                         testing::ValuesIn(documented_examples().examples),
                         [](const auto& info) { return info.param.name; });

TEST(Documents, AreReadWhole) {
  for (const std::string& problem : documented_examples().problems) {
    ADD_FAILURE() << problem;
  }
  const std::vector<Example>& examples = documented_examples().examples;
  // A reading that found nothing to run in a document would pass every case it made.
  for (const char* document : {"README.md:", "doc/quorvel.1:"}) {
    EXPECT_TRUE(std::any_of(examples.begin(), examples.end(),
                            [&](const Example& example) {
                              return place(example).starts_with(document) &&
                                     example.kind != Kind::kExcluded;
                            }))
        << document << " gives no example that is run";
  }
}

}  // namespace
}  // namespace quorvel
