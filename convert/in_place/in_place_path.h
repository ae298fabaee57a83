// The in-place path written once, over the kernels of a form (kernels.h): data records that lie
// whole in the input buffer are found, checked and decoded where they sit, and their S2 lines
// placed straight into the output buffer's room. Each form's file (form_portable.cc,
// form_sse2.cc, form_avx2.cc) instantiates InPlacePath with its kernels and exports the result as
// one entry of the list of forms (forms.h, which comes above this file); in_place.cc chooses
// the form and does everything that is the same for all of them.
//
// Words used here, besides those of textstream/lending.h:
// - a record is *held* when all of it, up to its line end, lies in the lent input;
// - it is *found* when it is held and its header, checksum and line end say it may be taken: a
//   data record that the address window (address_window.h) keeps whole or drops whole;
// - its lines are *placed* when they are formatted in the stored form into the lent room of the
//   output, which they fit without filling it;
// - it is *dropped* when the window drops it and its data and checksum are checked, with nothing
//   formatted;
// - a record is *declined* when anything about it is unusual; the record reader then takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "common/hex_digits.h"
#include "convert/address_window.h"
#include "convert/hex_rules.h"
#include "convert/image_watch.h"
#include "convert/in_place/kernels.h"
#include "convert/s2_line.h"
#include "textstream/lending.h"

