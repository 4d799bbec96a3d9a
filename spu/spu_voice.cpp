// Voice engine: key-on start, interpolation, noise, envelope, pitch modulation.
#include "spu/spu_voice_frame.h"

using namespace spu_detail;

namespace {

// Rate-table offsets by envelope segment (top three bits): decay and exponential release,
// exponential sustain fall.
constexpr int32_t segment_d[8] = {8, 12, 14, 16, 17, 18, 19, 20};
constexpr int32_t segment_e[8] = {5, 9, 11, 13, 14, 15, 16, 17};

// Rising segment of attack or sustain: linear to the top, or exponential in two slopes.
void rising(const uint32_t* rt, int32_t exp, int32_t x, int32_t e, int32_t& s, int32_t& t) {
  if (exp && e >= 0x60000000) {
    s = static_cast<int32_t>(rt[8 + x]);
    t = 0x7FFFFFFF;
  } else {
    s = static_cast<int32_t>(rt[16 + x]);
    t = exp ? 0x60000000 : 0x7FFFFFFF;
  }
}

}  // namespace

int32_t spu_interpolate(const spu_voice* voice) { return interpolate(*voice); }

// Noise step from the control register's noise clock (bits 8-13), field f: 0x8000 scaled by
// 4 / (4 + (f & 3)) and shifted right by f >> 2, at least 1. Field 0 gives 0x8000; every
// other value gives a smaller step (the step falls as f rises), so it never exceeds 0x8000.
uint32_t spu_noise_step(uint32_t ctrl) {
  const uint32_t f = ctrl >> 8 & 0x3F;
  const uint32_t step = (0x20000u / (4 + (f & 3))) >> (f >> 2);
  return step == 0 ? 1 : step;
}

int32_t spu_noise_next(spu_state* spu, spu_voice* voice) {
  return noise_next(*voice, spu_noise_step(spu->ctrl));
}

int32_t spu_adsr_plan(spu_state* spu, spu_voice* voice) {
  spu_voice& v = *voice;
  const uint32_t* rt = spu->rate_table;
  int32_t e = v.envelope;
  const uint32_t top = static_cast<uint32_t>(e) >> 30;
  if (top == 2) e = 0x7FFFFFFF;  // ran past the top
  if (top == 3) e = 0;           // went below zero
  v.envelope = e;
  if (!v.on) {
    v.envelope = 0;
    v.envelope_step = 0;
    return 1;
  }
  int32_t s = 0, t = 0;
  const int k = e >> 28 & 7;
  if (v.key_off) {
    if (e == 0) {
      v.envelope_step = 0;
      v.on = 0;
      return 1;
    }
    const int32_t base = 4 * (v.release_rate ^ 0x1F);
    if (!v.release_exp) {
      t = 0;
      s = -static_cast<int32_t>(rt[base + 20]);
    } else {
      t = static_cast<int32_t>(static_cast<uint32_t>(e) & 0xF0000000u);
      s = -static_cast<int32_t>(rt[base + segment_d[k]]);
    }
  } else {
    if (v.adsr_phase == 0) {
      if (e == 0x7FFFFFFF) {
        v.adsr_phase = 1;
      } else {
        rising(rt, v.attack_exp, v.attack_rate ^ 0x7F, e, s, t);
      }
    }
    if (v.adsr_phase == 1) {
      if ((e >> 27 & 0xF) <= v.sustain_level) {
        v.adsr_phase = 2;
      } else {
        t = static_cast<int32_t>(static_cast<uint32_t>(e) & 0xF8000000u);
        s = -static_cast<int32_t>(rt[4 * (v.decay_rate ^ 0x1F) + segment_d[k]]);
      }
    }
    if (v.adsr_phase == 2) {
      const int32_t x = v.sustain_rate ^ 0x7F;
      if (v.sustain_increase) {
        if (e == 0x7FFFFFFF) {
          v.envelope_step = 0;
          return 0x7FFFFFFF;
        }
        rising(rt, v.sustain_exp, x, e, s, t);
      } else {
        if (e == 0) {
          v.envelope_step = 0;
          return 0x7FFFFFFF;
        }
        if (!v.sustain_exp) {
          t = 0;
          s = -static_cast<int32_t>(rt[17 + x]);
        } else {
          t = static_cast<int32_t>(static_cast<uint32_t>(e) & 0xF0000000u);
          s = -static_cast<int32_t>(rt[x + segment_e[k]]);
        }
      }
    }
  }
  v.envelope_step = s;
  if (s == 0) return 0x7FFFFFFE;
  const int32_t q = (t - e) / s;
  return q - 1 > 1 ? q - 1 : 1;
}

int spu_voice_step(spu_state* spu, int index, int32_t* result) {
  spu_voice& v = spu->voices[index];
  int32_t out;
  if (!voice_frame(spu, v, out)) return 0;
  if (v.fm_mode != 2) {
    *result = out;
    return 1;
  }
  if (index < 23) {
    spu_voice& target = spu->voices[index + 1];
    apply_modulation(target, modulated_pitch(out, target.pitch));
  }
  return 0;
}

// Voices 0-23 in order; the mix saturates after every voice. Sends reach the reverb only
// while ctrl bit 7 is set.
void spu_mix_voices(spu_state* spu, spu_mix* mix) {
  const uint32_t send = spu->ctrl & 0x80 ? static_cast<uint32_t>(spu->reverb.enable_mask) : 0;
  int32_t left = 0, right = 0, rev_left = 0, rev_right = 0;
  for (int v = 0; v < 24; ++v) {
    const spu_voice& voice = spu->voices[v];
    if (!(voice.on | voice.start_delay)) continue;  // idle
    int32_t out;
    if (spu_voice_step(spu, v, &out)) mix_voice(voice, out, send >> v & 1, left, right, rev_left, rev_right);
  }
  mix->left = left;
  mix->right = right;
  mix->rev_left = rev_left;
  mix->rev_right = rev_right;
}
