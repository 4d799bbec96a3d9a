// The output filters every block passes: pre-emphasis, then the equaliser.
#include <bit>
#include <cstring>
#include <initializer_list>
#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "spu/spu.h"
#include "spu/spu_simd.h"

namespace {

int32_t clamp16(int32_t x) { return x < -32767 ? -32767 : x > 32767 ? 32767 : x; }

// Layout of eq_state.
enum : int {
  eq_bass_x1 = 0, eq_bass_x2, eq_bass_y1, eq_bass_y2,
  eq_bass_b0, eq_bass_b1, eq_bass_b2, eq_bass_a1, eq_bass_a2,
  eq_treble_hist = 9,  // x1 L, x1 R, x2 L, x2 R, y1 L, y1 R, y2 L, y2 R
  eq_treble_b0 = 17, eq_treble_b1, eq_treble_b2, eq_treble_a1, eq_treble_a2,
};

// Coefficients as float bit patterns: bass low shelf, then treble high shelf.
constexpr uint32_t eq_coefficients[10] = {
    0x3F807277, 0xBFFC89F2, 0x3F785426, 0xBFFC8D61, 0x3F793237,
    0x3FC104ED, 0xBFBE3E8B, 0x3F06AC55, 0xBF374791, 0x3E870155,
};

}  // namespace

void spu_equalizer_init(spu_state* spu) {
  for (float& e : spu->eq_state) e = 0.0f;
  for (int i = 0; i < 5; ++i) {
    spu->eq_state[eq_bass_b0 + i] = std::bit_cast<float>(eq_coefficients[i]);
    spu->eq_state[eq_treble_b0 + i] = std::bit_cast<float>(eq_coefficients[5 + i]);
  }
}

namespace {

// Whether every sample of the frames is 0.
bool silent(const int16_t* frames, uint32_t count) {
  uint32_t any = 0;
  for (uint32_t i = 0; i < 2 * count; ++i) any |= static_cast<uint16_t>(frames[i]);
  return any == 0;
}

}  // namespace

// Silence after silence stays silence, and the state stays as it is.
void spu_emphasis(spu_state* spu, int16_t* frames, uint32_t count) {
  if ((spu->emphasis_prev_left | spu->emphasis_prev_right) == 0 && silent(frames, count)) return;
  // The samples as one stream, left and right interleaved; each output needs the input two
  // samples earlier, so a copy of every chunk keeps the loop free of its own writes.
  constexpr uint32_t chunk = 128;  // samples
  int16_t src[chunk + 2];
  src[0] = spu->emphasis_prev_left;
  src[1] = spu->emphasis_prev_right;
  int16_t* s = frames;
  for (uint32_t left = 2 * count; left > 0;) {
    const uint32_t n = left < chunk ? left : chunk;
    for (uint32_t j = 0; j < n; ++j) src[j + 2] = s[j];
    uint32_t j = 0;
#ifdef __SSE2__
    // Eight samples at a time in 32 bits; packs saturates to -32768..32767, the maximum
    // lifts -32768 to -32767.
    for (; j + 8 <= n; j += 8) {
      const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j + 2));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
      const __m128i now_lo = _mm_srai_epi32(_mm_unpacklo_epi16(now, now), 16);
      const __m128i now_hi = _mm_srai_epi32(_mm_unpackhi_epi16(now, now), 16);
      const __m128i lo = _mm_sub_epi32(_mm_add_epi32(now_lo, now_lo),
                                       _mm_srai_epi32(_mm_unpacklo_epi16(before, before), 16));
      const __m128i hi = _mm_sub_epi32(_mm_add_epi32(now_hi, now_hi),
                                       _mm_srai_epi32(_mm_unpackhi_epi16(before, before), 16));
      const __m128i out = _mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(-32767));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(s + j), out);
    }
#endif
    for (; j < n; ++j) s[j] = static_cast<int16_t>(clamp16(2 * src[j + 2] - src[j]));
    src[0] = src[n];
    src[1] = src[n + 1];
    s += n;
    left -= n;
  }
  spu->emphasis_prev_left = src[0];
  spu->emphasis_prev_right = src[1];
}

