// Reverb: the delay network in the work area at the top of sound RAM, run at 22050 Hz between
// the half-band decimation and interpolation of spu_halfband.h.
#include "spu/spu.h"
#include "spu/spu_halfband.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

using namespace spu_halfband;

constexpr int64_t last_halfword = 0x3FFFF;

// Product formed in 64 bits, shifted, truncated to 32 bits.
int32_t wide(int64_t a, int64_t b, int shift) { return static_cast<int32_t>(a * b >> shift); }

// Halfword indices one tick touches, all relative to work_pos at the start of the tick.
enum : int {
  t_same_src_left, t_same_src_right, t_diff_src_right, t_diff_src_left,
  t_same_dest_left, t_same_dest_right, t_diff_dest_left, t_diff_dest_right,
  t_store_same_left, t_store_same_right, t_store_diff_left, t_store_diff_right,
  t_comb4_left, t_comb1_left, t_comb2_left, t_comb3_left,
  t_comb4_right, t_comb1_right, t_comb2_right, t_comb3_right,
  t_apf_back1_left, t_apf_back1_right, t_apf_back2_left, t_apf_back2_right,
  t_apf1_left, t_apf1_right, t_apf2_left, t_apf2_right,
  tap_count
};

// The registers of one tick in locals: sound RAM is bytes, and stores to it would otherwise
// force every register to be reloaded.
struct network {
  int64_t start;   // work_start as the wrap sees it
  int64_t length;  // 0x40000 - start
  int64_t offset[tap_count];  // from work_pos; t_store_same_left applies the second wrap on top
  int32_t input_volume_left, input_volume_right, wall_volume, iir_volume;
  int32_t comb_volume1, comb_volume2, comb_volume3, comb_volume4;
  int32_t apf_volume1, apf_volume2, out_volume_left, out_volume_right;
};

network load_network(const spu_state* spu) {
  const spu_reverb& r = spu->reverb;
  network n;
  n.start = r.work_start < 0 ? 0 : r.work_start > 0x3FFF8 ? 0x3FFF8 : r.work_start;
  n.length = 0x40000 - n.start;
  const int64_t o[tap_count] = {
      r.same_src_left * 4, r.same_src_right * 4, r.diff_src_right * 4, r.diff_src_left * 4,
      r.same_dest_left * 4, r.same_dest_right * 4, r.diff_dest_left * 4, r.diff_dest_right * 4,
      r.same_dest_left * 4, r.same_dest_right * 4 + 1, r.diff_dest_left * 4 + 1, r.diff_dest_right * 4 + 1,
      r.comb4_left * 4, r.comb1_left * 4, r.comb2_left * 4, r.comb3_left * 4,
      r.comb4_right * 4, r.comb1_right * 4, r.comb2_right * 4, r.comb3_right * 4,
      static_cast<int64_t>(r.apf1_left - r.apf_offset1) * 4, static_cast<int64_t>(r.apf1_right - r.apf_offset1) * 4,
      static_cast<int64_t>(r.apf2_left - r.apf_offset2) * 4, static_cast<int64_t>(r.apf2_right - r.apf_offset2) * 4,
      r.apf1_left * 4, r.apf1_right * 4, r.apf2_left * 4, r.apf2_right * 4,
  };
  for (int t = 0; t < tap_count; ++t) n.offset[t] = o[t];
  n.input_volume_left = r.input_volume_left;
  n.input_volume_right = r.input_volume_right;
  n.wall_volume = r.wall_volume;
  n.iir_volume = r.iir_volume;
  n.comb_volume1 = r.comb_volume1;
  n.comb_volume2 = r.comb_volume2;
  n.comb_volume3 = r.comb_volume3;
  n.comb_volume4 = r.comb_volume4;
  n.apf_volume1 = r.apf_volume1;
  n.apf_volume2 = r.apf_volume2;
  n.out_volume_left = r.out_volume_left;
  n.out_volume_right = r.out_volume_right;
  return n;
}

