// The image that the S2 lines describe, seen as a whole: which addresses were written, the
// figures an EPROM programmer shows for it (sums and CRC-32s), the lines of the report card that
// shows them, and the layouts of the lines that gather the data into records of a fixed length
// and fill the gaps.
//
// Everything here streams: bytes are taken as the records give them, in any order, and nothing
// holds the image itself. The memory that grows is the map of written addresses, one bit per
// address in blocks of 64 KiB addresses (8 KiB) allocated as each is first touched: at most 2 MiB
// for the whole 24-bit space; and the figures of each range, 16 bytes for each range apart from
// the others while the data comes, at most kMostRangesAtOnce of them (16 KiB). Every other piece
// is a plain struct of fixed size.
//
// Words used below:
// - an address range is half-open, [begin, end), with end at most kAddressSpace; the card prints
//   it with both ends included;
// - a run is a span of consecutive addresses given in one call;
// - the raw CRC of bytes is the CRC register after them when it starts at 0, without the final
//   complement; CRC-32 values are those of zlib's crc32, Ethernet and the `crc32` command.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/fixed_text.h"

namespace quorvel {

/// The number of S2 addresses: 000000 to FFFFFF.
inline constexpr std::uint32_t kAddressSpace = 0x1000000;

struct AddressRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint32_t size() const { return end - begin; }
  friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

// ---- The map of written addresses ----

/// The addresses of one block of the map, and its words of 64 bits.
inline constexpr std::uint32_t kBlockAddresses = 0x10000;
inline constexpr std::uint32_t kBlockWords = kBlockAddresses / 64;
inline constexpr std::uint32_t kMapBlocks = kAddressSpace / kBlockAddresses;

/// One bit per address, set once it is written; address a is bit a % 64 of word a % 65536 / 64
/// of block a / 65536. A block that was never touched has no memory and no bit set; one whose
/// every address is written gives its memory back and shares one block of set bits, which is
/// never written to, so that an image that writes whole blocks holds little memory.
struct WrittenMap {
  std::uint64_t* blocks[kMapBlocks] = {};
  /// The addresses of each block that are written.
  std::uint32_t written[kMapBlocks] = {};
  /// The overlaps of all marks, each address written again once: written three times, it counts
  /// twice.
  std::uint64_t overlapping = 0;
  /// The blocks that have memory of their own: touched, and not yet written whole.
  std::uint32_t blocks_held = 0;
};

/// What marking a run found.
struct MarkResult {
  /// How many of the run's addresses were written before it; the lowest of them when any was.
  std::uint32_t overlapping = 0;
  std::uint32_t first_overlapping = 0;
  /// A block could not be allocated: nothing of the run was marked.
  bool out_of_memory = false;
};

/// Marks the run of `count` addresses from `start` written, and counts those of them that were
/// written before; word by word. The map holds only the space: the part of a run that lies
/// beyond it is neither marked nor looked at.
MarkResult mark_run(WrittenMap& map, std::uint32_t start, std::uint32_t count);

/// Gives back the memory of the block `index` once every address of it is written.
void share_full_block(WrittenMap& map, std::uint32_t index);

/// Counts `count` more addresses of the block `index` written; a block that this fills is shared.
inline void note_written(WrittenMap& map, std::uint32_t index, std::uint32_t count) {
  if ((map.written[index] += count) == kBlockAddresses) {
    share_full_block(map, index);
  }
}

/// The bits from `bit` on, `count` of them (1 to 64 - bit).
inline std::uint64_t bits_of_run(std::uint32_t bit, std::uint32_t count) {
  return (~std::uint64_t{0} >> (64 - count)) << bit;
}

/// The word that holds all of the run of `count` addresses from `start`, in a block that has its
/// memory; null when the run is empty, spans words, or its block has none yet.
inline std::uint64_t* word_of_run(WrittenMap& map, std::uint32_t start, std::uint32_t count) {
  // count - 1 < 64 - bit: the run is not empty and ends in the word of `start`. The block is
  // looked up only then, and only inside the space.
  if (count - 1 >= 64 - (start & 63) || start >= kAddressSpace) {
    return nullptr;
  }
  std::uint64_t* block = map.blocks[start >> 16];
  return block == nullptr ? nullptr : &block[(start & 0xFFFF) >> 6];
}

/// Marks the run of `count` addresses from `start` written unless any of them was written before,
/// in the slow general way; false, with nothing marked, when one was or a block could not be
/// allocated. As for mark_run, the part of a run beyond the space is left alone.
bool mark_new_run(WrittenMap& map, std::uint32_t start, std::uint32_t count);

/// Marks the run of `count` addresses from `start` (a record's, or a row of records', start +
/// count at most kAddressSpace) written unless any of them was written before; false, with
/// nothing marked, when one was or memory ran out. For a caller that hands such a run to a slower
/// path, which then counts and places what it finds. A run inside one word of an allocated block
/// that finds nothing written costs a handful of word operations and no call.
inline bool mark_new(WrittenMap& map, std::uint32_t start, std::uint32_t count) {
  if (std::uint64_t* word = word_of_run(map, start, count)) {
    const std::uint64_t run = bits_of_run(start & 63, count);
    if ((*word & run) != 0) {
      return false;
    }
    *word |= run;
    note_written(map, start >> 16, count);
    return true;
  }
  return mark_new_run(map, start, count);
}

/// Whether `address` was written.
inline bool is_written(const WrittenMap& map, std::uint32_t address) {
  const std::uint64_t* block = map.blocks[address >> 16];
  return block != nullptr && (block[(address & 0xFFFF) >> 6] >> (address & 63) & 1) != 0;
}

/// The first address of [from, end) that is written (or, with `written` false, that is not);
/// `end` when there is none.
std::uint32_t find_address(const WrittenMap& map, std::uint32_t from, std::uint32_t end,
                           bool written);

/// The first range of written addresses at or after `from`, running as far as they are written
/// (when `from` is inside a range, its part from `from`); false when nothing there is written.
/// Taken from the end of the last one found, they are the maximal ranges in ascending order.
bool next_written_range(const WrittenMap& map, std::uint32_t from, AddressRange& range);

/// The same for the addresses of [from, end) that are not written: the gaps of a range.
bool next_gap(const WrittenMap& map, std::uint32_t from, std::uint32_t end, AddressRange& gap);

/// How many addresses are written, and in how many maximal ranges; a scan of the allocated
/// blocks.
struct MapCounts {
  std::uint32_t addresses = 0;
  std::uint32_t ranges = 0;
  AddressRange span;  // from the lowest address written to past the highest; empty when none is
};
MapCounts count_written(const WrittenMap& map);

/// How many bytes were marked: each address written, once for each time it was; a sum over the
/// blocks' counts.
std::uint64_t marks_made(const WrittenMap& map);

/// Gives back the blocks; the map is then empty and can be used again.
void release_map(WrittenMap& map);

// ---- CRC-32 ----

/// The CRC-32 of `count` bytes of `value` following bytes whose CRC-32 was `crc`; in
/// O(log count).
std::uint32_t crc32_repeat(std::uint32_t crc, std::uint8_t value, std::uint32_t count);

/// The raw CRC of `bytes` from the register `raw`, eight bytes at a time.
std::uint32_t crc32_raw(std::uint32_t raw, std::span<const std::uint8_t> bytes);

/// crc32_raw with the bytes added into `sum` in the same pass, for the figures.
std::uint32_t crc32_raw_adding(std::uint32_t raw, std::span<const std::uint8_t> bytes,
                               std::uint32_t& sum);

/// The raw CRC, from `raw`, of 64 bytes per word of `mask`: byte i is 0 where bit i % 64 of word
/// i / 64 is set, and `value` where it is not. The bytes of a mixed word go through the sliced
/// loop; a stretch of words alike costs a few multiplications.
std::uint32_t crc32_raw_masked(std::uint32_t raw, std::span<const std::uint64_t> mask,
                               std::uint8_t value);

/// The raw register `raw` followed by `count` zero bytes: multiplied by x^(8 count) modulo the
/// polynomial, with at most four multiplications.
std::uint32_t crc32_raw_zeros(std::uint32_t raw, std::uint32_t count);

/// The CRC-32 of `count` bytes whose raw CRC is `raw`.
std::uint32_t crc32_of_raw(std::uint32_t raw, std::uint32_t count);

// ---- The image's figures ----

/// The sum and raw CRC of the bytes of one range of the data.
struct RangeFigures {
  AddressRange range;
  std::uint32_t raw = 0;
  std::uint32_t sum = 0;
};

/// The most ranges whose figures are kept apart at once, the run being written among them. Their
/// rooms, doubling up to 16 KiB, take at most 32 KiB in all, so that an image that touches every
/// block of the map and fills none still runs within 3 MB.
inline constexpr std::uint32_t kMostRangesAtOnce = 1024;

/// Why the figures of each range are no longer kept: more ranges at once than kMostRangesAtOnce,
/// no memory for them, or a run over bytes written before (the map then tells that too).
enum class RangesLost : std::uint8_t { no, too_many, no_memory, overlapping };

/// The sums and the CRCs of the data as they stream in. A run grows while bytes follow it; when
/// they jump, it is set aside: joined to the range set aside before that ends where it begins, to
/// the one that begins where it ends, or both, else a range of its own. The ranges are then the
/// maximal ranges of the data, but for the run being written, and each keeps its sum and the raw
/// CRC of its own bytes.
///
/// The CRC register is linear in the bytes, so the raw CRC of the data alone (zero at every
/// address not written) is the sum (XOR) of the raw CRC of each range, moved to the data's end by
/// the zero bytes that follow the range there: the totals fold the ranges so. When the ranges are
/// lost, they are folded so there and then, into a sum kept at the highest end folded so far, and
/// so is each run set aside after them.
///
/// So each byte costs one pass of the sliced CRC that adds the sum on the way; data in order costs
/// nothing more, and a jump a search among the ranges and a move of a raw CRC over the bytes of
/// the range it joins (up to four multiplications modulo the polynomial), or once the ranges are
/// lost a fold (up to three). The CRCs hold only when no address is written twice, which the map
/// tells. The ranges' memory, taken from the platform as they grow, is given back by
/// release_figures.
struct ImageFigures {
  std::uint32_t sum = 0;  // of every byte given, into 32 bits
  // The run being written: [run_begin, run_end), its raw CRC, and `sum` before its first byte.
  std::uint32_t run_begin = 0;
  std::uint32_t run_end = 0;
  std::uint32_t run_raw = 0;
  std::uint32_t run_sum_from = 0;
  // The raw CRC of the data folded so far, as an image that ends at folded_end: none while the
  // ranges are kept.
  std::uint32_t folded_raw = 0;
  std::uint32_t folded_end = 0;
  // The ranges set aside so far, ascending, none next to another, and the room for them; none
  // once they are lost.
  RangeFigures* ranges = nullptr;
  std::uint32_t range_count = 0;
  std::uint32_t range_room = 0;
  RangesLost ranges_lost = RangesLost::no;
};

/// Adds the data bytes of a run at `address`; address + size is at most kAddressSpace.
void add_bytes(ImageFigures& figures, std::uint32_t address, std::span<const std::uint8_t> bytes);

/// The figures of the maximal range `range` of the data that `figures` added up: its sum and
/// the raw CRC of its bytes; false when they are not kept, or `range` is not one of the ranges.
bool figures_of_range(const ImageFigures& figures, AddressRange range, RangeFigures& found);

/// Gives back the memory of the ranges' figures; the figures are then those of no data.
void release_figures(ImageFigures& figures);

/// The fill asked for: `value` at every address of `range` that no data wrote.
struct Fill {
  std::uint8_t value = 0xFF;
  AddressRange range;
};

/// What the card shows.
struct ImageTotals {
  MapCounts written;
  std::uint64_t overlapping = 0;
  bool figures_given = false;  // no address is written more than once
  std::uint32_t sum = 0;
  bool crc_given = false;  // the data is one range
  std::uint32_t crc = 0;
  bool fill_given = false;  // figures given, a fill range that is not empty and holds the data
  Fill fill;
  std::uint32_t fill_sum = 0;
  std::uint32_t fill_crc = 0;
};

/// The totals of the data that `figures` added up and `map` marked, with the fill when `fill` is
/// not null. The fill's CRC is the CRC-32 of the image over the fill range in address order, fill
/// bytes included: one pass over the map's bits in the range, whatever the data, with no memory.
/// The fill range must hold every data address: a crop window that was applied, or the data's
/// span; otherwise no fill figures are given.
ImageTotals total_image(const ImageFigures& figures, const WrittenMap& map, const Fill* fill);

// ---- The report card ----

/// The data bytes that a crop dropped: how many, and the lowest and the highest of their
/// addresses in the hex file, before any move, below 2^33; those two mean nothing while there are
/// none.
struct DroppedBytes {
  std::uint64_t count = 0;
  std::uint64_t lowest = UINT64_MAX;
  std::uint64_t highest = 0;
};

/// Adds `count` dropped bytes, the lowest of them at `lowest` and the highest at `highest`.
inline void add_dropped(DroppedBytes& dropped, std::uint64_t count, std::uint64_t lowest,
                        std::uint64_t highest) {
  if (count != 0) {
    dropped.count += count;
    dropped.lowest = lowest < dropped.lowest ? lowest : dropped.lowest;
    dropped.highest = highest > dropped.highest ? highest : dropped.highest;
  }
}

/// The hex digits that an address of the hex file is shown in: six within the S2 records' reach,
/// as they are written, else eight, or nine past FFFFFFFF.
constexpr int address_digits(std::uint64_t address) {
  return address <= 0xFFFFFF ? 6 : address <= 0xFFFFFFFF ? 8 : 9;
}

/// A line of the card, without its line end.
using CardLine = FixedText<192>;

/// The card's lines, in turn, the sums being sums of bytes (here the bundled example's, filled):
///   image: 4 ranges, 2909 bytes
///     000100-000B3F 2624 bytes, sum 00053196 (16-bit 3196), CRC-32 4C2A2C2E
///     00FFC0-00FFD4 21 bytes, sum 0000053A (16-bit 053A), CRC-32 60E558D4
///     00FFF8-00FFFF 8 bytes, sum 00000004 (16-bit 0004), CRC-32 C3735A76
///     018000-0180FF 256 bytes, sum 00007F81 (16-bit 7F81), CRC-32 689E0B02
///   sum: 0005B655 (16-bit B655)
///   fill FF over 000000-01FFFF: sum 01F864B2 (16-bit 64B2), CRC-32 7BCD7E6F
/// Each range line ends in its figures while they are kept; once they are not, the range lines
/// end at their counts and a line after them says why: "ranges: figures not given: more than
/// 1024 ranges at once" or "ranges: figures not given: not enough memory". The sum line ends in
/// ", CRC-32 XXXXXXXX" when the data is one range whose line does not show it. When a crop dropped
/// data bytes, a line before the sum line says how many and from where to where, before any move:
/// "dropped: 285 bytes outside the crop, from 00FFC0 to 0180FF" ("dropped: 1 byte outside the
/// crop, at 00FFF8" for one). When an address is
/// written again, no range line shows figures and the sum line reads "sum: not given: 12 bytes
/// are written more than once", with no fill line after it. Counts of one are singular ("1
/// range", "1 byte", "1 byte is written"), others plural. An image with no data is "image: 0
/// ranges, 0 bytes", then "sum: 00000000 (16-bit 0000)", and the fill line when a fill range was
/// given.
struct CardLines {
  const ImageTotals* totals = nullptr;
  const ImageFigures* figures = nullptr;
  const WrittenMap* map = nullptr;
  const DroppedBytes* dropped = nullptr;
  int step = 0;
  std::uint32_t next = 0;  // where the next range line's range is sought
  bool range_crc_shown = false;
};

/// A sum as the card gives it, "0005B655 (16-bit B655)", and a range, "000100-000B3F", both ends
/// included.
void append_card_sum(CardLine& line, std::uint32_t sum);
void append_card_range(CardLine& line, AddressRange range);

/// The card of the totals, of the figures they came from, of the map their ranges came from, and
/// of the bytes that a crop dropped.
CardLines start_card(const ImageTotals& totals, const ImageFigures& figures, const WrittenMap& map,
                     const DroppedBytes& dropped);

/// The next line of the card; false after the last.
bool next_card_line(CardLines& card, CardLine& line);

/// Prints the card of the image that `figures` added up and `map` marked, with `fill` when not
/// null, and the bytes that a crop `dropped`, on standard output; or on standard error, in the
/// diagnostics' line ends, when standard output holds the S-records.
void print_card(const ImageFigures& figures, const WrittenMap& map, const Fill* fill,
                const DroppedBytes& dropped, bool on_standard_error);

/// Prints one more line of the card where print_card prints its lines.
void print_card_line(const CardLine& line, bool on_standard_error);

// ---- Line layouts ----

/// The most data bytes an S2 line can hold: its count byte holds them and four more.
inline constexpr std::uint32_t kMostLineBytes = 251;

/// An S2 line's data: its address and its bytes.
struct GatheredLine {
  std::uint32_t address = 0;
  std::span<const std::uint8_t> bytes;
};

/// Gathers the data bytes, in the order written, into lines of at most line_bytes (1 to 251, the
/// same in every call):
/// a line never crosses an address that is a multiple of line_bytes, and ends early where the
/// next byte written does not follow it. A line that lies wholly in the bytes given is handed out
/// as it is; the others are held here until they are complete.
struct LineGatherer {
  std::uint32_t held_address = 0;
  std::uint32_t held_count = 0;
  std::uint8_t held[kMostLineBytes] = {};
};

/// Takes bytes from the run `pending` at `address`, moving both on past what it took, until a
/// line is complete; true with that line, which lasts until the next call. Called again while it
/// is true, then with the next run.
bool gather_line(LineGatherer& gatherer, std::uint32_t line_bytes, std::uint32_t& address,
                 std::span<const std::uint8_t>& pending, GatheredLine& line);

/// At the end of the data: the line still held, if any.
bool finish_gathering(LineGatherer& gatherer, GatheredLine& line);

/// A fill line: `count` bytes of the fill value at `address`.
struct FillLine {
  std::uint32_t address = 0;
  std::uint32_t count = 0;
};

/// The lines of the fill, ascending: the addresses of the range that are not written, in lines
/// of at most line_bytes that never cross an address that is a multiple of line_bytes.
struct FillLines {
  std::uint32_t line_bytes = 16;
  std::uint32_t next = 0;  // where the next line is sought
  std::uint32_t end = 0;
  AddressRange gap;  // the gap that `next` is in, once found
};

FillLines start_fill_lines(AddressRange range, std::uint32_t line_bytes);
bool next_fill_line(const WrittenMap& map, FillLines& lines, FillLine& line);

}  // namespace quorvel