namespace quorvel::in_place {

// A data record found at the start of the held bytes, its data digits not yet checked.
struct HeldRecord {
  std::size_t size = 0;  // with its line end; 0 when there is none to take
  std::uint32_t count = 0;
  std::uint32_t address = 0;  // of its first byte
  const char* digits = nullptr;
  // The low 8 bits of the sum of the header's bytes and the checksum byte.
  std::uint32_t sum = 0;
  // Its bytes lie outside the window; `address` is then the offset of the first from the base.
  bool dropped = false;
};

// The bytes of the records dropped under one base: how many, and the offsets from the base of
// the lowest and the highest of them, below 0x10000 + 0xFF, which mean nothing while there are
// none.
struct DroppedRecords {
  std::uint64_t bytes = 0;
  std::uint32_t lowest = UINT32_MAX;
  std::uint32_t highest = 0;
};

// Counts a dropped record of `count` bytes from `offset`.
[[gnu::always_inline]] inline void count_dropped(DroppedRecords& dropped, std::uint32_t offset,
                                                 std::uint32_t count) {
  if (count != 0) {
    dropped.bytes += count;
    dropped.lowest = offset < dropped.lowest ? offset : dropped.lowest;
    dropped.highest = offset + count - 1 > dropped.highest ? offset + count - 1 : dropped.highest;
  }
}

// Where the records taken from the input buffer and the lines placed in the output buffer's room
// have got to.
struct InPlace {
  std::span<const char> held;
  std::span<char> room;
  std::size_t taken = 0;   // bytes of `held`
  std::size_t placed = 0;  // bytes of `room`
  // The records placed since the count was last taken: each ends one line of the hex file.
  std::size_t records = 0;
  // The records dropped so far.
  DroppedRecords dropped = {};
  // Told of each record placed, and may decline it.
  ImageWatch* watch = nullptr;
};

// The offset of a record from its header's bytes as header_bytes gives them: the second and the
// third, high byte first.
constexpr std::uint32_t record_offset(std::uint32_t header) {
  return (header & 0xFF00) | ((header >> 16) & 0xFF);
}

// The bytes of a record of kCount bytes that ends in CR LF (the same two bytes as the stored line
// end), and of its lines when kCount is a whole number of lines.
constexpr std::size_t crlf_record_size(std::uint32_t count) {
  return kRecordHeader + 2 * std::size_t{count} + 2 + kStoredLineEnd.size();
}
template <std::uint32_t kCount>
inline constexpr std::size_t kCrLfRecord = crlf_record_size(kCount);
template <std::uint32_t kCount>
inline constexpr std::size_t kWholeLines = kCount / kChunkSize* kStoredLine;

// Whether `held` starts with what may be a record: its ":" and room for a header, a checksum
// byte's digits and a line end.
inline bool may_start_record(std::span<const char> held) {
  return held.size() >= kRecordHeader + 3 && held[0] == ':';
}

// Whether the count digits of the record at the start of `held` spell kCount in upper case.
template <std::uint32_t kCount>
[[gnu::always_inline]] inline bool has_count_digits(std::span<const char> held) {
  const char digits[2] = {kUpperHexDigits[kCount >> 4], kUpperHexDigits[kCount & 0xF]};
  return std::memcmp(held.data() + 1, digits, 2) == 0;
}

// What became of a found record, or of a run of records taken together: its lines placed in the
// room, or no room for them, or the record dropped; or it was declined.
enum class Placing { placed, no_room, dropped, declined };

// The most records that a form takes together, and that a loop over runs gathers for a watch
// that is told of each (InPlacePath::runs_loop).
inline constexpr std::size_t kMostRunRecords = 4;
inline constexpr std::size_t kMostGatheredRecords = 32;

// The records that a form took together, two or four, with the moved addresses of their first
// bytes when it placed them, which it works out for their lines and hands on for the watch, or
// their offsets from the base when it dropped them, which it hands on to be counted; or the runs
// that a loop over runs gathered.
struct TakenRun {
  std::size_t records = 0;
  std::uint32_t addresses[kMostGatheredRecords] = {};
  bool runs_on = false;  // each record's bytes start where the one's before end
};

// Where a loop over runs of records (InPlacePath::runs_loop) has got to: the next record, the
// next byte of the room, the records taken and those dropped, and what becomes of a run that it
// places: with no watch it goes on at once; with a row open (RowOfRecords), when its records run
// on from the row's end, which then moves past them; else it is left to the caller to tell the
// watch of. The loop works on a copy of it in its registers, but for the records dropped, which
// it counts in the lane itself: rare, and so kept out of the registers that the loop needs.
struct RunLane {
  const char* at = nullptr;
  char* out = nullptr;
  std::size_t records = 0;
  DroppedRecords dropped = {};
  bool unwatched = false;
  bool row_open = false;
  std::uint32_t row_end = 0;
};

// Counts the records of `count` bytes of a run that was dropped.
[[gnu::always_inline]] inline void count_dropped_run(DroppedRecords& dropped, const TakenRun& run,
                                                     std::uint32_t count) {
  for (std::size_t i = 0; i < run.records; ++i) {
    count_dropped(dropped, run.addresses[i], count);
  }
}

template <class K>
struct InPlacePath {
  static_assert(kernels::overrides_as_listed<K>());
  using DigitCheck = typename K::DigitCheck;

  // Formats the S2 line for n bytes at `address` in the stored form from their 2n hex digits,
  // which it copies in upper case, noting in `check` whether all of them are hex digits; once one
  // is not, the line is meaningless. Gives the low 8 bits of the bytes' sum.
  [[gnu::always_inline]] static std::uint32_t format_s2_line(char* line, const char* digits,
                                                             std::size_t n, std::uint32_t address,
                                                             DigitCheck& check) {
    char* data = put_s2_head(line, n, address);
    const std::uint32_t data_sum = K::copy_hex_bytes(digits, n, data, check);
    put_s2_tail(data + 2 * n, n, address, data_sum, kStoredLineEnd);
    return data_sum;
  }