// spu_reverb_wrap, with the one-period steps of the taps inline.
int32_t wrap(const spu_state* spu, const network& n, int64_t a) {
  if (a > last_halfword) {
    a -= n.length;
    if (a > last_halfword) return spu_reverb_wrap(spu, a + n.length);
  } else if (a < n.start) {
    a += n.length - 1;
    if (a < n.start) return spu_reverb_wrap(spu, a - (n.length - 1));
  }
  return static_cast<int32_t>(a);
}

// Every index of the tick at pos, and the number of ticks (at least 1) for which each index
// of the following ticks is simply one more. Every piece of the wrap ends at 0x3FFFF, or at
// 0x3FFFE for addresses below work_start, and the next piece starts at work_start again.
int32_t place_taps(const spu_state* spu, const network& n, int32_t pos, int32_t* index) {
  int64_t run = last_halfword - pos + 1;  // work_pos itself returns to the start
  for (int t = 0; t < tap_count; ++t) {
    const int64_t a = pos + n.offset[t];
    index[t] = wrap(spu, n, a);
    const int64_t piece_end = a < n.start ? last_halfword - 1 : last_halfword;
    const int64_t left = piece_end - index[t] + 1;
    if (left < run) run = left;
  }
  // The second wrap, of the halfword after the first: that one meets the end a step earlier.
  const int32_t inner = index[t_store_same_left];
  index[t_store_same_left] = wrap(spu, n, static_cast<int64_t>(inner) + 1);
  if (last_halfword - inner < run) run = last_halfword - inner;
  return static_cast<int32_t>(run < 1 ? 1 : run);
}

int32_t read(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// Stores value clamped to 16 bits; returns what a read of the halfword now gives.
int32_t store(uint8_t* p, int32_t value) {
  const int32_t v = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8 & 0xFF);
  return v;
}

// Product of two values of at most 16 bits (exact in 32), shifted.
int32_t narrow(int32_t a, int32_t b, int shift) { return a * b >> shift; }

// Whether two of the all-pass stores of a tick meet on one halfword, so that reading them
// back is not simply each its own value. Stepping every tap by one keeps the answer.
bool apf_stores_meet(const int32_t* index) {
  for (int a = t_apf1_left; a < tap_count; ++a) {
    for (int b = a + 1; b < tap_count; ++b) {
      if (index[a] == index[b]) return true;
    }
  }
  return false;
}

