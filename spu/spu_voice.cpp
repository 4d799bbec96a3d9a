// Voice engine: key-on start, ADPCM fetch, interpolation, noise, envelope, pitch modulation.
#include <cstring>

#include "spu/spu_voice_frame.h"

using namespace spu_detail;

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

#if defined(__SSE2__)
// decode_samples for 4 * vectors lanes, four in each vector; the vectors' recurrences run
// side by side. The nibbles are unpacked a block at a time and turned sample-major before
// the recurrence; the outputs are turned back lane-major after it.
template <int vectors>
void decode_vectors(const uint8_t* ram, const uint32_t* address, int32_t* history1,
                    int32_t* history2, int32_t* const* out) {
  constexpr int lanes = 4 * vectors;
  alignas(16) int16_t nibbles[lanes][32];  // lane-major, shifted; 28-31 unused
  int32_t c0[lanes], c1[lanes];
  const __m128i zero = _mm_setzero_si128(), high = _mm_set1_epi8(static_cast<char>(0xF0));
  for (int l = 0; l < lanes; ++l) {
    const uint32_t header = ram[address[l]];
    // c0 >= 0 and c1 <= 0, below 2^15 in size: as 16-bit multipliers in both halves.
    c0[l] = filter_c0[header >> 4] * 0x10001;
    c1[l] = -filter_c1[header >> 4] * 0x10001;
    __m128i b;  // the block's data bytes in 0-13
    if (address[l] <= spu_ram_size - 16) {
      b = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ram + address[l])), 2);
    } else {  // the block runs past the end of sound RAM and continues at 0
      alignas(16) uint8_t data[16] = {};
      for (uint32_t i = 0; i < 14; ++i) data[i] = ram[(address[l] + 2 + i) & (spu_ram_size - 1)];
      b = _mm_load_si128(reinterpret_cast<const __m128i*>(data));
    }
    // Byte i gives samples 2i (low nibble) and 2i + 1 (high nibble), each in bits 12-15 of
    // a halfword, then shifted.
    const __m128i lo = _mm_and_si128(_mm_slli_epi16(b, 4), high), hi = _mm_and_si128(b, high);
    const __m128i first = _mm_unpacklo_epi8(lo, hi), second = _mm_unpackhi_epi8(lo, hi);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(header & 0xF));
    auto put = [&](int at, __m128i x) {
      _mm_store_si128(reinterpret_cast<__m128i*>(nibbles[l] + at), _mm_sra_epi16(x, shift));
    };
    put(0, _mm_unpacklo_epi8(zero, first));
    put(8, _mm_unpackhi_epi8(zero, first));
    put(16, _mm_unpacklo_epi8(zero, second));
    put(24, _mm_unpackhi_epi8(zero, second));
  }
  __m128i pairs[vectors][16];  // pairs[v][i]: samples 2i and 2i + 1 of lanes 4v..4v+3, 16 bits
  for (int v = 0; v < vectors; ++v) {
    for (int g = 0; g < 4; ++g) {
      auto row = [&](int l) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(nibbles[4 * v + l] + 8 * g));
      };
      const __m128i a = _mm_unpacklo_epi16(row(0), row(1)), b = _mm_unpacklo_epi16(row(2), row(3));
      const __m128i c = _mm_unpackhi_epi16(row(0), row(1)), d = _mm_unpackhi_epi16(row(2), row(3));
      pairs[v][4 * g] = _mm_unpacklo_epi32(a, b);
      pairs[v][4 * g + 1] = _mm_unpackhi_epi32(a, b);
      pairs[v][4 * g + 2] = _mm_unpacklo_epi32(c, d);
      pairs[v][4 * g + 3] = _mm_unpackhi_epi32(c, d);
    }
  }
  // Put together lane by lane: a vector load of words just stored one by one would wait.
  auto gather = [](const int32_t* x) { return _mm_setr_epi32(x[0], x[1], x[2], x[3]); };
  __m128i k0[vectors], k1[vectors], h1[vectors], h2[vectors];
  for (int v = 0; v < vectors; ++v) {
    k0[v] = gather(c0 + 4 * v);
    k1[v] = gather(c1 + 4 * v);
    h1[v] = gather(history1 + 4 * v);
    h2[v] = gather(history2 + 4 * v);
  }
  // k * h mod 2^32 for a 16-bit k >= 0 in both halves of each lane: the low halves of the
  // halfword products, plus the carry out of the low half's product into the high half.
  auto times = [](__m128i k, __m128i h) {
    return _mm_add_epi32(_mm_mullo_epi16(h, k), _mm_slli_epi32(_mm_mulhi_epu16(h, k), 16));
  };
  const __m128i zero32 = _mm_setzero_si128();
  auto second = [&](__m128i k, __m128i h, __m128i n) {  // the c1 term (c1 = -k) plus the nibble
    return _mm_add_epi32(_mm_srai_epi32(_mm_sub_epi32(zero32, times(k, h)), 6), n);
  };
  __m128i samples[vectors][28];  // sample-major
  for (int i = 0; i < 14; ++i) {
    for (int v = 0; v < vectors; ++v) {
      const __m128i p = pairs[v][i];
      const __m128i n0 = _mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16);
      const __m128i n1 = _mm_srai_epi32(_mm_unpackhi_epi16(p, p), 16);
      const __m128i s0 = _mm_add_epi32(_mm_srai_epi32(times(k0[v], h1[v]), 6), second(k1[v], h2[v], n0));
      const __m128i s1 = _mm_add_epi32(_mm_srai_epi32(times(k0[v], s0), 6), second(k1[v], h1[v], n1));
      samples[v][2 * i] = s0;
      samples[v][2 * i + 1] = s1;
      h2[v] = s0;
      h1[v] = s1;
    }
  }
  for (int v = 0; v < vectors; ++v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(history1 + 4 * v), h1[v]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(history2 + 4 * v), h2[v]);
    const __m128i* x = samples[v];
    int32_t* const* o = out + 4 * v;
    for (int j = 0; j < 28; j += 4) {
      const __m128i t0 = _mm_unpacklo_epi32(x[j], x[j + 1]), t1 = _mm_unpacklo_epi32(x[j + 2], x[j + 3]);
      const __m128i t2 = _mm_unpackhi_epi32(x[j], x[j + 1]), t3 = _mm_unpackhi_epi32(x[j + 2], x[j + 3]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o[0] + j), _mm_unpacklo_epi64(t0, t1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o[1] + j), _mm_unpackhi_epi64(t0, t1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o[2] + j), _mm_unpacklo_epi64(t2, t3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o[3] + j), _mm_unpackhi_epi64(t2, t3));
    }
  }
}
#endif

}  // namespace

