// The network's ticks over a block: several ticks at once in vector lanes where the taps of
// a run (ticks on which every index just steps by one) lie far enough apart, else one by one.
#include "spu/spu.h"
#include "spu/spu_reverb_network.h"
#include "spu/spu_simd.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace spu_reverb_net {
namespace {

#ifdef __SSE2__
// mul32 in each lane by a nonnegative factor below 2^16 held in both halves of the lane: the
// low halves multiplied in full, the high half only to 16 bits, which is all of it that stays
// in 32.
inline __m128i mul32_lanes(__m128i e, __m128i factor) {
  return _mm_add_epi32(_mm_mullo_epi16(e, factor), _mm_slli_epi32(_mm_mulhi_epu16(e, factor), 16));
}

// Four (or eight) ticks at once, lane k the tick k steps on: every tap is four consecutive
// halfwords. They run as phases over all four: the reads of the reflections' sources, their stores (each
// the halfword after its own delayed read, so that tick k + 1 reads what tick k stored), the
// reads of the combs and all-pass feedback (or these before the reflection stores), the
// all-pass stores. That is the same as tick by tick where no halfword of one tick is met by
// another tick in a way the phases reorder; d = store - tap is how many ticks later a tap
// reaches a store's halfword (indices as for the first tick).
enum class phase_order { none, combs_after_stores, combs_first };

// A range lo <= at - tap <= hi for the taps of a vector, as one subtraction and one compare:
// at - (tap + lo - 2^31) is (at - tap - lo) with the top bit flipped, so that the signed compare
// with (hi - lo) - 2^31 is the unsigned one of at - tap - lo with hi - lo.
struct range {
  __m128i shifted, limit;
};

range make_range(__m128i tap, int32_t lo, int32_t hi) {
  return {_mm_add_epi32(tap, _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(lo) + 0x80000000u))),
          _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(hi - lo) + 0x80000000u))};
}

// Lanes (all ones) where at - tap lies outside the range.
inline __m128i outside(__m128i at, const range& r) { return _mm_cmpgt_epi32(_mm_sub_epi32(at, r.shifted), r.limit); }

// Whether and how count ticks (4 or 8) can run as the phases. The taps in fours: the sources,
// the delayed reads, the reflection stores (each in the lane of its delayed read), the comb and
// feedback reads, the all-pass stores. Each test keeps the lanes where a store is far enough
// from the taps (all ones) in ok, after (no comb read before a later reflection store) and
// first (no comb read after an earlier or same-tick one).
template <int count>
phase_order ticks_apart(const int32_t* index) {
  constexpr int32_t m = count - 1;  // the farthest d that the phases can reorder
  auto four = [&](int t) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + t)); };
  const __m128i delayed = four(t_same_dest_left), reflections = four(t_store_same_left), apfs = four(t_apf1_left);
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(reflections, _mm_add_epi32(delayed, _mm_set1_epi32(1)))) != 0xFFFF) {
    return phase_order::none;
  }
  const range early = make_range(delayed, 1, m), sources = make_range(four(t_same_src_left), 1, m);
  const __m128i late[3] = {four(t_comb4_left), four(t_comb4_right), four(t_apf_back1_left)};
  range late_after[3], late_first[3], late_early[3];
  for (int t = 0; t < 3; ++t) {
    late_after[t] = make_range(late[t], -m, -1);
    late_first[t] = make_range(late[t], 0, m);
    late_early[t] = make_range(late[t], 1, m);
  }
  const range later_reflections = make_range(reflections, -m, -1);
  const range later_apfs = make_range(apfs, -m, -1), meeting_apfs = make_range(apfs, -m, 0);
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  __m128i ok = _mm_set1_epi32(-1), after = ok, first = ok;
  for (int i = 0; i < 8; ++i) {
    const bool reflection = i < 4;
    const int k = reflection ? i : i - 4;
    const __m128i at = _mm_set1_epi32(index[reflection ? t_store_same_left + i : t_apf1_left + k]);
    // Reads before the store in the phases, but a reflection's own delayed read.
    __m128i e = outside(at, early);
    if (reflection) e = _mm_or_si128(e, _mm_cmpeq_epi32(lane, _mm_set1_epi32(k)));
    ok = _mm_and_si128(ok, _mm_and_si128(e, outside(at, sources)));
    for (int t = 0; t < 3; ++t) {
      if (reflection) {
        after = _mm_and_si128(after, outside(at, late_after[t]));
        first = _mm_and_si128(first, outside(at, late_first[t]));
      } else {
        ok = _mm_and_si128(ok, outside(at, late_early[t]));
      }
    }
    // Stores later in the phases (the lanes above k): the last must stay last; all-pass stores
    // must not meet.
    const __m128i not_above = _mm_cmplt_epi32(lane, _mm_set1_epi32(k + 1));
    if (reflection) {
      ok = _mm_and_si128(ok, _mm_or_si128(not_above, outside(at, later_reflections)));
      ok = _mm_and_si128(ok, outside(at, later_apfs));
    } else {
      ok = _mm_and_si128(ok, _mm_or_si128(not_above, outside(at, meeting_apfs)));
    }
  }
  if (_mm_movemask_epi8(ok) != 0xFFFF) return phase_order::none;
  if (_mm_movemask_epi8(after) == 0xFFFF) return phase_order::combs_after_stores;
  return _mm_movemask_epi8(first) == 0xFFFF ? phase_order::combs_first : phase_order::none;
}