// One tick of the network on the halfwords at[t] + step bytes; yields the two outputs. All
// but the first of the filter products fit in 32 bits, as the halfwords and volumes are 16-bit
// and every sum stays below 2^18.
[[gnu::always_inline]] inline void tick(const network& n, uint8_t* const* at, uint32_t step, bool meet,
                                        int32_t in_left, int32_t in_right, int32_t& out_left, int32_t& out_right) {
  auto at_tap = [&](int t) { return read(at[t] + step); };
  const int32_t wall = n.wall_volume;
  const int32_t send_left = mul32(n.input_volume_left, in_left) >> 15;
  const int32_t send_right = mul32(n.input_volume_right, in_right) >> 15;
  const int32_t a0 = narrow(at_tap(t_same_src_left), wall, 15) + send_left;
  const int32_t a1 = narrow(at_tap(t_same_src_right), wall, 15) + send_right;
  const int32_t b0 = narrow(at_tap(t_diff_src_right), wall, 15) + send_left;
  const int32_t b1 = narrow(at_tap(t_diff_src_left), wall, 15) + send_right;

  const int64_t v = n.iir_volume, u = 0x8000 - v;  // a0..b1 * v may need 33 bits
  const int32_t ia0 = wide(a0, v, 15) + wide(at_tap(t_same_dest_left), u, 15);
  const int32_t ia1 = wide(a1, v, 15) + wide(at_tap(t_same_dest_right), u, 15);
  const int32_t ib0 = wide(b0, v, 15) + wide(at_tap(t_diff_dest_left), u, 15);
  const int32_t ib1 = wide(b1, v, 15) + wide(at_tap(t_diff_dest_right), u, 15);

  store(at[t_store_same_left] + step, ia0);
  store(at[t_store_same_right] + step, ia1);
  store(at[t_store_diff_left] + step, ib0);
  store(at[t_store_diff_right] + step, ib1);

  const int32_t cl = narrow(at_tap(t_comb4_left), n.comb_volume4, 15) + narrow(at_tap(t_comb1_left), n.comb_volume1, 15) +
                     narrow(at_tap(t_comb2_left), n.comb_volume2, 15) + narrow(at_tap(t_comb3_left), n.comb_volume3, 15);
  const int32_t cr = narrow(at_tap(t_comb4_right), n.comb_volume4, 15) + narrow(at_tap(t_comb1_right), n.comb_volume1, 15) +
                     narrow(at_tap(t_comb2_right), n.comb_volume2, 15) + narrow(at_tap(t_comb3_right), n.comb_volume3, 15);

  const int32_t fa0 = at_tap(t_apf_back1_left);
  const int32_t fa1 = at_tap(t_apf_back1_right);
  const int32_t fb0 = at_tap(t_apf_back2_left);
  const int32_t fb1 = at_tap(t_apf_back2_right);

  const int32_t apf1_left = store(at[t_apf1_left] + step, cl - narrow(n.apf_volume1, fa0, 15));
  const int32_t apf1_right = store(at[t_apf1_right] + step, cr - narrow(n.apf_volume1, fa1, 15));

  const int32_t g = static_cast<int32_t>(static_cast<uint32_t>(n.apf_volume1) ^ 0xFFFF8000u);
  const int32_t apf2_left = store(at[t_apf2_left] + step, (mul32(n.apf_volume1, cl) >> 15) - narrow(g, fa0, 15) -
                                                           narrow(n.apf_volume2, fb0, 15));
  const int32_t apf2_right = store(at[t_apf2_right] + step, (mul32(n.apf_volume1, cr) >> 15) - narrow(g, fa1, 15) -
                                                             narrow(n.apf_volume2, fb1, 15));

  const int32_t left = meet ? (at_tap(t_apf1_left) + at_tap(t_apf2_left)) / 3 : (apf1_left + apf2_left) / 3;
  const int32_t right = meet ? (at_tap(t_apf1_right) + at_tap(t_apf2_right)) / 3 : (apf1_right + apf2_right) / 3;
  out_left = narrow(n.out_volume_left, left, 14);
  out_right = narrow(n.out_volume_right, right, 14);
}

#ifdef __SSE2__
// Four ticks at once, lane k the tick k steps on: every tap is four consecutive halfwords.
// They run as phases over all four: the reads of the reflections' sources, their stores (each
// the halfword after its own delayed read, so that tick k + 1 reads what tick k stored), the
// reads of the combs and all-pass feedback (or these before the reflection stores), the
// all-pass stores. That is the same as tick by tick where no halfword of one tick is met by
// another tick in a way the phases reorder; d = store - tap is how many ticks later a tap
// reaches a store's halfword (indices as for the first tick).
enum class four_ticks_order { none, combs_after_stores, combs_first };

// Lanes where lo <= d <= hi.
__m128i within(__m128i d, int32_t lo, int32_t hi) {
  return _mm_and_si128(_mm_cmpgt_epi32(d, _mm_set1_epi32(lo - 1)), _mm_cmplt_epi32(d, _mm_set1_epi32(hi + 1)));
}

// Lanes above lane.
__m128i lanes_above(int lane) {
  return _mm_cmpgt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(lane));
}

