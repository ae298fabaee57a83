// Fuzz target: whole --standard runs through the driver on the scripted platform, each held to a
// plain model of what it must make: the merge of its inputs, read one by one by the reference
// decoder (tests/hex_reference.h) through the window and merged in order, later bytes over
// earlier, laid out in lines, filled, and summed up on the report card.
//
// The input is one line of options, then the hex files. The line holds words apart by blanks,
// every number in hex:
//   fill=HH       --fill               crop=LO:HI    --crop
//   bytes=N       --record-bytes       offset=[-]N   --offset
//   start=N       --start              report        --report
//   overlap       --overlap=error      quiet         -q
//   out=file      -o out.s2            out=-         -o -
//   earlier       an earlier s2 file at every output's name
//   apart         each value apart from its option, rather than after "="
//   raw           the records as they are: without it, each line that starts with ":" keeps its
//                 hex digits alone, with the count and the checksum that they need (with_sums)
//   fault=KIND[:N[:I]]  one scripted failure, of the kinds of kFaultKinds: N is the failing call's
//                 number or an amount, I the input that it strikes
// Each input then starts at a line "@a", "@b" or "@c" (a.hex, b.hex, c.hex) or "@-" (standard
// input), up to three; the text before the first of them, or all of it when there is none, is
// a.hex. Without -o each input goes into its own s2 file, standard input's to standard output.
//
// Every input is run once as it is, and checked against the model: the exit status, the S2 lines
// of each output one by one (their bytes, where each starts and ends, the fill's), the S8
// record, the card, the warnings, and that nothing else is written or left. With a fault, it runs
// again with it, and that run is checked against the first: a fault that strikes a call the first
// run made gives status 1 (unless it is one the tool may take in its stride, such as memory for a
// buffer, and then changes nothing at all), one that strikes none changes nothing, and either way
// every earlier s2 file is left byte for byte, nothing is left beside it, and nothing leaks.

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

#include "driver/driver.h"
#include "platform/platform_scripted.h"
#include "tests/hex_reference.h"
#include "textstream/textstream.h"

