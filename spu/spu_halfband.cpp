// The half-band filters over a block: the decimation of the sends for every tick of the block,
// and the interpolation of the tick outputs for every frame.
#include "spu/spu_halfband.h"

#include "spu/spu_simd.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace spu_halfband {

namespace {

// Tick k's interpolation sums: of the frame of its own entry (ages 0, 2, 4, 6) and of the frame
// after it (ages 1, 3, 5, 7), over its output and the three before (t[0], t[-1], ...).
int32_t wet_at_tick(const int32_t* t) {
  return (mul32(t[0], halfband[0]) >> 8) + (mul32(t[-1], halfband[2]) >> 8) + (mul32(t[-2], halfband[4]) >> 8) +
         (mul32(t[-3], halfband[6]) >> 8);
}
int32_t wet_after_tick(const int32_t* t) {
  return (mul32(t[0], halfband[1]) >> 8) + (mul32(t[-1], halfband[3]) >> 8) + (mul32(t[-2], halfband[5]) >> 8) +
         (mul32(t[-3], halfband[7]) >> 8);
}

#ifdef __SSE2__
// e >> 8 into high[i] and (e & 255) << 8 (as a 16-bit pattern) into low[i], for i < count, when
// -2^17 <= e < 2^17 for each (else false). Then e * halfband[j] fits in 32 bits, so that
// mul32(e, h) >> 8 = floor(e h / 256) = (e >> 8) h + floor(((e & 255) << 8) h / 2^16), a
// pmaddwd and a pmulhuw of 16-bit halves.
// Indices below from are done already; with count >= 8 a last vector may redo some of them.
bool split(const int32_t* e, uint32_t from, uint32_t count, int16_t* high, int16_t* low) {
  const __m128i bias = _mm_set1_epi32(0x20000);
  __m128i any = _mm_setzero_si128();  // e + 2^17 of all, or'ed: below 2^18 when all are inside
  auto eight = [&](uint32_t i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i + 4));
    any = _mm_or_si128(any, _mm_or_si128(_mm_add_epi32(a, bias), _mm_add_epi32(b, bias)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high + i), _mm_packs_epi32(_mm_srai_epi32(a, 8), _mm_srai_epi32(b, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low + i),
                     _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 24), 16), _mm_srai_epi32(_mm_slli_epi32(b, 24), 16)));
  };
  uint32_t i = from;
  for (; i + 8 <= count; i += 8) eight(i);
  uint32_t rest = 0;
  if (i < count && count >= 8) {
    eight(count - 8);
  } else {
    for (; i < count; ++i) {
      rest |= static_cast<uint32_t>(e[i]) + 0x20000u;
      high[i] = static_cast<int16_t>(e[i] >> 8);
      low[i] = static_cast<int16_t>(static_cast<uint16_t>((e[i] & 0xFF) << 8));
    }
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(any, 18), _mm_setzero_si128())) == 0xFFFF && rest < 0x40000u;
}

// Weights a in the low and b in the high half of every lane.
__m128i pair(int32_t a, int32_t b) { return _mm_set1_epi32(a | b << 16); }

// Per lane: (high pair) . w, and the pmulhuw of the low pair with w, both halves. Summed over
// four pairs the pmulhuw halves stay below 2^15 (the weights of either half add up to 32765).
struct sums {
  __m128i whole, fractions;
};

inline void add_pair(sums& s, const int16_t* high, const int16_t* low, __m128i w) {
  s.whole = _mm_add_epi32(s.whole, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), w));
  s.fractions = _mm_add_epi16(s.fractions, _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low)), w));
}

inline __m128i total(const sums& s) { return _mm_add_epi32(s.whole, _mm_madd_epi16(s.fractions, _mm_set1_epi16(1))); }