// The taps in fours: the sources, the delayed reads, the reflection stores (each in the lane
// of its delayed read), the comb and feedback reads, the all-pass stores.
four_ticks_order four_ticks_apart(const int32_t* index) {
  auto four = [&](int t) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + t)); };
  const __m128i sources = four(t_same_src_left), delayed = four(t_same_dest_left);
  const __m128i reflections = four(t_store_same_left), apfs = four(t_apf1_left);
  const __m128i late[3] = {four(t_comb4_left), four(t_comb4_right), four(t_apf_back1_left)};
  const __m128i one = _mm_set1_epi32(1);
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(reflections, _mm_add_epi32(delayed, one))) != 0xFFFF) {
    return four_ticks_order::none;
  }
  __m128i bad = _mm_setzero_si128(), after = bad, first = bad;  // the two places of the comb reads
  for (int i = 0; i < 8; ++i) {
    const bool reflection = i < 4;
    const __m128i at = _mm_set1_epi32(index[reflection ? t_store_same_left + i : t_apf1_left + i - 4]);
    // Reads before the store in the phases, but a reflection's own delayed read.
    __m128i early = within(_mm_sub_epi32(at, delayed), 1, 3);
    if (reflection) early = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(i)), early);
    bad = _mm_or_si128(bad, _mm_or_si128(early, within(_mm_sub_epi32(at, sources), 1, 3)));
    for (const __m128i& t : late) {
      const __m128i d = _mm_sub_epi32(at, t);
      if (reflection) {
        after = _mm_or_si128(after, within(d, -3, -1));
        first = _mm_or_si128(first, within(d, 0, 3));
      } else {
        bad = _mm_or_si128(bad, within(d, 1, 3));
      }
    }
    // Stores later in the phases: the last must stay last; all-pass stores must not meet.
    const __m128i to_apfs = _mm_sub_epi32(at, apfs);
    if (reflection) {
      bad = _mm_or_si128(bad, _mm_and_si128(lanes_above(i), within(_mm_sub_epi32(at, reflections), -3, -1)));
      bad = _mm_or_si128(bad, within(to_apfs, -3, -1));
    } else {
      bad = _mm_or_si128(bad, _mm_and_si128(lanes_above(i - 4), within(to_apfs, -3, 0)));
    }
  }
  if (_mm_movemask_epi8(bad) != 0) return four_ticks_order::none;
  if (_mm_movemask_epi8(after) == 0) return four_ticks_order::combs_after_stores;
  return _mm_movemask_epi8(first) == 0 ? four_ticks_order::combs_first : four_ticks_order::none;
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

// The ticks on at[t] + step, + 2, + 4, + 6 bytes, with their inputs (after the shift by 8)
// and outputs in lanes. Taps are kept as halfwords and multiplied in pairs.
void four_ticks(const network& n, uint8_t* const* at, uint32_t step, four_ticks_order order, __m128i in_left,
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
  // To lanes by channel.
  const __m128i t01 = _mm_unpacklo_epi32(part[0], part[1]), t23 = _mm_unpacklo_epi32(part[2], part[3]);
  const __m128i t01h = _mm_unpackhi_epi32(part[0], part[1]), t23h = _mm_unpackhi_epi32(part[2], part[3]);
  const __m128i by_tick[4] = {_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23),
                              _mm_unpacklo_epi64(t01h, t23h), _mm_unpackhi_epi64(t01h, t23h)};
  __m128i y = _mm_setr_epi32(read(tap(t_same_dest_left)), read(tap(t_same_dest_right)),
                             read(tap(t_diff_dest_left)), read(tap(t_diff_dest_right)));
  const __m128i factor = halves(v);
  __m128i stored[4];  // by tick, 16-bit, in the low four halves
  for (int k = 0; k < 4; ++k) {
    const __m128i w = _mm_packs_epi32(y, y);
    const __m128i yv = _mm_unpacklo_epi16(_mm_mullo_epi16(w, factor), _mm_mulhi_epi16(w, factor));
    const __m128i ia = _mm_add_epi32(by_tick[k], _mm_add_epi32(y, _mm_srai_epi32(_mm_sub_epi32(_mm_setzero_si128(), yv), 15)));
    stored[k] = _mm_packs_epi32(ia, ia);
    y = _mm_srai_epi32(_mm_unpacklo_epi16(stored[k], stored[k]), 16);
  }
  // The comb taps left and right side by side, then the feedback taps.
  __m128i late[6] = {};  // read in one of the two places below
  auto read_late = [&] {
    for (int i = 0; i < 4; ++i) late[i] = two_taps(tap(t_comb4_left + i), tap(t_comb4_right + i));
    late[4] = two_taps(tap(t_apf_back1_left), tap(t_apf_back1_right));
    late[5] = two_taps(tap(t_apf_back2_left), tap(t_apf_back2_right));
  };
  if (order == four_ticks_order::combs_first) read_late();
  // Back to lanes by tick: halves 0-3 same left, 4-7 same right; then diff left, diff right.
  const __m128i s01 = _mm_unpacklo_epi16(stored[0], stored[1]), s23 = _mm_unpacklo_epi16(stored[2], stored[3]);
  const __m128i same = _mm_unpacklo_epi32(s01, s23), diff = _mm_unpackhi_epi32(s01, s23);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(tap(t_store_same_left)), same);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(tap(t_store_same_right)), _mm_unpackhi_epi64(same, same));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(tap(t_store_diff_left)), diff);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(tap(t_store_diff_right)), _mm_unpackhi_epi64(diff, diff));
  if (order != four_ticks_order::combs_first) read_late();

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
  // Sums of two 16-bit values over 3 toward zero, in float: exact within 2^24, and the
  // product with the float nearest 1/3 (a little above it) never reaches the next integer.
  auto third = [](__m128i a, __m128i b) {  // the 16-bit values widened by unpacking above a zero
    const __m128i sum = _mm_add_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(1.0f / 3.0f)));
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i left = third(_mm_unpacklo_epi16(zero, apf1), _mm_unpacklo_epi16(zero, apf2));
  const __m128i right = third(_mm_unpackhi_epi16(zero, apf1), _mm_unpackhi_epi16(zero, apf2));
  const __m128i volumes = _mm_unpacklo_epi64(halves(n.out_volume_left), halves(n.out_volume_right));
  narrow_eight(_mm_packs_epi32(left, right), volumes, 14, out_left, out_right);
}
#endif

}  // namespace