namespace quorvel {
namespace {

using reference::KeptRun;
using reference::S2Line;
using scripted::World;

[[noreturn]] void violated(const char* property, const std::string& detail = {}) {
  std::fprintf(stderr, "property violated: %s\n%s\n", property, detail.c_str());
  std::abort();
}

// ---- The fuzz input ----

// The failures that a run may be given, and whether one that strikes must fail the run: the
// others (short transfers, memory, which a stream's buffer can do without, and lookups that a
// run may not need) either fail it or change nothing.
enum class Strike { must_fail, may_fail, never_fails, keeps_status };

struct FaultKind {
  std::string_view name;
  Strike strike;
};

const FaultKind kFaultKinds[] = {
    {"none", Strike::never_fails},
    {"read", Strike::must_fail},          // read N of input I fails, and every later one
    {"shortread", Strike::never_fails},   // each read of input I brings at most N bytes
    {"open", Strike::must_fail},          // input I cannot be opened
    {"closein", Strike::must_fail},       // input I cannot be closed
    {"write", Strike::must_fail},         // write N of each new s2 file fails, and every later one
    {"full", Strike::must_fail},          // each new s2 file takes N bytes, then no more
    {"shortwrite", Strike::never_fails},  // each write of a new s2 file takes at most N bytes
    {"close", Strike::must_fail},         // a new s2 file cannot be closed
    {"rename", Strike::must_fail},        // the new file cannot replace the s2 file
    {"remove", Strike::keeps_status},     // a new file that is not wanted cannot be removed
    {"create", Strike::must_fail},        // no new file can be made
    {"dir", Strike::must_fail},           // the s2 file's directory cannot be held
    {"lookup", Strike::may_fail},         // lookup N fails
    {"memory", Strike::may_fail},         // allocation N fails
    {"stdout", Strike::must_fail},        // write N of standard output fails, and every later one
    {"stdoutfull", Strike::must_fail},    // standard output takes N bytes, then no more
    {"stdoutclose", Strike::must_fail},   // standard output cannot be closed
};

struct Fault {
  std::size_t kind = 0;  // in kFaultKinds
  std::uint64_t amount = 0;
  std::size_t input = 0;
  std::string_view name() const { return kFaultKinds[kind].name; }
};

struct Input {
  char name = 'a';  // a, b, c, or '-' for standard input
  std::string text;
  std::string path() const {
    return name == '-' ? scripted::kStandardInput : name + std::string(".hex");
  }
  std::string argument() const { return name == '-' ? "-" : path(); }
};

enum class Output { own_files, file, standard };

// A number that passes this comes back as this, as the tool reads one that passes 2^40.
constexpr std::uint64_t kHuge = (std::uint64_t{1} << 40) + 1;

struct Request {
  std::optional<std::uint64_t> fill;
  std::optional<std::uint64_t> record_bytes;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> crop;
  std::optional<std::int64_t> offset;
  std::optional<std::uint64_t> start;
  bool report = false;
  bool overlap_error = false;
  bool quiet = false;
  bool apart = false;
  bool earlier = false;
  bool raw = false;
  Output output = Output::own_files;
  Fault fault;
  std::vector<Input> inputs;
};

std::optional<std::uint64_t> hex_number(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = reference::digit_value(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = std::min(kHuge, value * 16 + static_cast<std::uint64_t>(digit));
  }
  return value;
}

void take_option(Request& request, std::string_view word) {
  const std::size_t equals = word.find('=');
  const std::string_view key = word.substr(0, equals);
  const std::string_view value = equals == word.npos ? std::string_view() : word.substr(equals + 1);
  if (key == "fill") {
    request.fill = hex_number(value);
  } else if (key == "bytes") {
    request.record_bytes = hex_number(value);
  } else if (key == "crop") {
    const std::size_t colon = value.find(':');
    const auto low = hex_number(value.substr(0, colon));
    const auto high = colon == value.npos ? std::nullopt : hex_number(value.substr(colon + 1));
    if (low && high) {
      request.crop = {*low, *high};
    }
  } else if (key == "offset") {
    const bool down = value.starts_with('-');
    if (const auto size = hex_number(value.substr(down ? 1 : 0))) {
      request.offset = down ? -static_cast<std::int64_t>(*size) : static_cast<std::int64_t>(*size);
    }
  } else if (key == "start") {
    request.start = hex_number(value);
  } else if (word == "report") {
    request.report = true;
  } else if (word == "overlap") {
    request.overlap_error = true;
  } else if (word == "quiet") {
    request.quiet = true;
  } else if (word == "apart") {
    request.apart = true;
  } else if (word == "earlier") {
    request.earlier = true;
  } else if (word == "raw") {
    request.raw = true;
  } else if (word == "out=file") {
    request.output = Output::file;
  } else if (word == "out=-") {
    request.output = Output::standard;
  } else if (key == "fault") {
    const std::size_t colon = value.find(':');
    const std::string_view kind = value.substr(0, colon);
    for (std::size_t i = 0; i < std::size(kFaultKinds); ++i) {
      if (kFaultKinds[i].name == kind) {
        request.fault.kind = i;
      }
    }
    if (colon != value.npos) {
      std::string_view rest = value.substr(colon + 1);
      const std::size_t second = rest.find(':');
      request.fault.amount = hex_number(rest.substr(0, second)).value_or(0);
      if (second != rest.npos) {
        request.fault.input = hex_number(rest.substr(second + 1)).value_or(0) % 3;
      }
    }
  }
}

bool is_input_mark(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && text[at] == '@' &&
         std::string_view("abc-").find(text[at + 1]) != std::string_view::npos &&
         (at + 2 == text.size() || text[at + 2] == '\n');
}

std::string hex_digits(std::uint32_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int at = digits - 1; at >= 0; --at, value >>= 4) {
    text[static_cast<std::size_t>(at)] = "0123456789ABCDEF"[value & 0xF];
  }
  return text;
}

// A record of every line of the text that starts with ":": only its hex digits kept, an even
// number of them, with the count and the checksum that its bytes need when they are 5 to 260.
// So a mutation of a record still gives one that converts, and reaches the merge, the fill and
// the card.
std::string with_sums(std::string_view text) {
  std::string repaired;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const std::string_view line_end = end == text.npos ? "" : "\n";
    text = end == text.npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with(':')) {
      repaired += std::string(line) + std::string(line_end);
      continue;
    }
    const bool cr = line.ends_with('\r');
    std::string digits;
    for (char c : line.substr(1, line.size() - 1 - (cr ? 1 : 0))) {
      if (reference::digit_value(c) >= 0) {
        digits += c;
      }
    }
    digits.resize(digits.size() & ~std::size_t{1});
    if (std::optional<std::vector<std::uint8_t>> bytes = reference::hex_bytes(digits);
        bytes->size() >= 5 && bytes->size() <= 260) {
      unsigned sum = static_cast<unsigned>(bytes->size() - 5);
      for (std::size_t i = 1; i + 1 < bytes->size(); ++i) {
        sum += (*bytes)[i];
      }
      digits.replace(0, 2, hex_digits(static_cast<std::uint32_t>(bytes->size() - 5), 2));
      digits.replace(digits.size() - 2, 2, hex_digits((0x100 - (sum & 0xFF)) & 0xFF, 2));
    }
    repaired += ":" + digits + (cr ? "\r" : "") + std::string(line_end);
  }
  return repaired;
}

Request read_request(std::string_view data) {
  Request request;
  const std::size_t line_end = data.find('\n');
  std::string_view options = data.substr(0, line_end);
  while (!options.empty()) {
    const std::size_t blank = options.find(' ');
    take_option(request, options.substr(0, blank));
    options = blank == options.npos ? std::string_view() : options.substr(blank + 1);
  }
  std::string_view rest = line_end == data.npos ? std::string_view() : data.substr(line_end + 1);
  // The inputs, each from the line after its mark to the next mark.
  Input current{'a', {}};
  std::size_t from = 0;
  std::string taken;
  auto end_input = [&](std::size_t end) {
    current.text = std::string(rest.substr(from, end - from));
    if (request.inputs.size() < 3) {
      request.inputs.push_back(current);
      taken += current.name;
    }
  };
  for (std::size_t at = 0; at <= rest.size(); ++at) {
    if ((at == 0 || rest[at - 1] == '\n') && is_input_mark(rest, at)) {
      if (at != 0) {
        end_input(at);
      }
      // Each name once, standard input too, which can be read once: a name taken already gives
      // way to the first of a, b and c that is not.
      current.name = rest[at + 1];
      for (const char* name = "abc"; *name != 0 && taken.find(current.name) != taken.npos; ++name) {
        current.name = *name;
      }
      from = std::min(rest.size(), at + 3);
      at = from - 1;
    }
  }
  end_input(rest.size());
  if (!request.raw) {
    for (Input& input : request.inputs) {
      input.text = with_sums(input.text);
    }
  }
  return request;
}