namespace {

// Both treble channels side by side; lane arithmetic is the same IEEE double as scalar code.
using pair_d = double __attribute__((vector_size(16)));
using pair_f = float __attribute__((vector_size(8)));
using pair_i = int32_t __attribute__((vector_size(8)));

// Truncation toward zero; the stages are stable on clamped input, the bound only guards
// against an out-of-range conversion (NaN goes to the lower bound). The SSE2 minimum and
// maximum are exactly these comparisons, NaN included.
int32_t truncate(double y) {
#ifdef __SSE2__
  const __m128d v = _mm_min_sd(_mm_max_sd(_mm_set_sd(y), _mm_set_sd(-1e9)), _mm_set_sd(1e9));
  return _mm_cvttsd_si32(v);
#else
  y = y > -1e9 ? y : -1e9;
  y = y > 1e9 ? 1e9 : y;
  return static_cast<int32_t>(y);
#endif
}

pair_i truncate(pair_d y) {
  const pair_d lo = {-1e9, -1e9}, hi = {1e9, 1e9};
#ifdef __SSE2__
  y = _mm_min_pd(_mm_max_pd(y, lo), hi);
#else
  y = y > lo ? y : lo;
  y = y > hi ? hi : y;
#endif
  return __builtin_convertvector(y, pair_i);
}

// The value as history holds it: rounded to float.
pair_d as_history(pair_i x) { return __builtin_convertvector(__builtin_convertvector(x, pair_f), pair_d); }

pair_d both(double x) { return pair_d{x, x}; }

// The two outputs of a frame, each clamped to -32767..32767.
void put_frame(int16_t* frame, pair_i out) {
#ifdef __SSE2__
  using quad_i = int32_t __attribute__((vector_size(16)));
  const __m128i q = std::bit_cast<__m128i>(quad_i(__builtin_shufflevector(out, out, 0, 1, 0, 1)));
  const __m128i s = _mm_max_epi16(_mm_packs_epi32(q, q), _mm_set1_epi16(-32767));  // packs: to -32768..32767
  const int32_t two = _mm_cvtsi128_si32(s);
  std::memcpy(frame, &two, sizeof two);
#else
  frame[0] = static_cast<int16_t>(clamp16(out[0]));
  frame[1] = static_cast<int16_t>(clamp16(out[1]));
#endif
}

}  // namespace