// The four halfwords of tap a, then those of tap b.
__m128i two_taps(const uint8_t* a, const uint8_t* b) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

// narrow(x, f, shift) of eight 16-bit values, each times its 16-bit factor: the first four in
// first, the others in second.
void narrow_eight(__m128i x, __m128i factor, int shift, __m128i& first, __m128i& second) {
  const __m128i lo = _mm_mullo_epi16(x, factor), hi = _mm_mulhi_epi16(x, factor);
  first = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), shift);
  second = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), shift);
}

__m128i halves(int32_t f) { return _mm_set1_epi16(static_cast<int16_t>(f)); }

// Stores a clamped to 16 bits at p and b at q (packs saturates as store does); returns the
// sixteen-bit values.
__m128i store_two(uint8_t* p, uint8_t* q, __m128i a, __m128i b) {
  const __m128i h = _mm_packs_epi32(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), h);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_unpackhi_epi64(h, h));
  return h;
}

// mul32(x, f) in each lane for any 32-bit x and 16-bit f: f's low half as unsigned, and
// 2^16 x less where f is negative.
__m128i mul32_signed(__m128i x, int32_t f) {
  const __m128i p = mul32_lanes(x, halves(f));
  return f < 0 ? _mm_sub_epi32(p, _mm_slli_epi32(x, 16)) : p;
}

// wide(a, v, 15) in each lane for |a| < 2^17 and 16-bit v: a = hi 2^15 + lo, lo 15 bits, and
// a v >> 15 = hi v + (lo v >> 15), both products of 16-bit halves.
__m128i wide_lanes(__m128i a, int32_t v) {
  const __m128i split = _mm_or_si128(_mm_and_si128(a, _mm_set1_epi32(0x7FFF)),
                                     _mm_slli_epi32(_mm_srai_epi32(a, 15), 16));
  const __m128i lo = _mm_madd_epi16(split, _mm_set1_epi32(v & 0xFFFF));
  const __m128i hi = _mm_madd_epi16(split, _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(v) << 16)));
  return _mm_add_epi32(_mm_srai_epi32(lo, 15), hi);
}

// The four reflections' values of four ticks, from lanes by channel (same left, same right,
// diff left, diff right) to lanes by tick.
inline void to_ticks(const __m128i* part, __m128i* by_tick) {
  const __m128i t01 = _mm_unpacklo_epi32(part[0], part[1]), t23 = _mm_unpacklo_epi32(part[2], part[3]);
  const __m128i t01h = _mm_unpackhi_epi32(part[0], part[1]), t23h = _mm_unpackhi_epi32(part[2], part[3]);
  by_tick[0] = _mm_unpacklo_epi64(t01, t23);
  by_tick[1] = _mm_unpackhi_epi64(t01, t23);
  by_tick[2] = _mm_unpacklo_epi64(t01h, t23h);
  by_tick[3] = _mm_unpackhi_epi64(t01h, t23h);
}

