// The in-place path in the SSE2 form: what every x86-64 processor runs without AVX2, and a 32-bit
// x86 one with SSE2.

#include "convert/kernels_sse2.h"

#if QUORVEL_HAS_SSE2_FORM
#include "convert/in_place_form.h"

namespace quorvel::in_place {

namespace {

using Sse2 = Generic<kernels::Sse2>;

[[gnu::noinline, gnu::flatten]] QUORVEL_SSE2 HeldRecord place_records(InPlace& in_place,
                                                                      std::uint32_t base_address) {
  return Sse2::place_records(in_place, base_address);
}

[[gnu::noinline, gnu::flatten]] QUORVEL_SSE2 bool format_stored_lines(char* out,
                                                                      const HeldRecord& record) {
  return Sse2::format_stored_lines(out, record);
}

}  // namespace

extern const FormFunctions kSse2Form = {place_records, format_stored_lines};

}  // namespace quorvel::in_place
#endif
