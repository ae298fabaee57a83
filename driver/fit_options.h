// The values of the options that fit the image to the hardware: --put KIND@ADDR[:ORDER], the
// integrity word (image/put.h).
#pragma once

#include <string_view>

#include "image/put.h"

namespace quorvel {

/// Sets `word` from the value of --put: KIND (parse_put_kind), "@", ADDR as --start takes it, and
/// ":le" or ":be", which a word of more than one byte must have. Nothing, or the reason that the
/// value is refused (a static text), with `word` as it was.
std::string_view take_put(std::string_view value, PutWord& word);

}  // namespace quorvel
