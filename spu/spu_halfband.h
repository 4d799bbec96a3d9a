// The reverb's half-band filters: decimation of the sends to 22050 Hz and interpolation of the
// network's output back to 44100 Hz, over eight entries; the plain per-frame forms and the
// vector forms the block loop uses. Only the reverb includes this.
#pragma once
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace spu_halfband {

inline constexpr int32_t halfband[8] = {1283, 5344, 10895, 15243, 15243, 10895, 5344, 1283};

// 32-bit two's-complement product.
inline int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Newest entry is history[p - 1], oldest history[p]. One instance per ring position, so that
// every index is a constant; both channels at once.
template <int32_t p>
inline void halfband_at(const int32_t* left, const int32_t* right, int32_t& out_left, int32_t& out_right) {
  int32_t l = 0, r = 0;
  for (int age = 0; age < 8; ++age) {
    l += mul32(left[(p - 1 - age) & 7], halfband[age]) >> 8;
    r += mul32(right[(p - 1 - age) & 7], halfband[age]) >> 8;
  }
  out_left = l;
  out_right = r;
}

using halfband_pair = void (*)(const int32_t*, const int32_t*, int32_t&, int32_t&);
inline constexpr halfband_pair halfband_by_pos[8] = {
    halfband_at<0>, halfband_at<1>, halfband_at<2>, halfband_at<3>,
    halfband_at<4>, halfband_at<5>, halfband_at<6>, halfband_at<7>,
};

inline void halfband_filter(const int32_t* left, const int32_t* right, int32_t p, int32_t& out_left,
                     int32_t& out_right) {
  halfband_by_pos[p & 7](left, right, out_left, out_right);
}

// Half-band filter over eight entries in time order, oldest first (the taps are symmetric,
// and the sum of shifted products cannot overflow: entries are sums of 16-bit mixes).
inline int32_t halfband_linear(const int32_t* e) {
  int32_t sum = 0;
  for (int age = 0; age < 8; ++age) sum += mul32(e[7 - age], halfband[age]) >> 8;
  return sum;
}

#ifdef __SSE2__
// mul32 in each lane by a nonnegative factor below 2^16 held in both halves of the lane: the
// low halves multiplied in full, the high half only to 16 bits, which is all of it that stays
// in 32.
inline __m128i mul32_lanes(__m128i e, __m128i factor) {
  return _mm_add_epi32(_mm_mullo_epi16(e, factor), _mm_slli_epi32(_mm_mulhi_epu16(e, factor), 16));
}

// The two lanes of lo + hi's upper two, each lane already shifted.
inline __m128i fold_pairs(__m128i sum) { return _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2))); }

// halfband[first] for the two lanes of one entry, halfband[second] for those of the next.
inline __m128i halfband_lanes(int first, int second) {
  return _mm_setr_epi32(halfband[first] * 0x10001, halfband[first] * 0x10001, halfband[second] * 0x10001,
                        halfband[second] * 0x10001);
}
#endif

// halfband_linear of both channels over entries interleaved left, right.
inline void halfband_both(const int32_t* e, int32_t& left, int32_t& right) {
#ifdef __SSE2__
  __m128i sum = _mm_setzero_si128();
  for (int j = 0; j < 8; j += 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 2 * j));
    sum = _mm_add_epi32(sum, _mm_srai_epi32(mul32_lanes(v, halfband_lanes(j, j + 1)), 8));
  }
  sum = fold_pairs(sum);
  left = _mm_cvtsi128_si32(sum);
  right = _mm_cvtsi128_si32(_mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 1, 1, 1)));
#else
  left = right = 0;
  for (int j = 0; j < 8; ++j) {  // halfband[7 - j] == halfband[j]
    left += mul32(e[2 * j], halfband[j]) >> 8;
    right += mul32(e[2 * j + 1], halfband[j]) >> 8;
  }
#endif
}

// The outputs of the last four ticks, left and right interleaved, oldest first; in registers,
// as a window loaded from just-stored entries would wait for the stores.
struct tick_window {
#ifdef __SSE2__
  __m128i older, newer;
#else
  int32_t e[8];
#endif
};