// ---- The arguments ----

std::string hex_text(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::vector<std::string> arguments_of(const Request& request) {
  std::vector<std::string> arguments = {"--standard"};
  auto option = [&](std::string name, std::string value) {
    if (request.apart) {
      arguments.push_back(name);
      arguments.push_back(value);
    } else {
      arguments.push_back(name + "=" + value);
    }
  };
  if (request.fill) {
    option("--fill", hex_text(*request.fill));
  }
  if (request.record_bytes) {
    option("--record-bytes", hex_text(*request.record_bytes));
  }
  if (request.crop) {
    option("--crop", hex_text(request.crop->first) + ":" + hex_text(request.crop->second));
  }
  if (request.offset) {
    const std::int64_t offset = *request.offset;
    option("--offset", (offset < 0 ? "-" : "") +
                           hex_text(static_cast<std::uint64_t>(offset < 0 ? -offset : offset)));
  }
  if (request.start) {
    option("--start", hex_text(*request.start));
  }
  if (request.report) {
    arguments.push_back("--report");
  }
  if (request.overlap_error) {
    arguments.push_back("--overlap=error");
  }
  if (request.quiet) {
    arguments.push_back("-q");
  }
  if (request.output != Output::own_files) {
    const std::string name = request.output == Output::file ? "out.s2" : "-";
    if (request.apart) {
      arguments.push_back("-o");
      arguments.push_back(name);
    } else {
      arguments.push_back("--output=" + name);
    }
  }
  for (const Input& input : request.inputs) {
    arguments.push_back(input.argument());
  }
  return arguments;
}

// Whether the tool must refuse the arguments: each value within what its option takes.
bool arguments_refused(const Request& request) {
  if ((request.fill && *request.fill > 0xFF) ||
      (request.record_bytes && (*request.record_bytes < 1 || *request.record_bytes > 251)) ||
      (request.crop &&
       (request.crop->second > 0x100000000 || request.crop->first >= request.crop->second)) ||
      (request.offset && (*request.offset < -0xFFFFFFFFll || *request.offset > 0xFFFFFFFFll)) ||
      (request.start && *request.start > 0xFFFFFF)) {
    return true;
  }
  // The fill range, the crop's moved by the offset, must lie in the space.
  if (request.fill && request.crop) {
    const std::int64_t offset = request.offset.value_or(0);
    return static_cast<std::int64_t>(request.crop->first) + offset < 0 ||
           static_cast<std::int64_t>(request.crop->second) + offset > 0x1000000;
  }
  return false;
}

// ---- The model ----

// A plain bitwise CRC-32, as zlib's crc32 gives it.
std::uint32_t plain_crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = ~0u;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  return ~crc;
}

std::string format(const char* pattern, auto... values) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

// The image of an output: each address written, ascending, with the byte written there last.
using Image = std::vector<std::pair<std::uint32_t, std::uint8_t>>;

// The inputs that go into one output, and what the model says of it.
struct Group {
  std::vector<std::size_t> inputs;
  std::string path;  // the s2 file, or empty for standard output
  bool complete = false;
  std::size_t warnings = 0;  // of the inputs read whole that write an address again
  std::vector<S2Line> lines;
  std::uint32_t s8 = 0;
  std::string s2;               // the output: the lines, the S8 line and the 0x1A
  std::string card;             // its lines, each ended by LF
  bool fill_too_large = false;  // for a fuzzer's pace: the model then stops
};

struct Model {
  int status = 0;
  bool refused = false;
  bool records_on_standard_output = false;
  std::vector<Group> groups;
};

// The fill is left out of runs whose range is too large for a fuzzer's pace.
constexpr std::uint32_t kLargestFill = 0x1000;

struct Fill {
  std::uint8_t value;
  std::uint32_t begin;
  std::uint32_t end;
};

void lay_out_data(const Request& request, const std::vector<KeptRun>& runs, Group& group) {
  const std::uint32_t n = static_cast<std::uint32_t>(request.record_bytes.value_or(0));
  if (n == 0) {
    // Each record's bytes in lines of up to 16 from its first.
    for (const KeptRun& run : runs) {
      for (std::size_t at = 0; at < run.bytes.size(); at += 16) {
        const std::size_t size = std::min<std::size_t>(16, run.bytes.size() - at);
        group.lines.push_back({run.address + static_cast<std::uint32_t>(at),
                               {run.bytes.begin() + at, run.bytes.begin() + at + size}});
      }
    }
    return;
  }
  // Gathered in the order written: a line ends where the next byte does not follow it, or at a
  // multiple of n.
  S2Line line;
  for (const KeptRun& run : runs) {
    for (std::size_t i = 0; i < run.bytes.size(); ++i) {
      const std::uint32_t address = run.address + static_cast<std::uint32_t>(i);
      if (!line.bytes.empty() && (address != line.end() || line.end() % n == 0)) {
        group.lines.push_back(std::move(line));
        line = {};
      }
      if (line.bytes.empty()) {
        line.address = address;
      }
      line.bytes.push_back(run.bytes[i]);
    }
  }
  if (!line.bytes.empty()) {
    group.lines.push_back(std::move(line));
  }
}