// The first tick's delayed reads, in the lanes of the reflections.
inline __m128i delayed_reads(uint8_t* const* at, uint32_t step) {
  return _mm_setr_epi32(read(at[t_same_dest_left] + step), read(at[t_same_dest_right] + step),
                        read(at[t_diff_dest_left] + step), read(at[t_diff_dest_right] + step));
}

// One tick's four reflections from wide(x, v, 15) of their sources (source) and y, the
// delayed reads (the stores of the tick before), 32-bit and sign-extended:
// wide(y, 0x8000 - v, 15) = y + (-(y v) >> 15), and pmaddwd with (f, 0) multiplies y's 16-bit
// value; f = -v, or v negated after when v is -32768 (whose negation has no 16 bits). Returns
// the stores, clamped and sign-extended: the next tick's y.
struct iir_factor {
  __m128i f;
  bool negate;
};

inline iir_factor make_iir_factor(int32_t v) {
  const bool negate = v == -32768;
  return {_mm_set1_epi32(negate ? v & 0xFFFF : -v & 0xFFFF), negate};
}

inline __m128i reflect_sum(__m128i source, __m128i y, const iir_factor& f) {
  const __m128i yv = _mm_madd_epi16(y, f.f);
  return _mm_add_epi32(_mm_add_epi32(source, y), _mm_srai_epi32(f.negate ? _mm_sub_epi32(_mm_setzero_si128(), yv) : yv, 15));
}

inline __m128i reflect(__m128i source, __m128i y, const iir_factor& f) {
  const __m128i p = _mm_packs_epi32(reflect_sum(source, y, f), _mm_setzero_si128());
  return _mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16);
}

// Four ticks' stores (by tick) to halves by channel: 0-3 same left, 4-7 same right; then diff
// left, diff right.
inline void to_channels(const __m128i* y, __m128i& same, __m128i& diff) {
  const __m128i p01 = _mm_packs_epi32(y[0], y[1]), p23 = _mm_packs_epi32(y[2], y[3]);
  const __m128i a = _mm_unpacklo_epi16(p01, p23), b = _mm_unpackhi_epi16(p01, p23);
  same = _mm_unpacklo_epi16(a, b);
  diff = _mm_unpackhi_epi16(a, b);
}

// Sums of two 16-bit values over 3 toward zero, in float: exact within 2^24, and the product
// with the float nearest 1/3 (a little above it) never reaches the next integer. The values
// come widened by unpacking above a zero.
inline __m128i third(__m128i a, __m128i b) {
  const __m128i sum = _mm_add_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
  return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(1.0f / 3.0f)));
}

