// Reverb in blocks: the half-band decimation of the block's sends, the network's ticks (four at
// once where the taps allow), the interpolation of their outputs; the same samples and the same
// sound RAM as spu_reverb_step frame by frame.
#include "spu/spu.h"
#include "spu/spu_halfband.h"
#include "spu/spu_reverb_network.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

using namespace spu_reverb_net;
using spu_halfband::halfband_linear;

#ifdef __SSE2__
// mul32 in each lane by a nonnegative factor below 2^16 held in both halves of the lane: the
// low halves multiplied in full, the high half only to 16 bits, which is all of it that stays
// in 32.
inline __m128i mul32_lanes(__m128i e, __m128i factor) {
  return _mm_add_epi32(_mm_mullo_epi16(e, factor), _mm_slli_epi32(_mm_mulhi_epu16(e, factor), 16));
}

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


// The ticks of a block on their inputs (after the shift by 8), the outputs into out_left[k],
// out_right[k]; from work_pos on, which it advances.
void run_ticks(spu_state* spu, uint32_t ticks, const int32_t* in_left, const int32_t* in_right, int32_t* out_left,
               int32_t* out_right) {
  spu_reverb& r = spu->reverb;
  const network n = load_network(spu);
  uint8_t* ram = spu->sound_ram;
  uint8_t* at[tap_count];  // the halfwords of the tick that placed the taps
  uint32_t step = 0;       // bytes on from there
  int32_t run = 0;         // ticks left on which that holds
  bool meet = true;        // apf_stores_meet of those taps
#ifdef __SSE2__
  four_ticks_order order = four_ticks_order::none;  // four_ticks_apart of them
#endif
  int32_t pos = r.work_pos;
  for (uint32_t k = 0; k < ticks;) {
    if (pos < r.work_start || pos > last_halfword) {  // a moved start restarts it there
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
#ifdef __SSE2__
    // This tick and the next three on the same taps.
    if (order != four_ticks_order::none && run >= 3 && k + 4 <= ticks) {
      __m128i l, rr;
      four_ticks(n, at, step, order, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_left + k)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_right + k)), l, rr);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_left + k), l);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_right + k), rr);
      run -= 3;
      step += 6;
      pos += 4;
      if (pos > last_halfword) pos = r.work_start;
      k += 4;
      continue;
    }
#endif
    tick(n, at, step, meet, in_left[k], in_right[k], out_left[k], out_right[k]);
    pos += 1;
    if (pos > last_halfword) pos = r.work_start;
    ++k;
  }
  r.work_pos = pos;
}

}  // namespace

// Frame f of the block is a tick's (the input position turns odd) when f = z + 2k, z the
// parity of reverb_in_pos; the others push a zero output entry. With ctrl bit 7 clear nothing
// ticks and only those frames are mixed.
void spu_reverb_block(spu_state* spu, uint32_t frames, const int32_t* rev_left,
                      const int32_t* rev_right, int32_t* mix_left, int32_t* mix_right) {
  spu_reverb& r = spu->reverb;
  if (r.work_start == 0) return;
  if (frames > spu_block_frames) frames = spu_block_frames;
  const bool on = (spu->ctrl & 0x80) != 0;
  // Both histories in time order, oldest first, then the block's entries.
  int32_t in_left[8 + spu_block_frames], in_right[8 + spu_block_frames];
  int32_t out_left[8 + spu_block_frames], out_right[8 + spu_block_frames];
  for (int32_t i = 0; i < 8; ++i) {
    in_left[i] = spu->reverb_in_left[(spu->reverb_in_pos + i) & 7];
    in_right[i] = spu->reverb_in_right[(spu->reverb_in_pos + i) & 7];
    out_left[i] = spu->reverb_out_left[(spu->reverb_out_pos + i) & 7];
    out_right[i] = spu->reverb_out_right[(spu->reverb_out_pos + i) & 7];
  }
  for (uint32_t f = 0; f < frames; ++f) {
    in_left[8 + f] = rev_left[f];
    in_right[8 + f] = rev_right[f];
  }
  const uint32_t z = static_cast<uint32_t>(spu->reverb_in_pos) & 1;
  uint32_t outs = 8;  // entries in out_left / out_right
  if (!on) {
    for (uint32_t f = z ^ 1; f < frames; f += 2) {
      out_left[outs] = out_right[outs] = 0;
      ++outs;
      if (mix_left) {
        mix_left[f] += halfband_linear(out_left + outs - 8) >> 7;
        mix_right[f] += halfband_linear(out_right + outs - 8) >> 7;
      }
    }
  } else {
    const uint32_t ticks = frames > z ? (frames - z + 1) / 2 : 0;
    // Tick outputs, the four before the block first: those of the history's other parity,
    // when its zero entries lie where the block's will.
    int32_t tick_left[4 + spu_block_frames / 2], tick_right[4 + spu_block_frames / 2];
    bool alternating = true;
    for (uint32_t i = z ^ 1; i < 8; i += 2) {
      if (out_left[i] != 0 || out_right[i] != 0) alternating = false;
    }
    for (uint32_t k = 0; k < 4; ++k) {
      tick_left[k] = out_left[z + 2 * k];
      tick_right[k] = out_right[z + 2 * k];
    }
    int32_t send_left[spu_block_frames / 2], send_right[spu_block_frames / 2];
    spu_halfband::halfband_decimate(in_left, z + 1, ticks, send_left);
    spu_halfband::halfband_decimate(in_right, z + 1, ticks, send_right);
    run_ticks(spu, ticks, send_left, send_right, tick_left + 4, tick_right + 4);
    // The output entries, every one where the history does not alternate, else the last eight.
    const bool plain = mix_left && !alternating;
    for (uint32_t f = plain || frames < 8 ? 0 : frames - 8; f < frames; ++f) {
      const bool ticked = ((f ^ z) & 1) == 0;
      out_left[8 + f] = ticked ? tick_left[4 + f / 2] : 0;
      out_right[8 + f] = ticked ? tick_right[4 + f / 2] : 0;
    }
    outs += frames;
    if (plain) {
      for (uint32_t f = 0; f < frames; ++f) {
        mix_left[f] += halfband_linear(out_left + f + 1) >> 7;
        mix_right[f] += halfband_linear(out_right + f + 1) >> 7;
      }
    } else if (mix_left) {
      spu_halfband::halfband_interpolate(tick_left + 4, z, frames, mix_left);
      spu_halfband::halfband_interpolate(tick_right + 4, z, frames, mix_right);
    }
  }
  spu->reverb_in_pos = static_cast<int32_t>((spu->reverb_in_pos + frames) & 7);
  spu->reverb_out_pos = static_cast<int32_t>((spu->reverb_out_pos + outs - 8) & 7);
  for (int32_t i = 0; i < 8; ++i) {
    spu->reverb_in_left[(spu->reverb_in_pos + i) & 7] = in_left[frames + i];
    spu->reverb_in_right[(spu->reverb_in_pos + i) & 7] = in_right[frames + i];
    spu->reverb_out_left[(spu->reverb_out_pos + i) & 7] = out_left[outs - 8 + i];
    spu->reverb_out_right[(spu->reverb_out_pos + i) & 7] = out_right[outs - 8 + i];
  }
}
