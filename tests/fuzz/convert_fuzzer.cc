// Fuzz target: arbitrary bytes as a hex file through convert_records on scripted streams, with
// properties checked on every run rather than survival alone.
//
// An input that starts with "$" is read as S-records, the "$" taken off first, line by line where
// the lines lie in the buffer and one character at a time, which must agree, and it must convert
// exactly when an independent decoder accepts it, to the image that the decoder finds.
// An input that starts with "~" is read in the standard dialect, the "~" taken off first. One
// that then starts with "@" is converted through the address window that its next byte chooses
// from a table, in the standard dialect. One that then starts with "#" is converted with the
// start address of its next three bytes (high byte first) given, in the standard dialect.
// An input that then starts with "!" carries a platform fault in its next three bytes (the kind,
// then a 16-bit amount, low byte first); the hex file is the rest. Every input is converted once
// without a fault; one with a fault is converted again with it, and the two outputs are compared.
// Each run is also made with the input read one byte per platform read, which leaves no record
// whole in the buffer and so sends every record through the character path: both paths must give
// the same result, the same bytes and the same writes, and fetch the same input before each write.
// The in-place path runs twice, with whole reads and with short ones, so that records cross fills
// at every place even in a short input.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/image_watch.h"
#include "convert/in_place/in_place.h"
#include "convert/srec_reader.h"
#include "driver/driver.h"
#include "platform/platform_scripted.h"
#include "tests/hex_reference.h"
#include "textstream/textstream.h"

