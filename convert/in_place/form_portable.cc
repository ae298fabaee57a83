// The in-place path in the portable form: what a processor without SSE2 runs.

#include "convert/in_place/forms.h"
#include "convert/in_place/in_place_path.h"
#include "convert/in_place/kernels_portable.h"

namespace quorvel::in_place {

namespace {

using Path = InPlacePath<kernels::Portable>;

bool runs_here() {
  return true;
}

[[gnu::noinline]] HeldRecord place_records(InPlace& in_place, const AddressWindow& window,
                                           std::uint32_t base_address) {
  return Path::place_records(in_place, window, base_address);
}

[[gnu::noinline]] bool format_stored_lines(char* out, const HeldRecord& record) {
  return Path::format_stored_lines(out, record);
}

}  // namespace

template <>
const Form FormOf<kernels::Portable>::form = {"portable", 0, runs_here, place_records,
                                              format_stored_lines};

}  // namespace quorvel::in_place