// The ticks on at[t] + step, + 2, + 4, + 6 bytes, with their inputs (after the shift by 8)
// and outputs in lanes. Taps are kept as halfwords and multiplied in pairs.
void four_ticks(const network& n, uint8_t* const* at, uint32_t step, phase_order order, __m128i in_left,
                __m128i in_right, __m128i& out_left, __m128i& out_right) {
  auto tap = [&](int t) { return at[t] + step; };
  const __m128i send_left = _mm_srai_epi32(mul32_signed(in_left, n.input_volume_left), 15);
  const __m128i send_right = _mm_srai_epi32(mul32_signed(in_right, n.input_volume_right), 15);
  const int32_t v = n.iir_volume;
  // wide(x, v, 15) of each reflection's source, by channel; then tick by tick, as each
  // reads the store of the one before: wide(y, 0x8000 - v, 15) = y + (-(y v) >> 15).
  const __m128i wall = halves(n.wall_volume);
  __m128i part[4];  // same left, same right, diff left, diff right
  narrow_eight(two_taps(tap(t_same_src_left), tap(t_same_src_right)), wall, 15, part[0], part[1]);
  narrow_eight(two_taps(tap(t_diff_src_right), tap(t_diff_src_left)), wall, 15, part[2], part[3]);
  for (int c = 0; c < 4; ++c) part[c] = wide_lanes(_mm_add_epi32(part[c], c % 2 == 0 ? send_left : send_right), v);
  __m128i by_tick[4], stored[4];
  to_ticks(part, by_tick);
  __m128i y = delayed_reads(at, step);
  const iir_factor factor = make_iir_factor(v);
  for (int k = 0; k < 4; ++k) y = stored[k] = reflect(by_tick[k], y, factor);
  // The comb taps left and right side by side, then the feedback taps.
  __m128i late[6] = {};  // read in one of the two places below
  auto read_late = [&] {
    for (int i = 0; i < 4; ++i) late[i] = two_taps(tap(t_comb4_left + i), tap(t_comb4_right + i));
    late[4] = two_taps(tap(t_apf_back1_left), tap(t_apf_back1_right));
    late[5] = two_taps(tap(t_apf_back2_left), tap(t_apf_back2_right));
  };
  if (order == phase_order::combs_first) read_late();
  __m128i same, diff;
  to_channels(stored, same, diff);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(tap(t_store_same_left)), same);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(tap(t_store_same_right)), _mm_unpackhi_epi64(same, same));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(tap(t_store_diff_left)), diff);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(tap(t_store_diff_right)), _mm_unpackhi_epi64(diff, diff));
  if (order != phase_order::combs_first) read_late();

  const int32_t comb_volume[4] = {n.comb_volume4, n.comb_volume1, n.comb_volume2, n.comb_volume3};
  __m128i cl = _mm_setzero_si128(), cr = cl;
  for (int i = 0; i < 4; ++i) {
    __m128i l, r;
    narrow_eight(late[i], halves(comb_volume[i]), 15, l, r);
    cl = _mm_add_epi32(cl, l);
    cr = _mm_add_epi32(cr, r);
  }
  __m128i fa_left, fa_right, ga_left, ga_right, fb_left, fb_right;
  narrow_eight(late[4], halves(n.apf_volume1), 15, fa_left, fa_right);
  const int32_t g = static_cast<int32_t>(static_cast<uint32_t>(n.apf_volume1) ^ 0xFFFF8000u);
  narrow_eight(late[4], halves(g), 15, ga_left, ga_right);
  narrow_eight(late[5], halves(n.apf_volume2), 15, fb_left, fb_right);
  const __m128i apf1 = store_two(tap(t_apf1_left), tap(t_apf1_right), _mm_sub_epi32(cl, fa_left),
                                 _mm_sub_epi32(cr, fa_right));
  auto second = [&](__m128i c, __m128i ga, __m128i fb) {
    return _mm_sub_epi32(_mm_sub_epi32(_mm_srai_epi32(mul32_signed(c, n.apf_volume1), 15), ga), fb);
  };
  const __m128i apf2 = store_two(tap(t_apf2_left), tap(t_apf2_right), second(cl, ga_left, fb_left),
                                 second(cr, ga_right, fb_right));
  const __m128i zero = _mm_setzero_si128();
  const __m128i left = third(_mm_unpacklo_epi16(zero, apf1), _mm_unpacklo_epi16(zero, apf2));
  const __m128i right = third(_mm_unpackhi_epi16(zero, apf1), _mm_unpackhi_epi16(zero, apf2));
  const __m128i volumes = _mm_unpacklo_epi64(halves(n.out_volume_left), halves(n.out_volume_right));
  narrow_eight(_mm_packs_epi32(left, right), volumes, 14, out_left, out_right);
}

