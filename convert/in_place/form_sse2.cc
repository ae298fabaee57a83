// The in-place path in the SSE2 form: what every x86-64 processor runs without AVX2, and a 32-bit
// x86 one with SSE2. A build for other processors has none of its code.

#include "convert/in_place/forms.h"
#include "convert/in_place/kernels_sse2.h"

#if QUORVEL_HAS_SSE2_FORM
#include "convert/in_place/in_place_path.h"

namespace quorvel::in_place {

namespace {

using Path = InPlacePath<kernels::Sse2>;

bool runs_here() {
#if defined(__SSE2__)
  return true;
#else
  // A 32-bit build runs on processors from before SSE2 too; the processor says which it is.
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#endif
}

[[gnu::noinline, gnu::flatten]] QUORVEL_SSE2 HeldRecord place_records(InPlace& in_place,
                                                                      const AddressWindow& window,
                                                                      std::uint32_t base_address) {
  return Path::place_records(in_place, window, base_address);
}

[[gnu::noinline, gnu::flatten]] QUORVEL_SSE2 bool format_stored_lines(char* out,
                                                                      const HeldRecord& record) {
  return Path::format_stored_lines(out, record);
}

}  // namespace

template <>
const Form FormOf<kernels::Sse2>::form = {"sse2", kSse2, runs_here, place_records,
                                          format_stored_lines};

}  // namespace quorvel::in_place
#endif
