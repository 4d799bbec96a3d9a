// The reverb's delay network, one 22050 Hz tick at a time: the registers in locals, the
// placement of the taps in the work area and the tick itself, inline for the plain step
// (spu_reverb.cpp) and the block (spu_reverb_block.cpp). Only the reverb includes this.
#pragma once
#include <cstdint>

#include "spu/spu.h"
#include "spu/spu_halfband.h"

namespace spu_reverb_net {

using spu_halfband::mul32;

inline constexpr int64_t last_halfword = 0x3FFFF;

// Product formed in 64 bits, shifted, truncated to 32 bits.
inline int32_t wide(int64_t a, int64_t b, int shift) { return static_cast<int32_t>(a * b >> shift); }

// Product of two values of at most 16 bits (exact in 32), shifted.
inline int32_t narrow(int32_t a, int32_t b, int shift) { return a * b >> shift; }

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
  int32_t offset32[tap_count];  // the same, when small_offsets (set by offsets_for_blocks)
  bool small_offsets;           // every offset within 2^20 (as the 16-bit registers give)
  int32_t input_volume_left, input_volume_right, wall_volume, iir_volume;
  int32_t comb_volume1, comb_volume2, comb_volume3, comb_volume4;
  int32_t apf_volume1, apf_volume2, out_volume_left, out_volume_right;
};

network load_network(const spu_state* spu);

// Every index of the tick at pos, and the number of ticks (at least 1) for which each index
// of the following ticks is simply one more.
int32_t place_taps(const spu_state* spu, const network& n, int32_t pos, int32_t* index);
// The same, four taps at a time where each wraps by at most one period; after
// offsets_for_blocks (else it is place_taps).
void offsets_for_blocks(network& n);
int32_t place_taps_fast(const spu_state* spu, const network& n, int32_t pos, int32_t* index);

// Whether two of the all-pass stores of a tick meet on one halfword, so that reading them
// back is not simply each its own value. Stepping every tap by one keeps the answer.
bool apf_stores_meet(const int32_t* index);

// The ticks of a block (spu_reverb_ticks.cpp) on their inputs (after the shift by 8), the
// outputs into out_left[k], out_right[k]; from work_pos on, which it advances.
void run_ticks(spu_state* spu, uint32_t ticks, const int32_t* in_left, const int32_t* in_right, int32_t* out_left,
               int32_t* out_right);

inline int32_t read(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// Stores value clamped to 16 bits; returns what a read of the halfword now gives.
inline int32_t store(uint8_t* p, int32_t value) {
  const int32_t v = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8 & 0xFF);
  return v;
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

}  // namespace spu_reverb_net
