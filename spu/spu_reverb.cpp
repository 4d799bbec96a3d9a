// Reverb: the delay network in the work area at the top of sound RAM, run at 22050 Hz between
// the half-band decimation and interpolation of spu_halfband.h; the placement of the taps and
// the plain per-frame step (the block form is in spu_reverb_block.cpp).
#include "spu/spu.h"
#include "spu/spu_halfband.h"
#include "spu/spu_reverb_network.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

using namespace spu_reverb_net;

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

}  // namespace

namespace spu_reverb_net {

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
  n.small_offsets = false;  // until offsets_for_blocks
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

// Every piece of the wrap ends at 0x3FFFF, or at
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

void offsets_for_blocks(network& n) {
  uint64_t outside = 0;  // offsets + 2^20 of all, or'ed: below 2^21 when all are small
  for (int t = 0; t < tap_count; ++t) {
    n.offset32[t] = static_cast<int32_t>(n.offset[t]);
    outside |= static_cast<uint64_t>(n.offset[t] + 0x100000);
  }
  n.small_offsets = outside < 0x200000;
}

int32_t place_taps_fast(const spu_state* spu, const network& n, int32_t pos, int32_t* index) {
#ifdef __SSE2__
  if (n.small_offsets) {
    const __m128i start = _mm_set1_epi32(static_cast<int32_t>(n.start));
    const __m128i last = _mm_set1_epi32(static_cast<int32_t>(last_halfword));
    const __m128i length = _mm_set1_epi32(static_cast<int32_t>(n.length));
    const __m128i length1 = _mm_set1_epi32(static_cast<int32_t>(n.length - 1));
    const __m128i p = _mm_set1_epi32(pos);
    __m128i run = _mm_set1_epi32(static_cast<int32_t>(last_halfword - pos + 1));
    __m128i outside = _mm_setzero_si128();  // lanes that one period does not bring inside
    for (int t = 0; t < tap_count; t += 4) {
      const __m128i a = _mm_add_epi32(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(n.offset32 + t)));
      const __m128i above = _mm_cmpgt_epi32(a, last), below = _mm_cmpgt_epi32(start, a);
      const __m128i w = _mm_add_epi32(_mm_sub_epi32(a, _mm_and_si128(above, length)), _mm_and_si128(below, length1));
      outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpgt_epi32(w, last), _mm_cmpgt_epi32(start, w)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(index + t), w);
      // The piece ends at 0x3FFFF, or 0x3FFFE below work_start (below is -1 there).
      const __m128i left = _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(last, below), _mm_set1_epi32(1)), w);
      const __m128i less = _mm_cmpgt_epi32(run, left);
      run = _mm_or_si128(_mm_and_si128(less, left), _mm_andnot_si128(less, run));
    }
    if (_mm_movemask_epi8(outside) == 0) {
      int32_t lanes[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), run);
      int64_t r = lanes[0];
      for (int i = 1; i < 4; ++i) r = lanes[i] < r ? lanes[i] : r;
      const int32_t inner = index[t_store_same_left];
      index[t_store_same_left] = wrap(spu, n, static_cast<int64_t>(inner) + 1);
      if (last_halfword - inner < r) r = last_halfword - inner;
      return static_cast<int32_t>(r < 1 ? 1 : r);
    }
  }
#endif
  return place_taps(spu, n, pos, index);
}

bool apf_stores_meet(const int32_t* index) {
  for (int a = t_apf1_left; a < tap_count; ++a) {
    for (int b = a + 1; b < tap_count; ++b) {
      if (index[a] == index[b]) return true;
    }
  }
  return false;
}

}  // namespace spu_reverb_net

using namespace spu_reverb_net;
using spu_halfband::halfband_filter;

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
