// Frame groups of a plain voice run: four frames a step, eight in the AVX2 form. Frames of a
// group past the run's end are computed on the samples at hand and dropped: their outputs
// land past the run (and are overwritten), their state changes are not kept.
#include "spu/spu_voice_run.h"

#if defined(__SSE2__)
#include <immintrin.h>

namespace spu_detail {
namespace {

const int16_t (*const rows)[4] = spu_gauss_rows.w;

// Interpolated samples of four frames at window positions a[k] (16.16; the integer part
// indexes window, bits 8-15 pick the row): the weighed sums >> 11. Samples and weights fit
// 16 bits and every partial sum 32 bits.
inline __m128i four_samples(const int16_t* window, const uint32_t* a) {
  auto pair = [](const int16_t* p, const int16_t* q) {  // q's four halfwords into the high half
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm_castps_si128(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(q)));
  };
  auto sample = [&](int k) { return window + (a[k] >> 16); };
  auto row = [&](int k) { return rows[a[k] >> 8 & 0xFF]; };
  const __m128i p01 = _mm_madd_epi16(pair(sample(0), sample(1)), pair(row(0), row(1)));
  const __m128i p23 = _mm_madd_epi16(pair(sample(2), sample(3)), pair(row(2), row(3)));
  // p01 holds the two half sums of frame 0, then of frame 1; p23 those of frames 2 and 3.
  const __m128 f01 = _mm_castsi128_ps(p01), f23 = _mm_castsi128_ps(p23);
  const __m128i sums =
      _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0))),
                    _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1))));
  return _mm_srai_epi32(sums, 11);
}

// (x * (env >> 16)) >> 15 per lane. |x| <= 32783 and the level is 16 bits, so the product
// fits 32 bits.
inline __m128i enveloped(__m128i x, __m128i env) {
  return _mm_srai_epi32(mul_lanes(x, _mm_srai_epi32(env, 16)), 15);
}

// a[0..n]: the positions of frames f .. f + n (a[0] = p; a[k + 1] = a[k] + the step frame
// f + k ends with); s and m become the step and modulation after the first valid frames.
template <bool modulated, int n>
inline void positions(const int32_t* pitch, uint32_t f, uint32_t valid, uint32_t p, uint32_t* a,
                      uint32_t& s, int32_t& m) {
  a[0] = p;
  for (int k = 0; k < n; ++k) {
    if constexpr (modulated) {
      const int32_t q = static_cast<uint32_t>(k) < valid ? pitch[f + k] : 0;
      if (q != 0) {
        m = q;
        s = static_cast<uint32_t>(q) << 4;
      }
    }
    a[k + 1] = a[k] + s;
  }
}

// The noise levels of the first valid of n frames.
template <int n>
inline void noise_levels(spu_voice& v, uint32_t step, uint32_t valid, int32_t* x) {
  for (uint32_t k = 0; k < static_cast<uint32_t>(n); ++k) x[k] = k < valid ? noise_next(v, step) : 0;
}

// After a group whose last frame fetched up to sample index reach: when it crossed into the
// next block, the window moves up by that block and the positions down with it.
inline void end_group(bool crosses, uint32_t reach, int16_t*& window, uint32_t& p, uint32_t& last) {
  last = reach;
  if (crosses) {
    window += 28;
    p -= 28 << 16;
    last -= 28;
  }
}

// The run's state after the groups from frame from up to f: p, the position of frame f;
// last, the sample index of frame f - 1.
inline void finish(voice_run& r, uint32_t from, uint32_t f, uint32_t p, uint32_t last, int32_t step,
                   int32_t m, int16_t* window) {
  if (f != from) {
    r.envelope = static_cast<int32_t>(static_cast<uint32_t>(r.envelope) +
                                      (f - from) * static_cast<uint32_t>(r.envelope_step));
    r.bp = static_cast<int32_t>(last);
    r.pos = static_cast<int32_t>(p - (last << 16));
  }
  r.f = f;
  r.step = step;
  r.m = m;
  r.window = window;
}

}  // namespace