// The fill's lines: every address of its range that is not written, in lines that end at a
// multiple of the record length or where the data starts again.
void lay_out_fill(const Request& request, const Image& image, const Fill& fill, Group& group) {
  const std::uint32_t n = static_cast<std::uint32_t>(request.record_bytes.value_or(16));
  auto next = image.begin();  // the first written address at or after `address`
  for (std::uint32_t address = fill.begin; address < fill.end;) {
    while (next != image.end() && next->first < address) {
      ++next;
    }
    if (next != image.end() && next->first == address) {
      ++address;
      continue;
    }
    const std::uint32_t data = next != image.end() ? next->first : fill.end;
    S2Line line{address, {}};
    do {
      line.bytes.push_back(fill.value);
      ++address;
    } while (address < fill.end && address % n != 0 && address != data);
    group.lines.push_back(std::move(line));
  }
}

// The S2 lines, the S8 line and the 0x1A, as an S-record file holds them.
std::string s_records(const std::vector<S2Line>& lines, std::uint32_t s8) {
  std::string text;
  auto frame_sum = [](std::size_t count, std::uint32_t address) {
    return static_cast<std::uint32_t>(count) + (address >> 16 & 0xFF) + (address >> 8 & 0xFF) +
           (address & 0xFF);
  };
  for (const S2Line& line : lines) {
    std::uint32_t sum = frame_sum(line.bytes.size() + 4, line.address);
    text += "S2" + hex_digits(static_cast<std::uint32_t>(line.bytes.size() + 4), 2) +
            hex_digits(line.address, 6);
    for (std::uint8_t byte : line.bytes) {
      text += hex_digits(byte, 2);
      sum += byte;
    }
    text += hex_digits(~sum & 0xFF, 2) + "\r\n";
  }
  return text + "S804" + hex_digits(s8, 6) + hex_digits(~frame_sum(4, s8) & 0xFF, 2) + "\r\n\x1a";
}

std::string card_of(const Image& image, std::uint64_t written_again,
                    const std::optional<Fill>& fill) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::uint32_t sum = 0;
  for (const auto& [address, byte] : image) {
    sum += byte;
    if (ranges.empty() || ranges.back().second != address) {
      ranges.push_back({address, address});
    }
    ranges.back().second = address + 1;
  }
  std::string card = "image: " + counted(ranges.size(), " range, ", " ranges, ") +
                     counted(image.size(), " byte", " bytes") + "\n";
  // Each range's line carries its own sum and CRC-32, unless an address is written twice.
  for (const auto& [begin, end] : ranges) {
    card += format("  %06X-%06X ", begin, end - 1) + counted(end - begin, " byte", " bytes");
    if (written_again == 0) {
      std::vector<std::uint8_t> bytes;
      std::uint32_t range_sum = 0;
      for (const auto& [address, byte] : image) {
        if (address >= begin && address < end) {
          bytes.push_back(byte);
          range_sum += byte;
        }
      }
      card += format(", sum %08X (16-bit %04X), CRC-32 %08X", range_sum, range_sum & 0xFFFF,
                     plain_crc32(bytes));
    }
    card += "\n";
  }
  if (written_again != 0) {
    return card + "sum: not given: " + counted(written_again, " byte is", " bytes are") +
           " written more than once\n";
  }
  card += format("sum: %08X (16-bit %04X)", sum, sum & 0xFFFF);
  card += "\n";
  if (fill && fill->end > fill->begin) {
    std::vector<std::uint8_t> bytes(fill->end - fill->begin, fill->value);
    for (const auto& [address, byte] : image) {
      bytes[address - fill->begin] = byte;
    }
    const std::uint32_t fill_sum =
        sum + fill->value * static_cast<std::uint32_t>(bytes.size() - image.size());
    card += format("fill %02X over %06X-%06X: sum %08X (16-bit %04X), CRC-32 %08X\n", fill->value,
                   fill->begin, fill->end - 1, fill_sum, fill_sum & 0xFFFF, plain_crc32(bytes));
  }
  return card;
}

// The fill range of a group whose image is `image`: the crop's moved, or the data's span.
std::optional<Fill> fill_of(const Request& request, const Image& image) {
  if (!request.fill) {
    return std::nullopt;
  }
  Fill fill{static_cast<std::uint8_t>(*request.fill), 0, 0};
  if (request.crop) {
    const std::int64_t offset = request.offset.value_or(0);
    fill.begin =
        static_cast<std::uint32_t>(static_cast<std::int64_t>(request.crop->first) + offset);
    fill.end = static_cast<std::uint32_t>(static_cast<std::int64_t>(request.crop->second) + offset);
  } else if (!image.empty()) {
    fill.begin = image.front().first;
    fill.end = image.back().first + 1;
  }
  return fill;
}