// The AVX2 forms: the same lanes twice as wide.
__attribute__((target("avx2"))) inline __m256i load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline __m256i load16(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// split for sixteen entries at a time.
__attribute__((target("avx2"))) bool split_avx2(const int32_t* e, uint32_t count, int16_t* high, int16_t* low) {
  const __m256i bias = _mm256_set1_epi32(0x20000);
  __m256i any = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = load8(e + i), b = load8(e + i + 8);
    any = _mm256_or_si256(any, _mm256_or_si256(_mm256_add_epi32(a, bias), _mm256_add_epi32(b, bias)));
    // packs works within 128-bit halves: entries 0-3, 8-11, 4-7, 12-15, put back in order.
    const __m256i h = _mm256_packs_epi32(_mm256_srai_epi32(a, 8), _mm256_srai_epi32(b, 8));
    const __m256i l = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(a, 24), 16),
                                         _mm256_srai_epi32(_mm256_slli_epi32(b, 24), 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(high + i), _mm256_permute4x64_epi64(h, _MM_SHUFFLE(3, 1, 2, 0)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(low + i), _mm256_permute4x64_epi64(l, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  const bool inside = _mm256_testz_si256(_mm256_srli_epi32(any, 18), _mm256_set1_epi32(-1)) != 0;
  return split(e, i, count, high, low) && inside;
}

__attribute__((target("avx2"))) inline __m256i pair_avx2(int32_t a, int32_t b) { return _mm256_set1_epi32(a | b << 16); }

struct sums_avx2 {
  __m256i whole, fractions;
};

__attribute__((target("avx2"))) inline void add_pair_avx2(sums_avx2& s, const int16_t* high, const int16_t* low,
                                                          __m256i w) {
  s.whole = _mm256_add_epi32(s.whole, _mm256_madd_epi16(load16(high), w));
  s.fractions = _mm256_add_epi16(s.fractions, _mm256_mulhi_epu16(load16(low), w));
}

__attribute__((target("avx2"))) inline __m256i total_avx2(const sums_avx2& s) {
  return _mm256_add_epi32(s.whole, _mm256_madd_epi16(s.fractions, _mm256_set1_epi16(1)));
}

// Eight ticks at a time from tick k on; returns the next tick.
__attribute__((target("avx2"))) uint32_t decimate_avx2(const int16_t* high, const int16_t* low, uint32_t k,
                                                       uint32_t ticks, int32_t* out) {
  for (; k + 8 <= ticks; k += 8) {
    sums_avx2 s = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int j = 0; j < 8; j += 2) {
      add_pair_avx2(s, high + 2 * k + j, low + 2 * k + j, pair_avx2(halfband[j], halfband[j + 1]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_srai_epi32(total_avx2(s), 8));
  }
  return k;
}

// Thirty-two frames of sixteen ticks at a time, frame f of tick k on; returns the next tick.
__attribute__((target("avx2"))) uint32_t interpolate_avx2(const int16_t* high, const int16_t* low, uint32_t f,
                                                          uint32_t k, uint32_t frames, int32_t* mix) {
  const __m256i at_first = pair_avx2(halfband[6], halfband[4]), at_second = pair_avx2(halfband[2], halfband[0]);
  const __m256i after_first = pair_avx2(halfband[7], halfband[5]), after_second = pair_avx2(halfband[3], halfband[1]);
  for (; f + 32 <= frames; f += 32, k += 16) {
    const int16_t* h = high + k + 1;  // tick k - 3
    const int16_t* l = low + k + 1;
    sums_avx2 at_even = {_mm256_setzero_si256(), _mm256_setzero_si256()}, at_odd = at_even, after_even = at_even,
              after_odd = at_even;
    add_pair_avx2(at_even, h, l, at_first);
    add_pair_avx2(at_even, h + 2, l + 2, at_second);
    add_pair_avx2(at_odd, h + 1, l + 1, at_first);
    add_pair_avx2(at_odd, h + 3, l + 3, at_second);
    add_pair_avx2(after_even, h, l, after_first);
    add_pair_avx2(after_even, h + 2, l + 2, after_second);
    add_pair_avx2(after_odd, h + 1, l + 1, after_first);
    add_pair_avx2(after_odd, h + 3, l + 3, after_second);
    const __m256i te = _mm256_srai_epi32(total_avx2(at_even), 7), to = _mm256_srai_epi32(total_avx2(at_odd), 7);
    const __m256i ze = _mm256_srai_epi32(total_avx2(after_even), 7), zo = _mm256_srai_epi32(total_avx2(after_odd), 7);
    // As in the SSE2 form within each 128-bit half: frames 0-15 in the low halves, 16-31 in the high.
    const __m256i even_lo = _mm256_unpacklo_epi32(te, ze), odd_lo = _mm256_unpacklo_epi32(to, zo);
    const __m256i even_hi = _mm256_unpackhi_epi32(te, ze), odd_hi = _mm256_unpackhi_epi32(to, zo);
    const __m256i q0 = _mm256_unpacklo_epi64(even_lo, odd_lo), q1 = _mm256_unpackhi_epi64(even_lo, odd_lo);
    const __m256i q2 = _mm256_unpacklo_epi64(even_hi, odd_hi), q3 = _mm256_unpackhi_epi64(even_hi, odd_hi);
    const __m256i wet[4] = {_mm256_permute2x128_si256(q0, q1, 0x20), _mm256_permute2x128_si256(q2, q3, 0x20),
                            _mm256_permute2x128_si256(q0, q1, 0x31), _mm256_permute2x128_si256(q2, q3, 0x31)};
    for (int q = 0; q < 4; ++q) {
      __m256i* m = reinterpret_cast<__m256i*>(mix + f + 8 * q);
      _mm256_storeu_si256(m, _mm256_add_epi32(_mm256_loadu_si256(m), wet[q]));
    }
  }
  return k;
}
#endif

#ifdef __SSE2__
// The wet values of the sixteen frames of ticks k .. k + 7, in frame order: lanes of the even
// ticks and of the odd ones, each over the pairs (k - 3, k - 2) and (k - 1, k); wet[q] holds
// frames 4q .. 4q + 3.
void wet_sixteen(const int16_t* high, const int16_t* low, uint32_t k, __m128i* wet) {
  const __m128i at_first = pair(halfband[6], halfband[4]), at_second = pair(halfband[2], halfband[0]);
  const __m128i after_first = pair(halfband[7], halfband[5]), after_second = pair(halfband[3], halfband[1]);
  const int16_t* h = high + k + 1;  // tick k - 3
  const int16_t* l = low + k + 1;
  sums at_even = {_mm_setzero_si128(), _mm_setzero_si128()}, at_odd = at_even, after_even = at_even,
       after_odd = at_even;
  add_pair(at_even, h, l, at_first);
  add_pair(at_even, h + 2, l + 2, at_second);
  add_pair(at_odd, h + 1, l + 1, at_first);
  add_pair(at_odd, h + 3, l + 3, at_second);
  add_pair(after_even, h, l, after_first);
  add_pair(after_even, h + 2, l + 2, after_second);
  add_pair(after_odd, h + 1, l + 1, after_first);
  add_pair(after_odd, h + 3, l + 3, after_second);
  const __m128i te = _mm_srai_epi32(total(at_even), 7), to = _mm_srai_epi32(total(at_odd), 7);
  const __m128i ze = _mm_srai_epi32(total(after_even), 7), zo = _mm_srai_epi32(total(after_odd), 7);
  // Frames in order: tick k, after k, tick k + 1, after k + 1, ...
  const __m128i even_lo = _mm_unpacklo_epi32(te, ze), odd_lo = _mm_unpacklo_epi32(to, zo);
  const __m128i even_hi = _mm_unpackhi_epi32(te, ze), odd_hi = _mm_unpackhi_epi32(to, zo);
  wet[0] = _mm_unpacklo_epi64(even_lo, odd_lo);
  wet[1] = _mm_unpackhi_epi64(even_lo, odd_lo);
  wet[2] = _mm_unpacklo_epi64(even_hi, odd_hi);
  wet[3] = _mm_unpackhi_epi64(even_hi, odd_hi);
}
#endif

}  // namespace

void halfband_decimate(const int32_t* entries, uint32_t first, uint32_t ticks, int32_t* out) {
  uint32_t k = 0;
#ifdef __SSE2__
  const uint32_t count = 2 * ticks + 6;  // entries first .. first + count - 1
  int16_t high[2 * 64 + 8], low[2 * 64 + 8];
  const bool avx2 = spu_simd() == spu_simd_avx2;
  if (ticks >= 4 && count <= 2 * 64 + 6 &&
      (avx2 ? split_avx2(entries + first, count, high, low) : split(entries + first, 0, count, high, low))) {
    if (avx2) k = decimate_avx2(high, low, k, ticks, out);
    // Lane i: tick k + i, whose entries start at 2 (k + i); pair j of its taps is one lane of
    // the eight halfwords from 2k + 2j.
    for (; k + 4 <= ticks; k += 4) {
      sums s = {_mm_setzero_si128(), _mm_setzero_si128()};
      for (int j = 0; j < 8; j += 2) add_pair(s, high + 2 * k + j, low + 2 * k + j, pair(halfband[j], halfband[j + 1]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_srai_epi32(total(s), 8));
    }
  }
#endif
  for (; k < ticks; ++k) out[k] = halfband_linear(entries + first + 2 * k) >> 8;
}

void halfband_interpolate(const int32_t* ticks, uint32_t z, uint32_t frames, int32_t* mix) {
  uint32_t f = 0;
  if (z == 1 && frames > 0) mix[f++] += wet_after_tick(ticks - 1) >> 7;
  uint32_t k = 0;
#ifdef __SSE2__
  const uint32_t count = frames > z ? (frames - z + 1) / 2 : 0;  // ticks in the block
  // Sixteen frames of eight ticks at once; the tick outputs lie within 2^17 (as the network
  // makes them; those before the block are checked).
  int16_t high[64 + 4 + 8], low[64 + 4 + 8];  // index i: tick i - 4
  const bool avx2 = spu_simd() == spu_simd_avx2;
  if (count >= 8 && count <= 64 &&
      (avx2 ? split_avx2(ticks - 4, count + 4, high, low) : split(ticks - 4, 0, count + 4, high, low))) {
    if (avx2) {
      const uint32_t next = interpolate_avx2(high, low, f, k, frames, mix);
      f += 2 * (next - k);
      k = next;
    }
    for (; f + 16 <= frames; f += 16, k += 8) {
      __m128i wet[4];
      wet_sixteen(high, low, k, wet);
      for (int q = 0; q < 4; ++q) {
        __m128i* m = reinterpret_cast<__m128i*>(mix + f + 4 * q);
        _mm_storeu_si128(m, _mm_add_epi32(_mm_loadu_si128(m), wet[q]));
      }
    }
    if (f + 2 < frames) {  // the last frames likewise, over ticks past the block that are zero
      for (uint32_t i = count + 4; i < count + 4 + 8; ++i) high[i] = low[i] = 0;
      alignas(16) int32_t wet[16];
      wet_sixteen(high, low, k, reinterpret_cast<__m128i*>(wet));
      for (uint32_t q = 0; f < frames; ++q) mix[f++] += wet[q];
    }
  }
#endif
  for (; f < frames; ++k) {
    mix[f++] += wet_at_tick(ticks + k) >> 7;
    if (f < frames) mix[f++] += wet_after_tick(ticks + k) >> 7;
  }
}

}  // namespace spu_halfband
