// The values of --put and --split, taken apart.

#include "driver/fit_options.h"

#include <algorithm>
#include <utility>

#include "driver/arguments.h"

namespace quorvel {

std::string_view take_put(std::string_view value, PutWord& word) {
  const std::size_t at = value.find('@');
  if (at == std::string_view::npos) {
    return "the word is given as KIND@ADDR, and KIND@ADDR:le or KIND@ADDR:be for a word of more "
           "than one byte";
  }
  PutWord taken;
  taken.given = value;
  // No substr, which may throw: nothing in the tool may.
  if (const std::string_view why = parse_put_kind(std::string_view(value.data(), at), taken);
      !why.empty()) {
    return why;
  }
  std::string_view place(value.data() + at + 1, value.size() - at - 1);
  const std::size_t colon = place.find(':');
  std::string_view order;
  if (colon != std::string_view::npos) {
    order = std::string_view(place.data() + colon + 1, place.size() - colon - 1);
    place = std::string_view(place.data(), colon);
    if (order != "le" && order != "be") {
      return "ORDER must be le (little-endian: the low byte first) or be (big-endian)";
    }
    taken.order_given = true;
    taken.big_endian = order == "be";
  }
  const std::optional<std::int64_t> address = parse_option_number(place, false);
  if (!address) {
    return "ADDR must be a number: decimal, or hex after 0x";
  }
  if (*address + taken.size > std::int64_t{kAddressSpace}) {
    return "the word must lie within 000000 to FFFFFF";
  }
  if (taken.size > 1 && !taken.order_given) {
    return "a word of more than one byte needs its byte order: KIND@ADDR:le or KIND@ADDR:be";
  }
  taken.address = static_cast<std::uint32_t>(*address);
  word = taken;
  return {};
}

std::string_view take_split(std::string_view value, ChipLayout& layout) {
  const auto one_of = [](std::string_view text, std::uint32_t& number) {
    for (const auto& [name, bytes] :
         {std::pair{"1", 1u}, std::pair{"2", 2u}, std::pair{"4", 4u}, std::pair{"8", 8u}}) {
      if (text == name) {
        number = bytes;
        return true;
      }
    }
    return false;
  };
  const std::size_t colon = value.find(':');
  ChipLayout taken;
  if (!one_of(std::string_view(value.data(), std::min(colon, value.size())), taken.bus_bytes) ||
      taken.bus_bytes == 1) {
    return "N must be the bus's width in bytes: 2, 4 or 8";
  }
  if (colon != std::string_view::npos &&
      (!one_of(std::string_view(value.data() + colon + 1, value.size() - colon - 1),
               taken.chip_bytes) ||
       taken.chip_bytes > taken.bus_bytes)) {
    return "W must be a chip's width in bytes, 1, 2, 4 or 8, and divide N";
  }
  layout = taken;
  return {};
}

std::string_view check_split_range(ChipLayout& layout, AddressRange fill_range) {
  if (fill_range.begin % layout.bus_bytes != 0 || fill_range.end % layout.bus_bytes != 0) {
    return "--crop's LO and HI, moved by --offset, must be multiples of N, the bus's width";
  }
  layout.base = fill_range.begin;
  return {};
}

}  // namespace quorvel