namespace {

constexpr int32_t exact_limit = (1 << 24) - 1;  // history of this magnitude or less is exact as float

#ifdef __SSE2__  // the exact form
// The coefficient as an integer times 2^-25 in *scaled; false unless it is one and |c| <= 2.
bool scaled_coefficient(float c, int64_t* scaled) {
  const double v = static_cast<double>(c) * 33554432.0;  // exact: a power of two
  if (!(v >= -67108864.0 && v <= 67108864.0)) return false;
  *scaled = static_cast<int64_t>(v);
  return static_cast<double>(*scaled) == v;
}

// Whether the history value is an integer of magnitude exact_limit or less (-0 is not: the
// exact form would store it back as +0).
bool exact_history(float v) {
  return v >= -static_cast<float>(exact_limit) && v <= static_cast<float>(exact_limit) &&
         static_cast<float>(static_cast<int32_t>(v)) == v && std::bit_cast<uint32_t>(v) != 0x80000000u;
}
#endif

// The equaliser's history in locals, as doubles holding the float values.
struct eq_history {
  double bx1, bx2, by1, by2;
  pair_d tx1, tx2, ty1, ty2;
};

// The general form, from frame i on; exact for every history, NaN and the bound included.
void equalize_general(const float* q, eq_history& h, int16_t* frames, uint32_t i, uint32_t count) {
  const double bb0 = q[eq_bass_b0], bb1 = q[eq_bass_b1], bb2 = q[eq_bass_b2];
  const double ba1 = q[eq_bass_a1], ba2 = q[eq_bass_a2];
  const pair_d tb0 = both(q[eq_treble_b0]), tb1 = both(q[eq_treble_b1]), tb2 = both(q[eq_treble_b2]);
  const pair_d ta1 = both(q[eq_treble_a1]), ta2 = both(q[eq_treble_a2]);
  const pair_d width = both(0.435f);
  double bx1 = h.bx1, bx2 = h.bx2, by1 = h.by1, by2 = h.by2;
  pair_d tx1 = h.tx1, tx2 = h.tx2, ty1 = h.ty1, ty2 = h.ty2;
  auto bass = [&](int32_t s) { return bb0 * s + bb1 * bx1 + bb2 * bx2 - ba1 * by1 - ba2 * by2; };
  auto treble = [&](pair_d x) { return tb0 * x + tb1 * tx1 + tb2 * tx2 - ta1 * ty1 - ta2 * ty2; };
  auto shift = [&](int32_t s, pair_d d, pair_d in, pair_d out) {  // the history on by a frame
    bx2 = bx1;
    bx1 = s;  // |s| < 2^17: exact as float
    by2 = by1;
    by1 = d[0];
    tx2 = tx1;
    tx1 = in;
    ty2 = ty1;
    ty1 = out;
  };
  for (; i < count; ++i) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1];
    const int32_t s = l + r;
#ifdef __SSE2__
    // Truncated without the bound and taken back to double directly: while every value of
    // the frame lies within 2^24 the bound is not reached and float holds it exactly, and
    // the frame is the same; otherwise it is done again the long way. This keeps the bound
    // and the float rounding off the two recurrences.
    {
      const __m128i d = _mm_cvttpd_epi32(_mm_set1_pd(bass(s)));  // both lanes; INT32_MIN out of range
      const __m128i mixed = _mm_add_epi32(d, _mm_setr_epi32(l - r, r - l, 0, 0));
      // |d| < 2^24 bounds |in| by 2^23: only d and out need the test.
      const pair_d x = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_cvtepi32_pd(mixed) * width));
      const __m128i out = _mm_cvttpd_epi32(treble(x));
      // x + 2^24 - 1 below 2^25 - 1 unsigned, as a signed comparison with both sides moved by 2^31.
      const __m128i offset = _mm_add_epi32(_mm_unpacklo_epi64(d, out), _mm_set1_epi32(INT32_MIN + exact_limit));
      if (_mm_movemask_epi8(_mm_cmpgt_epi32(offset, _mm_set1_epi32(INT32_MIN + 2 * exact_limit))) == 0) {
        shift(s, _mm_cvtepi32_pd(d), x, _mm_cvtepi32_pd(out));
        put_frame(frames + 2 * i, std::bit_cast<pair_i>(_mm_cvtsi128_si64(out)));
        continue;
      }
    }
#endif
    const int32_t d = truncate(bass(s));
    const pair_d mixed = {static_cast<double>(d + l - r), static_cast<double>(d - l + r)};
    const pair_i in = truncate(mixed * width);
    const pair_i out = truncate(treble(__builtin_convertvector(in, pair_d)));
    shift(s, both(static_cast<float>(d)), as_history(in), as_history(out));
    put_frame(frames + 2 * i, out);
  }
  h = {bx1, bx2, by1, by2, tx1, tx2, ty1, ty2};
}

#ifdef __SSE2__
// The exact form while every history value is an integer within exact_limit: each coefficient
// is a float of magnitude 0.25..2, so an integer times 2^-25, and every product and partial
// sum of the general form is exact in double (below 2^28, in steps of 2^-25). The bass is
// then the integer recurrence on the coefficients times 2^25, truncated toward zero; the
// treble stays in double pairs, with the feedback product taken last to shorten its chain.
// Each form returns the frames done: it stops before the first frame whose bass or treble
// output leaves exact_limit, for the general form to take from there.

// The bass of the exact form: coefficients times 2^25 and integer history.
struct exact_bass {
  int64_t b0, b1, b2, a1, a2;
  int64_t x1, x2, y1, y2;
};

exact_bass bass_from(const int64_t* scaled, const eq_history& h) {
  return {scaled[0], scaled[1], scaled[2], scaled[3], scaled[4],
          static_cast<int64_t>(h.bx1), static_cast<int64_t>(h.bx2), static_cast<int64_t>(h.by1), static_cast<int64_t>(h.by2)};
}

