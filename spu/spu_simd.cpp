#include "spu/spu_simd.h"

#include <cstdlib>
#include <cstring>

spu_simd_level spu_simd_choose(const char* setting, bool cpu_has_avx2) {
  if (setting != nullptr && std::strcmp(setting, "sse2") == 0) return spu_simd_sse2;
  return cpu_has_avx2 ? spu_simd_avx2 : spu_simd_sse2;
}

namespace {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  // Also checks that the system saves the YMM registers.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

// Before this runs (in another file's start-up code) the baseline is taken.
spu_simd_level spu_simd_active = spu_simd_choose(std::getenv("KELVO_SIMD"), cpu_has_avx2());