template <bool modulated, bool noise>
void run_groups_sse2(voice_run& r) {
  const uint32_t end = r.end;
  const int32_t* pitch = r.pitch;
  int32_t* outs = r.outs;
  const uint32_t es = static_cast<uint32_t>(r.envelope_step);
  uint32_t f = r.f;
  const uint32_t from = f;
  int32_t step = r.step, m = r.m;
  int16_t* window = r.window;
  uint32_t p = (static_cast<uint32_t>(r.bp) << 16) + static_cast<uint32_t>(r.pos);
  uint32_t last = static_cast<uint32_t>(r.bp);
  __m128i env = _mm_add_epi32(_mm_set1_epi32(r.envelope),
                              _mm_setr_epi32(0, static_cast<int32_t>(es), static_cast<int32_t>(2 * es),
                                             static_cast<int32_t>(3 * es)));
  const __m128i env_step = _mm_set1_epi32(static_cast<int32_t>(4 * es));
  // Frames f .. f + valid - 1 (valid 1..4); false when they would need more than the next block.
  auto group = [&](uint32_t valid) {
    uint32_t a[5];
    uint32_t s = static_cast<uint32_t>(step);
    int32_t mm = m;
    positions<modulated, 4>(pitch, f, valid, p, a, s, mm);
    const uint32_t reach = (valid == 4 ? a[3] : valid == 3 ? a[2] : valid == 2 ? a[1] : a[0]) >> 16;
    const bool crosses = reach > 28;  // the last frame's sample index
    if (crosses) {
      if (reach > 56 || r.v->current_address == spu_address_ended) return false;
      window = decode_next(r, window);
    }
    __m128i x;
    if constexpr (noise) {
      alignas(16) int32_t n[4];
      noise_levels<4>(*r.v, r.noise_step, valid, n);
      x = _mm_load_si128(reinterpret_cast<const __m128i*>(n));
    } else {
      x = four_samples(window, a);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outs + f), enveloped(x, env));
    env = _mm_add_epi32(env, env_step);
    p = valid == 4 ? a[4] : valid == 3 ? a[3] : valid == 2 ? a[2] : a[1];
    end_group(crosses, reach, window, p, last);
    step = static_cast<int32_t>(s);
    m = mm;
    f += valid;
    return true;
  };
  while (end - f >= 4 && group(4)) {
  }
  if (end - f < 4 && f < end) group(end - f);
  finish(r, from, f, p, last, step, m, window);
}

namespace {

#define KELVO_AVX2 __attribute__((target("avx2")))
#define KELVO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Two frames' four halfwords each, p's in the low half.
KELVO_AVX2_INLINE __m128i pair_avx2(const int16_t* p, const int16_t* q) {
  const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return _mm_castps_si128(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(q)));
}

// Frames i, j | k, l's four samples (weights: their interpolation rows) in one register;
// sample[n]: frame n's first sample in window, row[n]: its row's byte offset in the rows.
KELVO_AVX2_INLINE __m256i quad(const int16_t* window, const uint32_t* sample, const uint32_t* row,
                               int i, int j, int k, int l, bool weights) {
  auto at = [&](int n) {
    return weights ? reinterpret_cast<const int16_t*>(reinterpret_cast<const char*>(rows) + row[n])
                   : window + sample[n];
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(pair_avx2(at(i), at(j))), pair_avx2(at(k), at(l)), 1);
}

// four_samples for eight frames at window positions a (16.16, a vector of frames 0..7).
KELVO_AVX2_INLINE __m256i eight_samples(const int16_t* window, __m256i a) {
  alignas(32) uint32_t sample[8], row[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sample), _mm256_srli_epi32(a, 16));
  _mm256_store_si256(reinterpret_cast<__m256i*>(row), _mm256_and_si256(_mm256_srli_epi32(a, 5), _mm256_set1_epi32(0x7F8)));
  // Read back as scalars, one load each (kept from turning into lane extracts of two uops).
  __asm__("" : "+m"(sample), "+m"(row));
  // pa: the half sums of frames 0, 1 | 4, 5; pb: of frames 2, 3 | 6, 7.
  const __m256i pa = _mm256_madd_epi16(quad(window, sample, row, 0, 1, 4, 5, false),
                                       quad(window, sample, row, 0, 1, 4, 5, true));
  const __m256i pb = _mm256_madd_epi16(quad(window, sample, row, 2, 3, 6, 7, false),
                                       quad(window, sample, row, 2, 3, 6, 7, true));
  const __m256 fa = _mm256_castsi256_ps(pa), fb = _mm256_castsi256_ps(pb);
  const __m256i sums =
      _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
  return _mm256_srai_epi32(sums, 11);
}

// The group loop of run_groups_avx2, its state in members (a lambda would not take AVX2).
template <bool modulated, bool noise>
struct avx2_groups {
  voice_run& r;
  const uint32_t end;
  const int32_t* const pitch;
  int32_t* const outs;
  const uint32_t es;
  uint32_t f;
  int32_t step, m;
  int16_t* window;
  uint32_t p, last;
  __m256i env, env_step;
  __m256i steps;  // without modulation: k * step in lane k

