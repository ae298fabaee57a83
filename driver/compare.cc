// --compare: both files read into their maps and prints, the values looked at where they must be,
// and the report.

#include "driver/compare.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/shown_text.h"
#include "convert/image_watch.h"
#include "driver/conversion.h"
#include "driver/diagnostics.h"
#include "driver/names.h"
#include "image/comparison.h"
#include "image/image.h"
#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

constexpr std::size_t kBlockBytes = kBlockWords * sizeof(std::uint64_t);
constexpr std::size_t kFixedMemory = kComparisonFixedMemory;
// The memory beside the prints and slots, both maps at their largest: while H is read, its map
// may still grow to its largest, as C's may be.
constexpr std::size_t kLargestMaps = 2 * kMapBlocks * kBlockBytes + kFixedMemory;
// However the maps are, a reading again takes so many granules more than were held.
constexpr std::size_t kLeastBatch = 64;

constexpr std::string_view kTooMuchHeld =
    "too much of it may differ to name where in one reading: give it as a file";

// One of the files: its names, and the watch that reads it, which keeps its map.
struct Side {
  FileNames names;
  ImageWatch watch;
};

// The memory that the map's own blocks take: a whole block shares one that is never given back.
std::size_t map_bytes(const WrittenMap& map) {
  std::size_t bytes = 0;
  for (std::uint32_t block = 0; block < kMapBlocks; ++block) {
    bytes +=
        map.blocks[block] != nullptr && map.written[block] != kBlockAddresses ? kBlockBytes : 0;
  }
  return bytes;
}

// Reads the side through, its bytes taken as `taking` says; the first reading warns as a
// conversion does, a later one of the same file finds every address written already and is quiet.
// False, with the fault reported, when it did not complete.
bool read_side(Side& side, Comparison& comparison, Taking taking, const Arguments& arguments,
               const InputBlock& block, bool first) {
  Outcome outcome;
  const FileNames& names = side.names;
  TextStream* input =
      names.from_standard_input ? open_standard_input() : open_text_input(names.input);
  if (input == nullptr) {
    fail(outcome, RC_OPEN_HEX, stream_failed(names.input));
    report(outcome);
    return false;
  }
  read_through(input, block);
  begin_input(side.watch, names.input, false, false);
  side.watch.overlap_is_fault = first && arguments.overlap_is_fault;
  side.watch.comparison = &comparison;
  comparison.taking = taking;
  const ConversionOptions options{HexDialect::standard,
                                  arguments.window ? &*arguments.window : nullptr, arguments.start,
                                  &side.watch};
  convert_into(input, nullptr, names, options, outcome);
  if (close_stream(input) != 0) {
    fail(outcome, RC_CLOSE_HEX, stream_failed(names.input));
  }
  report(outcome);
  if (outcome.code != RC_COMPLETE) {
    return false;
  }
  if (first && side.watch.overlap.bytes != 0) {
    report_overlap(names.input, side.watch.overlap);
  }
  if (first && side.watch.ended_without_end_record) {
    report_missing_end_record(names.input);
  }
  return true;
}

// Trouble that is no fault of a file's text.
CompareStatus trouble(const char* file, std::string_view words) {
  Outcome outcome;
  fail(outcome, RC_NO_MEMORY, failure_in_words(file, words));
  report(outcome);
  return kTrouble;
}

// The side's fill: the byte over the crop's range, moved by the offset, or else over its data.
std::optional<SideFill> fill_of(const Arguments& arguments, const WrittenMap& map) {
  if (!arguments.fill) {
    return std::nullopt;
  }
  return SideFill{*arguments.fill,
                  arguments.fill_range ? *arguments.fill_range : count_written(map).span};
}

void print_line(const ReportLine& line) {
  write_text(standard_output_stream(), "%s\n", line.text());
}

// The report of images that differ: a line for each kind of difference that there is.
void print_differences(const ImageDifferences& differences, const Side (&sides)[2],
                       const std::uint32_t (&starts)[2]) {
  if (differences.differ.ranges != 0) {
    ReportLine line;
    line.append("differ: ");
    append_tally(line, differences.differ, true);
    print_line(line);
  }
  for (int side = 0; side < 2; ++side) {
    if (differences.only[side].ranges != 0) {
      ReportLine line;
      line.append("only in ");
      append_shown(line, sides[side].names.input);
      line.append(": ");
      append_tally(line, differences.only[side], true);
      print_line(line);
    }
  }
  if (starts[0] != starts[1]) {
    ReportLine line;
    line.append("start: ");
    for (int side = 0; side < 2; ++side) {
      line.append(side == 0 ? "" : ", ");
      line.append_hex(starts[side], 6);
      line.append(" in ");
      append_shown(line, sides[side].names.input);
    }
    print_line(line);
  }
}