namespace spu_detail {

template <int lanes>
void decode_samples(const uint8_t* ram, const uint32_t* address, int32_t* history1,
                    int32_t* history2, int32_t* const* out) {
#if defined(__SSE2__)
  if constexpr (lanes % 4 == 0) {
    decode_vectors<lanes / 4>(ram, address, history1, history2, out);
    return;
  }
#endif
  int shift[lanes];
  int32_t c0[lanes], c1[lanes], h1[lanes], h2[lanes];
  uint8_t wrapped[lanes][14];
  const uint8_t* data[lanes];
  for (int l = 0; l < lanes; ++l) {
    const uint32_t header = ram[address[l]];
    shift[l] = static_cast<int>(header & 0xF);
    c0[l] = filter_c0[header >> 4];
    c1[l] = filter_c1[header >> 4];
    data[l] = ram + address[l] + 2;
    if (address[l] > spu_ram_size - 16) {  // the block runs past the end and continues at 0
      for (uint32_t i = 0; i < 14; ++i) wrapped[l][i] = ram[(address[l] + 2 + i) & (spu_ram_size - 1)];
      data[l] = wrapped[l];
    }
    h1[l] = history1[l];
    h2[l] = history2[l];
  }
  for (uint32_t i = 0; i < 14; ++i) {
    for (int l = 0; l < lanes; ++l) {
      // Nibble in bits 12-15 of a halfword, sign-extended, then shifted.
      const int32_t lo = static_cast<int16_t>(static_cast<uint16_t>(data[l][i] << 12)) >> shift[l];
      const int32_t hi = static_cast<int16_t>(static_cast<uint16_t>((data[l][i] & 0xF0) << 8)) >> shift[l];
      const int32_t s0 = add32(add32(mul32(c0[l], h1[l]) >> 6, mul32(c1[l], h2[l]) >> 6), lo);
      const int32_t s1 = add32(add32(mul32(c0[l], s0) >> 6, mul32(c1[l], h1[l]) >> 6), hi);
      out[l][2 * i] = s0;
      out[l][2 * i + 1] = s1;
      h2[l] = s0;
      h1[l] = s1;
    }
  }
  for (int l = 0; l < lanes; ++l) {
    history1[l] = h1[l];
    history2[l] = h2[l];
  }
}

template void decode_samples<1>(const uint8_t*, const uint32_t*, int32_t*, int32_t*, int32_t* const*);
template void decode_samples<4>(const uint8_t*, const uint32_t*, int32_t*, int32_t*, int32_t* const*);
template void decode_samples<8>(const uint8_t*, const uint32_t*, int32_t*, int32_t*, int32_t* const*);

void finish_block(spu_state* spu, spu_voice* voice, uint32_t address) {
  const uint32_t flags = spu->sound_ram[(address + 1) & (spu_ram_size - 1)];
  if (spu->ctrl & 0x40) spu_irq_test(spu, voice, address, flags);
  if ((flags & 4) && !voice->loop_locked) voice->loop_address = static_cast<int32_t>(address);
  int32_t next = static_cast<int32_t>((address + 16) & (spu_ram_size - 1));
  if (flags & 1) next = flags == 3 ? voice->loop_address : spu_address_ended;
  voice->current_address = next;
  voice->block_pos = 0;
}

}  // namespace spu_detail

void spu_decode_block(spu_state* spu, spu_voice* voice, uint32_t address) {
  address &= spu_ram_size - 1;
  int32_t* const out = voice->decoded;
  decode_samples<1>(spu->sound_ram, &address, &voice->history1, &voice->history2, &out);
  finish_block(spu, voice, address);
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
  static constexpr auto parity = [] {
    struct table { uint8_t v[64]; } t{};
    for (int i = 0; i < 64; ++i) t.v[i] = noise_parity(i);
    return t;
  }();
  const uint32_t step = spu_noise_step(spu->ctrl);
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