namespace quorvel {
namespace {

enum class InjectedFault : std::uint8_t {
  none,
  write_fails,   // the k-th write and all after it fail
  device_full,   // the device takes `amount` bytes, then writes make no progress
  short_writes,  // each write takes at most `amount` bytes
  read_fails,    // the k-th read and all after it fail
  no_buffer_memory,
  count
};

struct Fault {
  InjectedFault kind = InjectedFault::none;
  unsigned amount = 0;
  bool one_byte_buffers = false;
};

HexDialect dialect = HexDialect::classic;

// Windows that keep whole segments and go in place, and windows that cut through them, move
// bytes below 0 or past FFFFFF, and keep nothing.
const AddressWindow kWindows[] = {
    {0, UINT64_MAX, 0},
    {0, UINT64_MAX, -0x10000},
    {0x10000, 0x30000, -0x10000},
    {0x100, 0x20000, 0},
    {0, UINT64_MAX, 0xFF0000},
    {0x12345, 0x12400, 0x100},
    {0, 0x100000000, -0x08000000},
    {0x08000000, 0x08100000, -0x08000000},
    {0xFFFF0000, 0x100000000, -std::int64_t{0xFFFF0000}},
};
const AddressWindow* window = nullptr;
std::optional<std::uint32_t> start;

struct Outcome {
  ResultCode result;
  ConversionFault fault;
  std::string output;
  bool write_failed = false;  // during the conversion itself, not at the final close
  std::vector<std::string> writes;
  std::vector<std::size_t> reads;  // the reads made before each write, then in all
};

// The form of the in-place path for an input of `size` bytes: each that runs here in turn.
const in_place::Form* form_for(std::size_t size) {
  std::vector<const in_place::Form*> forms;
  for (const in_place::Form* form : in_place::all_forms()) {
    if (form->runs_here()) {
      forms.push_back(form);
    }
  }
  return forms[size % forms.size()];
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

[[noreturn]] void violated(const char* property, const std::string& detail = {}) {
  std::fprintf(stderr, "property violated: %s %s\n", property, detail.c_str());
  std::abort();
}

// One run with `fault`; `by_character` reads the input one byte at a time, with a read fault moved
// to the read that meets the same byte; otherwise `read_size`, if not 0, limits each read.
Outcome convert_with(std::string_view hex, const Fault& fault, bool by_character,
                     std::size_t read_size = 0) {
  scripted::reset();
  scripted::World& world = scripted::world();
  world.files["in"].bytes = std::string(hex);
  scripted::File& out = world.files["out"];
  scripted::File& in = world.files["in"];
  unsigned k = 1 + (fault.amount & 0x7FFF);
  switch (fault.kind) {
    case InjectedFault::write_fails:
      out.write_fails_at = k;
      break;
    case InjectedFault::device_full:
      out.capacity = fault.amount;
      break;
    case InjectedFault::short_writes:
      out.write_limit = 1 + fault.amount % 4096;
      break;
    case InjectedFault::read_fails:
      in.read_fails_at = k;
      if (by_character) {
        // Reads of a buffer's size (4096 bytes, or 1) fail after k - 1 of them, or at the end of
        // the file.
        std::size_t read_size = fault.one_byte_buffers ? 1 : 4096;
        in.read_fails_at = 1 + std::min<std::size_t>(hex.size(), read_size * (k - 1));
      }
      break;
    default:
      break;
  }
  in.read_limit = by_character ? 1 : read_size;
  if (fault.one_byte_buffers) {
    world.allocation_fails = [](std::size_t size, std::size_t) { return size >= 134; };
  }
  TextStream* input = open_text_input("in");
  TextStream* output = open_text_output("out");
  if (input == nullptr || output == nullptr) {
    violated("the scripted files open");
  }
  // The in-place path runs in one of the forms that run here, chosen by the input's length, so
  // that every form is held to the character path.
  Outcome outcome;
  outcome.result = convert_records(input, output, {dialect, window, start}, &outcome.fault,
                                   form_for(hex.size()));
  outcome.write_failed = world.files["out"].failed_writes != 0;
  close_open_streams();
  outcome.output = scripted::contents("out");
  outcome.writes = scripted::logged_calls("write out ");
  std::size_t reads = 0;
  for (const std::string& entry : world.log) {
    if (starts_with(entry, "read in ")) {
      ++reads;
    } else if (starts_with(entry, "write out ")) {
      outcome.reads.push_back(reads);
    }
  }
  outcome.reads.push_back(reads);
  if (world.live_allocations != 0) {
    violated("every stream and buffer is released");
  }
  return outcome;
}

// The run with `fault` on both paths, which must agree.
Outcome convert_both_ways(std::string_view hex, const Fault& fault) {
  Outcome by_character = convert_with(hex, fault, true);
  Outcome in_place;
  // A read fault is moved for the character path to the byte where whole reads meet it, which
  // short reads may not reach at the start of a read: with one, whole reads alone.
  const bool short_reads = fault.kind != InjectedFault::read_fails;
  for (std::size_t read_size : {std::size_t{0}, 17 + hex.size() % 64}) {
    if (read_size != 0 && !short_reads) {
      continue;
    }
    Outcome run = convert_with(hex, fault, false, read_size);
    if (run.result != by_character.result || run.output != by_character.output ||
        run.writes != by_character.writes || run.fault.line != by_character.fault.line ||
        run.fault.column != by_character.fault.column ||
        run.fault.text() != by_character.fault.text()) {
      violated("records taken in place and by character give the same result, bytes and writes",
               std::to_string(run.result) + " " + std::to_string(by_character.result));
    }
    // Having read n bytes one at a time, and perhaps met the end of the file, the character path
    // has made the fills that hold them, and met the end. A failing read brings no byte, which
    // these counts cannot tell from the end, so read faults are left out.
    if (fault.kind != InjectedFault::read_fails) {
      std::size_t fill = fault.one_byte_buffers ? 1 : read_size == 0 ? 4096 : read_size;
      for (std::size_t at = 0; at < run.reads.size(); ++at) {
        std::size_t reads = by_character.reads[at];
        std::size_t taken = std::min(reads, hex.size());
        if (run.reads[at] != (taken + fill - 1) / fill + (reads - taken)) {
          violated(
              "records taken in place and by character fetch the same input before each write");
        }
      }
    }
    if (read_size == 0) {
      in_place = run;
    }
  }
  return in_place;
}

bool is_conversion_code(ResultCode code) {
  switch (code) {
    case RC_COMPLETE:
    case RC_DISK_FULL:
    case RC_BAD_DATA:
    case RC_CHECKSUM:
    case RC_NO_DATA:
    case RC_BAD_RECORD_TYPE:
      return true;
    default:
      return false;
  }
}

// The output of any run: whole records, and the closing 0x1A exactly when the run completed.
reference::SRecordCheck check_output(const Outcome& outcome) {
  if (!is_conversion_code(outcome.result)) {
    violated("the result is a conversion code", std::to_string(outcome.result));
  }
  reference::SRecordCheck check = reference::check_s_records(outcome.output);
  if (!check.well_formed) {
    violated("the output is well formed", check.fault);
  }
  if (check.has_end_mark != (outcome.result == RC_COMPLETE)) {
    violated("the output ends in 0x1A exactly when the conversion completed");
  }
  return check;
}

void check_fill(std::string_view hex, const Outcome& clean);

// The whole run with --standard, over an earlier s2 file: it replaces that file exactly when the
// conversion completes, and otherwise leaves it as it was, with nothing else, and one line on
// standard error at the place of the fault.
void check_standard_run(std::string_view hex, const Outcome& clean) {
  // The standard mode reads a file whose first character that is not a blank is an S as
  // S-records, which the inputs that start with "$" hold to their own properties.
  const std::size_t first = hex.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && hex[first] == 'S') {
    return;
  }
  scripted::reset();
  scripted::World& world = scripted::world();
  world.files["prog.hex"].bytes = std::string(hex);
  world.files["prog.s2"].bytes = "earlier";
  char start_option[32];
  std::snprintf(start_option, sizeof start_option, "--start=%u", start.value_or(0));
  const char* arguments[] = {"--standard", "prog", start_option};
  const int status = run_quorvel(std::span(arguments).first(start ? 3 : 2));
  close_open_streams();
  const bool complete = clean.result == RC_COMPLETE;
  if (status != (complete ? 0 : 1)) {
    violated("--standard exits with 0 exactly when the conversion completes");
  }
  if (scripted::contents("prog.s2") != (complete ? clean.output : "earlier")) {
    violated("--standard replaces the s2 file exactly when the conversion completes");
  }
  for (const auto& [path, unused] : world.files) {
    if (path != "prog.hex" && path != "prog.s2" && path != scripted::kStandardOutput &&
        path != scripted::kStandardError) {
      violated("--standard leaves no other file", path);
    }
  }
  const std::string& diagnostic = scripted::contents(scripted::kStandardError);
  const std::string place = "prog.hex:" + std::to_string(clean.fault.line) + ":" +
                            std::to_string(clean.fault.column) + ": error: ";
  // A file that writes an address again gets one warning, and one whose start addresses differ
  // another, in the order of their lines, whether or not it converts.
  std::string after_warning = diagnostic;
  bool warned = false;
  for (int warnings = 0; warnings < 2; ++warnings) {
    const std::size_t first_line_end = after_warning.find('\n');
    if (first_line_end == std::string::npos ||
        after_warning.substr(0, first_line_end).find(": warning: ") == std::string::npos) {
      break;
    }
    warned = warned || after_warning.substr(0, first_line_end).find(": warning: data address ") !=
                           std::string::npos;
    after_warning.erase(0, first_line_end + 1);
  }
  if (complete ? !after_warning.empty()
               : !starts_with(after_warning, place) ||
                     after_warning.find('\n') != after_warning.size() - 1) {
    violated("--standard reports a fault in one line, at its place", diagnostic);
  }
  if (complete && !warned) {
    check_fill(hex, clean);
  }
}

// With --fill over the data's span, of a file that writes no address twice: every address of the
// span is written exactly once, by its data byte or by the fill's, in lines of at most 16 bytes.
void check_fill(std::string_view hex, const Outcome& clean) {
  scripted::reset();
  scripted::World& world = scripted::world();
  world.files["prog.hex"].bytes = std::string(hex);
  char start_option[32];
  std::snprintf(start_option, sizeof start_option, "--start=%u", start.value_or(0));
  const char* arguments[] = {"--fill=0xA5", "prog", start_option};
  if (run_quorvel(std::span(arguments).first(start ? 3 : 2)) != 0) {
    violated("--fill converts what --standard converts");
  }
  close_open_streams();
  const reference::SRecordCheck data = reference::check_s_records(clean.output);
  const std::string& filled = scripted::contents("prog.s2");
  const reference::SRecordCheck check = reference::check_s_records(filled, 16, true);
  if (!check.well_formed || !check.has_end_mark) {
    violated("--fill writes S2 lines of 1 to 16 bytes, then the S8 line and 0x1A", check.fault);
  }
  std::map<std::uint32_t, int> writes;
  for (const reference::S2Line& line : check.lines) {
    for (std::size_t i = 0; i < line.bytes.size(); ++i) {
      const std::uint32_t written = line.address + static_cast<std::uint32_t>(i);
      ++writes[written];
      const auto in_data = data.image.find(written);
      if (line.bytes[i] != (in_data != data.image.end() ? in_data->second : 0xA5)) {
        violated("--fill writes the data bytes, and the fill byte where there is none");
      }
    }
  }
  if (data.image.empty() != writes.empty() ||
      (!writes.empty() && (writes.begin()->first != data.image.begin()->first ||
                           writes.rbegin()->first != data.image.rbegin()->first ||
                           writes.size() != writes.rbegin()->first - writes.begin()->first + 1u))) {
    violated("--fill writes every address of the data's span");
  }
  for (const auto& [address, count] : writes) {
    if (count != 1) {
      violated("--fill writes each address once");
    }
  }
  if (!filled.ends_with(clean.output.substr(clean.output.rfind("S804")))) {
    violated("--fill ends with the same S8 line and 0x1A");
  }
}

// One reading of S-records into the output the standard mode writes for one input: line by line
// in reads of `read_size` bytes (0: whole), or one character at a time.
Outcome read_s_records(std::string_view text, bool by_characters, std::size_t read_size) {
  scripted::reset();
  scripted::World& world = scripted::world();
  world.files["in"].bytes = std::string(text);
  world.files["in"].read_limit = read_size;
  TextStream* input = open_text_input("in");
  TextStream* output = open_text_output("out");
  if (input == nullptr || output == nullptr) {
    violated("the scripted files open");
  }
  ImageWatch watch;
  begin_input(watch, "in", true, false);
  Outcome outcome;
  outcome.result = convert_s_records(input, output, {HexDialect::standard, nullptr, start, &watch},
                                     &outcome.fault, by_characters);
  if (outcome.result == RC_COMPLETE) {
    outcome.result = finish_image(watch, nullptr);
  }
  close_open_streams();
  release_map(watch.map);
  outcome.output = scripted::contents("out");
  if (world.live_allocations != 0) {
    violated("every stream and buffer is released");
  }
  return outcome;
}

void check_s_records_input(std::string_view text) {
  const Outcome plain = read_s_records(text, true, 0);
  for (std::size_t read_size : {std::size_t{0}, 1 + text.size() % 37}) {
    const Outcome lines = read_s_records(text, false, read_size);
    if (lines.result != plain.result || lines.output != plain.output ||
        lines.fault.line != plain.fault.line || lines.fault.column != plain.fault.column ||
        lines.fault.text() != plain.fault.text()) {
      violated("S-records taken line by line and by character give the same result and bytes");
    }
  }
  if (plain.result != RC_COMPLETE) {
    check_output(plain);
  }
  const std::optional<reference::Decoded> expected = reference::decode_s_records(text, start);
  if (expected.has_value() != (plain.result == RC_COMPLETE)) {
    violated("S-records convert exactly when the reference decoder accepts them",
             std::to_string(plain.result));
  }
  if (!expected) {
    if (plain.fault.line == 0 || plain.fault.text().empty()) {
      violated("a fault of S-records is reported with its place and its words");
    }
    return;
  }
  const reference::SRecordCheck check = reference::check_s_records(plain.output);
  if (!check.well_formed || !check.has_end_mark || check.image != expected->image ||
      check.start != expected->start) {
    violated("the S2 records carry the image and the start address of the S-records");
  }
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  dialect = HexDialect::classic;
  window = nullptr;
  start.reset();
  if (!input.empty() && input[0] == '$') {
    input.remove_prefix(1);
    if (input.size() >= 4 && input[0] == '#') {
      start = static_cast<std::uint32_t>(static_cast<unsigned char>(input[1]) << 16 |
                                         static_cast<unsigned char>(input[2]) << 8 |
                                         static_cast<unsigned char>(input[3]));
      input.remove_prefix(4);
    }
    check_s_records_input(input);
    return 0;
  }
  if (!input.empty() && input[0] == '~') {
    dialect = HexDialect::standard;
    input.remove_prefix(1);
  }
  auto byte = [&input](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(input[at]));
  };
  if (input.size() >= 2 && input[0] == '@') {
    dialect = HexDialect::standard;
    window = &kWindows[byte(1) % std::size(kWindows)];
    input.remove_prefix(2);
  }
  if (input.size() >= 4 && input[0] == '#') {
    dialect = HexDialect::standard;
    start = byte(1) << 16 | byte(2) << 8 | byte(3);
    input.remove_prefix(4);
  }
  Fault fault;
  if (input.size() >= 4 && input[0] == '!') {
    fault.kind = static_cast<InjectedFault>(byte(1) % static_cast<unsigned>(InjectedFault::count));
    fault.amount = byte(2) | (byte(3) << 8);
    fault.one_byte_buffers = fault.kind == InjectedFault::no_buffer_memory || (byte(3) & 0x80) != 0;
    input.remove_prefix(4);
  }