// Eight ticks at once in AVX2: each vector of halfwords holds two taps' eight ticks (the
// first tap in the low 128 bits), each vector of 32-bit lanes four ticks of both channels
// ([left | right], ticks 0-3 in "first", 4-7 in "second"); the reflections' chain runs tick by
// tick as in four_ticks.
__attribute__((target("avx2"))) inline __m256i two_taps8(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

__attribute__((target("avx2"))) inline __m256i both(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

__attribute__((target("avx2"))) inline void narrow16(__m256i x, __m256i factor, int shift, __m256i& first,
                                                     __m256i& second) {
  const __m256i lo = _mm256_mullo_epi16(x, factor), hi = _mm256_mulhi_epi16(x, factor);
  first = _mm256_srai_epi32(_mm256_unpacklo_epi16(lo, hi), shift);
  second = _mm256_srai_epi32(_mm256_unpackhi_epi16(lo, hi), shift);
}

// mul32(x, f) in each lane, f_left in the low half and f_right in the high.
__attribute__((target("avx2"))) inline __m256i mul32_signed8(__m256i x, int32_t f_left, int32_t f_right) {
  const __m256i f = both(halves(f_left), halves(f_right));
  const __m256i p = _mm256_add_epi32(_mm256_mullo_epi16(x, f), _mm256_slli_epi32(_mm256_mulhi_epu16(x, f), 16));
  const __m256i negative = both(_mm_set1_epi32(f_left < 0 ? -1 : 0), _mm_set1_epi32(f_right < 0 ? -1 : 0));
  return _mm256_sub_epi32(p, _mm256_and_si256(_mm256_slli_epi32(x, 16), negative));
}

__attribute__((target("avx2"))) inline __m256i wide_lanes8(__m256i a, int32_t v) {
  const __m256i split = _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(0x7FFF)),
                                        _mm256_slli_epi32(_mm256_srai_epi32(a, 15), 16));
  const __m256i lo = _mm256_madd_epi16(split, _mm256_set1_epi32(v & 0xFFFF));
  const __m256i hi = _mm256_madd_epi16(split, _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(v) << 16)));
  return _mm256_add_epi32(_mm256_srai_epi32(lo, 15), hi);
}

__attribute__((target("avx2"))) inline __m256i third8(__m256i a, __m256i b) {
  const __m256i sum = _mm256_add_epi32(_mm256_srai_epi32(a, 16), _mm256_srai_epi32(b, 16));
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(1.0f / 3.0f)));
}

__attribute__((target("avx2"))) inline void store_halves(uint8_t* p, uint8_t* q, __m256i h) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(h));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_extracti128_si256(h, 1));
}

// The comb taps left and right side by side, then the feedback taps.
__attribute__((target("avx2"))) inline void read_late8(uint8_t* const* at, uint32_t step, __m256i* late) {
  for (int i = 0; i < 4; ++i) late[i] = two_taps8(at[t_comb4_left + i] + step, at[t_comb4_right + i] + step);
  late[4] = two_taps8(at[t_apf_back1_left] + step, at[t_apf_back1_right] + step);
  late[5] = two_taps8(at[t_apf_back2_left] + step, at[t_apf_back2_right] + step);
}

// reflect with the clamp in 32 bits (SSE4.1, which AVX2 has): a shorter chain.
__attribute__((target("avx2"))) inline __m128i reflect32(__m128i source, __m128i y, const iir_factor& f) {
  return _mm_max_epi32(_mm_min_epi32(reflect_sum(source, y, f), _mm_set1_epi32(32767)), _mm_set1_epi32(-32768));
}