// Reads the group's inputs in turn, as the tool must, and lays out what the output holds.
void model_group(const Request& request, const std::optional<reference::Window>& window,
                 Group& group) {
  // Every byte written, in the order written, with the input that wrote it.
  struct Write {
    std::uint32_t address;
    std::uint8_t byte;
    std::size_t input;
  };
  std::vector<Write> writes;
  std::vector<KeptRun> runs;
  std::optional<std::uint32_t> start;
  const std::optional<std::uint32_t> given_start =
      request.start ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*request.start))
                    : std::nullopt;
  std::size_t read_whole = 0;
  for (std::size_t index : group.inputs) {
    const std::optional<reference::Records> records = reference::decode_records(
        request.inputs[index].text, true, given_start, window ? &*window : nullptr, start);
    if (!records) {
      break;
    }
    for (const KeptRun& run : records->runs) {
      for (std::size_t i = 0; i < run.bytes.size(); ++i) {
        writes.push_back({run.address + static_cast<std::uint32_t>(i), run.bytes[i], read_whole});
      }
      runs.push_back(run);
    }
    start = records->start;
    ++read_whole;
  }
  // The writes of each address in their order: all but the first write it again, and the last
  // one's byte stays.
  std::stable_sort(writes.begin(), writes.end(),
                   [](const Write& a, const Write& b) { return a.address < b.address; });
  Image image;
  std::uint64_t written_again = 0;
  std::vector<bool> writes_again(read_whole);
  for (const Write& write : writes) {
    if (!image.empty() && image.back().first == write.address) {
      image.back().second = write.byte;
      ++written_again;
      writes_again[write.input] = true;
    } else {
      image.push_back({write.address, write.byte});
    }
  }
  // With --overlap=error, the first byte written again is a fault of its input, and no input
  // is warned of.
  if (request.overlap_error) {
    if (written_again != 0) {
      return;
    }
  } else {
    group.warnings =
        static_cast<std::size_t>(std::count(writes_again.begin(), writes_again.end(), true));
  }
  if (read_whole != group.inputs.size()) {
    return;
  }
  group.complete = true;
  const std::optional<Fill> fill = fill_of(request, image);
  if (fill && fill->end - fill->begin > kLargestFill) {
    group.fill_too_large = true;
    return;
  }
  lay_out_data(request, runs, group);
  if (fill) {
    lay_out_fill(request, image, *fill, group);
  }
  group.s8 = given_start ? *given_start
             : start     ? static_cast<std::uint32_t>(*start + (window ? window->offset : 0))
                         : 0;
  group.s2 = s_records(group.lines, group.s8);
  if (request.report) {
    group.card = card_of(image, written_again, fill);
  }
}

Model model_of(const Request& request) {
  Model model;
  if (arguments_refused(request)) {
    model.refused = true;
    model.status = 2;
    return model;
  }
  std::optional<reference::Window> window;
  if (request.crop || request.offset) {
    window = reference::Window{};
    if (request.crop) {
      window->low = request.crop->first;
      window->high = request.crop->second;
    }
    window->offset = request.offset.value_or(0);
  }
  if (request.output == Output::own_files) {
    for (std::size_t i = 0; i < request.inputs.size(); ++i) {
      const char name = request.inputs[i].name;
      Group alone;
      alone.inputs = {i};
      alone.path = name == '-' ? "" : name + std::string(".s2");
      model.groups.push_back(alone);
      model.records_on_standard_output |= name == '-';
    }
  } else {
    Group all;
    all.path = request.output == Output::file ? "out.s2" : "";
    for (std::size_t i = 0; i < request.inputs.size(); ++i) {
      all.inputs.push_back(i);
    }
    model.groups.push_back(all);
    model.records_on_standard_output = request.output == Output::standard;
  }
  for (Group& group : model.groups) {
    model_group(request, window, group);
    model.status = std::max(model.status, group.complete ? 0 : 1);
    // An output that fails stops the run's other inputs, but not the other outputs.
  }
  return model;
}

// ---- A run ----

struct Run {
  int status = 0;
  std::map<std::string, std::string> files;  // every file but the standard streams
  std::string standard_output;
  std::string standard_error;
  std::size_t allocations = 0;
  std::size_t lookups = 0;
  std::size_t standard_output_writes = 0;
  std::size_t standard_output_bytes = 0;
  std::map<std::string, std::size_t> reads;  // by input path
  std::vector<std::string> log;
  std::vector<std::string> new_files;
  std::size_t most_new_file_writes = 0;
  std::size_t most_new_file_bytes = 0;
  bool called(std::string_view prefix) const {
    return std::any_of(log.begin(), log.end(),
                       [prefix](const std::string& entry) { return entry.starts_with(prefix); });
  }
};

const std::string kEarlier = "S0 the earlier s2 file\r\n";

// The s2 files that stand before the run: one at each output's name, with `earlier`.
std::vector<std::string> earlier_files(const Request& request) {
  std::vector<std::string> paths;
  if (request.earlier && request.output == Output::file) {
    paths.push_back("out.s2");
  }
  for (const Input& input : request.inputs) {
    if (request.earlier && request.output == Output::own_files && input.name != '-') {
      paths.push_back(input.name + std::string(".s2"));
    }
  }
  return paths;
}

bool is_standard_stream(const std::string& path) {
  return path == scripted::kStandardOutput || path == scripted::kStandardError ||
         path == scripted::kStandardInput;
}

