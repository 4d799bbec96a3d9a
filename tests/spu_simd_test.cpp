// The switch between the baseline and the AVX2 kernels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "spu/spu_simd.h"

TEST(SpuSimd, SwitchChoosesTheKernels) {
  struct row {
    const char* setting;
    bool avx2;
    spu_simd_level expected;
  };
  const row rows[] = {
      {nullptr, true, spu_simd_avx2},  {nullptr, false, spu_simd_sse2},
      {"sse2", true, spu_simd_sse2},   {"sse2", false, spu_simd_sse2},
      {"avx2", true, spu_simd_avx2},   {"avx2", false, spu_simd_sse2},  // never more than the CPU has
      {"", true, spu_simd_avx2},       {"SSE2", true, spu_simd_avx2},   // only the exact word switches
  };
  for (const row& r : rows) {
    EXPECT_EQ(spu_simd_choose(r.setting, r.avx2), r.expected)
        << (r.setting ? r.setting : "(unset)") << " avx2=" << r.avx2;
  }
}

// The test pass run with KELVO_SIMD=sse2 really runs the baseline kernels, and the other pass
// the AVX2 ones wherever the CPU has them.
TEST(SpuSimd, ThisProcessFollowsItsSwitch) {
  const char* setting = std::getenv("KELVO_SIMD");
  if (setting != nullptr && std::strcmp(setting, "sse2") == 0) {
    EXPECT_EQ(spu_simd(), spu_simd_sse2);
  } else if (__builtin_cpu_supports("avx2")) {
    EXPECT_EQ(spu_simd(), spu_simd_avx2);
  } else {
    EXPECT_EQ(spu_simd(), spu_simd_sse2);
  }
}
