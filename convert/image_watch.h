// What a conversion of the standard dialect tells the image (image/image.h) of the data bytes that
// it keeps: each is marked in the map of written addresses, so that a byte written again is
// found; added into the figures, when the report card is asked for; and, when the lines are to
// hold a set number of bytes, gathered into such lines, which are then written here instead of
// each record's own.
//
// One watch serves every input of one output, so that the addresses, the figures and the start
// address run on from one input to the next. With a watch, a conversion writes the S8 line only
// where s8_at_end_record says, and never the closing 0x1A: finish_image writes what ends the
// output once the last input is read, the line still gathered, the fill, the S8 line and the 0x1A.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "convert/chip_lines.h"
#include "convert/hex_rules.h"
#include "convert/record_input.h"
#include "convert/result_code.h"
#include "convert/text_fault.h"
#include "image/comparison.h"
#include "image/image.h"
#include "image/put.h"
#include "textstream/textstream.h"

namespace quorvel {

/// An overlap: the data bytes of one input written to addresses that this output was written at
/// before, how many, and where in the input the first of them lies, with its address.
struct Overlap {
  std::uint64_t bytes = 0;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint32_t address = 0;
};

/// A start record of one input whose address differs from the start address kept, the first
/// start address of the output: where its value lies, its address and the kept one, as the files
/// hold them, and the line and the input of the kept one's record.
struct StartDiffers {
  std::uint64_t line = 0;  // 0 while the input has none
  std::uint64_t column = 0;
  std::uint32_t address = 0;
  std::uint32_t kept = 0;
  std::uint64_t kept_line = 0;
  std::string_view kept_file;
};

struct ImageWatch {
  TextStream* output = nullptr;
  WrittenMap map;
  bool add_figures = false;  // the report card is asked for
  ImageFigures figures;
  /// --record-bytes: 0 for each record's bytes in its own lines of up to 16; else 1 to 251, the
  /// bytes gathered into lines of at most this many.
  std::uint32_t record_bytes = 0;
  LineGatherer gatherer;
  /// --overlap=error: an overlap is a fault of its input, not a warning.
  bool overlap_is_fault = false;
  /// --compare: every byte kept goes to the comparison, as it takes them in this reading, and
  /// nothing is written, no line and no S8 line: a conversion is then given no output.
  Comparison* comparison = nullptr;
  /// --put: the word that the covered bytes go into, at addresses that no data byte may take.
  PutState* put = nullptr;
  /// --split: the chips that the bytes go to, in lines of record_bytes, instead of the output.
  ChipLines* chips = nullptr;
  /// In the input being read, as begin_input sets them.
  std::string_view file;
  Overlap overlap;
  /// Its first start record whose address differs from the one kept: a warning.
  StartDiffers start_differs;
  /// The data bytes that the window dropped, of every input so far.
  DroppedBytes dropped;
  /// The start address of the inputs so far, the line that holds its record, and its input.
  std::optional<std::uint32_t> start;
  std::uint64_t start_line = 0;
  std::string_view start_file;
  /// The S8 line's address, as the last end record read leaves it.
  std::uint32_t s8_address = 0;
  /// Nothing follows the data of the input being read: the S8 line is written at its end record,
  /// as without a watch, and not again by finish_image.
  bool s8_at_end_record = false;
  bool s8_written = false;
  bool write_failed = false;
  /// The input being read, of S-records, ended without an end record: converted all the same,
  /// and warned of.
  bool ended_without_end_record = false;
  /// The in-place path tells it of each record on its own, not of rows of them: once a row
  /// wrote an address again, until the next input.
  bool one_by_one = false;
};

/// Readies the watch for the next input of its output, read from `file`: its overlaps are counted
/// afresh, its start records compared afresh, and the S8 line goes at the input's end record when
/// it is the last and nothing follows its data, neither a fill nor a line still gathered.
inline void begin_input(ImageWatch& watch, std::string_view file, bool last, bool fill_follows) {
  watch.file = file;
  watch.overlap = {};
  watch.start_differs = {};
  watch.one_by_one = false;
  watch.ended_without_end_record = false;
  watch.s8_at_end_record = last && !fill_follows && watch.record_bytes == 0;
}

/// Whether the watch, if any, takes the data lines from the conversion, which then writes none of
/// its own: it lays them out in lines of a set length, which it writes, or, for a comparison,
/// writes none.
inline bool lays_out_lines(const ImageWatch* watch) {
  return watch != nullptr && (watch->record_bytes != 0 || watch->comparison != nullptr);
}

/// Whether the watch only marks the addresses written: no figures, no lines of its own, no
/// comparison, so that the bytes themselves need not be told to it.
inline bool only_marks(const ImageWatch& watch) {
  return !watch.add_figures && watch.record_bytes == 0 && watch.put == nullptr &&
         watch.comparison == nullptr;
}

/// Whether the run of `count` addresses from `address` takes one of the word's.
inline bool takes_put_word(const ImageWatch& watch, std::uint32_t address, std::uint32_t count) {
  if (watch.put == nullptr) {
    return false;
  }
  const AddressRange word = watch.put->word->range();
  return address < word.end && word.begin < address + count;
}

/// Takes `count` data bytes that the record reader keeps at `address` (where the window moves
/// them), read from the record that `input` reads, with the first digit of byte i at at[2 * i]
/// in the file: marks them, adds them into the figures and, when gathering, writes the lines
/// that they complete. RC_BAD_DATA, with `fault`, at the first byte written again when that is a
/// fault; RC_NO_MEMORY when memory ran out for the map; RC_DISK_FULL when a write failed.
ResultCode watch_kept_bytes(ImageWatch& watch, std::uint32_t address,
                            std::span<const std::uint8_t> bytes, const std::uint64_t* at,
                            const RecordInput& input, TextFault& fault);

/// The in-place path's part of placed_record for the figures and the gathering: decodes the hex
/// digits of the bytes and takes them as watch_kept_bytes does.
void take_placed_bytes(ImageWatch& watch, std::uint32_t address, std::uint32_t count,
                       const char* digits);

/// For a record of the in-place path that writes addresses written before: once the first such
/// byte of the input is found (by the reader, which knows its place), the others are only
/// counted, so marks the record and counts them; false, with nothing changed, before that, for a
/// fault, or when memory ran out.
bool take_overlap(ImageWatch& watch, std::uint32_t address, std::uint32_t count);

/// Takes the data record of `count` bytes at `address` that the in-place path has checked (its
/// 2 * count hex digits at `digits`) and placed or, when gathering, is about to drop: false, with
/// nothing changed, when memory ran out, or when one of its bytes was written before and
/// take_overlap does not take it, or when it takes an address of the word that --put writes; the
/// record is then declined to the reader, which reports what it finds.
inline bool placed_record(ImageWatch& watch, std::uint32_t address, std::uint32_t count,
                          const char* digits) {
  if (count == 0) {
    return true;
  }
  if (takes_put_word(watch, address, count) ||
      (!mark_new(watch.map, address, count) && !take_overlap(watch, address, count))) {
    return false;
  }
  if (!only_marks(watch)) {
    take_placed_bytes(watch, address, count, digits);
  }
  return true;
}

/// Once finish_put has worked out the word: puts it into the image, its addresses written in the
/// map and its bytes in the figures; RC_COMPLETE, or RC_NO_MEMORY when memory ran out for the map.
ResultCode place_put_word(ImageWatch& watch);

/// Ends the output after its last input: the line still gathered, the fill's lines in ascending
/// order (each at most record_bytes, or 16, never crossing a multiple of it), the lines of the word
/// that --put writes (placed by place_put_word, which the fill leaves out), the S8 line unless it
/// was written, and the closing 0x1A; with chips, each chip's output so (finish_chips).
/// RC_COMPLETE, or RC_DISK_FULL when a write failed.
ResultCode finish_image(ImageWatch& watch, const Fill* fill);

}  // namespace quorvel