void script_fault(const Request& request, World& world) {
  const Fault& fault = request.fault;
  const std::size_t amount =
      static_cast<std::size_t>(std::min<std::uint64_t>(fault.amount, 1u << 30));
  const std::size_t number = std::max<std::size_t>(1, amount);
  scripted::File& input = world.files[request.inputs[fault.input % request.inputs.size()].path()];
  scripted::File& standard_output = world.files[scripted::kStandardOutput];
  const std::string_view name = fault.name();
  if (name == "read") {
    input.read_fails_at = number;
  } else if (name == "shortread") {
    input.read_limit = number;
  } else if (name == "open") {
    input.refuse_open = true;
  } else if (name == "closein") {
    input.refuse_close = true;
  } else if (name == "write") {
    world.new_file_faults = [number](scripted::File& file) { file.write_fails_at = number; };
  } else if (name == "full") {
    world.new_file_faults = [amount](scripted::File& file) { file.capacity = amount; };
  } else if (name == "shortwrite") {
    world.new_file_faults = [number](scripted::File& file) { file.write_limit = number; };
  } else if (name == "close") {
    world.new_file_faults = [](scripted::File& file) { file.refuse_close = true; };
  } else if (name == "rename") {
    world.refuse_replace = true;
  } else if (name == "remove") {
    world.refuse_remove = true;
  } else if (name == "create") {
    world.refuse_create_new = true;
  } else if (name == "dir") {
    world.refuse_directory = true;
  } else if (name == "lookup") {
    world.lookup_fails_at = number;
  } else if (name == "memory") {
    world.allocation_fails = [number](std::size_t, std::size_t n) { return n == number; };
  } else if (name == "stdout") {
    standard_output.write_fails_at = number;
  } else if (name == "stdoutfull") {
    standard_output.capacity = amount;
  } else if (name == "stdoutclose") {
    standard_output.refuse_close = true;
  }
}

Run run(const Request& request, const std::vector<std::string>& arguments, bool with_fault) {
  scripted::reset();
  World& world = scripted::world();
  for (const Input& input : request.inputs) {
    world.files[input.path()].bytes = std::string(input.text);
  }
  for (const std::string& path : earlier_files(request)) {
    world.files[path].bytes = kEarlier;
  }
  if (with_fault) {
    script_fault(request, world);
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  Run made;
  made.status = run_quorvel(argv);
  close_open_streams();
  for (const auto& [path, file] : world.files) {
    if (!is_standard_stream(path)) {
      made.files[path] = file.bytes;
    }
  }
  made.standard_output = scripted::contents(scripted::kStandardOutput);
  made.standard_error = scripted::contents(scripted::kStandardError);
  made.allocations = world.allocations;
  made.lookups = world.lookups;
  made.standard_output_writes = world.files[scripted::kStandardOutput].writes;
  for (const Input& input : request.inputs) {
    made.reads[input.path()] = world.files[input.path()].reads;
  }
  made.log = std::move(world.log);
  // The new files, by the names they were made under, and the writes each took.
  std::map<std::string, std::pair<std::size_t, std::size_t>> writes;
  for (const std::string& entry : made.log) {
    if (entry.starts_with("create new output ")) {
      made.new_files.push_back(entry.substr(18));
      writes[made.new_files.back()];
    } else if (entry.starts_with("write ")) {
      const std::size_t blank = entry.rfind(' ');
      const std::string name = entry.substr(6, blank - 6);
      const std::size_t size = std::stoul(entry.substr(blank + 1));
      if (name == scripted::kStandardOutput) {
        made.standard_output_bytes += size;
      } else if (auto found = writes.find(name); found != writes.end()) {
        ++found->second.first;
        found->second.second += size;
      }
    }
  }
  for (const auto& [name, counts] : writes) {
    made.most_new_file_writes = std::max(made.most_new_file_writes, counts.first);
    made.most_new_file_bytes = std::max(made.most_new_file_bytes, counts.second);
  }
  if (world.live_allocations != 0) {
    violated("every allocation is released", std::to_string(world.live_allocations) + " held");
  }
  if (!world.removed_on_interrupt.empty()) {
    std::string left;
    for (const std::string& name : world.removed_on_interrupt) {
      left += (left.empty() ? "" : ", ") + name;
    }
    violated("the removal on an interruption is undone", left);
  }
  return made;
}

// ---- The checks ----

std::string describe(const Request& request, const std::vector<std::string>& arguments) {
  std::string text = "quorvel";
  for (const std::string& argument : arguments) {
    text += " " + argument;
  }
  if (request.fault.kind != 0) {
    text += "  [fault " + std::string(request.fault.name()) + ":" +
            std::to_string(request.fault.amount) + ":" + std::to_string(request.fault.input) + "]";
  }
  return text;
}

// The lines of a card among the others of a stream: those of its four kinds.
std::string card_lines(std::string_view stream) {
  std::string cards;
  while (!stream.empty()) {
    const std::size_t end = stream.find('\n');
    std::string_view line = stream.substr(0, end);
    stream = end == stream.npos ? std::string_view() : stream.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.starts_with("image: ") || line.starts_with("  ") || line.starts_with("sum: ") ||
        line.starts_with("ranges: ") || line.starts_with("fill ")) {
      cards += std::string(line) + "\n";
    }
  }
  return cards;
}

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != text.npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

