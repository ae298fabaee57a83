// The integrity word: its kinds, the covered bytes as they stream in, and its value once the data
// is all in, from the runs, the sum and the map's gaps.

#include "image/put.h"

#include <algorithm>

#include "platform/platform.h"

namespace quorvel {

namespace {

struct NamedSum {
  std::string_view name;
  int width;
  PutSum sum;
};

constexpr NamedSum kSums[] = {
    {"sum8", 8, PutSum::plain},
    {"sum16", 16, PutSum::plain},
    {"sum32", 32, PutSum::plain},
    {"sum8-neg", 8, PutSum::negated},
    {"sum16-neg", 16, PutSum::negated},
    {"sum32-neg", 32, PutSum::negated},
    {"sum8-not", 8, PutSum::complemented},
    {"sum16-not", 16, PutSum::complemented},
    {"sum32-not", 32, PutSum::complemented},
};

constexpr std::string_view kOutside =
    "the word must lie inside the fill range: --crop's range moved by --offset, or without --crop "
    "the data's lowest address to its highest";
constexpr std::string_view kUnaligned =
    "crc32-stm32 reads 32-bit words: the word's address, and the fill range's start and end, must "
    "be multiples of 4";

std::uint64_t low_bits(int width) {
  return ~std::uint64_t{0} >> (64 - width);
}

// The position of the covered byte at `address`, which is not the word's.
std::uint32_t position_of(const PutWord& word, std::uint32_t address) {
  return address < word.address ? address : address - word.size;
}

// The covered addresses: the fill range on either side of the word.
struct CoveredPieces {
  AddressRange pieces[2];
};

CoveredPieces covered_pieces(const PutWord& word, AddressRange fill_range) {
  return {{{fill_range.begin, word.address}, {word.range().end, fill_range.end}}};
}

// What the word covers, for the card and the faults: "000000-007FFB", or the whole fill range
// "without the word" when the word lies inside it.
template <class Text>
void append_covered(Text& text, const PutState& state) {
  const PutWord& word = *state.word;
  const AddressRange range = state.covered;
  const auto append = [&text](AddressRange shown) {
    text.append_hex(shown.begin, 6);
    text.append("-");
    text.append_hex(shown.end - 1, 6);
  };
  if (range.size() == word.size) {
    text.append("no byte");
  } else if (word.address == range.begin) {
    append({word.range().end, range.end});
  } else if (word.range().end == range.end) {
    append({range.begin, word.address});
  } else {
    append(range);
    text.append(" without the word");
  }
}

}  // namespace

std::string_view parse_put_kind(std::string_view kind, PutWord& word) {
  for (const NamedSum& named : kSums) {
    if (kind == named.name) {
      word.kind_text = kind;
      word.sum = named.sum;
      word.width = named.width;
      word.size = static_cast<std::uint32_t>(named.width / 8);
      return {};
    }
  }
  CrcKind crc;
  if (const std::string_view why = parse_crc_kind(kind, crc); !why.empty()) {
    return why == kUnknownCrcKind ? kUnknownPutKind : why;
  }
  word.kind_text = kind;
  word.sum = PutSum::none;
  word.crc = crc;
  word.width = crc.parameters.width;
  word.size = static_cast<std::uint32_t>((crc.parameters.width + 7) / 8);
  return {};
}

std::string_view check_put_range(const PutWord& word, AddressRange fill_range) {
  if (word.address < fill_range.begin || word.range().end > fill_range.end) {
    return kOutside;
  }
  if (word.sum == PutSum::none && word.crc.reads_words &&
      ((word.address | fill_range.begin | fill_range.end) & 3) != 0) {
    return kUnaligned;
  }
  return {};
}

bool start_put(PutState& state, const PutWord& word) {
  // Field by field: what is held back needs no clearing.
  state.word = &word;
  state.engine = nullptr;
  state.runs = {};
  state.held_count = 0;
  state.sum = 0;
  if (word.sum != PutSum::none) {
    return true;
  }
  state.engine = static_cast<CrcEngine*>(platform::allocate(sizeof(CrcEngine)));
  if (state.engine == nullptr) {
    return false;
  }
  *state.engine = make_crc_engine(word.crc);
  return true;
}

namespace {

void add_held_bytes(PutState& state) {
  add_crc_run(*state.engine, state.runs, state.held_from,
              std::span(state.held).first(state.held_count));
  state.held_count = 0;
}

}  // namespace

void add_put_bytes(PutState& state, std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (state.engine != nullptr) {
    const std::uint32_t position = position_of(*state.word, address);
    if (state.held_count != 0 && position != state.held_from + state.held_count) {
      add_held_bytes(state);
    }
    if (bytes.size() > kPutHeldBytes - state.held_count) {
      if (state.held_count != 0) {
        add_held_bytes(state);
      }
      add_crc_run(*state.engine, state.runs, position, bytes);
      return;
    }
    if (state.held_count == 0) {
      state.held_from = position;
    }
    std::copy(bytes.begin(), bytes.end(), state.held + state.held_count);
    state.held_count += static_cast<std::uint32_t>(bytes.size());
    return;
  }
  for (const std::uint8_t byte : bytes) {
    state.sum += byte;
  }
}

PutFault finish_put(PutState& state, const WrittenMap& map, AddressRange fill_range,
                    const std::uint8_t* fill) {
  const PutWord& word = *state.word;
  state.covered = fill_range;
  state.why = check_put_range(word, fill_range);
  if (!state.why.empty()) {
    return PutFault::outside;
  }
  if (map.overlapping != 0) {
    state.overlapping = map.overlapping;
    return PutFault::overlapping;
  }
  if (state.held_count != 0) {
    add_held_bytes(state);
  }
  const CoveredPieces covered = covered_pieces(word, fill_range);
  for (const AddressRange& piece : covered.pieces) {
    AddressRange gap;
    for (std::uint32_t at = piece.begin; next_gap(map, at, piece.end, gap); at = gap.end) {
      if (fill == nullptr) {
        state.gap = gap;
        return PutFault::gap;
      }
      if (state.engine != nullptr) {
        add_crc_repeat(*state.engine, state.runs, position_of(word, gap.begin), *fill, gap.size());
      } else {
        state.sum += std::uint64_t{*fill} * gap.size();
      }
    }
  }
  const std::uint64_t mask = low_bits(word.width);
  if (state.engine != nullptr) {
    const std::uint32_t end = position_of(word, fill_range.end);
    const std::uint64_t raw = crc_raw_of_runs(*state.engine, state.runs, end);
    state.value = crc_of_raw(*state.engine, raw, end - fill_range.begin);
  } else if (word.sum == PutSum::plain) {
    state.value = state.sum & mask;
  } else if (word.sum == PutSum::negated) {
    state.value = (0 - state.sum) & mask;
  } else {
    state.value = ~state.sum & mask;
  }
  for (std::uint32_t i = 0; i < word.size; ++i) {
    const std::uint32_t shift = 8 * (word.big_endian ? word.size - 1 - i : i);
    state.bytes[i] = static_cast<std::uint8_t>(state.value >> shift);
  }
  return PutFault::none;
}

void put_card_line(const PutState& state, CardLine& line) {
  const PutWord& word = *state.word;
  line.append("put ");
  line.append(word.kind_text);
  line.append(" of ");
  append_covered(line, state);
  if (word.size > 1) {
    line.append(word.big_endian ? " (big-endian)" : " (little-endian)");
  }
  line.append(" at ");
  line.append_hex(word.address, 6);
  line.append(": ");
  line.append_hex(state.value, (word.width + 3) / 4);
}

void describe_put_fault(const PutState& state, PutFault fault, PutFaultText& text) {
  const PutWord& word = *state.word;
  text.append("--put ");
  if (fault == PutFault::outside) {
    text.append(word.given);
    text.append(": ");
    text.append(state.why);
    if (state.covered.size() == 0) {
      text.append(", and there is no data");
      return;
    }
    text.append(", here ");
    text.append_hex(state.covered.begin, 6);
    text.append("-");
    text.append_hex(state.covered.end - 1, 6);
    return;
  }
  text.append(word.kind_text);
  text.append(" covers ");
  append_covered(text, state);
  if (fault == PutFault::gap) {
    text.append(", and ");
    text.append_hex(state.gap.begin, 6);
    text.append("-");
    text.append_hex(state.gap.end - 1, 6);
    text.append(" holds no data: give --fill BYTE");
  } else {
    text.append(", and ");
    text.append_number(state.overlapping);
    text.append(state.overlapping == 1 ? " byte is" : " bytes are");
    text.append(" written more than once: which of their values the word covers is not known");
  }
}

void release_put(PutState& state) {
  platform::release(state.engine);
  state.engine = nullptr;
}

}  // namespace quorvel
