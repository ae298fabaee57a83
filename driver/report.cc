// The standard mode's diagnostics.

#include "driver/report.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/hex_digits.h"
#include "platform/platform.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

// What the rest of a diagnostic needs besides the name: a fault's place and text, or the
// system's words with a note.
using Rest = FixedText<1024>;

bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// How many characters `text` takes once escaped.
std::size_t escaped_size(std::string_view text) {
  std::size_t size = 0;
  for (char c : text) {
    size += is_control(static_cast<unsigned char>(c)) ? 4 : 1;
  }
  return size;
}

// The longest start of `text`, or end when `from_end`, that takes at most `room` characters
// escaped.
std::string_view fitting(std::string_view text, std::size_t room, bool from_end) {
  std::size_t used = 0;
  std::size_t count = 0;
  for (; count < text.size(); ++count) {
    const char c = text[from_end ? text.size() - 1 - count : count];
    const std::size_t size = is_control(static_cast<unsigned char>(c)) ? 4 : 1;
    if (used + size > room) {
      break;
    }
    used += size;
  }
  // No substr: nothing here may throw.
  return {from_end ? text.data() + text.size() - count : text.data(), count};
}

// Appends `name` escaped, shortened in the middle to "..." when it would leave less than
// `rest_size` characters of the line for what follows it, so that what is wrong always shows.
void append_name(DiagnosticLine& line, std::string_view name, std::size_t rest_size) {
  const std::size_t room = line.bytes.size() - line.size - rest_size;
  if (escaped_size(name) <= room) {
    append_escaped(line, name);
    return;
  }
  constexpr std::string_view kCut = "...";
  const std::size_t head = (room - kCut.size()) / 2;
  append_escaped(line, fitting(name, head, false));
  line.append(kCut);
  append_escaped(line, fitting(name, room - kCut.size() - head, true));
}

// The system's words for `error`, or its number when it has none.
void append_system_words(Rest& rest, int error) {
  std::array<char, 256> words;
  const std::size_t size = platform::error_text(error, words);
  if (size == 0) {
    rest.append("error ");
    rest.append_number(static_cast<std::uint32_t>(error));
  } else {
    rest.append(std::string_view(words.data(), size));
  }
}

// What failed, for a failure that the system gave no code for and no words were found for.
std::string_view what_failed(ResultCode code) {
  switch (code) {
    case RC_OPEN_HEX:
      return "could not be opened, and the system gave no reason";
    case RC_READ_HEX:
      return "could not be read, and the system gave no reason";
    case RC_CLOSE_HEX:
    case RC_CLOSE_S2:
      return "could not be closed, and the system gave no reason";
    case RC_DISK_FULL:
      return "could not be written, and the system gave no reason";
    default:
      return "could not be opened for writing, and the system gave no reason";
  }
}

// A place in the file, after its name, in the form that editors and build logs jump to:
// ":LINE:COLUMN: error: ".
void append_place(Rest& rest, std::uint64_t line, std::uint64_t column, std::string_view kind) {
  rest.append(":");
  rest.append_number(line);
  rest.append(":");
  rest.append_number(column);
  rest.append(": ");
  rest.append(kind);
  rest.append(": ");
}

void write_line(const char* prefix, const char* file, const Rest& rest) {
  DiagnosticLine line;
  line.append(prefix);
  append_name(line, file == nullptr ? "" : file, rest.size);
  line.append(rest.text());
  write_diagnostic(line.text());
}

}  // namespace

void fail(Outcome& outcome, ResultCode code, const FileFailure& failure) {
  if (outcome.code == RC_COMPLETE) {
    outcome.code = code;
    outcome.failure = failure;
  }
}

void append_escaped(DiagnosticLine& line, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_control(byte)) {
      line.append("\\x");
      line.append(std::string_view(&kUpperHexPairs[2 * std::size_t{byte}], 2));
    } else {
      line.append(std::string_view(&c, 1));
    }
  }
}

void report(const Outcome& outcome) {
  if (outcome.code != RC_COMPLETE) {
    const FileFailure& failure = outcome.failure;
    Rest rest;
    if (outcome.fault.line != 0) {
      append_place(rest, outcome.fault.line, outcome.fault.column, "error");
      rest.append(outcome.fault.text());
      write_line("", failure.file, rest);
    } else {
      rest.append(": ");
      if (failure.error != 0) {
        append_system_words(rest, failure.error);
      } else {
        rest.append(failure.words.empty() ? what_failed(outcome.code) : failure.words);
      }
      if (!failure.note.empty()) {
        rest.append(" (");
        rest.append(failure.note);
        rest.append(")");
      }
      write_line("quorvel: error: ", failure.file, rest);
    }
  }
  if (outcome.left_behind.file != nullptr) {
    Rest rest;
    rest.append(": could not be removed: ");
    if (outcome.left_behind.error != 0) {
      append_system_words(rest, outcome.left_behind.error);
    } else {
      rest.append("the system gave no reason");
    }
    write_line("quorvel: warning: ", outcome.left_behind.file, rest);
  }
}

void report_written_again(const char* file, const Overlap& again) {
  Rest rest;
  append_place(rest, again.line, again.column, "warning");
  rest.append("data address ");
  rest.append_hex(again.address, 6);
  rest.append(" is written again (");
  rest.append_number(again.bytes);
  rest.append(again.bytes == 1 ? " byte of this file is)" : " bytes of this file are)");
  write_line("", file, rest);
}

void report_standard_output(int error) {
  Rest rest;
  rest.append(": ");
  append_system_words(rest, error);
  write_line("quorvel: error: ", "standard output", rest);
}

}  // namespace quorvel
