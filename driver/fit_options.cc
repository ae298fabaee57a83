// The values of --put, taken apart.

#include "driver/fit_options.h"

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

}  // namespace quorvel