// The ticks on at[t] + step, + 2, .. + 14 bytes, their inputs from in_left, in_right and their
// outputs to out_left, out_right (eight each). The first tick's delayed reads come from *carry
// when not null (what the last tick before stored there, kept in a register); the last tick's
// stores go to last.
__attribute__((target("avx2"))) void eight_ticks(const network& n, uint8_t* const* at, uint32_t step,
                                                 phase_order order, const int32_t* in_left, const int32_t* in_right,
                                                 int32_t* out_left, int32_t* out_right, const __m128i* carry,
                                                 __m128i& last) {
  auto tap = [&](int t) { return at[t] + step; };
  const __m256i in_l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in_left));
  const __m256i in_r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in_right));
  const __m256i send[2] = {
      _mm256_srai_epi32(mul32_signed8(_mm256_permute2x128_si256(in_l, in_r, 0x20), n.input_volume_left,
                                      n.input_volume_right), 15),
      _mm256_srai_epi32(mul32_signed8(_mm256_permute2x128_si256(in_l, in_r, 0x31), n.input_volume_left,
                                      n.input_volume_right), 15)};
  const int32_t v = n.iir_volume;
  const __m256i wall = _mm256_set1_epi16(static_cast<int16_t>(n.wall_volume));
  __m256i same[2], diff[2];
  narrow16(two_taps8(tap(t_same_src_left), tap(t_same_src_right)), wall, 15, same[0], same[1]);
  narrow16(two_taps8(tap(t_diff_src_right), tap(t_diff_src_left)), wall, 15, diff[0], diff[1]);
  __m128i stored[8];  // by tick
  __m128i y = carry ? *carry : delayed_reads(at, step);
  const iir_factor factor = make_iir_factor(v);
  for (int q = 0; q < 2; ++q) {
    const __m256i s = wide_lanes8(_mm256_add_epi32(same[q], send[q]), v);
    const __m256i d = wide_lanes8(_mm256_add_epi32(diff[q], send[q]), v);
    const __m128i part[4] = {_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1), _mm256_castsi256_si128(d),
                             _mm256_extracti128_si256(d, 1)};
    __m128i by_tick[4];
    to_ticks(part, by_tick);
    for (int k = 0; k < 4; ++k) y = stored[4 * q + k] = reflect32(by_tick[k], y, factor);
  }
  __m256i late[6] = {};
  if (order == phase_order::combs_first) read_late8(at, step, late);
  last = stored[7];
  __m128i same_lo, diff_lo, same_hi, diff_hi;
  to_channels(stored, same_lo, diff_lo);
  to_channels(stored + 4, same_hi, diff_hi);
  auto store8 = [&](int t, __m128i h) { _mm_storeu_si128(reinterpret_cast<__m128i*>(tap(t)), h); };
  store8(t_store_same_left, _mm_unpacklo_epi64(same_lo, same_hi));
  store8(t_store_same_right, _mm_unpackhi_epi64(same_lo, same_hi));
  store8(t_store_diff_left, _mm_unpacklo_epi64(diff_lo, diff_hi));
  store8(t_store_diff_right, _mm_unpackhi_epi64(diff_lo, diff_hi));
  if (order != phase_order::combs_first) read_late8(at, step, late);

  const int32_t comb_volume[4] = {n.comb_volume4, n.comb_volume1, n.comb_volume2, n.comb_volume3};
  __m256i c[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int i = 0; i < 4; ++i) {
    __m256i first, second;
    narrow16(late[i], _mm256_set1_epi16(static_cast<int16_t>(comb_volume[i])), 15, first, second);
    c[0] = _mm256_add_epi32(c[0], first);
    c[1] = _mm256_add_epi32(c[1], second);
  }
  __m256i fa[2], ga[2], fb[2];
  const int32_t g = static_cast<int32_t>(static_cast<uint32_t>(n.apf_volume1) ^ 0xFFFF8000u);
  narrow16(late[4], _mm256_set1_epi16(static_cast<int16_t>(n.apf_volume1)), 15, fa[0], fa[1]);
  narrow16(late[4], _mm256_set1_epi16(static_cast<int16_t>(g)), 15, ga[0], ga[1]);
  narrow16(late[5], _mm256_set1_epi16(static_cast<int16_t>(n.apf_volume2)), 15, fb[0], fb[1]);
  // packs of ticks 0-3 and 4-7 gives the eight ticks of the left channel, then the right.
  const __m256i apf1 = _mm256_packs_epi32(_mm256_sub_epi32(c[0], fa[0]), _mm256_sub_epi32(c[1], fa[1]));
  store_halves(tap(t_apf1_left), tap(t_apf1_right), apf1);
  __m256i second[2];
  for (int q = 0; q < 2; ++q) {
    const __m256i scaled = _mm256_srai_epi32(mul32_signed8(c[q], n.apf_volume1, n.apf_volume1), 15);
    second[q] = _mm256_sub_epi32(_mm256_sub_epi32(scaled, ga[q]), fb[q]);
  }
  const __m256i apf2 = _mm256_packs_epi32(second[0], second[1]);
  store_halves(tap(t_apf2_left), tap(t_apf2_right), apf2);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i sum_first = third8(_mm256_unpacklo_epi16(zero, apf1), _mm256_unpacklo_epi16(zero, apf2));
  const __m256i sum_second = third8(_mm256_unpackhi_epi16(zero, apf1), _mm256_unpackhi_epi16(zero, apf2));
  __m256i out_first, out_second;
  narrow16(_mm256_packs_epi32(sum_first, sum_second), both(halves(n.out_volume_left), halves(n.out_volume_right)), 14,
           out_first, out_second);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_left), _mm256_permute2x128_si256(out_first, out_second, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_right), _mm256_permute2x128_si256(out_first, out_second, 0x31));
}
#endif

}  // namespace