  // Formats two whole S2 lines of 16 bytes, at `address` and 16 bytes further, at `first` and
  // `second` from their 64 hex digits, as format_s2_line would one after the other; gives the low
  // 8 bits of the sum of their 32 bytes. A form may work out the lines' frames its own way.
  [[gnu::always_inline]] static std::uint32_t format_line_pair(char* first, char* second,
                                                               const char* digits,
                                                               std::uint32_t address,
                                                               DigitCheck& check) {
    if constexpr (kernels::overrides<K>(kernels::Kernel::format_line_pair)) {
      return K::format_line_pair(first, second, digits, address, check);
    } else {
      const kernels::LineSums sums =
          K::copy_hex_line_pair(digits, first + kS2Head, second + kS2Head, check);
      const std::uint32_t next = address + kChunkSize;
      put_s2_head(first, kChunkSize, address);
      // Unless adding 16 carried out of the low address byte, the second line's head differs
      // from the first's in its last two digits alone.
      if (next >> 8 == address >> 8) {
        std::memcpy(second, first, kS2Head - 2);
        put_hex_byte(second + kS2Head - 2, next);
      } else {
        put_s2_head(second, kChunkSize, next);
      }
      put_s2_tail(first + kS2Head + 2 * kChunkSize, kChunkSize, address, sums.first,
                  kStoredLineEnd);
      put_s2_tail(second + kS2Head + 2 * kChunkSize, kChunkSize, next, sums.second, kStoredLineEnd);
      return sums.first + sums.second;
    }
  }

  // Reads the header of a type 00 record whose ":" starts `held`, once may_start_record has found
  // room for it. False when there is none.
  [[gnu::always_inline]] static bool read_data_header(std::span<const char> held,
                                                      std::uint32_t& header,
                                                      const DigitCheck& check) {
    return K::header_bytes(held.data() + 1, header, check) && header >> 24 == kData;
  }

  // Finds the data record of `count` bytes under `base` whose ":" starts `held`, kept or dropped
  // by `window`, which keeps `kept`; its size is 0 when there is none. kCount is the count when the
  // caller knows it, so that the compiler works out where the checksum and the line end are, or 0.
  template <std::uint32_t kCount>
  [[gnu::always_inline]] static HeldRecord find_data_record(
      std::span<const char> held, std::uint32_t count, const AddressWindow& window,
      const KeptSpan& kept, std::uint32_t base, const DigitCheck& check) {
    if constexpr (kCount != 0) {
      count = kCount;
    }
    const std::size_t checksum_at = kRecordHeader + 2 * std::size_t{count};
    const std::size_t line_end = input_line_end(held, checksum_at + 2);
    if (line_end == 0) {
      return {};
    }
    HeldRecord record;
    record.size = checksum_at + 2 + line_end;
    std::uint32_t header;
    if (!K::header_and_checksum(held.data() + 1, held.data() + checksum_at, header, record.sum,
                                check) ||
        header >> 24 != kData) {
      return {};
    }
    // Kept whole, dropped whole, or else left to the reader.
    const std::uint32_t offset = record_offset(header);
    const std::uint64_t first = std::uint64_t{base} + offset;
    const WindowTakes takes = window_takes(window, kept, first, count);
    if (takes == WindowTakes::kept) {
      record.address = static_cast<std::uint32_t>(moved_address(window, first));
    } else if (takes == WindowTakes::dropped) {
      record.address = offset;
      record.dropped = true;
    } else {
      return {};
    }
    record.count = count;
    record.digits = held.data() + kRecordHeader;
    return record;
  }

