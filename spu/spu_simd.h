// Which vector kernels the sound processor runs. The build is baseline x86-64 (SSE2); kernels
// for AVX2 live in functions marked __attribute__((target("avx2"))) and are chosen per block at
// the call site. Both give the same samples.
#pragma once

enum spu_simd_level : int {
  spu_simd_sse2 = 0,  // the baseline kernels (plain C++ where SSE2 is missing)
  spu_simd_avx2 = 1,  // AVX2 kernels where there are any, the baseline ones elsewhere
};

// AVX2 when the CPU has it, unless the environment says KELVO_SIMD=sse2 (the tests' and the
// benchmarks' switch; KELVO_SIMD=avx2 on a CPU without AVX2 gives SSE2). Read once per process,
// when the program starts; the kernels ask for every block, so it is a plain load.
extern spu_simd_level spu_simd_active;
inline spu_simd_level spu_simd() { return spu_simd_active; }

// The same rule for a given switch value (null = unset) and CPU; for the tests.
spu_simd_level spu_simd_choose(const char* setting, bool cpu_has_avx2);