  Outcome clean = convert_both_ways(input, Fault{});
  reference::SRecordCheck check = check_output(clean);
  // The reference decoder knows no window: windowed runs are held to the other properties.
  std::optional<reference::Decoded> expected =
      window != nullptr
          ? std::nullopt
          : reference::decode_intel_hex(input, dialect == HexDialect::standard, start);
  if (clean.result == RC_DISK_FULL) {
    violated("no disk-full result without a write fault");
  }
  if (window == nullptr && expected.has_value() != (clean.result == RC_COMPLETE)) {
    violated("the conversion completes exactly for a file the reference decoder accepts",
             std::to_string(clean.result));
  }
  if (expected && check.image != expected->image) {
    violated("the S2 records carry the image of the hex file");
  }
  if (expected && check.start != expected->start) {
    violated("the S8 record carries the start address");
  }
  // A fault of the text is reported at a place that the file has: its line exists, and the
  // column lies within it, or just past its last byte where the file ended.
  if ((clean.fault.line != 0) != (clean.result != RC_COMPLETE)) {
    violated("a fault of the text, and only one, is reported with its place");
  }
  if (clean.fault.line != 0) {
    std::size_t line_start = 0;
    for (std::uint64_t line = 1; line < clean.fault.line; ++line) {
      const std::size_t lf = input.find('\n', line_start);
      if (lf == std::string_view::npos) {
        violated("the reported line is in the file");
      }
      line_start = lf + 1;
    }
    const std::size_t lf = input.find('\n', line_start);
    const std::size_t line_end = lf == std::string_view::npos ? input.size() : lf + 1;
    if (clean.fault.column == 0 || line_start + clean.fault.column - 1 > line_end ||
        clean.fault.text().empty()) {
      violated("the reported column is in its line, with words");
    }
  }
  if (dialect == HexDialect::standard && window == nullptr) {
    check_standard_run(input, clean);
  }
  if (fault.kind == InjectedFault::none) {
    return 0;
  }

