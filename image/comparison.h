// The comparison of two images as their files are read, without holding either: what --compare
// keeps of each side and how it names where they differ.
//
// Words used below:
// - the two sides are C, read first, and H, read second, whose bytes are held where they may
//   differ from C's; either may be A or B, the first or the second file given;
// - a granule is one of the 16384 runs of 1024 addresses that the space is cut into;
// - a side's print of a granule is the sum, modulo 2^64, of K[a % 1024] * (byte + 1) over the
//   bytes that it writes there, each K a fixed odd number: two granules whose bytes differ in one
//   place never have the same print, and any other difference gives the same print by chance
//   only (about once in 2^56 granules); where a side writes an address twice, its print tells
//   nothing, which the count of bytes that it wrote there, against its map, shows;
// - a side's image is its written addresses (its map) and, with a fill, every address of its fill
//   range, the fill byte where nothing is written.
//
// C's reading gives its map and prints. H's reading gives them too and, in a slot of its own,
// holds H's bytes of every granule that it writes until the granule matches C's (the same map
// words and prints), when the slot is given back; a slot given back and written again holds what
// is written after. A granule for which no slot was left is lost. Once both are read, the
// granules whose values must be looked at are those where both images have a value and the maps
// or prints cannot tell that they agree; C is read again, each of its bytes there set against
// H's held byte, or the fill, into the granule's bits of differing addresses. H's lost granules
// are read again first, into slots, when H is a file that can be; each reading again takes as
// many granules as there are slots.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/fixed_text.h"
#include "image/image.h"

