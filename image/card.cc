// The report card's lines, one at a time, from the totals, the map's ranges and the figures of
// each, and their printing.

#include "image/image.h"

#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

enum CardStep { kHeadLine, kRangeLines, kRangesLostLine, kDroppedLine, kSumLine, kFillLine, kEnd };

void append_count(CardLine& line, std::uint64_t count, std::string_view one,
                  std::string_view many) {
  line.append_number(count);
  line.append(count == 1 ? one : many);
}

}  // namespace

void append_card_sum(CardLine& line, std::uint32_t sum) {
  line.append_hex(sum, 8);
  line.append(" (16-bit ");
  line.append_hex(sum, 4);
  line.append(")");
}

// The address as the card gives it: six digits, or as many as it takes.
void append_address(CardLine& line, std::uint64_t address) {
  line.append_hex(address, address_digits(address));
}

void append_card_range(CardLine& line, AddressRange range) {
  line.append_hex(range.begin, 6);
  line.append("-");
  line.append_hex(range.end - 1, 6);
}

CardLines start_card(const ImageTotals& totals, const ImageFigures& figures, const WrittenMap& map,
                     const DroppedBytes& dropped) {
  CardLines card;
  card.totals = &totals;
  card.figures = &figures;
  card.map = &map;
  card.dropped = &dropped;
  return card;
}

bool next_card_line(CardLines& card, CardLine& line) {
  const ImageTotals& totals = *card.totals;
  line = CardLine{};
  switch (card.step) {
    case kHeadLine:
      line.append("image: ");
      append_count(line, totals.written.ranges, " range, ", " ranges, ");
      append_count(line, totals.written.addresses, " byte", " bytes");
      card.step = kRangeLines;
      return true;
    case kRangeLines: {
      AddressRange range;
      if (next_written_range(*card.map, card.next, range)) {
        line.append("  ");
        append_card_range(line, range);
        line.append(" ");
        append_count(line, range.size(), " byte", " bytes");
        RangeFigures figures;
        if (totals.figures_given && figures_of_range(*card.figures, range, figures)) {
          line.append(", sum ");
          append_card_sum(line, figures.sum);
          line.append(", CRC-32 ");
          line.append_hex(crc32_of_raw(figures.raw, range.size()), 8);
          card.range_crc_shown = true;
        }
        card.next = range.end;
        return true;
      }
      card.step = kRangesLostLine;
      [[fallthrough]];
    }
    case kRangesLostLine:
      // The line that says why the range lines end at their counts, unless the sum line says it.
      card.step = kDroppedLine;
      if (totals.figures_given && card.figures->ranges_lost == RangesLost::too_many) {
        line.append("ranges: figures not given: more than ");
        line.append_number(kMostRangesAtOnce);
        line.append(" ranges at once");
        return true;
      }
      if (totals.figures_given && card.figures->ranges_lost == RangesLost::no_memory) {
        line.append("ranges: figures not given: not enough memory");
        return true;
      }
      [[fallthrough]];
    case kDroppedLine:
      card.step = kSumLine;
      if (const DroppedBytes& dropped = *card.dropped; dropped.count != 0) {
        line.append("dropped: ");
        append_count(line, dropped.count, " byte", " bytes");
        line.append(" outside the crop, ");
        if (dropped.count == 1) {
          line.append("at ");
          append_address(line, dropped.lowest);
        } else {
          line.append("from ");
          append_address(line, dropped.lowest);
          line.append(" to ");
          append_address(line, dropped.highest);
        }
        return true;
      }
      [[fallthrough]];
    case kSumLine:
      line.append("sum: ");
      if (!totals.figures_given) {
        line.append("not given: ");
        append_count(line, totals.overlapping, " byte is", " bytes are");
        line.append(" written more than once");
        card.step = kEnd;
        return true;
      }
      append_card_sum(line, totals.sum);
      if (totals.crc_given && !card.range_crc_shown) {
        line.append(", CRC-32 ");
        line.append_hex(totals.crc, 8);
      }
      card.step = totals.fill_given ? kFillLine : kEnd;
      return true;
    case kFillLine:
      line.append("fill ");
      line.append_hex(totals.fill.value, 2);
      line.append(" over ");
      append_card_range(line, totals.fill.range);
      line.append(": sum ");
      append_card_sum(line, totals.fill_sum);
      line.append(", CRC-32 ");
      line.append_hex(totals.fill_crc, 8);
      card.step = kEnd;
      return true;
    default:
      return false;
  }
}

void print_card(const ImageFigures& figures, const WrittenMap& map, const Fill* fill,
                const DroppedBytes& dropped, bool on_standard_error) {
  const ImageTotals totals = total_image(figures, map, fill);
  CardLines card = start_card(totals, figures, map, dropped);
  for (CardLine line; next_card_line(card, line);) {
    print_card_line(line, on_standard_error);
  }
}

void print_card_line(const CardLine& line, bool on_standard_error) {
  if (on_standard_error) {
    write_diagnostic(line.text());
  } else {
    write_text(standard_output_stream(), "%s\n", line.text());
  }
}

}  // namespace quorvel