// The bass output for the input s, without moving the history on.
int64_t bass_output(const exact_bass& b, int64_t s) {
  // |s| < 2^17, |history| < 2^24, |coefficient| <= 2^26: the sum stays below 2^53.
  const int64_t sum = (b.b0 * s + b.b1 * b.x1 + b.b2 * b.x2 - b.a2 * b.y2) - b.a1 * b.y1;
  return (sum + ((sum >> 63) & ((int64_t{1} << 25) - 1))) >> 25;  // toward zero; |d| < 2^28
}

void bass_shift(exact_bass& b, int64_t s, int64_t d) {
  b.x2 = b.x1;
  b.x1 = s;
  b.y2 = b.y1;
  b.y1 = d;
}

// The channel inputs of the treble for bass output d: d + (l - r) and d - (l - r).
__m128i treble_inputs(int32_t d, int32_t l, int32_t r) { return _mm_setr_epi32(d + (l - r), d - (l - r), 0, 0); }

// Whether d or either treble output lies past exact_limit (INT32_MIN, a conversion out of
// range, does); x + 2^24 - 1 above 2^25 - 2 unsigned, as a signed comparison with both sides
// moved by 2^31. |x| < 2^24 follows from d.
bool leaves_exact(__m128i out, int32_t d) {
  const __m128i test = _mm_add_epi32(_mm_unpacklo_epi64(out, _mm_cvtsi32_si128(d)), _mm_set1_epi32(INT32_MIN + exact_limit));
  return _mm_movemask_epi8(_mm_cmpgt_epi32(test, _mm_set1_epi32(INT32_MIN + 2 * exact_limit))) != 0;
}

eq_history history_of(const exact_bass& b, pair_d tx1, pair_d tx2, pair_d ty1, pair_d ty2) {
  return {static_cast<double>(b.x1), static_cast<double>(b.x2), static_cast<double>(b.y1), static_cast<double>(b.y2),
          tx1, tx2, ty1, ty2};
}

uint32_t equalize_exact(const float* q, const int64_t* bass_scaled, eq_history& h, int16_t* frames, uint32_t count) {
  exact_bass bass = bass_from(bass_scaled, h);
  const pair_d tb0 = both(q[eq_treble_b0]), tb1 = both(q[eq_treble_b1]), tb2 = both(q[eq_treble_b2]);
  const pair_d ta1 = both(q[eq_treble_a1]), ta2 = both(q[eq_treble_a2]);
  const pair_d width = both(0.435f);
  pair_d tx1 = h.tx1, tx2 = h.tx2, ty1 = h.ty1, ty2 = h.ty2;
  uint32_t i = 0;
  for (; i < count; ++i) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1];
    const int64_t s = l + r, d = bass_output(bass, s);
    const pair_d x = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_cvtepi32_pd(treble_inputs(static_cast<int32_t>(d), l, r)) * width));
    const pair_d ahead = tb0 * x + tb1 * tx1 + tb2 * tx2 - ta2 * ty2;
    const __m128i out = _mm_cvttpd_epi32(ahead - ta1 * ty1);  // INT32_MIN out of range
    if (leaves_exact(out, static_cast<int32_t>(d))) break;
    bass_shift(bass, s, d);
    tx2 = tx1;
    tx1 = x;
    ty2 = ty1;
    ty1 = _mm_cvtepi32_pd(out);
    put_frame(frames + 2 * i, std::bit_cast<pair_i>(_mm_cvtsi128_si64(out)));
  }
  h = history_of(bass, tx1, tx2, ty1, ty2);
  return i;
}