// Wraps a halfword index into the work area: past the end it re-enters at work_start (period
// 0x40000 - work_start); below work_start it moves up by one less than that period. Closed
// form of the two repeated subtractions/additions, so the cost does not depend on the offset.
int32_t spu_reverb_wrap(const spu_state* spu, int64_t a) {
  int64_t start = spu->reverb.work_start;
  if (start < 0) start = 0;
  if (start > 0x3FFF8) start = 0x3FFF8;
  if (a >= start && a <= last_halfword) return static_cast<int32_t>(a);  // the usual case
  const int64_t length = 0x40000 - start;
  if (a > last_halfword) {
    a -= length;
    if (a > last_halfword) a -= (a - last_halfword + length - 1) / length * length;
  } else {
    a += length - 1;
    if (a < start) a += (start - a + length - 2) / (length - 1) * (length - 1);
  }
  return static_cast<int32_t>(a);
}

void spu_reverb_step(spu_state* spu, int32_t rev_left, int32_t rev_right, int32_t& mix_left,
                     int32_t& mix_right) {
  spu_reverb& r = spu->reverb;
  if (r.work_start == 0) return;
  spu->reverb_in_left[spu->reverb_in_pos] = rev_left;
  spu->reverb_in_right[spu->reverb_in_pos] = rev_right;
  spu->reverb_in_pos = (spu->reverb_in_pos + 1) & 7;
  if ((spu->reverb_in_pos & 1) == 0) {
    spu->reverb_out_left[spu->reverb_out_pos] = 0;
    spu->reverb_out_right[spu->reverb_out_pos] = 0;
    spu->reverb_out_pos = (spu->reverb_out_pos + 1) & 7;
  } else {
    if (!(spu->ctrl & 0x80)) return;
    // work_pos may only lie inside the area; a moved start restarts it there.
    if (r.work_pos < r.work_start || r.work_pos > last_halfword) r.work_pos = r.work_start;
    int32_t in_left, in_right;
    halfband_filter(spu->reverb_in_left, spu->reverb_in_right, spu->reverb_in_pos, in_left, in_right);
    const network n = load_network(spu);
    int32_t index[tap_count];
    place_taps(spu, n, r.work_pos, index);
    uint8_t* at[tap_count];
    for (int t = 0; t < tap_count; ++t) at[t] = spu->sound_ram + 2 * index[t];
    int32_t out_left, out_right;
    tick(n, at, 0, true, in_left >> 8, in_right >> 8, out_left, out_right);
    spu->reverb_out_left[spu->reverb_out_pos] = out_left;
    spu->reverb_out_right[spu->reverb_out_pos] = out_right;
    spu->reverb_out_pos = (spu->reverb_out_pos + 1) & 7;
    r.work_pos += 1;
    if (r.work_pos > last_halfword) r.work_pos = r.work_start;
  }
  int32_t wet_left, wet_right;
  halfband_filter(spu->reverb_out_left, spu->reverb_out_right, spu->reverb_out_pos, wet_left, wet_right);
  mix_left += wet_left >> 7;
  mix_right += wet_right >> 7;
}