  Outcome faulty = convert_both_ways(input, fault);
  // A full device may cut a line anywhere, so a write fault's output is held only to being a
  // prefix; every other fault leaves whole records.
  if (fault.kind != InjectedFault::write_fails && fault.kind != InjectedFault::device_full) {
    check_output(faulty);
  } else if (!is_conversion_code(faulty.result)) {
    violated("the result is a conversion code", std::to_string(faulty.result));
  }
  switch (fault.kind) {
    case InjectedFault::short_writes:
    case InjectedFault::no_buffer_memory:
      if (faulty.result != clean.result || faulty.output != clean.output) {
        violated("short writes and one-byte buffers change nothing");
      }
      break;
    case InjectedFault::write_fails:
    case InjectedFault::device_full:
      if (!starts_with(clean.output, faulty.output)) {
        violated("a failed write leaves a prefix of the output");
      }
      if (faulty.write_failed && faulty.result == RC_COMPLETE) {
        violated("a failed write never ends in success");
      }
      if (faulty.result != clean.result && faulty.result != RC_DISK_FULL) {
        violated("a write fault changes the result only to disk full");
      }
      break;
    case InjectedFault::read_fails: {
      // A read error ends the data as the end of the file would, so a conversion may even
      // complete where the whole file has trailing text; what it wrote is still the same.
      std::string_view written = faulty.output;
      if (faulty.result == RC_COMPLETE && clean.result != RC_COMPLETE) {
        written.remove_suffix(1);
      }
      if (!starts_with(clean.output, written)) {
        violated("a read error leaves a prefix of the output");
      }
      if (faulty.result == RC_DISK_FULL) {
        violated("a read error is no disk-full result");
      }
      break;
    }
    default:
      break;
  }
  return 0;
}