std::string lines_text(const std::vector<S2Line>& lines) {
  std::string text;
  for (const S2Line& line : lines) {
    text += format("%06X:%zu ", line.address, line.bytes.size());
  }
  return text;
}

// The output of a group that completed: its lines as the model lays them out, then the S8 line
// and the 0x1A, byte for byte. When they differ, the lines of the output as the reference reads
// them tell where.
void check_output(const Request& request, const Group& group, const std::string& output,
                  const std::string& context) {
  if (output == group.s2) {
    return;
  }
  const std::size_t most = static_cast<std::size_t>(request.record_bytes.value_or(16));
  const reference::SRecordCheck check = reference::check_s_records(output, most, true);
  if (!check.well_formed || !check.has_end_mark) {
    violated("a complete output is S2 lines of 1 to the record length, the S8 line and 0x1A",
             context + "\n" + check.fault);
  }
  if (check.start != group.s8) {
    violated("the S8 record carries the start address",
             context + format("\nmade %06X, wanted %06X", check.start, group.s8));
  }
  violated(
      "the S2 lines carry the merge, laid out and filled as the model lays them out",
      context + "\nmade:   " + lines_text(check.lines) + "\nwanted: " + lines_text(group.lines));
}

void check_clean_run(const Request& request, const Model& model, const Run& made,
                     const std::string& context) {
  if (made.status != model.status) {
    violated("the exit status is the model's",
             context + format("\nmade %d, wanted %d", made.status, model.status) +
                 "\nstderr: " + made.standard_error);
  }
  // Each output: the model's when its inputs converted, else as it was; standard output holds
  // the S-records alone when they go there.
  std::map<std::string, std::string> expected_files;
  for (const Input& input : request.inputs) {
    if (input.name != '-') {
      expected_files[input.path()] = std::string(input.text);
    }
  }
  for (const std::string& path : earlier_files(request)) {
    expected_files[path] = kEarlier;
  }
  std::string cards;
  std::size_t warnings = 0;
  for (const Group& group : model.groups) {
    warnings += group.warnings;
    if (!group.complete) {
      continue;
    }
    cards += group.card;
    if (group.path.empty()) {
      check_output(request, group, made.standard_output, context + "\non standard output");
    } else {
      const auto found = made.files.find(group.path);
      if (found == made.files.end()) {
        violated("a complete output is written", context + "\n" + group.path);
      }
      check_output(request, group, found->second, context + "\nin " + group.path);
      expected_files[group.path] = found->second;
    }
  }
  if (made.files != expected_files) {
    std::string paths;
    for (const auto& [path, bytes] : made.files) {
      paths += path +
               (expected_files.contains(path) && expected_files[path] == bytes ? "" : " (!)") + " ";
    }
    violated("every input stays, every output is new or as it was, and nothing else is there",
             context + "\n" + paths);
  }
  if (!model.refused) {
    const std::string& card_stream =
        model.records_on_standard_output ? made.standard_error : made.standard_output;
    const std::string made_cards = card_lines(card_stream);
    if (made_cards != cards) {
      violated("each output that completed has the model's card, apart from the S-records",
               context + "\nmade:\n" + made_cards + "wanted:\n" + cards);
    }
    if (count_of(made.standard_error, ": warning: data address ") != warnings) {
      violated("each input read whole that writes an address again has one warning",
               context + "\n" + made.standard_error);
    }
  }
  if ((made.status != 0) != (made.standard_error.find("error: ") != std::string::npos)) {
    violated("an error is reported exactly when the run fails",
             context + "\n" + made.standard_error);
  }
}

// Whether the scripted fault strikes a call that the run without it made.
bool strikes(const Request& request, const Run& clean) {
  const Fault& fault = request.fault;
  const std::size_t number = static_cast<std::size_t>(std::max<std::uint64_t>(1, fault.amount));
  const Input& input = request.inputs[fault.input % request.inputs.size()];
  const std::string_view name = fault.name();
  if (name == "read") {
    return clean.reads.at(input.path()) >= number;
  }
  if (name == "open") {
    return input.name != '-' && clean.called("open input " + input.path());
  }
  if (name == "closein") {
    return clean.called("close " + input.path());
  }
  if (name == "write") {
    return clean.most_new_file_writes >= number;
  }
  if (name == "full") {
    return clean.most_new_file_bytes > fault.amount;
  }
  if (name == "close" || name == "create") {
    return !clean.new_files.empty();
  }
  if (name == "rename") {
    return clean.called("replace ");
  }
  if (name == "remove") {
    return clean.called("remove ");
  }
  if (name == "dir") {
    return clean.called("open directory ");
  }
  if (name == "lookup") {
    return clean.lookups >= number;
  }
  if (name == "memory") {
    return clean.allocations >= number;
  }
  if (name == "stdout") {
    return clean.standard_output_writes >= number;
  }
  if (name == "stdoutfull") {
    return clean.standard_output_bytes > fault.amount;
  }
  if (name == "stdoutclose") {
    return clean.called("close " + scripted::kStandardOutput);
  }
  return true;  // the short transfers, which strike every call and change nothing
}

bool same_run(const Run& a, const Run& b) {
  return a.status == b.status && a.files == b.files && a.standard_output == b.standard_output &&
         a.standard_error == b.standard_error;
}

