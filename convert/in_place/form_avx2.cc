// The in-place path in the AVX2 form, run where the processor has AVX2 and the system saves its
// registers.

#include "convert/in_place/form_avx2.h"

#include "convert/in_place/forms.h"

#if QUORVEL_HAS_AVX2_FORM
#include "convert/in_place/in_place_path.h"

namespace quorvel::in_place {

namespace {

using Path = InPlacePath<Avx2RecordRuns>;

// The processor's answer includes whether the system saves the AVX2 registers.
bool runs_here() {
  return __builtin_cpu_supports("avx2");
}

[[gnu::noinline, gnu::flatten]] QUORVEL_AVX2 HeldRecord place_records(InPlace& in_place,
                                                                      const AddressWindow& window,
                                                                      std::uint32_t base_address) {
  return Path::place_records(in_place, window, base_address);
}

[[gnu::noinline, gnu::flatten]] QUORVEL_AVX2 bool format_stored_lines(char* out,
                                                                      const HeldRecord& record) {
  return Path::format_stored_lines(out, record);
}

}  // namespace

template <>
const Form FormOf<Avx2RecordRuns>::form = {"avx2", kSse2 | kAvx2, runs_here, place_records,
                                           format_stored_lines};

}  // namespace quorvel::in_place
#endif
