// Reverb: half-band decimation to 22050 Hz, the delay network in the work area at the top of
// sound RAM, half-band interpolation back to 44100 Hz.
#include "spu/spu.h"

namespace {

constexpr int32_t halfband[8] = {1283, 5344, 10895, 15243, 15243, 10895, 5344, 1283};
constexpr int64_t last_halfword = 0x3FFFF;

// 32-bit two's-complement product.
int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Product formed in 64 bits, shifted, truncated to 32 bits.
int32_t wide(int64_t a, int64_t b, int shift) { return static_cast<int32_t>(a * b >> shift); }

// Newest entry is history[p - 1], oldest history[p]. One instance per ring position, so that
// every index is a constant; both channels at once.
template <int32_t p>
void halfband_at(const int32_t* left, const int32_t* right, int32_t& out_left, int32_t& out_right) {
  int32_t l = 0, r = 0;
  for (int age = 0; age < 8; ++age) {
    l += mul32(left[(p - 1 - age) & 7], halfband[age]) >> 8;
    r += mul32(right[(p - 1 - age) & 7], halfband[age]) >> 8;
  }
  out_left = l;
  out_right = r;
}

using halfband_pair = void (*)(const int32_t*, const int32_t*, int32_t&, int32_t&);
constexpr halfband_pair halfband_by_pos[8] = {
    halfband_at<0>, halfband_at<1>, halfband_at<2>, halfband_at<3>,
    halfband_at<4>, halfband_at<5>, halfband_at<6>, halfband_at<7>,
};

void halfband_filter(const int32_t* left, const int32_t* right, int32_t p, int32_t& out_left,
                     int32_t& out_right) {
  halfband_by_pos[p & 7](left, right, out_left, out_right);
}

struct network {
  spu_state* spu;
  uint8_t* ram;
  int32_t pos;
  int64_t start;   // work_start as the wrap sees it
  int64_t length;  // 0x40000 - start

  // spu_reverb_wrap, with the one-period steps of the taps inline.
  int32_t wrap(int64_t a) const {
    if (a > last_halfword) {
      a -= length;
      if (a > last_halfword) return spu_reverb_wrap(spu, a + length);
    } else if (a < start) {
      a += length - 1;
      if (a < start) return spu_reverb_wrap(spu, a - (length - 1));
    }
    return static_cast<int32_t>(a);
  }
  int32_t read(int64_t offset) const {
    const uint8_t* p = ram + 2 * wrap(pos + offset);
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
  }
  void store_at(int32_t halfword, int64_t value) const {
    const int64_t v = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
    uint8_t* p = ram + 2 * halfword;
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8 & 0xFF);
  }
  void store(int64_t offset, int64_t value) const { store_at(wrap(pos + offset), value); }
};

// One tick of the network at work_pos; yields the two outputs.
void tick(spu_state* spu, int32_t in_left, int32_t in_right, int32_t& out_left, int32_t& out_right) {
  const spu_reverb& r = spu->reverb;
  const int64_t start = r.work_start < 0 ? 0 : r.work_start > 0x3FFF8 ? 0x3FFF8 : r.work_start;
  const network m{spu, spu->sound_ram, r.work_pos, start, 0x40000 - start};
  const int64_t a0 = static_cast<int64_t>(wide(m.read(r.same_src_left * 4), r.wall_volume, 15)) +
                     (mul32(r.input_volume_left, in_left) >> 15);
  const int64_t a1 = static_cast<int64_t>(wide(m.read(r.same_src_right * 4), r.wall_volume, 15)) +
                     (mul32(r.input_volume_right, in_right) >> 15);
  const int64_t b0 = static_cast<int64_t>(wide(m.read(r.diff_src_right * 4), r.wall_volume, 15)) +
                     (mul32(r.input_volume_left, in_left) >> 15);
  const int64_t b1 = static_cast<int64_t>(wide(m.read(r.diff_src_left * 4), r.wall_volume, 15)) +
                     (mul32(r.input_volume_right, in_right) >> 15);

  const int64_t v = r.iir_volume, u = 0x8000 - v;
  const int64_t ia0 = static_cast<int64_t>(wide(a0, v, 15)) + wide(m.read(r.same_dest_left * 4), u, 15);
  const int64_t ia1 = static_cast<int64_t>(wide(a1, v, 15)) + wide(m.read(r.same_dest_right * 4), u, 15);
  const int64_t ib0 = static_cast<int64_t>(wide(b0, v, 15)) + wide(m.read(r.diff_dest_left * 4), u, 15);
  const int64_t ib1 = static_cast<int64_t>(wide(b1, v, 15)) + wide(m.read(r.diff_dest_right * 4), u, 15);

  m.store_at(m.wrap(m.wrap(m.pos + r.same_dest_left * 4) + 1), ia0);
  m.store(r.same_dest_right * 4 + 1, ia1);
  m.store(r.diff_dest_left * 4 + 1, ib0);
  m.store(r.diff_dest_right * 4 + 1, ib1);

  const int32_t cl = wide(m.read(r.comb4_left * 4), r.comb_volume4, 15) +
                     wide(m.read(r.comb1_left * 4), r.comb_volume1, 15) +
                     wide(m.read(r.comb2_left * 4), r.comb_volume2, 15) +
                     wide(m.read(r.comb3_left * 4), r.comb_volume3, 15);
  const int32_t cr = wide(m.read(r.comb4_right * 4), r.comb_volume4, 15) +
                     wide(m.read(r.comb1_right * 4), r.comb_volume1, 15) +
                     wide(m.read(r.comb2_right * 4), r.comb_volume2, 15) +
                     wide(m.read(r.comb3_right * 4), r.comb_volume3, 15);

  const int32_t fa0 = m.read(static_cast<int64_t>(r.apf1_left - r.apf_offset1) * 4);
  const int32_t fa1 = m.read(static_cast<int64_t>(r.apf1_right - r.apf_offset1) * 4);
  const int32_t fb0 = m.read(static_cast<int64_t>(r.apf2_left - r.apf_offset2) * 4);
  const int32_t fb1 = m.read(static_cast<int64_t>(r.apf2_right - r.apf_offset2) * 4);

  m.store(r.apf1_left * 4, static_cast<int64_t>(cl) - (mul32(r.apf_volume1, fa0) >> 15));
  m.store(r.apf1_right * 4, static_cast<int64_t>(cr) - (mul32(r.apf_volume1, fa1) >> 15));

  const int32_t g = static_cast<int32_t>(static_cast<uint32_t>(r.apf_volume1) ^ 0xFFFF8000u);
  m.store(r.apf2_left * 4, static_cast<int64_t>(mul32(r.apf_volume1, cl) >> 15) -
                               (mul32(g, fa0) >> 15) - (mul32(r.apf_volume2, fb0) >> 15));
  m.store(r.apf2_right * 4, static_cast<int64_t>(mul32(r.apf_volume1, cr) >> 15) -
                                (mul32(g, fa1) >> 15) - (mul32(r.apf_volume2, fb1) >> 15));

  const int32_t left = (m.read(r.apf1_left * 4) + m.read(r.apf2_left * 4)) / 3;
  const int32_t right = (m.read(r.apf1_right * 4) + m.read(r.apf2_right * 4)) / 3;
  out_left = wide(r.out_volume_left, left, 14);
  out_right = wide(r.out_volume_right, right, 14);
}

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
    int32_t out_left, out_right;
    tick(spu, in_left >> 8, in_right >> 8, out_left, out_right);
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