// The ticks of a block, eight (with AVX2) or four at once where the taps allow.
void run_ticks(spu_state* spu, uint32_t ticks, const int32_t* in_left, const int32_t* in_right, int32_t* out_left,
               int32_t* out_right) {
  spu_reverb& r = spu->reverb;
  network n = load_network(spu);
  offsets_for_blocks(n);
  uint8_t* ram = spu->sound_ram;
  uint8_t* at[tap_count];  // the halfwords of the tick that placed the taps
  uint32_t step = 0;       // bytes on from there
  int32_t run = 0;         // ticks left on which that holds
  bool meet = true;        // apf_stores_meet of those taps
#ifdef __SSE2__
  const bool avx2 = spu_simd() == spu_simd_avx2;
  phase_order four = phase_order::none, eight = four;  // ticks_apart of them, four and eight
  // Whether y holds the reflection stores of the tick before, which the next tick's delayed
  // reads find: no later store of that tick can land on one of them, as any other store there
  // would be one ahead of that reflection's delayed read, which ticks_apart refuses.
  bool carried = false;
  __m128i y = _mm_setzero_si128();
#endif
  int32_t pos = r.work_pos;
  for (uint32_t k = 0; k < ticks;) {
    if (pos < r.work_start || pos > last_halfword) {  // a moved start restarts it there
      pos = r.work_start;
      run = 0;
    }
    if (run == 0) {
      int32_t index[tap_count];
      run = place_taps_fast(spu, n, pos, index);
      for (int t = 0; t < tap_count; ++t) at[t] = ram + 2 * index[t];
      meet = apf_stores_meet(index);
#ifdef __SSE2__
      // Taps eight apart are four apart, in the same order.
      eight = avx2 ? ticks_apart<8>(index) : phase_order::none;
      four = eight != phase_order::none ? eight : ticks_apart<4>(index);
      carried = false;
#endif
      step = 0;
    } else {
      step += 2;
    }
    --run;
    // This tick and the ones after it on the same taps: count in all.
    uint32_t count = 1;
#ifdef __SSE2__
    if (eight != phase_order::none && run >= 7 && k + 8 <= ticks) {
      eight_ticks(n, at, step, eight, in_left + k, in_right + k, out_left + k, out_right + k, carried ? &y : nullptr,
                  y);
      carried = true;
      count = 8;
    } else if (four != phase_order::none && run >= 3 && k + 4 <= ticks) {
      __m128i l, rr;
      four_ticks(n, at, step, four, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_left + k)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_right + k)), l, rr);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_left + k), l);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_right + k), rr);
      count = 4;
    }
    if (count != 8) carried = false;
#endif
    if (count == 1) tick(n, at, step, meet, in_left[k], in_right[k], out_left[k], out_right[k]);
    run -= static_cast<int32_t>(count - 1);
    step += 2 * (count - 1);
    pos += static_cast<int32_t>(count);  // still inside the run: the wrap can only be at its end
    if (pos > last_halfword) pos = r.work_start;
    k += count;
  }
  r.work_pos = pos;
}

}  // namespace spu_reverb_net
