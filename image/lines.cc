// The layouts of the lines that the image's options write: the data gathered into lines of a
// fixed length, and the fill's lines over the gaps.

#include <algorithm>
#include <cstring>

#include "image/image.h"

namespace quorvel {

namespace {

// The bytes from `address` up to the next multiple of line_bytes.
std::uint32_t room_to_boundary(std::uint32_t address, std::uint32_t line_bytes) {
  return line_bytes - address % line_bytes;
}

GatheredLine hand_out_held(LineGatherer& gatherer) {
  const GatheredLine line{gatherer.held_address,
                          std::span<const std::uint8_t>(gatherer.held, gatherer.held_count)};
  // The returned span still views gatherer.held, so it must be used before more bytes are
  // gathered.
  gatherer.held_count = 0;
  return line;
}

}  // namespace

bool gather_line(LineGatherer& gatherer, std::uint32_t line_bytes, std::uint32_t& address,
                 std::span<const std::uint8_t>& pending, GatheredLine& line) {
  if (pending.empty()) {
    return false;
  }
  const std::uint32_t held = gatherer.held_count;
  if (held != 0 && address != gatherer.held_address + held) {
    line = hand_out_held(gatherer);  // a jump ends the held line
    return true;
  }
  const std::uint32_t start = held != 0 ? gatherer.held_address : address;
  const std::uint32_t room = room_to_boundary(start, line_bytes) - held;
  const std::uint32_t take =
      static_cast<std::uint32_t>(std::min<std::size_t>(room, pending.size()));
  if (held == 0 && take == room) {
    line = {address, pending.first(take)};
  } else {
    std::memcpy(gatherer.held + held, pending.data(), take);
    gatherer.held_address = start;
    gatherer.held_count = held + take;
    if (take == room) {
      line = hand_out_held(gatherer);
    }
  }
  pending = pending.subspan(take);
  address += take;
  return take == room;
}

bool finish_gathering(LineGatherer& gatherer, GatheredLine& line) {
  if (gatherer.held_count == 0) {
    return false;
  }
  line = hand_out_held(gatherer);
  return true;
}

FillLines start_fill_lines(AddressRange range, std::uint32_t line_bytes) {
  FillLines lines;
  lines.line_bytes = line_bytes;
  lines.next = range.begin;
  lines.end = range.end;
  // An empty gap makes the first next_fill_line call search the map.
  lines.gap = {range.begin, range.begin};
  return lines;
}

bool next_fill_line(const WrittenMap& map, FillLines& lines, FillLine& line) {
  if (lines.next >= lines.gap.end) {
    if (!next_gap(map, lines.next, lines.end, lines.gap)) {
      lines.next = lines.end;
      return false;
    }
    lines.next = lines.gap.begin;
  }
  line.address = lines.next;
  // With 16-byte lines, a gap from 0x0E up to 0x25 gives counts 2, 16 and 5.
  line.count = std::min(room_to_boundary(lines.next, lines.line_bytes), lines.gap.end - lines.next);
  lines.next += line.count;
  return true;
}

}  // namespace quorvel
