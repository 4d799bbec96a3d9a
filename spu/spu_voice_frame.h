// One frame of one voice, inline for the frame loops of spu_voice.cpp and spu_voice_block.cpp.
#pragma once
#include "spu/spu.h"

namespace spu_detail {

inline int32_t clamp16(int32_t x) { return x < -32767 ? -32767 : x > 32767 ? 32767 : x; }

inline int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline void start_voice(spu_voice& v) {
  v.current_address = v.start_address;
  v.history1 = v.history2 = 0;
  v.block_pos = 28;
  v.position = 0x40000;
  v.ring_pos = 0;
  v.ring[0] = v.ring[1] = 0;
  v.envelope = 0;
  v.envelope_level = 1;
  v.envelope_step = 1;
  v.envelope_count = 0;
  v.adsr_phase = 0;
  v.key_off = 0;
  v.on = 1;
}

inline void stop_voice(spu_voice& v) {
  v.on = 0;
  v.envelope_level = 0;
  v.envelope = 0;
  v.envelope_step = 0;
  v.envelope_count = 1;
}

inline int32_t interpolate(const spu_voice& v) {
  const int16_t* w = spu_gauss_rows.w[static_cast<uint32_t>(v.position) >> 8 & 0xFF];
  const int p = v.ring_pos;
  const int32_t* r = v.ring;
  return (r[p] * w[0] + r[(p + 1) & 3] * w[1] + r[(p + 2) & 3] * w[2] + r[(p + 3) & 3] * w[3]) >> 11;
}

// The noise generator's next level for a counter step of 1..0x8000 (spu_noise_step).
inline int32_t noise_next(spu_voice& v, uint32_t step) {
  static constexpr struct parity_table {  // entry i = 1 ^ bit0 ^ bit1 ^ bit2 ^ bit5 of i
    uint8_t v[64];
    constexpr parity_table() : v() {
      for (int i = 0; i < 64; ++i) v[i] = static_cast<uint8_t>(1 ^ (i & 1) ^ (i >> 1 & 1) ^ (i >> 2 & 1) ^ (i >> 5 & 1));
    }
  } parity;
  const uint32_t counter = static_cast<uint32_t>(v.noise_counter) + step;
  v.noise_counter = static_cast<int32_t>(counter);
  const uint32_t y = parity.v[counter >> 10 & 63] + 2 * counter + static_cast<uint32_t>(v.noise_level);
  v.noise_level = clamp16(static_cast<int32_t>(y));
  return v.noise_level;
}

// Pitch a modulator's output gives the voice above it: 1..0x3FFF.
inline int32_t modulated_pitch(int32_t out, int32_t target_pitch) {
  const int32_t m = ((out + 0x8000) * target_pitch) >> 15;
  return m < 1 ? 1 : m > 0x3FFF ? 0x3FFF : m;
}

inline void apply_modulation(spu_voice& target, int32_t m) {
  target.requested_rate = target.applied_rate = m * 44100 / 4096;
  target.step = m << 4;
}

// Steps of a voice's frame up to its output: start delay, rate change, fetch, sample,
// retrigger fade, envelope; then the position advances. Returns 1 with the output in out,
// or 0 when the voice is off or has just ended. What the output feeds (mix or the next
// voice's pitch) is the caller's.
inline int voice_frame(spu_state* spu, spu_voice& v, int32_t& out) {
  if ((v.start_delay | (v.requested_rate ^ v.applied_rate)) != 0) [[unlikely]] {
    if (v.start_delay != 0 && --v.start_delay == 0) start_voice(v);
    if (!v.on) return 0;
    if (v.requested_rate != v.applied_rate) {
      v.applied_rate = v.requested_rate;
      v.step = v.pitch << 4;
      if (v.step == 0) v.step = 1;
    }
  }
  if (!v.on) return 0;
  int32_t pos = v.position;
  const int32_t n = pos >> 16;  // samples to fetch this frame: 0..4 in play
  const int32_t keep = spu->ctrl & 0x4000 ? -1 : 0;  // bit 14 clear mutes at fetch
  if (n > 0 && n <= 28 - v.block_pos) {
    // All from the current block.
    const int32_t* src = v.decoded + v.block_pos;
    int32_t rp = v.ring_pos;
    v.ring[rp] = clamp16(src[0] & keep);
    rp = (rp + 1) & 3;
    for (int32_t k = 1; k < n; ++k) {
      v.ring[rp] = clamp16(src[k] & keep);
      rp = (rp + 1) & 3;
    }
    v.block_pos += n;
    v.ring_pos = rp;
    pos -= n << 16;
  } else if (pos >= 0x10000) {
    // One sample per whole unit of position, decoding blocks as they run out.
    int32_t bp = v.block_pos, rp = v.ring_pos;
    do {
      if (bp == 28) [[unlikely]] {
        if (v.current_address == spu_address_ended) {
          v.block_pos = bp;
          v.ring_pos = rp;
          v.position = pos;
          stop_voice(v);
          return 0;
        }
        spu_decode_block(spu, &v, static_cast<uint32_t>(v.current_address));
        bp = 0;
      }
      v.ring[rp] = clamp16(v.decoded[bp++] & keep);
      rp = (rp + 1) & 3;
      pos -= 0x10000;
    } while (pos >= 0x10000);
    v.block_pos = bp;
    v.ring_pos = rp;
  }
  v.position = pos;
  int32_t x = v.noise ? spu_noise_next(spu, &v) : interpolate(v);
  if (v.start_delay != 0) [[unlikely]] x = v.start_delay * x / 64;  // retrigger fade
  int32_t count = v.envelope_count;
  if (count == 0) [[unlikely]] count = spu_adsr_plan(spu, &v);
  const int32_t envelope = v.envelope;
  const int32_t level = envelope >> 16;
  v.envelope = add32(envelope, v.envelope_step);
  v.envelope_count = count - 1;
  v.envelope_level = level;
  out = (x * level) >> 15;
  v.position = pos + v.step;
  return 1;
}

// Adds one voice's output to the frame's mix, saturating after the voice. |out| <= 32783 and
// |volume| <= 16384, so the scaled contributions stay within 16391 and need no clamp.
inline void mix_voice(const spu_voice& v, int32_t out, int send, int32_t& left, int32_t& right,
                      int32_t& rev_left, int32_t& rev_right) {
  const int32_t l = (out * v.volume_left) >> 15;
  const int32_t r = (out * v.volume_right) >> 15;
  left = clamp16(left + l);
  right = clamp16(right + r);
  if (send) {
    rev_left += l;
    rev_right += r;
  }
}

}  // namespace spu_detail
