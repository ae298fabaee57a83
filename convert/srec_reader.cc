// The S-record reader: each line taken whole, checked in the order of its fields, then converted.

#include "convert/srec_reader.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/hex_digits.h"
#include "convert/image_watch.h"
#include "convert/record_input.h"
#include "convert/s2_line.h"
#include "convert/start_address.h"
#include "convert/text_line.h"
#include "convert/window_bytes.h"
#include "textstream/lending.h"

namespace quorvel {

namespace {

bool is_blank(int character) {
  return character == ' ' || character == '\t';
}

bool is_hex_digit(char character) {
  return kHexValue[static_cast<unsigned char>(character)] >= 0;
}

// A line that holds blanks alone, or nothing.
bool is_blank_line(const TextLine& line) {
  return std::all_of(line.text.begin(), line.text.end(), is_blank) && line.first_unheld < 0;
}

// What the reader keeps from one line to the next.
struct Reading {
  ReaderState state;
  std::uint64_t data_records = 0;
};

// A record whose line has passed every check of the text, taken apart.
struct SRecord {
  SRecordType type;
  std::uint32_t digit = 0;  // of its type
  std::uint32_t count = 0;
  std::uint32_t value = 0;              // its address field
  std::array<std::uint8_t, 255> bytes;  // those after the count, the checksum last
};

// Checks the line as an S-record, field by field in the order they stand: its "S", its type, its
// count, the count against the line's length and against the type, the digits, the checksum.
ResultCode take_apart(const TextLine& line, SRecord& record, TextFault& fault) {
  const std::span<const char> text = line.text;
  if (text.empty() || text[0] != 'S') {
    fault = {.kind = FaultKind::no_s_record_mark,
             .at = text.empty() ? line.end : line.at(0),
             .character = text.empty() ? '\n' : static_cast<unsigned char>(text[0])};
    return RC_BAD_DATA;
  }
  const int type = line.size < 2 ? -1 : static_cast<unsigned char>(text[1]);
  if (type >= 0 &&
      (type < '0' || type > '9' || kSRecordTypes[type - '0'].kind == SRecordKind::refused)) {
    fault = {.kind = FaultKind::s_type_not_allowed, .at = line.at(1), .character = type};
    return RC_BAD_RECORD_TYPE;
  }
  for (std::size_t i = 2; i < 4 && i < line.size; ++i) {
    if (!is_hex_digit(text[i])) {
      fault = {.kind = FaultKind::not_hex_digit,
               .at = line.at(i),
               .character = static_cast<unsigned char>(text[i])};
      return RC_BAD_DATA;
    }
  }
  if (line.size < 4) {
    fault = {
        .kind = line.line_end ? FaultKind::line_ends_in_s_header : FaultKind::ends_inside_record,
        .at = line.end};
    return line.line_end ? RC_BAD_DATA : RC_NO_DATA;
  }
  record.digit = static_cast<std::uint32_t>(type - '0');
  record.type = kSRecordTypes[record.digit];
  record.count = static_cast<std::uint32_t>(kHexValue[static_cast<unsigned char>(text[2])] << 4 |
                                            kHexValue[static_cast<unsigned char>(text[3])]);
  const std::uint64_t digits = line.size - 4;
  if (digits != 2 * record.count) {
    // A record that the end of the data cuts short is no fault of its count.
    if (!line.line_end && digits < 2 * record.count) {
      fault = {.kind = FaultKind::ends_inside_record, .at = line.end};
      return RC_NO_DATA;
    }
    fault = {.kind = FaultKind::count_not_line_length,
             .at = line.at(2),
             .found = record.count,
             .needed = static_cast<std::uint32_t>(std::min<std::uint64_t>(digits, UINT32_MAX))};
    return RC_BAD_DATA;
  }
  // The address and the checksum, and no data where the type carries none.
  const std::uint32_t least = record.type.address_bytes + 1;
  const bool exact = record.type.kind == SRecordKind::count || record.type.kind == SRecordKind::end;
  if (record.count < least || (exact && record.count != least)) {
    fault = {.kind = exact ? FaultKind::s_count_not_allowed : FaultKind::s_count_too_small,
             .at = line.at(2),
             .found = record.count,
             .needed = least,
             .type = record.digit};
    return RC_BAD_DATA;
  }
  // The digits in pairs, which add up the bytes too, up to the first that is not a digit: its
  // value is negative.
  std::uint32_t sum = record.count;
  std::size_t at = 4;
  for (; at < text.size(); at += 2) {
    const int high = kHexValue[static_cast<unsigned char>(text[at])];
    const int low = kHexValue[static_cast<unsigned char>(text[at + 1])];
    if ((high | low) < 0) {
      at += high < 0 ? 0 : 1;
      fault = {.kind = FaultKind::not_hex_digit,
               .at = line.at(at),
               .character = static_cast<unsigned char>(text[at])};
      return RC_BAD_DATA;
    }
    sum += static_cast<std::uint32_t>(high << 4 | low);
  }
  decode_checked_hex(text.data() + 4, record.count, record.bytes.data());
  // The sum is of every byte after the count but the checksum.
  sum -= record.bytes[record.count - 1];
  const std::uint32_t checksum = record.bytes[record.count - 1];
  if (((sum + checksum) & 0xFF) != 0xFF) {
    fault = {.kind = FaultKind::checksum_mismatch,
             .at = line.at(2 + 2 * record.count),
             .found = checksum,
             .needed = ~sum & 0xFF};
    return RC_CHECKSUM;
  }
  record.value = 0;
  for (std::uint32_t i = 0; i < record.type.address_bytes; ++i) {
    record.value = record.value << 8 | record.bytes[i];
  }
  return RC_COMPLETE;
}

// Where the digits of the n bytes of a record's data from byte `from` on lie, for a fault at one
// of them.
void place_chunk(const TextLine& line, const SRecord& record, std::uint32_t from, std::size_t n,
                 Field<2 * kChunkSize>& chunk) {
  for (std::size_t i = 0; i < 2 * n; ++i) {
    chunk.at[i] = line.at(4 + 2 * (record.type.address_bytes + from) + i);
  }
}

// Converts the data of a data record: the bytes that the window keeps, where it moves them, in
// lines of up to 16 from the first kept byte unless the watch lays the lines out, each chunk told
// to the watch once its line is written.
ResultCode take_data(const TextLine& line, const SRecord& record, TextStream* output,
                     const ConversionOptions& options, std::uint64_t line_number,
                     TextFault& fault) {
  ImageWatch& watch = *options.watch;
  const AddressWindow& window = window_of(options);
  const std::uint32_t first = record.type.address_bytes;
  const std::uint32_t count = record.count - first - 1;
  const std::uint64_t address = record.value;
  const WindowTakes takes = window_takes(window, kept_span(window), address, count);
  if (takes == WindowTakes::dropped) {
    return RC_COMPLETE;
  }
  KeptLine kept;
  KeptLine* own_lines = lays_out_lines(&watch) ? nullptr : &kept;
  if (takes == WindowTakes::kept) {
    // Kept whole: its lines, then the watch told of all of it at once, as the in-place path
    // tells it of a record; unless it writes an address written before, whose place the watch
    // is then told of chunk by chunk below.
    const auto moved = static_cast<std::uint32_t>(moved_address(window, address));
    for (std::uint32_t done = 0; own_lines != nullptr && done < count; done += kChunkSize) {
      const std::size_t n = std::min<std::size_t>(count - done, kChunkSize);
      if (!place_whole_s2_line(output, moved + done,
                               std::span(record.bytes).subspan(first + done, n))) {
        return RC_DISK_FULL;
      }
    }
    if (placed_record(watch, moved, count, line.text.data() + 4 + 2 * first)) {
      return RC_COMPLETE;
    }
    own_lines = nullptr;
  }
  const RecordInput input{.stream = nullptr, .line_start = line.start, .line = line_number};
  for (std::uint32_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(count - done, kChunkSize);
    const std::span<const std::uint8_t> bytes(record.bytes.data() + first + done, n);
    Field<2 * kChunkSize> chunk;
    place_chunk(line, record, done, n, chunk);
    KeptPart part{.first = 0,
                  .count = n,
                  .address = static_cast<std::uint32_t>(moved_address(window, address + done))};
    if (takes != WindowTakes::kept) {
      const ResultCode result = keep_in_window(output, window, address + done, bytes, chunk,
                                               own_lines, part, &watch.dropped, fault);
      if (result != RC_COMPLETE) {
        return result;
      }
    }
    if (part.count != 0) {
      const ResultCode watched =
          watch_kept_bytes(watch, part.address, bytes.subspan(part.first, part.count),
                           chunk.at.data() + 2 * part.first, input, fault);
      if (watched != RC_COMPLETE) {
        return watched;
      }
    }
    done += static_cast<std::uint32_t>(n);
  }
  return kept.write(output) ? RC_COMPLETE : RC_DISK_FULL;
}

// Takes the end record: its address is the start address, but for 0, which is what the tools
// that write S-records write there when they have none; and the S8 line goes where the watch says.
ResultCode take_end(const TextLine& line, const SRecord& record, TextStream* output,
                    const ConversionOptions& options, std::uint64_t line_number, ReaderState& state,
                    TextFault& fault) {
  if (record.value != 0) {
    const ValuePlace place{line_number, line.at(4), line.at(4) - line.start + 1};
    const ResultCode result = take_start_address(options, record.value, place, state, fault);
    if (result != RC_COMPLETE) {
      return result;
    }
  }
  ImageWatch& watch = *options.watch;
  if (!watch.s8_at_end_record) {
    watch.s8_address = s8_address(options, state);
  } else if (!write_s8_line(output, s8_address(options, state))) {
    return RC_DISK_FULL;
  } else {
    watch.s8_written = true;
  }
  state.finished = true;
  return RC_COMPLETE;
}

// Takes one line before the end record.
ResultCode take_record(const TextLine& line, TextStream* output, const ConversionOptions& options,
                       std::uint64_t line_number, Reading& reading, TextFault& fault) {
  SRecord record;
  const ResultCode result = take_apart(line, record, fault);
  if (result != RC_COMPLETE) {
    return result;
  }
  switch (record.type.kind) {
    case SRecordKind::data:
      ++reading.data_records;
      return take_data(line, record, output, options, line_number, fault);
    case SRecordKind::count:
      if (record.value != reading.data_records) {
        fault = {.kind = FaultKind::record_count_differs,
                 .at = line.at(4),
                 .found = record.value,
                 .needed = static_cast<std::uint32_t>(reading.data_records),
                 .type = record.digit};
        return RC_BAD_DATA;
      }
      return RC_COMPLETE;
    case SRecordKind::end:
      return take_end(line, record, output, options, line_number, reading.state, fault);
    default:
      return RC_COMPLETE;
  }
}

// Takes one line after the end record: blank, or a fault.
ResultCode take_line_after_end(const TextLine& line, TextFault& fault) {
  if (is_blank_line(line)) {
    return RC_COMPLETE;
  }
  const std::span<const char> text = line.text;
  const auto first = std::find_if_not(text.begin(), text.end(), is_blank);
  if (first == text.end()) {
    fault = {.kind = FaultKind::text_after_end,
             .at = line.first_unheld_at,
             .character = line.first_unheld};
    return RC_NO_DATA;
  }
  // Records that would change the S2 file are named: they are the sign of two files joined.
  const std::size_t at = static_cast<std::size_t>(first - text.begin());
  const char type = at == 0 && text.size() >= 2 && text[0] == 'S' ? text[1] : 0;
  fault = {.kind = type >= '1' && type <= '3'   ? FaultKind::data_after_end
                   : type >= '7' && type <= '9' ? FaultKind::end_after_end
                                                : FaultKind::text_after_end,
           .at = line.at(at),
           .character = static_cast<unsigned char>(*first)};
  return RC_NO_DATA;
}

}  // namespace

bool holds_s_records(TextStream* input) {
  std::span<const char> lent = lend_input(input);
  for (std::size_t looked = 0;;) {
    for (; looked < lent.size(); ++looked) {
      const char character = lent[looked];
      if (!is_blank(character) && character != '\r' && character != '\n') {
        return character == 'S';
      }
    }
    // Only blanks so far: more of them, while they fit the room before the buffer.
    const std::size_t before = lent.size();
    if (before == 0 || before > input_kept_room(input)) {
      return false;
    }
    lent = lend_input_joined(input);
    if (lent.size() == before) {
      return false;
    }
  }
}

ResultCode convert_s_records(TextStream* input, TextStream* output,
                             const ConversionOptions& options, ConversionFault* fault,
                             bool by_characters) {
  ImageWatch& watch = *options.watch;
  watch.output = output;
  Reading reading;
  // The start address runs on from the earlier inputs of the same output.
  reading.state.start = watch.start;
  reading.state.start_line = watch.start_line;
  reading.state.start_file = watch.start_file;
  LineSource source;
  source.stream = input;
  TextLine line;
  TextFault text_fault;
  ResultCode result = RC_COMPLETE;
  std::uint64_t lines = 0;
  while (result == RC_COMPLETE &&
         (by_characters ? read_line_by_characters(source, line) : next_line(source, line))) {
    ++lines;
    result = reading.state.finished
                 ? take_line_after_end(line, text_fault)
                 : take_record(line, output, options, lines, reading, text_fault);
  }
  if (result == RC_COMPLETE && !reading.state.finished) {
    // Converted all the same, with the S8 line that an end record without a start would give.
    watch.ended_without_end_record = true;
    watch.s8_address = s8_address(options, reading.state);
  }
  if (reading.state.start && !watch.start) {
    watch.start = reading.state.start;
    watch.start_line = reading.state.start_line;
    watch.start_file = watch.file;
  }
  if (result == RC_COMPLETE && watch.write_failed) {
    result = RC_DISK_FULL;
  }
  if (fault != nullptr) {
    *fault = {};
    if (text_fault.kind != FaultKind::none && result != RC_COMPLETE && result != RC_DISK_FULL) {
      // Every fault lies in the line being read.
      fault->line = lines;
      fault->column = text_fault.at - line.start + 1;
      describe(text_fault, HexDialect::standard, fault->what);
    }
  }
  return result;
}

}  // namespace quorvel
