// The values of the options that fit the image to the hardware: --put KIND@ADDR[:ORDER], the
// integrity word (image/put.h), and --split N[:W], the EPROM set (image/chips.h).
#pragma once

#include <string_view>

#include "image/chips.h"
#include "image/image.h"
#include "image/put.h"

namespace quorvel {

/// Sets `word` from the value of --put: KIND (parse_put_kind), "@", ADDR as --start takes it, and
/// ":le" or ":be", which a word of more than one byte must have. Nothing, or the reason that the
/// value is refused (a static text), with `word` as it was.
std::string_view take_put(std::string_view value, PutWord& word);

/// Sets `layout` from the value of --split: N, the bus's bytes (2, 4 or 8), and ":W", a chip's
/// (1 without it), which divides N. Nothing, or the reason, with `layout` as it was.
std::string_view take_split(std::string_view value, ChipLayout& layout);

/// Whether the fill range, with --crop, starts and ends at multiples of the bus's bytes, as the
/// chips need: nothing, or the reason; the chips then start at its start.
std::string_view check_split_range(ChipLayout& layout, AddressRange fill_range);

}  // namespace quorvel