inline tick_window make_window(const int32_t* e) {
#ifdef __SSE2__
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(e)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 4))};
#else
  tick_window w;
  for (int i = 0; i < 8; ++i) w.e[i] = e[i];
  return w;
#endif
}

inline void push(tick_window& w, int32_t left, int32_t right) {
#ifdef __SSE2__
  const __m128d latest = _mm_castsi128_pd(_mm_unpacklo_epi32(_mm_cvtsi32_si128(left), _mm_cvtsi32_si128(right)));
  const __m128d newer = _mm_castsi128_pd(w.newer);
  w.older = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(w.older), newer, 1));
  w.newer = _mm_castpd_si128(_mm_shuffle_pd(newer, latest, 1));
#else
  for (int i = 0; i < 6; ++i) w.e[i] = w.e[i + 2];
  w.e[6] = left;
  w.e[7] = right;
#endif
}

// The half-band filter over a window whose every second entry is 0, from the other four:
// those of the window, the newest at age first (0 or 1).
template <int first>
inline void halfband_ticks(const tick_window& w, int32_t& left, int32_t& right) {
#ifdef __SSE2__
  const __m128i sum =
      fold_pairs(_mm_add_epi32(_mm_srai_epi32(mul32_lanes(w.older, halfband_lanes(first + 6, first + 4)), 8),
                               _mm_srai_epi32(mul32_lanes(w.newer, halfband_lanes(first + 2, first)), 8)));
  left = _mm_cvtsi128_si32(sum);
  right = _mm_cvtsi128_si32(_mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 1, 1, 1)));
#else
  left = right = 0;
  for (int k = 0; k < 4; ++k) {
    left += mul32(w.e[2 * k], halfband[first + 6 - 2 * k]) >> 8;
    right += mul32(w.e[2 * k + 1], halfband[first + 6 - 2 * k]) >> 8;
  }
#endif
}

#ifdef __SSE2__
// The half-band filter of eight frames in a row, the first with a new tick and every second
// one after it, from the window before them and the four new tick outputs (one channel each);
// lane k of even is frame 2k, of odd frame 2k + 1, each shifted by 7 for the mix.
inline void halfband_eight(__m128i before, __m128i ticks, __m128i& even, __m128i& odd) {
  even = odd = _mm_setzero_si128();
  for (int m = 0; m < 4; ++m) {
    // Lane k: the tick m - 3 after the one of frame 2k (the window's oldest for m = 0).
    __m128i t = ticks;
    if (m == 0) t = _mm_or_si128(_mm_srli_si128(before, 4), _mm_slli_si128(ticks, 12));
    if (m == 1) t = _mm_or_si128(_mm_srli_si128(before, 8), _mm_slli_si128(ticks, 8));
    if (m == 2) t = _mm_or_si128(_mm_srli_si128(before, 12), _mm_slli_si128(ticks, 4));
    even = _mm_add_epi32(even, _mm_srai_epi32(mul32_lanes(t, _mm_set1_epi32(halfband[6 - 2 * m] * 0x10001)), 8));
    odd = _mm_add_epi32(odd, _mm_srai_epi32(mul32_lanes(t, _mm_set1_epi32(halfband[7 - 2 * m] * 0x10001)), 8));
  }
  even = _mm_srai_epi32(even, 7);
  odd = _mm_srai_epi32(odd, 7);
}

// Adds eight frames' even and odd wet values to mix.
inline void add_eight(int32_t* mix, __m128i even, __m128i odd) {
  __m128i* m = reinterpret_cast<__m128i*>(mix);
  _mm_storeu_si128(m, _mm_add_epi32(_mm_loadu_si128(m), _mm_unpacklo_epi32(even, odd)));
  _mm_storeu_si128(m + 1, _mm_add_epi32(_mm_loadu_si128(m + 1), _mm_unpackhi_epi32(even, odd)));
}
#endif

}  // namespace spu_halfband
