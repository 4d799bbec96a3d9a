// Voice engine: key-on start, ADPCM fetch, interpolation, noise, envelope, pitch modulation.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spu/spu_voice_frame.h"

using namespace spu_detail;

namespace {

// Decoder filters (c0, c1); numbers 5-15 decode as filter 0.
constexpr int32_t filter_c0[16] = {0, 60, 115, 98, 122};
constexpr int32_t filter_c1[16] = {0, 0, -52, -55, -60};

// Rate-table offsets by envelope segment (top three bits): decay and exponential release,
// exponential sustain fall.
constexpr int32_t segment_d[8] = {8, 12, 14, 16, 17, 18, 19, 20};
constexpr int32_t segment_e[8] = {5, 9, 11, 13, 14, 15, 16, 17};

// 32-bit two's-complement product (a diverging decoder history wraps, never traps).
int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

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

void spu_decode_block(spu_state* spu, spu_voice* voice, uint32_t address) {
  const uint8_t* ram = spu->sound_ram;
  address &= spu_ram_size - 1;
  const uint32_t header = ram[address];
  const uint32_t flags = ram[(address + 1) & (spu_ram_size - 1)];
  const int shift = static_cast<int>(header & 0xF);
  // Sample 2i from the low nibble of data byte i, 2i + 1 from the high one: the nibble in
  // bits 12-15 of a halfword, sign-extended, then shifted.
  alignas(16) int32_t nibbles[28];
#if defined(__SSE2__)
  {
    __m128i b;
    if (address <= spu_ram_size - 16) {
      b = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ram + address)), 2);
    } else {  // the block runs past the end and continues at 0
      alignas(16) uint8_t wrapped[16] = {};
      for (uint32_t i = 0; i < 14; ++i) wrapped[i] = ram[(address + 2 + i) & (spu_ram_size - 1)];
      b = _mm_load_si128(reinterpret_cast<const __m128i*>(wrapped));
    }
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xF0)), zero = _mm_setzero_si128();
    const __m128i lo = _mm_and_si128(_mm_slli_epi16(b, 4), high), hi = _mm_and_si128(b, high);
    const __m128i first = _mm_unpacklo_epi8(lo, hi), second = _mm_unpackhi_epi8(lo, hi);
    // The nibble in bits 28-31 of a word shifted by 16 + shift gives the same value.
    const __m128i count = _mm_cvtsi32_si128(16 + shift);
    __m128i* out = reinterpret_cast<__m128i*>(nibbles);
    auto put = [&](int at, __m128i halfwords) {
      out[at] = _mm_sra_epi32(_mm_unpacklo_epi16(zero, halfwords), count);
      if (at < 6) out[at + 1] = _mm_sra_epi32(_mm_unpackhi_epi16(zero, halfwords), count);
    };
    put(0, _mm_unpacklo_epi8(zero, first));
    put(2, _mm_unpackhi_epi8(zero, first));
    put(4, _mm_unpacklo_epi8(zero, second));
    put(6, _mm_unpackhi_epi8(zero, second));
  }
#else
  for (uint32_t i = 0; i < 14; ++i) {
    const uint32_t byte = ram[(address + 2 + i) & (spu_ram_size - 1)];
    nibbles[2 * i] = static_cast<int16_t>(static_cast<uint16_t>(byte << 12)) >> shift;
    nibbles[2 * i + 1] = static_cast<int16_t>(static_cast<uint16_t>((byte & 0xF0) << 8)) >> shift;
  }
#endif
  int32_t h1 = voice->history1, h2 = voice->history2;
  int32_t* out = voice->decoded;
  const int32_t c0 = filter_c0[header >> 4], c1 = filter_c1[header >> 4];
  if ((c0 | c1) == 0) {  // filter 0: the shifted nibbles themselves, no recurrence
    for (uint32_t i = 0; i < 28; ++i) out[i] = nibbles[i];
    h1 = out[27];
    h2 = out[26];
  } else {
#pragma GCC unroll 28
    for (uint32_t i = 0; i < 28; ++i) {
      const int32_t s = add32(add32(mul32(c0, h1) >> 6, mul32(c1, h2) >> 6), nibbles[i]);
      out[i] = s;
      h2 = h1;
      h1 = s;
    }
  }
  if (spu->ctrl & 0x40) spu_irq_test(spu, voice, address, flags);
  if ((flags & 4) && !voice->loop_locked) voice->loop_address = static_cast<int32_t>(address);
  int32_t next = static_cast<int32_t>((address + 16) & (spu_ram_size - 1));
  if (flags & 1) next = flags == 3 ? voice->loop_address : spu_address_ended;
  voice->current_address = next;
  voice->history1 = h1;
  voice->history2 = h2;
  voice->block_pos = 0;
}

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