// The same with fused multiply-adds and rounding in place of the conversions: in the exact
// form every product and partial sum is exact, so a fused product-difference and a truncation
// in double give the same values, with a shorter chain from one frame's treble output to the
// next.
__attribute__((target("avx2,fma"))) uint32_t equalize_exact_fma(const float* q, const int64_t* bass_scaled, eq_history& h,
                                                                int16_t* frames, uint32_t count) {
  constexpr int toward_zero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  exact_bass bass = bass_from(bass_scaled, h);
  const __m128d tb0 = _mm_set1_pd(q[eq_treble_b0]), tb1 = _mm_set1_pd(q[eq_treble_b1]), tb2 = _mm_set1_pd(q[eq_treble_b2]);
  const __m128d ta1 = _mm_set1_pd(q[eq_treble_a1]), ta2 = _mm_set1_pd(q[eq_treble_a2]);
  const __m128d width = _mm_set1_pd(0.435f);
  __m128d tx1 = h.tx1, tx2 = h.tx2, ty1 = h.ty1, ty2 = h.ty2;
  uint32_t i = 0;
  for (; i < count; ++i) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1];
    const int64_t s = l + r, d = bass_output(bass, s);
    const __m128d x = _mm_round_pd(_mm_mul_pd(_mm_cvtepi32_pd(treble_inputs(static_cast<int32_t>(d), l, r)), width), toward_zero);
    const __m128d ahead = _mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(tb0, x), _mm_mul_pd(tb1, tx1)), _mm_mul_pd(tb2, tx2)),
                                     _mm_mul_pd(ta2, ty2));
    const __m128d y = _mm_round_pd(_mm_fnmadd_pd(ta1, ty1, ahead), toward_zero);
    const __m128i out = _mm_cvttpd_epi32(y);  // INT32_MIN out of range
    if (leaves_exact(out, static_cast<int32_t>(d))) break;
    bass_shift(bass, s, d);
    tx2 = tx1;
    tx1 = x;
    ty2 = ty1;
    ty1 = y;
    put_frame(frames + 2 * i, std::bit_cast<pair_i>(_mm_cvtsi128_si64(out)));
  }
  // Rounding may leave -0 where the conversions give +0; zeros of either sign give the same
  // sums in the loop, and adding +0 makes them all +0, as the history holds them.
  const __m128d zero = _mm_setzero_pd();
  h = history_of(bass, _mm_add_pd(tx1, zero), _mm_add_pd(tx2, zero), _mm_add_pd(ty1, zero), _mm_add_pd(ty2, zero));
  return i;
}
#endif

}  // namespace

// With every history value +0 and silent frames, every output and history value stays +0.
void spu_equalize(spu_state* spu, int16_t* frames, uint32_t count) {
  float* q = spu->eq_state;
  uint32_t history = 0;
  for (int i : {eq_bass_x1, eq_bass_x2, eq_bass_y1, eq_bass_y2}) history |= std::bit_cast<uint32_t>(q[i]);
  for (int i = 0; i < 8; ++i) history |= std::bit_cast<uint32_t>(q[eq_treble_hist + i]);
  if (history == 0 && silent(frames, count)) return;
  float* th = q + eq_treble_hist;
  eq_history h = {q[eq_bass_x1], q[eq_bass_x2], q[eq_bass_y1], q[eq_bass_y2],
                  pair_d{th[0], th[1]}, pair_d{th[2], th[3]}, pair_d{th[4], th[5]}, pair_d{th[6], th[7]}};
  uint32_t done = 0;
#ifdef __SSE2__
  bool exact = true;
  int64_t bass_scaled[5], unused;
  for (int i = 0; i < 5; ++i) {
    exact = exact && scaled_coefficient(q[eq_bass_b0 + i], bass_scaled + i) &&
            scaled_coefficient(q[eq_treble_b0 + i], &unused);
  }
  for (int i : {eq_bass_x1, eq_bass_x2, eq_bass_y1, eq_bass_y2}) exact = exact && exact_history(q[i]);
  for (int i = 0; i < 8; ++i) exact = exact && exact_history(th[i]);
  if (exact) {
    done = spu_simd() == spu_simd_avx2 && __builtin_cpu_supports("fma")
               ? equalize_exact_fma(q, bass_scaled, h, frames, count)
               : equalize_exact(q, bass_scaled, h, frames, count);
  }
#endif
  if (done < count) equalize_general(q, h, frames, done, count);
  q[eq_bass_x1] = static_cast<float>(h.bx1);
  q[eq_bass_x2] = static_cast<float>(h.bx2);
  q[eq_bass_y1] = static_cast<float>(h.by1);
  q[eq_bass_y2] = static_cast<float>(h.by2);
  for (int c = 0; c < 2; ++c) {
    th[c] = static_cast<float>(h.tx1[c]);
    th[2 + c] = static_cast<float>(h.tx2[c]);
    th[4 + c] = static_cast<float>(h.ty1[c]);
    th[6 + c] = static_cast<float>(h.ty2[c]);
  }
}