  // Frames f .. f + valid - 1 (valid 1..8); false when they would need more than the next block.
  KELVO_AVX2_INLINE bool group(uint32_t valid) {
    uint32_t s = static_cast<uint32_t>(step);
    int32_t mm = m;
    alignas(32) uint32_t a[9];
    uint32_t a_last, a_next;  // the positions of the last frame run and of the one after
    __m256i av;  // without noise: the positions of the eight frames
    if constexpr (modulated) {
      const __m256i q = valid == 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pitch + f))
                                   : _mm256_setzero_si256();
      if (valid == 8 && _mm256_testz_si256(_mm256_cmpeq_epi32(q, _mm256_setzero_si256()), _mm256_set1_epi32(-1))) {
        // Every frame sets its step: a[k] = p + the steps of frames 0..k-1, a prefix sum.
        const __m256i steps8 = _mm256_slli_epi32(q, 4);
        __m256i sum = _mm256_add_epi32(steps8, _mm256_slli_si256(steps8, 4));
        sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
        const __m256i low_total = _mm256_shuffle_epi32(sum, _MM_SHUFFLE(3, 3, 3, 3));
        sum = _mm256_add_epi32(sum, _mm256_permute2x128_si256(low_total, low_total, 0x08));
        const __m256i base = _mm256_set1_epi32(static_cast<int32_t>(p));
        av = _mm256_add_epi32(base, _mm256_sub_epi32(sum, steps8));
        alignas(32) uint32_t ends[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(ends), _mm256_add_epi32(base, sum));
        a_last = ends[6];
        a_next = ends[7];
        mm = pitch[f + 7];
        s = static_cast<uint32_t>(mm) << 4;
      } else {
        positions<modulated, 8>(pitch, f, valid, p, a, s, mm);
        a_last = a[valid - 1];
        a_next = a[valid];
        av = _mm256_load_si256(reinterpret_cast<const __m256i*>(a));
      }
    } else {
      a_last = p + (valid - 1) * s;
      a_next = p + valid * s;
    }
    const uint32_t reach = a_last >> 16;  // the last frame's sample index
    const bool crosses = reach > 28;
    if (crosses) {
      if (reach > 56 || r.v->current_address == spu_address_ended) return false;
      window = decode_next(r, window);
    }
    __m256i x;
    if constexpr (noise) {
      alignas(32) int32_t n[8];
      noise_levels<8>(*r.v, r.noise_step, valid, n);
      x = _mm256_load_si256(reinterpret_cast<const __m256i*>(n));
    } else if constexpr (modulated) {
      x = eight_samples(window, av);
    } else {
      x = eight_samples(window, _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(p)), steps));
    }
    const __m256i level = _mm256_srai_epi32(env, 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs + f), _mm256_srai_epi32(_mm256_mullo_epi32(x, level), 15));
    env = _mm256_add_epi32(env, valid == 8 ? env_step : _mm256_set1_epi32(static_cast<int32_t>(valid * es)));
    p = a_next;
    end_group(crosses, reach, window, p, last);
    step = static_cast<int32_t>(s);
    m = mm;
    f += valid;
    return true;
  }
};

}  // namespace

template <bool modulated, bool noise>
KELVO_AVX2 void run_groups_avx2(voice_run& r) {
  const uint32_t es = static_cast<uint32_t>(r.envelope_step);
  avx2_groups<modulated, noise> g{
      r, r.end, r.pitch, r.outs, es, r.f, r.step, r.m, r.window,
      (static_cast<uint32_t>(r.bp) << 16) + static_cast<uint32_t>(r.pos), static_cast<uint32_t>(r.bp),
      _mm256_add_epi32(_mm256_set1_epi32(r.envelope),
                       _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(es)),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
      _mm256_set1_epi32(static_cast<int32_t>(8 * es)),
      _mm256_mullo_epi32(_mm256_set1_epi32(r.step), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))};
  const uint32_t from = g.f, end = g.end;
  // Eight at a time; four where eight would reach past the next block; then the rest.
  while (end - g.f >= 8 && (g.group(8) || g.group(4))) {
  }
  while (g.f < end && g.group(end - g.f < 4 ? end - g.f : 4)) {
  }
  finish(r, from, g.f, g.p, g.last, g.step, g.m, g.window);
}

#undef KELVO_AVX2
#undef KELVO_AVX2_INLINE

template void run_groups_sse2<false, false>(voice_run&);
template void run_groups_sse2<true, false>(voice_run&);
template void run_groups_sse2<false, true>(voice_run&);
template void run_groups_sse2<true, true>(voice_run&);
template void run_groups_avx2<false, false>(voice_run&);
template void run_groups_avx2<true, false>(voice_run&);
template void run_groups_avx2<false, true>(voice_run&);
template void run_groups_avx2<true, true>(voice_run&);

}  // namespace spu_detail
#endif