// Both sides read, C first, then the values looked at where they must be, granule by granule in
// ascending order, each reading again taking as many granules as there are slots.
CompareStatus compare_sides(Side (&sides)[2], Comparison& comparison, const Arguments& arguments,
                            const InputBlock& block, std::size_t memory) {
  // Standard input can be read once only: it is H, which is read but once when it can be.
  const int c = sides[0].names.from_standard_input ? 1 : 0;
  Side& side_c = sides[c];
  Side& side_h = sides[1 - c];
  comparison.maps[0] = &side_c.watch.map;
  comparison.maps[1] = &side_h.watch.map;
  if (!read_side(side_c, comparison, Taking::prints, arguments, block, true)) {
    return kTrouble;
  }
  if (!read_side(side_h, comparison, Taking::prints_and_holds, arguments, block, true)) {
    return kTrouble;
  }
  comparison.fills[0] = fill_of(arguments, side_c.watch.map);
  comparison.fills[1] = fill_of(arguments, side_h.watch.map);
  GranuleSet to_look_at;
  granules_to_look_at(comparison, to_look_at);
  release_unneeded_slots(comparison, to_look_at);
  // Now that the maps are whole, the slots may take what they leave: more for a dense image,
  // whose whole blocks take no memory, and always more than were held.
  const std::size_t maps = kFixedMemory + map_bytes(side_c.watch.map) + map_bytes(side_h.watch.map);
  const std::size_t left = memory > maps ? memory - maps : 0;
  comparison.capacity = static_cast<std::uint32_t>(std::clamp<std::size_t>(
      left / kSlotBytes, std::size_t{comparison.capacity} + kLeastBatch, kGranules));
  ImageDifferences differences;
  for (std::uint32_t granule = 0; granule < kGranules; ++granule) {
    if (in_set(to_look_at, granule) && !is_resolved(comparison, granule)) {
      bool captures = false;
      if (take_next_granules(comparison, to_look_at, granule, captures) == granule) {
        return trouble(side_c.names.input, kNoMemory);
      }
      if (captures && side_h.names.from_standard_input) {
        return trouble(side_h.names.input, kTooMuchHeld);
      }
      if ((captures && !read_side(side_h, comparison, Taking::captures, arguments, block, false)) ||
          !read_side(side_c, comparison, Taking::compares, arguments, block, false)) {
        return kTrouble;
      }
      resolve_slots(comparison);
    }
    tally_granule(comparison, granule, c == 0, differences);
  }
  finish_tally(differences.differ);
  for (RangeTally& only : differences.only) {
    finish_tally(only);
  }
  finish_tally(differences.image_a);
  const std::uint32_t starts[2] = {sides[0].watch.s8_address, sides[1].watch.s8_address};
  const bool same = differences.differ.ranges == 0 && differences.only[0].ranges == 0 &&
                    differences.only[1].ranges == 0 && starts[0] == starts[1];
  if (!arguments.quiet && same) {
    ReportLine line;
    line.append("same: ");
    append_tally(line, differences.image_a, false);
    line.append(", start ");
    line.append_hex(starts[0], 6);
    print_line(line);
  } else if (!arguments.quiet) {
    print_differences(differences, sides, starts);
  }
  return same ? kSame : kDifferent;
}

}  // namespace

CompareStatus compare_files(const Arguments& arguments, std::size_t memory) {
  Side sides[2];
  CompareStatus status = kTrouble;
  bool named = true;
  for (int side = 0; side < 2; ++side) {
    sides[side].names = derive_input_names(arguments.names[side], nullptr);
    if (sides[side].names.result != RC_COMPLETE && named) {
      Outcome outcome;
      fail(outcome, sides[side].names.result,
           sides[side].names.result == RC_OPEN_HEX
               ? failure_in_words(arguments.names[side], kNoMemory)
               : system_failure(arguments.names[side], 0));
      report(outcome);
      named = false;
    }
  }
  Comparison comparison;
  InputBlock block = make_input_block(kDiskBlockSize);
  if (!named) {
    // Reported.
  } else if (!start_comparison(comparison, memory > kLargestMaps ? memory - kLargestMaps : 0)) {
    status = trouble(sides[0].names.input, kNoMemory);
  } else {
    status = compare_sides(sides, comparison, arguments, block, memory);
  }
  end_comparison(comparison);
  release_input_block(block);
  for (Side& side : sides) {
    release_map(side.watch.map);
    release_file_names(side.names);
  }
  return status;
}

}  // namespace quorvel
