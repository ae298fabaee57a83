// The result message of a run and the standard mode's diagnostics: a fault of a file, of the
// arguments, of standard output, and the warnings.

#include "driver/diagnostics.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/hex_digits.h"
#include "common/shown_text.h"
#include "driver/texts.h"
#include "image/image.h"
#include "platform/platform.h"
#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

// What the rest of a diagnostic needs besides the name: a fault's place and text, or the
// system's words with a note.
using Rest = FixedText<1024>;

// The longest start of `text` that takes at most `room` bytes shown.
std::string_view fitting_start(std::string_view text, std::size_t room) {
  std::string_view rest = text;
  for (std::size_t used = 0; !rest.empty();) {
    const ShownPiece piece = first_shown_piece(rest);
    if (used + piece.shown_size() > room) {
      break;
    }
    used += piece.shown_size();
    rest.remove_prefix(piece.bytes);
  }
  // No substr: nothing here may throw.
  return {text.data(), text.size() - rest.size()};
}

// The longest end of `text` that takes at most `room` bytes shown. It is found from the start, so
// that it starts where a piece of the whole text does: read from the end, a run of bytes 80 to BF
// could not be told from the end of a character.
std::string_view fitting_end(std::string_view text, std::size_t room) {
  std::size_t size = shown_size(text);
  while (size > room) {
    const ShownPiece piece = first_shown_piece(text);
    size -= piece.shown_size();
    text.remove_prefix(piece.bytes);
  }
  return text;
}

// Appends `name` as shown, shortened in the middle to "..." when it would leave less than
// `rest_size` bytes of the line for what follows it, so that what is wrong always shows.
template <std::size_t kSize>
void append_name(FixedText<kSize>& line, std::string_view name, std::size_t rest_size) {
  const std::size_t room = line.bytes.size() - line.size - rest_size;
  if (shown_size(name) <= room) {
    append_shown(line, name);
    return;
  }
  constexpr std::string_view kCut = "...";
  const std::size_t head = (room - kCut.size()) / 2;
  append_shown(line, fitting_start(name, head));
  line.append(kCut);
  append_shown(line, fitting_end(name, room - kCut.size() - head));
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

void write_line(std::string_view prefix, const char* file, const Rest& rest) {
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

void append_controls_escaped(DiagnosticLine& line, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      line.append("\\x");
      line.append(std::string_view(&kUpperHexPairs[2 * std::size_t{byte}], 2));
    } else {
      line.append(std::string_view(&c, 1));
    }
  }
}

void print_result(ResultCode code, std::string_view shown_option) {
  TextStream* console = standard_output_stream();
  const std::string_view message = message_of(code);
  if (message.empty()) {
    write_text(console, "Error code miss match.\n");
    return;
  }
  if (code == RC_UNKNOWN_OPTION || code == RC_BAD_OPTION) {
    write_text(console, "%s %s\n", message, shown_option);
    write_text(console,
               "Usage: quorvel filename, quorvel --standard filename, or quorvel --help\n");
    return;
  }
  write_text(console, "%s\n", message);
  if (code == RC_NO_FILE_NAME) {
    write_text(console, "Usage: quorvel filename\n");
  }
}

void report_arguments_fault(const Arguments& parsed, bool messages) {
  DiagnosticLine given;
  given.append(parsed.option);
  if (parsed.value_apart.data() != nullptr) {
    given.append(" ");
    given.append(parsed.value_apart);
  }
  if (messages) {
    // The default mode's message shows the option as it always has.
    DiagnosticLine shown;
    if (parsed.standard) {
      append_shown(shown, given.text());
    } else {
      append_controls_escaped(shown, given.text());
    }
    print_result(parsed.code, shown.text());
  }
  if (!parsed.standard) {
    return;
  }
  DiagnosticLine line;
  line.append("quorvel: error: ");
  switch (parsed.code) {
    case RC_UNKNOWN_OPTION:
      line.append("unknown option ");
      append_shown(line, given.text());
      line.append("; quorvel --help lists the options");
      break;
    case RC_BAD_OPTION:
      append_shown(line, given.text());
      line.append(": ");
      line.append(parsed.why);
      break;
    case RC_NO_FILE_NAME:
      line.append("no file name: give the hex file's name, or - for standard input");
      break;
    case RC_OPEN_HEX:
      line.append("not enough memory for the arguments");
      break;
    default:
      line.append("too many arguments");
      break;
  }
  write_diagnostic(line.text());
}

void report(const Outcome& outcome) {
  if (outcome.code != RC_COMPLETE) {
    const FileFailure& failure = outcome.failure;
    Rest rest;
    if (outcome.fault.line != 0) {
      append_place(rest, outcome.fault.line, outcome.fault.column, "error");
      rest.append(outcome.fault.text());
      write_line("", failure.file, rest);
    } else if (!failure.lead.empty()) {
      Rest lead;
      lead.append("quorvel: error: ");
      lead.append(failure.lead);
      write_line(lead.text(), failure.file, rest);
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

void report_overlap(const char* file, const Overlap& again) {
  Rest rest;
  append_place(rest, again.line, again.column, "warning");
  rest.append("data address ");
  rest.append_hex(again.address, 6);
  rest.append(" is written again (");
  rest.append_number(again.bytes);
  rest.append(again.bytes == 1 ? " byte of this file is)" : " bytes of this file are)");
  write_line("", file, rest);
}

void report_start_differs(const char* file, const StartDiffers& differs) {
  // What follows the kept one's file, which may be named as long as the line's own: it must show.
  FixedText<48> after_kept;
  after_kept.append(":");
  after_kept.append_number(differs.kept_line);
  after_kept.append("), which is kept");
  Rest rest;
  append_place(rest, differs.line, differs.column, "warning");
  rest.append("start address ");
  rest.append_hex(differs.address, 8);
  rest.append(" differs from ");
  rest.append_hex(differs.kept, 8);
  rest.append(" (");
  append_name(rest, differs.kept_file, after_kept.size);
  rest.append(after_kept.text());
  write_line("", file, rest);
}

void report_crop_keeps_none(const char* file, const AddressWindow& window, std::uint64_t dropped) {
  Rest rest;
  rest.append(": --crop ");
  rest.append_hex(window.low, address_digits(window.low));
  rest.append(":");
  rest.append_hex(window.high, address_digits(window.high));
  rest.append(" keeps none of its ");
  rest.append_number(dropped);
  rest.append(dropped == 1 ? " data byte" : " data bytes");
  write_line("quorvel: warning: ", file, rest);
}

void report_missing_end_record(const char* file) {
  Rest rest;
  rest.append(": the file ends without an end record (S7, S8 or S9)");
  write_line("quorvel: warning: ", file, rest);
}

void report_standard_output(int error) {
  Rest rest;
  rest.append(": ");
  append_system_words(rest, error);
  write_line("quorvel: error: ", "standard output", rest);
}

int standard_status(ResultCode code) {
  switch (code) {
    case RC_COMPLETE:
      return 0;
    case RC_TOO_MANY_PARAMS:
    case RC_UNKNOWN_OPTION:
    case RC_BAD_OPTION:
    case RC_NO_FILE_NAME:
      return 2;
    default:
      return 1;
  }
}

}  // namespace quorvel
