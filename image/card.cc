// The report card's lines, one at a time, from the totals and the map's ranges, and their
// printing.

#include "image/image.h"

#include "textstream/format.h"
#include "textstream/textstream.h"

namespace quorvel {

namespace {

enum CardStep { kHeadLine, kRangeLines, kSumLine, kFillLine, kEnd };

void append_count(CardLine& line, std::uint64_t count, std::string_view one,
                  std::string_view many) {
  line.append_number(count);
  line.append(count == 1 ? one : many);
}

void append_sum(CardLine& line, std::uint32_t sum) {
  line.append_hex(sum, 8);
  line.append(" (16-bit ");
  line.append_hex(sum, 4);
  line.append(")");
}

void append_range(CardLine& line, AddressRange range) {
  line.append_hex(range.begin, 6);
  line.append("-");
  line.append_hex(range.end - 1, 6);
}

}  // namespace

CardLines start_card(const ImageTotals& totals, const WrittenMap& map) {
  CardLines card;
  card.totals = &totals;
  card.map = &map;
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
        append_range(line, range);
        line.append(" ");
        append_count(line, range.size(), " byte", " bytes");
        card.next = range.end;
        return true;
      }
      card.step = kSumLine;
      [[fallthrough]];
    }
    case kSumLine:
      line.append("sum: ");
      if (!totals.figures_given) {
        line.append("not given: ");
        append_count(line, totals.written_again, " byte is", " bytes are");
        line.append(" written more than once");
        card.step = kEnd;
        return true;
      }
      append_sum(line, totals.sum);
      if (totals.crc_given) {
        line.append(", CRC-32 ");
        line.append_hex(totals.crc, 8);
      }
      card.step = totals.fill_given ? kFillLine : kEnd;
      return true;
    case kFillLine:
      line.append("fill ");
      line.append_hex(totals.fill.value, 2);
      line.append(" over ");
      append_range(line, totals.fill.range);
      line.append(": sum ");
      append_sum(line, totals.fill_sum);
      line.append(", CRC-32 ");
      line.append_hex(totals.fill_crc, 8);
      card.step = kEnd;
      return true;
    default:
      return false;
  }
}

void print_card(const ImageFigures& figures, const WrittenMap& map, const Fill* fill,
                bool on_standard_error) {
  const ImageTotals totals = total_image(figures, map, fill);
  CardLines card = start_card(totals, map);
  for (CardLine line; next_card_line(card, line);) {
    if (on_standard_error) {
      write_diagnostic(line.text());
    } else {
      write_text(standard_output_stream(), "%s\n", line.text());
    }
  }
}

}  // namespace quorvel