  // Formats the S2 lines of a found record at `out`, back to back, as they are placed, and checks
  // its data digits and its checksum. False when either is wrong; `out` is then meaningless.
  // kCount is the record's count when the caller knows it, so that the compiler lays its lines
  // out in full, or 0.
  template <std::uint32_t kCount>
  [[gnu::always_inline]] static bool format_record_lines(char* out, const HeldRecord& record,
                                                         DigitCheck& check) {
    const std::uint32_t count = kCount != 0 ? kCount : record.count;
    const char* digits = record.digits;
    std::uint32_t address = record.address;
    std::uint32_t record_sum = record.sum;
    // The whole lines first, two at a time while there are two, in a loop of their own that the
    // compiler shapes for 16 bytes a line; a fault among their digits is looked at once, after
    // them.
    check.restart();
    auto line_pair = [&] {
      record_sum += format_line_pair(out, out + kStoredLine, digits, address, check);
      out += 2 * kStoredLine;
      address += 2 * kChunkSize;
      digits += 4 * kChunkSize;
    };
    if constexpr (kCount != 0) {
#pragma GCC unroll 8
      for (std::uint32_t pair = 0; pair < count / (2 * kChunkSize); ++pair) {
        line_pair();
      }
    } else {
      for (std::uint32_t pair = 0; pair < count / (2 * kChunkSize); ++pair) {
        line_pair();
      }
    }
    if (count / kChunkSize % 2 != 0) {
      record_sum += format_s2_line(out, digits, kChunkSize, address, check);
      out += kStoredLine;
      address += kChunkSize;
      digits += 2 * kChunkSize;
    }
    if (const std::size_t n = count % kChunkSize; n != 0) {
      record_sum += format_s2_line(out, digits, n, address, check);
    }
    return check.all_hex() && adds_up(record_sum);
  }

  // Checks the data digits and the checksum of a found record that is dropped, as
  // format_record_lines would, without formatting its lines: its digits are only copied, a line's
  // at a time, to be thrown away. kCount is as for format_record_lines.
  template <std::uint32_t kCount>
  [[gnu::always_inline]] static bool check_dropped_record(const HeldRecord& record,
                                                          DigitCheck& check) {
    const std::uint32_t count = kCount != 0 ? kCount : record.count;
    char copied[2 * kChunkSize];
    std::uint32_t record_sum = record.sum;
    check.restart();
    for (std::uint32_t at = 0; at < count; at += kChunkSize) {
      const std::size_t n = count - at < kChunkSize ? count - at : kChunkSize;
      record_sum += K::copy_hex_bytes(record.digits + 2 * at, n, copied, check);
    }
    return check.all_hex() && adds_up(record_sum);
  }

  // Finds the data record of `count` bytes under `base` whose ":" starts `held`, and places its
  // lines at `out` when `window` keeps it and they fit before `room_end`, moving `out` past them,
  // or checks it when `window` drops it. `record` is what was found. kCount is as for
  // find_data_record.
  template <std::uint32_t kCount>
  [[gnu::always_inline]] static Placing place_record(std::span<const char> held,
                                                     std::uint32_t count,
                                                     const AddressWindow& window,
                                                     const KeptSpan& kept, std::uint32_t base,
                                                     char*& out, const char* room_end,
                                                     DigitCheck& check, HeldRecord& record) {
    record = find_data_record<kCount>(held, count, window, kept, base, check);
    if (record.size == 0) {
      return Placing::declined;
    }
    if (record.dropped) {
      return check_dropped_record<kCount>(record, check) ? Placing::dropped : Placing::declined;
    }
    const std::size_t size = stored_lines_size(record.count);
    if (size > static_cast<std::size_t>(room_end - out)) {
      return Placing::no_room;
    }
    if (!format_record_lines<kCount>(out, record, check)) {
      return Placing::declined;
    }
    out += size;
    return Placing::placed;
  }