// The same as spu_reverb_step for each frame in turn, with the histories in time order and
// the indices of a tick stepped by one from the last where the wrap allows.
void spu_reverb_block(spu_state* spu, uint32_t frames, const int32_t* rev_left,
                      const int32_t* rev_right, int32_t* mix_left, int32_t* mix_right) {
  spu_reverb& r = spu->reverb;
  if (r.work_start == 0) return;
  if (frames > spu_block_frames) frames = spu_block_frames;
  const bool on = (spu->ctrl & 0x80) != 0;
  int32_t in[2 * (8 + spu_block_frames)];  // left, right interleaved
  int32_t out_left[8 + spu_block_frames], out_right[8 + spu_block_frames];
  for (int32_t i = 0; i < 8; ++i) {
    in[2 * i] = spu->reverb_in_left[(spu->reverb_in_pos + i) & 7];
    in[2 * i + 1] = spu->reverb_in_right[(spu->reverb_in_pos + i) & 7];
    out_left[i] = spu->reverb_out_left[(spu->reverb_out_pos + i) & 7];
    out_right[i] = spu->reverb_out_right[(spu->reverb_out_pos + i) & 7];
  }
  for (uint32_t f = 0; f < frames; ++f) {
    in[2 * (8 + f)] = rev_left[f];
    in[2 * (8 + f) + 1] = rev_right[f];
  }
  // With ctrl bit 7 set every second output entry of the block is 0; when the history before
  // the block has its zeros in the same places, only the other four taps of the window count,
  // and those are the outputs of the last four ticks.
  bool alternating = on;
  const int32_t zeros = (spu->reverb_in_pos + 1) & 1;  // parity of the zero entries
  for (int32_t i = zeros; i < 8; i += 2) {
    if (out_left[i] != 0 || out_right[i] != 0) alternating = false;
  }
  int32_t last_ticks[8];
  for (int32_t k = 0; k < 4; ++k) {
    last_ticks[2 * k] = out_left[1 - zeros + 2 * k];
    last_ticks[2 * k + 1] = out_right[1 - zeros + 2 * k];
  }
  tick_window window = make_window(last_ticks);
  const network n = load_network(spu);
  uint8_t* ram = spu->sound_ram;
  uint8_t* at[tap_count];  // the halfwords of the tick that placed the taps
  uint32_t step = 0;       // bytes on from there
  int32_t run = 0;         // ticks left on which that holds
  bool meet = true;        // apf_stores_meet of those taps
#ifdef __SSE2__
  four_ticks_order order = four_ticks_order::none;  // four_ticks_apart of them
#endif
  int32_t ahead_left[4], ahead_right[4];  // outputs of ticks computed ahead, next at [done]
  int32_t ahead = 0, done = 0;
  int32_t in_pos = spu->reverb_in_pos;
  uint32_t outs = 8;  // entries in out_left / out_right
  int32_t pos = r.work_pos;
  for (uint32_t f = 0; f < frames; ++f) {
    in_pos = (in_pos + 1) & 7;
    if ((in_pos & 1) == 0) {
      out_left[outs] = 0;
      out_right[outs] = 0;
      ++outs;
    } else {
      if (!on) continue;
      if (pos < r.work_start || pos > last_halfword) {
        pos = r.work_start;
        run = 0;
      }
      if (run == 0) {
        int32_t index[tap_count];
        run = place_taps(spu, n, pos, index);
        for (int t = 0; t < tap_count; ++t) at[t] = ram + 2 * index[t];
        meet = apf_stores_meet(index);
#ifdef __SSE2__
        order = four_ticks_apart(index);
#endif
        step = 0;
      } else {
        step += 2;
      }
      --run;
      if (done == ahead) {
        ahead = done = 0;
#ifdef __SSE2__
        // This tick and the next three, every second frame, on the same taps.
        if (order != four_ticks_order::none && run >= 3 && f + 6 < frames) {
          int32_t l[4], rr[4];
          for (int k = 0; k < 4; ++k) {
            halfband_both(in + 2 * (f + 2 * k + 1), l[k], rr[k]);
            l[k] >>= 8;
            rr[k] >>= 8;
          }
          __m128i out_l, out_r;
          four_ticks(n, at, step, order, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(rr)), out_l, out_r);
          if (alternating && f + 7 < frames) {
            // The eight frames of the four ticks at once: four zeros between the outputs.
            const __m128i zero = _mm_setzero_si128();
            __m128i* store_left = reinterpret_cast<__m128i*>(out_left + outs);
            __m128i* store_right = reinterpret_cast<__m128i*>(out_right + outs);
            _mm_storeu_si128(store_left, _mm_unpacklo_epi32(out_l, zero));
            _mm_storeu_si128(store_left + 1, _mm_unpackhi_epi32(out_l, zero));
            _mm_storeu_si128(store_right, _mm_unpacklo_epi32(out_r, zero));
            _mm_storeu_si128(store_right + 1, _mm_unpackhi_epi32(out_r, zero));
            if (mix_left) {
              const __m128 older = _mm_castsi128_ps(window.older), newer = _mm_castsi128_ps(window.newer);
              __m128i even, odd;
              halfband_eight(_mm_castps_si128(_mm_shuffle_ps(older, newer, _MM_SHUFFLE(2, 0, 2, 0))), out_l, even, odd);
              add_eight(mix_left + f, even, odd);
              halfband_eight(_mm_castps_si128(_mm_shuffle_ps(older, newer, _MM_SHUFFLE(3, 1, 3, 1))), out_r, even, odd);
              add_eight(mix_right + f, even, odd);
            }
            window = {_mm_unpacklo_epi32(out_l, out_r), _mm_unpackhi_epi32(out_l, out_r)};
            outs += 8;
            run -= 3;
            step += 6;
            pos += 4;
            if (pos > last_halfword) pos = r.work_start;
            in_pos = (in_pos + 7) & 7;
            f += 7;
            continue;
          }
          _mm_storeu_si128(reinterpret_cast<__m128i*>(ahead_left), out_l);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(ahead_right), out_r);
          ahead = 4;
        }
#endif
        if (ahead == 0) {
          int32_t l, rr;
          halfband_both(in + 2 * (f + 1), l, rr);
          tick(n, at, step, meet, l >> 8, rr >> 8, ahead_left[0], ahead_right[0]);
          ahead = 1;
        }
      }
      out_left[outs] = ahead_left[done];
      out_right[outs] = ahead_right[done];
      ++done;
      push(window, out_left[outs], out_right[outs]);
      ++outs;
      pos += 1;
      if (pos > last_halfword) pos = r.work_start;
    }
    if (!mix_left) continue;  // frames nobody hears
    int32_t wet_left, wet_right;
    if (!alternating) {
      wet_left = halfband_linear(out_left + outs - 8);
      wet_right = halfband_linear(out_right + outs - 8);
    } else if ((in_pos & 1) == 0) {  // the newest entry is one of the zeros
      halfband_ticks<1>(window, wet_left, wet_right);
    } else {
      halfband_ticks<0>(window, wet_left, wet_right);
    }
    mix_left[f] += wet_left >> 7;
    mix_right[f] += wet_right >> 7;
  }
  r.work_pos = pos;
  spu->reverb_in_pos = in_pos;
  spu->reverb_out_pos = static_cast<int32_t>((spu->reverb_out_pos + outs - 8) & 7);
  for (int32_t i = 0; i < 8; ++i) {
    spu->reverb_in_left[(in_pos + i) & 7] = in[2 * (frames + i)];
    spu->reverb_in_right[(in_pos + i) & 7] = in[2 * (frames + i) + 1];
    spu->reverb_out_left[(spu->reverb_out_pos + i) & 7] = out_left[outs - 8 + i];
    spu->reverb_out_right[(spu->reverb_out_pos + i) & 7] = out_right[outs - 8 + i];
  }
}
