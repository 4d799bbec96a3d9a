// Voice engine: key-on start, ADPCM fetch, interpolation, noise, envelope, pitch modulation.
#include "spu/spu.h"

namespace {

// Decoder filters (c0, c1); numbers 5-15 decode as filter 0.
constexpr int32_t filter_c0[16] = {0, 60, 115, 98, 122};
constexpr int32_t filter_c1[16] = {0, 0, -52, -55, -60};

// Entry i = 1 ^ bit0 ^ bit1 ^ bit2 ^ bit5 of i.
constexpr uint8_t noise_parity(int i) {
  return static_cast<uint8_t>(1 ^ (i & 1) ^ (i >> 1 & 1) ^ (i >> 2 & 1) ^ (i >> 5 & 1));
}

// Rate-table offsets by envelope segment (top three bits): decay and exponential release,
// exponential sustain fall.
constexpr int32_t segment_d[8] = {8, 12, 14, 16, 17, 18, 19, 20};
constexpr int32_t segment_e[8] = {5, 9, 11, 13, 14, 15, 16, 17};

int32_t clamp16(int32_t x) { return x < -32767 ? -32767 : x > 32767 ? 32767 : x; }

// 32-bit two's-complement product (a diverging decoder history wraps, never traps).
int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void start_voice(spu_voice& v) {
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

void stop_voice(spu_voice& v) {
  v.on = 0;
  v.envelope_level = 0;
  v.envelope = 0;
  v.envelope_step = 0;
  v.envelope_count = 1;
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

inline int32_t interpolate(const spu_voice& v) {
  const uint32_t f = static_cast<uint32_t>(v.position) >> 8 & 0xFF;
  const int p = v.ring_pos;
  const int32_t* r = v.ring;
  return (r[p] * spu_gauss_table[255 - f] + r[(p + 1) & 3] * spu_gauss_table[511 - f] +
          r[(p + 2) & 3] * spu_gauss_table[256 + f] + r[(p + 3) & 3] * spu_gauss_table[f]) >> 11;
}

}  // namespace

void spu_decode_block(spu_state* spu, spu_voice* voice, uint32_t address) {
  const uint8_t* ram = spu->sound_ram;
  address &= spu_ram_size - 1;
  const uint32_t header = ram[address];
  const uint32_t flags = ram[(address + 1) & (spu_ram_size - 1)];
  const int shift = static_cast<int>(header & 0xF);
  const int32_t c0 = filter_c0[header >> 4], c1 = filter_c1[header >> 4];
  uint8_t wrapped[14];
  const uint8_t* data = ram + address + 2;
  if (address > spu_ram_size - 16) {  // the block runs past the end and continues at 0
    for (uint32_t i = 0; i < 14; ++i) wrapped[i] = ram[(address + 2 + i) & (spu_ram_size - 1)];
    data = wrapped;
  }
  int32_t h1 = voice->history1, h2 = voice->history2;
  int32_t* out = voice->decoded;
  for (uint32_t i = 0; i < 14; ++i) {
    // Nibble in bits 12-15 of a halfword, sign-extended, then shifted.
    const int32_t lo = static_cast<int16_t>(static_cast<uint16_t>(data[i] << 12)) >> shift;
    const int32_t hi = static_cast<int16_t>(static_cast<uint16_t>((data[i] & 0xF0) << 8)) >> shift;
    const int32_t s0 = add32(add32(mul32(c0, h1) >> 6, mul32(c1, h2) >> 6), lo);
    const int32_t s1 = add32(add32(mul32(c0, s0) >> 6, mul32(c1, h1) >> 6), hi);
    out[2 * i] = s0;
    out[2 * i + 1] = s1;
    h2 = s0;
    h1 = s1;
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

// Noise step: 0x8000 >> (control bits 10-13); bits 8-9 are ignored. Field 0 gives 0x8000,
// every other value a smaller step (down to 1), so the step never exceeds 0x8000.
int32_t spu_noise_next(spu_state* spu, spu_voice* voice) {
  static constexpr auto parity = [] {
    struct table { uint8_t v[64]; } t{};
    for (int i = 0; i < 64; ++i) t.v[i] = noise_parity(i);
    return t;
  }();
  const uint32_t step = 0x8000u >> (spu->ctrl >> 10 & 0xF);
  const uint32_t counter = static_cast<uint32_t>(voice->noise_counter) + step;
  voice->noise_counter = static_cast<int32_t>(counter);
  const uint32_t y = parity.v[counter >> 10 & 63] + 2 * counter +
                     static_cast<uint32_t>(voice->noise_level);
  voice->noise_level = clamp16(static_cast<int32_t>(y));
  return voice->noise_level;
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

namespace {

inline int voice_frame(spu_state* spu, int index, int32_t& result) {
  spu_voice& v = spu->voices[index];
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
  if (n > 0 && n <= 28 - v.block_pos) {
    // Fetch without a decode.
    const int32_t* src = v.decoded + v.block_pos;
    int32_t rp = v.ring_pos;
    const int32_t keep = spu->ctrl & 0x4000 ? -1 : 0;  // bit 14 clear mutes at fetch
    for (int32_t k = 0; k < n; ++k) {
      v.ring[rp] = clamp16(src[k] & keep);
      rp = (rp + 1) & 3;
    }
    v.block_pos += n;
    v.ring_pos = rp;
    pos -= n << 16;
  } else if (pos >= 0x10000) {
    // Fetch: one sample per whole unit of position, decoding blocks as they run out.
    int32_t bp = v.block_pos, rp = v.ring_pos;
    const int32_t keep = spu->ctrl & 0x4000 ? -1 : 0;  // bit 14 clear mutes at fetch
    do {
      if (bp == 28) [[unlikely]] {
        if (v.current_address == spu_address_ended) {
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
  const int32_t out = (x * level) >> 15;
  const int audible = v.fm_mode != 2;
  if (!audible && index < 23) {
    spu_voice& target = spu->voices[index + 1];
    int32_t m = ((out + 0x8000) * target.pitch) >> 15;
    m = m < 1 ? 1 : m > 0x3FFF ? 0x3FFF : m;
    target.requested_rate = target.applied_rate = m * 44100 / 4096;
    target.step = m << 4;
  }
  v.position = pos + v.step;
  result = out;
  return audible;
}

}  // namespace

int spu_voice_step(spu_state* spu, int index, int32_t* result) {
  int32_t out = 0;
  const int audible = voice_frame(spu, index, out);
  if (audible) *result = out;
  return audible;
}

// Voices 0-23 in order, each voice's contribution scaled by its volumes and clamped; the
// mix saturates after every voice. Sends go to the reverb only while ctrl bit 7 is set.
void spu_mix_voices(spu_state* spu, spu_mix* mix) {
  const uint32_t send = spu->ctrl & 0x80 ? static_cast<uint32_t>(spu->reverb.enable_mask) : 0;
  int32_t left = 0, right = 0, rev_left = 0, rev_right = 0;
  for (int v = 0; v < 24; ++v) {
    const spu_voice& voice = spu->voices[v];
    if (!(voice.on | voice.start_delay)) continue;  // idle
    int32_t out;
    if (!voice_frame(spu, v, out)) continue;
    const int32_t l = clamp16((out * voice.volume_left) >> 15);
    const int32_t r = clamp16((out * voice.volume_right) >> 15);
    left = clamp16(left + l);
    right = clamp16(right + r);
    if (send >> v & 1) {
      rev_left += l;
      rev_right += r;
    }
  }
  mix->left = left;
  mix->right = right;
  mix->rev_left = rev_left;
  mix->rev_right = rev_right;
}