  // Takes runs of records of kCount bytes (16 or 32) from `lane` on, one after another, in a form
  // that places runs of records (kernels.h), for as long as each is dropped, or placed and goes on
  // as `lane` says: the common case of a clean image, in a loop that the form compiles as a
  // function of its own, so that its constants stay in registers across it. `bounds` are the
  // window's under the records' base, as the form's place_record_run takes them. Gives the first
  // run that it did not take as place_record_run gave it, with `lane` at its start and past its
  // lines; declined, with nothing placed, also when the record there is not one of kCount bytes.
  // The runs that the watch is to be told of record by record, with no row open, are gathered
  // while they are placed one after another in the input, up to kMostGatheredRecords records, and
  // given as one run placed: so that the loop, and the constants it sets up, are paid for once for
  // as many records.
  template <std::uint32_t kCount, class Bounds>
  [[gnu::always_inline]] static Placing runs_loop(RunLane& lane, const char* held_end,
                                                  const char* room_end, const Bounds& bounds,
                                                  TakenRun& run) {
    // Worked on in locals, which nothing else can reach, and handed back once. `here.at` stays at
    // the first record gathered; `next` is the record after the last.
    RunLane here = lane;
    TakenRun taken_run;
    TakenRun gathered;
    DigitCheck check;
    Placing taken;
    const char* next = here.at;
    for (;;) {
      const std::span<const char> held(next, static_cast<std::size_t>(held_end - next));
      if (!may_start_record(held) || !has_count_digits<kCount>(held)) {
        taken = Placing::declined;
        break;
      }
      taken =
          K::template place_record_run<kCount>(held, bounds, here.out, room_end, check, taken_run);
      if (taken == Placing::placed && !here.unwatched && !here.row_open) {
        gather_run(gathered, taken_run, kCount);
        next += taken_run.records * kCrLfRecord<kCount>;
        if (gathered.records + kMostRunRecords > kMostGatheredRecords) {
          break;
        }
        continue;
      }
      // What ends the records gathered is taken by the next call, which meets it again.
      if (gathered.records != 0) {
        break;
      }
      if (taken == Placing::placed) {
        if (!here.unwatched && !extend_row(taken_run, here.row_end, kCount)) {
          break;
        }
      } else if (taken == Placing::dropped) {
        count_dropped_run(lane.dropped, taken_run, kCount);
      } else {
        break;
      }
      next += taken_run.records * kCrLfRecord<kCount>;
      here.at = next;
      here.records += taken_run.records;
    }
    here.dropped = lane.dropped;
    lane = here;
    if (gathered.records != 0) {
      run = gathered;
      return Placing::placed;
    }
    run = taken_run;
    return taken;
  }

  // Adds the records of `run`, of `count` bytes each, to those gathered after them.
  [[gnu::always_inline]] static void gather_run(TakenRun& gathered, const TakenRun& run,
                                                std::uint32_t count) {
    const bool follows =
        gathered.records == 0 ||
        (gathered.runs_on && gathered.addresses[gathered.records - 1] + count == run.addresses[0]);
    for (std::size_t i = 0; i < run.records; ++i) {
      gathered.addresses[gathered.records + i] = run.addresses[i];
    }
    gathered.runs_on = follows && run.runs_on;
    gathered.records += run.records;
  }

  // Moves a row's `end` past the records of `run`, of `count` bytes each, when they run on one
  // after another from it: false, with `end` as it was, when they do not.
  [[gnu::always_inline]] static bool extend_row(const TakenRun& run, std::uint32_t& end,
                                                std::uint32_t count) {
    if (!run.runs_on || run.addresses[0] != end) {
      return false;
    }
    end += static_cast<std::uint32_t>(run.records) * count;
    return true;
  }

  // What a form without runs of records takes for their bounds.
  struct NoRunBounds {};

  // The window's bounds under `base`, as the form's runs of records compare them (its
  // run_bounds), worked out once for every run of one call from the window and what it keeps;
  // nothing where the form places no runs.
  [[gnu::always_inline]] static auto run_bounds(const AddressWindow& window, const KeptSpan& kept,
                                                std::uint32_t base) {
    if constexpr (kernels::overrides<K>(kernels::Kernel::record_runs)) {
      return K::run_bounds(window, kept, base);
    } else {
      return NoRunBounds{};
    }
  }

  // runs_loop in the form's own function, within `bounds`, where the form places runs of records;
  // else runs are not taken at all.
  template <std::uint32_t kCount, class Bounds>
  [[gnu::always_inline]] static Placing take_runs(RunLane& lane, const char* held_end,
                                                  const char* room_end, const Bounds& bounds,
                                                  TakenRun& run) {
    if constexpr (kernels::overrides<K>(kernels::Kernel::record_runs)) {
      return K::template take_runs<kCount>(lane, held_end, room_end, bounds, run);
    } else {
      return Placing::declined;
    }
  }

