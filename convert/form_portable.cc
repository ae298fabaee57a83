// The in-place path in the portable form: what a processor without SSE2 runs.

#include "convert/in_place_form.h"
#include "convert/kernels_portable.h"

namespace quorvel::in_place {

namespace {

using Portable = Generic<kernels::Portable>;

[[gnu::noinline]] HeldRecord place_records(InPlace& in_place, std::uint32_t base_address) {
  return Portable::place_records(in_place, base_address);
}

[[gnu::noinline]] bool format_stored_lines(char* out, const HeldRecord& record) {
  return Portable::format_stored_lines(out, record);
}

}  // namespace

extern const FormFunctions kPortableForm = {place_records, format_stored_lines};

}  // namespace quorvel::in_place