namespace quorvel {

inline constexpr std::uint32_t kGranuleAddresses = 1024;
inline constexpr std::uint32_t kGranuleWords = kGranuleAddresses / 64;
inline constexpr std::uint32_t kGranules = kAddressSpace / kGranuleAddresses;

/// The odd factor of each address of a granule in its print.
extern const std::array<std::uint64_t, kGranuleAddresses> kPrintFactors;

/// Where one granule's bytes of H are held.
struct HeldGranule {
  std::uint32_t granule = 0;
  bool capture = false;   // lost in H's reading: H is read again into it
  bool resolved = false;  // C has been read against it: `differ` holds the result
  std::array<std::uint64_t, kGranuleWords> held;    // the addresses whose byte of H is here
  std::array<std::uint64_t, kGranuleWords> differ;  // those whose bytes differ in both images
  std::array<std::uint8_t, kGranuleAddresses> values;
};

/// What a reading of one side is for.
enum class Taking {
  prints,            // C's reading: its prints
  prints_and_holds,  // H's reading: its prints, and its bytes held where they may differ
  captures,          // H read again: its bytes of the granules lost to it, into their slots
  compares,          // C read again: its bytes set against H's held ones
};

/// A side's fill: `value` at every address of `range` that it does not write.
struct SideFill {
  std::uint8_t value = 0;
  AddressRange range;
};

/// Both sides as they are read. Made by start_comparison, given back by end_comparison.
struct Comparison {
  std::uint64_t* prints[2] = {};  // C's and H's, kGranules each
  /// The maps of both sides once they are read: C's before H's reading, which marks its own.
  const WrittenMap* maps[2] = {};
  /// The bytes that each side wrote into each granule, kGranules each, up to kManyWritten: more
  /// than its map holds there when it wrote an address more than once, and its print then tells
  /// nothing.
  std::uint16_t* written[2] = {};
  std::optional<SideFill> fills[2];
  /// The slot of each granule, from 1, or 0 for none, or kLostSlot.
  std::uint16_t* slot_of = nullptr;
  /// The slots, in chunks taken from the platform as they are first needed, and the free ones.
  HeldGranule* chunks[kGranules / 64] = {};
  std::uint32_t capacity = 0;  // the slots that may be taken at once
  std::uint32_t taken = 0;     // slots ever made, counted from 1 through the chunks
  std::uint16_t free_slots[kGranules] = {};
  std::uint32_t free_count = 0;
  Taking taking = Taking::prints;
};

inline constexpr std::uint16_t kLostSlot = 0xFFFF;

/// The memory of the prints, the counts and the slot of each granule.
inline constexpr std::size_t kComparisonFixedMemory =
    kGranules * (2 * sizeof(std::uint64_t) + 3 * sizeof(std::uint16_t));

/// The count of bytes written into a granule stops here, which is more than it holds.
inline constexpr std::uint16_t kManyWritten = 0xFFFF;

/// Readies a comparison whose slots take at most `slot_bytes` of memory; false when no memory was
/// left for its prints.
bool start_comparison(Comparison& comparison, std::size_t slot_bytes);

/// Gives back its memory.
void end_comparison(Comparison& comparison);

/// The memory that one slot takes.
inline constexpr std::size_t kSlotBytes = sizeof(HeldGranule);

/// Takes the bytes of a run at `address` (address + size at most kAddressSpace) as the reading
/// that comparison.taking says. In H's first reading, a granule for which no slot is left, or no
/// memory for one, is lost.
void take_compared_bytes(Comparison& comparison, std::uint32_t address,
                         std::span<const std::uint8_t> bytes);

/// The granules whose values must be looked at, one bit each; after both first readings.
using GranuleSet = std::array<std::uint64_t, kGranules / 64>;
void granules_to_look_at(const Comparison& comparison, GranuleSet& set);

/// Slots for the next granules of `set` from `from` on that have none, as many as there is room
/// for, every slot held so far kept: those lost in H's reading marked to be captured. Gives the
/// granule after the last one given a slot; `captures` says whether H must be read again.
std::uint32_t take_next_granules(Comparison& comparison, const GranuleSet& set, std::uint32_t from,
                                 bool& captures);

/// After C's reading again: every slot that it was read against is resolved, with the addresses
/// that only H writes within C's fill set against the fill.
void resolve_slots(Comparison& comparison);

/// Whether `granule` is in `set`.
inline bool in_set(const GranuleSet& set, std::uint32_t granule) {
  return (set[granule / 64] >> (granule % 64) & 1) != 0;
}

/// Whether C has been read against the granule's slot.
bool is_resolved(const Comparison& comparison, std::uint32_t granule);

/// Gives back the slots of the granules that are not in `set`, after both first readings.
void release_unneeded_slots(Comparison& comparison, const GranuleSet& set);

/// The ranges of one kind of address, in ascending order: their count, their bytes, and the
/// first eight.
struct RangeTally {
  std::uint64_t bytes = 0;
  std::uint32_t ranges = 0;
  std::array<AddressRange, 8> first;
  AddressRange open;  // the range being extended
  bool is_open = false;
};

/// Adds the addresses of `word` (bit i: address base + i) to the tally.
void tally_word(RangeTally& tally, std::uint32_t base, std::uint64_t word);

/// Ends the range being extended.
void finish_tally(RangeTally& tally);

/// What the images hold, granule by granule in ascending order: the addresses of both images
/// whose bytes differ, those of one image only, and those of A's image.
struct ImageDifferences {
  RangeTally differ;
  RangeTally only[2];  // A's, B's
  RangeTally image_a;
};

/// Adds the granule `granule` to the differences, with its slot's result when it has one, and
/// gives back that slot; `c_is_a` tells which side is A.
void tally_granule(Comparison& comparison, std::uint32_t granule, bool c_is_a,
                   ImageDifferences& differences);

/// A line of the report, without its line end: room for a file's name as long as a
/// diagnostic's, and eight ranges.
using ReportLine = FixedText<4096 + 256>;

/// "N bytes in M ranges" and, when `list`, ": " and the first ranges, eight at most, then
/// " and K more".
void append_tally(ReportLine& line, const RangeTally& tally, bool list);

}  // namespace quorvel