void check_faulty_run(const Request& request, const Model& model, const Run& clean,
                      const Run& faulty, const std::string& context) {
  const Strike strike = kFaultKinds[request.fault.kind].strike;
  const bool struck = strikes(request, clean);
  const std::string statuses =
      format("\nstatus %d, %d without the fault", faulty.status, clean.status) +
      "\nstderr: " + faulty.standard_error;
  if (!struck || strike == Strike::never_fails) {
    if (!same_run(faulty, clean)) {
      violated("a fault that strikes no call, or a short transfer, changes nothing",
               context + statuses);
    }
    return;
  }
  if (strike == Strike::keeps_status) {
    if (faulty.status != clean.status) {
      violated("a new file that cannot be removed changes no status", context + statuses);
    }
  } else if (clean.status == 2) {
    if (faulty.status != 1 && faulty.status != 2) {
      violated("a refused run stays refused", context + statuses);
    }
  } else if (faulty.status == 0) {
    if (strike != Strike::may_fail || !same_run(faulty, clean)) {
      violated("a fault that strikes fails the run, or changes nothing where it may not matter",
               context + statuses);
    }
    return;
  } else if (faulty.status != 1) {
    violated("a fault that strikes fails the run with status 1", context + statuses);
  }
  if (faulty.status != 0 && faulty.standard_error.find("error: ") == std::string::npos) {
    violated("a failed run says why", context + statuses);
  }
  // Every file as it was but the outputs, each of which is as it was or as the run without the
  // fault made it; nothing else, but the new files that could not be removed.
  std::size_t others = 0;
  for (const auto& [path, bytes] : faulty.files) {
    const std::string& name = path;
    const auto input = std::find_if(request.inputs.begin(), request.inputs.end(),
                                    [&name](const Input& i) { return i.path() == name; });
    const std::vector<std::string> earlier = earlier_files(request);
    const bool output = std::any_of(model.groups.begin(), model.groups.end(),
                                    [&name](const Group& g) { return g.path == name; }) ||
                        std::find(earlier.begin(), earlier.end(), name) != earlier.end();
    if (input != request.inputs.end()) {
      if (bytes != input->text) {
        violated("an input stays byte for byte", context + "\n" + path);
      }
    } else if (output) {
      const auto made = clean.files.find(path);
      const bool as_made = made != clean.files.end() && made->second == bytes;
      const bool as_it_was = request.earlier && bytes == kEarlier;
      // A run whose one output failed leaves it as it was, unless standard output failed after
      // the s2 file was in place.
      const bool one_output = model.groups.size() == 1 && faulty.status != 0 &&
                              !request.fault.name().starts_with("stdout");
      if (!as_it_was && (!as_made || one_output)) {
        violated("a fault leaves the earlier s2 file byte for byte",
                 context + statuses + "\n" + path);
      }
    } else {
      ++others;
    }
  }
  // A new file that could not be removed is left by each output that failed, one at most.
  const bool may_leave = request.fault.name() == "remove" && faulty.status != 0;
  if (others > (may_leave ? model.groups.size() : 0u)) {
    violated("a fault leaves nothing beside the s2 file", context + statuses);
  }
  for (const std::string& path : earlier_files(request)) {
    if (!faulty.files.contains(path)) {
      violated("a fault leaves the earlier s2 file where it was", context + statuses + "\n" + path);
    }
  }
  // What reached standard output of the S-records is what the run without the fault wrote there,
  // or the start of it. A run refused for want of memory for its arguments, the first
  // allocation, cannot tell yet that standard input's S-records were to go there, and prints its
  // message.
  const bool arguments_refused = request.fault.name() == "memory" && request.fault.amount <= 1;
  if (model.records_on_standard_output && !arguments_refused &&
      !clean.standard_output.starts_with(faulty.standard_output)) {
    violated("a fault leaves the start of the S-records on standard output", context + statuses);
  }
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  Request request = read_request(std::string_view(reinterpret_cast<const char*>(data), size));
  Model model = model_of(request);
  if (std::any_of(model.groups.begin(), model.groups.end(),
                  [](const Group& group) { return group.fill_too_large; })) {
    request.fill.reset();
    model = model_of(request);
  }
  const std::vector<std::string> arguments = arguments_of(request);
  const std::string context = describe(request, arguments);
  // QUORVEL_FUZZ_TRACE=1 tells what each run made, to look into a finding or a seed.
  static const bool trace = std::getenv("QUORVEL_FUZZ_TRACE") != nullptr;
  const Run clean = run(request, arguments, false);
  if (trace) {
    std::fprintf(stderr, "%s\nstatus %d, the model's %d\n%s", context.c_str(), clean.status,
                 model.status, clean.standard_error.c_str());
  }
  check_clean_run(request, model, clean, context);
  if (request.fault.kind != 0) {
    const Run faulty = run(request, arguments, true);
    if (trace) {
      std::fprintf(stderr, "with the fault, which %s: status %d\n%s",
                   strikes(request, clean) ? "strikes" : "strikes no call", faulty.status,
                   faulty.standard_error.c_str());
    }
    check_faulty_run(request, model, clean, faulty, context);
  }
  // Everything the run made is given back within it, so that libFuzzer's count of allocations
  // finds nothing held, and looks for a leak only where there may be one.
  scripted::world() = World{};
  return 0;
}