  // The records placed in a row at consecutive addresses, while the watch only marks addresses:
  // they are marked as one run when the row ends, and where the row started is kept, so that
  // the whole row, and the records dropped among it, can be taken back when its run finds an
  // address written before.
  struct RowOfRecords {
    bool open = false;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    const char* at = nullptr;
    char* out = nullptr;
    std::size_t records = 0;
    DroppedRecords dropped = {};
  };

  [[gnu::always_inline]] static HeldRecord place_records(InPlace& in_place,
                                                         const AddressWindow& window,
                                                         std::uint32_t base) {
    // What the window keeps, and its bounds for runs, worked out once for every record of a call.
    const KeptSpan kept = kept_span(window);
    const auto bounds = run_bounds(window, kept, base);
    const char* at = in_place.held.data() + in_place.taken;
    std::size_t records = in_place.records;
    ImageWatch* const watch = in_place.watch;
    // The lane of the loops over runs, made once, which counts the records dropped for the call.
    RunLane lane{.dropped = in_place.dropped, .unwatched = watch == nullptr};
    DroppedRecords& dropped = lane.dropped;
    const char* const held_end = in_place.held.data() + in_place.held.size();
    char* out = in_place.room.data() + in_place.placed;
    char* const room_end = in_place.room.data() + in_place.room.size();
    DigitCheck check;
    const bool in_rows = watch != nullptr && only_marks(*watch) && !watch->one_by_one;
    RowOfRecords row;
    // Ends the row, marking its run: false when the run finds an address written before. Every
    // record from the row's first on is then taken back, and the records from then on are told
    // to the watch one at a time, so that the one that writes an address again is declined to the
    // reader, which finds where.
    auto end_row = [&] {
      if (!row.open || mark_new(watch->map, row.begin, row.end - row.begin)) {
        row.open = false;
        return true;
      }
      at = row.at;
      out = row.out;
      records = row.records;
      dropped = row.dropped;
      row.open = false;
      watch->one_by_one = true;
      return false;
    };
    // Tells the watch of a record of `count` bytes at `address`, placed from `record_at` into
    // lines at `lines_at` after `before` records: false when it declines the record, which is
    // then taken back, with its row.
    auto tell = [&](std::uint32_t address, std::uint32_t count, const char* record_at,
                    char* lines_at, std::size_t before) {
      // A record of no bytes marks nothing, and neither ends a row nor starts one: its address
      // may lie anywhere, beyond the space too, since no byte of it is kept or dropped.
      if (count == 0) {
        return true;
      }
      if (in_rows) {
        if (row.open && address == row.end) {
          row.end += count;
          return true;
        }
        if (!end_row()) {
          return false;
        }
        row = {true, address, address + count, record_at, lines_at, before, dropped};
        return true;
      }
      if (placed_record(*watch, address, count, record_at + kRecordHeader)) {
        return true;
      }
      at = record_at;
      out = lines_at;
      records = before;
      return false;
    };
    // The common case of a run, told to the row at once: all its records run on from its end.
    auto extends_row = [&](const TakenRun& run, std::uint32_t count) {
      return in_rows && row.open && extend_row(run, row.end, count);
    };
    // Goes on past a run that was placed and told to the watch, or dropped: true when it did.
    // When the watch declines one of its records, `tell` has taken the run back from that record
    // on, or from its row's first record when the records go in rows.
    auto took_run = [&](Placing taken, const TakenRun& run, std::uint32_t count) {
      if (taken == Placing::placed && !extends_row(run, count) && watch != nullptr) {
        char* lines = out - run.records * stored_lines_size(count);
        for (std::size_t i = 0; i < run.records; ++i) {
          if (!tell(run.addresses[i], count, at + i * crlf_record_size(count), lines,
                    records + i)) {
            return false;
          }
          lines += stored_lines_size(count);
        }
      } else if (taken == Placing::dropped) {
        count_dropped_run(dropped, run, count);
      } else if (taken != Placing::placed) {
        return false;
      }
      at += run.records * crlf_record_size(count);
      records += run.records;
      return true;
    };
    // Takes runs from `at` on in the form's loop (runs_loop), and goes on from where it got to.
    auto take_runs_here = [&](auto count, TakenRun& taken_run) {
      lane.at = at;
      lane.out = out;
      lane.records = records;
      lane.row_open = row.open;
      lane.row_end = row.end;
      const Placing taken =
          take_runs<decltype(count)::value>(lane, held_end, room_end, bounds, taken_run);
      at = lane.at;
      out = lane.out;
      records = lane.records;
      row.end = lane.row_end;
      return taken;
    };
    TakenRun run;
    for (;;) {
      const std::span<const char> held(at, static_cast<std::size_t>(held_end - at));
      std::uint32_t header;
      HeldRecord record;
      Placing placing = Placing::declined;
      // The counts that toolchains write most, 16 and 32 bytes, have their records laid out in
      // full, told apart by their count digits alone; the header is read with the checksum. A
      // run of which the watch declines a record is taken back from there, or from its row's
      // start, and the record there declined; a run dropped is told to no one.
      if (!may_start_record(held)) {
        placing = Placing::declined;
      } else if (const bool wide = has_count_digits<2 * kChunkSize>(held);
                 wide || has_count_digits<kChunkSize>(held)) {
        using Wide = std::integral_constant<std::uint32_t, 2 * kChunkSize>;
        using Narrow = std::integral_constant<std::uint32_t, kChunkSize>;
        const Placing taken = wide ? take_runs_here(Wide{}, run) : take_runs_here(Narrow{}, run);
        if (took_run(taken, run, wide ? Wide::value : Narrow::value)) {
          continue;
        }
        // The runs stop at a record of another count, which goes round again, or at one that no
        // run takes, which goes alone.
        if (taken == Placing::declined) {
          const std::span<const char> rest(at, static_cast<std::size_t>(held_end - at));
          if (at != held.data() &&
              !(may_start_record(rest) && (wide ? has_count_digits<Wide::value>(rest)
                                                : has_count_digits<Narrow::value>(rest)))) {
            continue;
          }
          placing = wide ? place_record<Wide::value>(rest, 0, window, kept, base, out, room_end,
                                                     check, record)
                         : place_record<Narrow::value>(rest, 0, window, kept, base, out, room_end,
                                                       check, record);
        }
      } else if (read_data_header(held, header, check)) {
        placing =
            place_record<0>(held, header & 0xFF, window, kept, base, out, room_end, check, record);
      }
      if (placing == Placing::placed && watch != nullptr &&
          !tell(record.address, record.count, at, out - stored_lines_size(record.count), records)) {
        placing = Placing::declined;
      }
      if (placing != Placing::placed && placing != Placing::dropped) {
        if (!end_row()) {
          placing = Placing::declined;
        }
        in_place.taken = static_cast<std::size_t>(at - in_place.held.data());
        in_place.placed = static_cast<std::size_t>(out - in_place.room.data());
        in_place.records = records;
        in_place.dropped = dropped;
        // A record that was declined has no size; one that does not fit keeps its own.
        if (placing == Placing::declined) {
          record.size = 0;
        }
        return record;
      }
      if (placing == Placing::dropped) {
        count_dropped(dropped, record.address, record.count);
      }
      at += record.size;
      ++records;
    }
  }

  [[gnu::always_inline]] static bool format_stored_lines(char* out, const HeldRecord& record) {
    DigitCheck check;
    return format_record_lines<0>(out, record, check);
  }
};

}  // namespace quorvel::in_place
