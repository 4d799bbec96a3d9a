// Voices for a block of frames, one voice at a time. Gives the same frames as running
// spu_mix_voices frame after frame: voices touch only their own state, the mix is saturated
// in voice order per frame, and a modulator's outputs are kept per frame for the voice above.
// The one thing that could differ is a voice reading sound RAM that the reverb writes during
// the block; spu_voices_block_safe rules that out.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spu/spu_voice_frame.h"
#include "spu/spu_voice_mix.h"

using namespace spu_detail;

int spu_voices_block_safe(const spu_state* spu, uint32_t frames) {
  const int64_t start = spu->reverb.work_start;
  if (start == 0 || !(spu->ctrl & 0x80)) return 1;  // the reverb writes nothing
  // A voice fetches at most 4 samples a frame (4 more when it starts), so it decodes at
  // most this many bytes of blocks from any address it continues at.
  const int64_t reach = 16 * ((4 * static_cast<int64_t>(frames) + 4) / 28 + 2);
  const int64_t area = 2 * start;  // first byte the reverb may write
  for (const spu_voice& v : spu->voices) {
    if (!(v.on | v.start_delay)) continue;
    if (v.current_address != spu_address_ended && v.current_address + reach > area) return 0;
    if (v.loop_address + reach > area) return 0;
    if (v.start_delay != 0 && v.start_address + reach > area) return 0;
  }
  return 1;
}

namespace {

constexpr int32_t no_output = INT32_MIN;  // outs entry of a frame without output

// Clamped, muted samples of decoded[0..27] into window[4..31].
void fill_window(const int32_t* __restrict decoded, int32_t keep, int16_t* __restrict window) {
#if defined(__SSE2__)
  // Saturating to 16 bits and raising -32768 to -32767 is the clamp to -32767..32767.
  const __m128i mask = _mm_set1_epi32(keep), low = _mm_set1_epi16(-32767);
  auto load = [&](int j) {
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(decoded + j)), mask);
  };
  for (int j = 0; j < 24; j += 8) {
    const __m128i x = _mm_max_epi16(_mm_packs_epi32(load(j), load(j + 4)), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(window + 4 + j), x);
  }
  const __m128i x = load(24);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(window + 28), _mm_max_epi16(_mm_packs_epi32(x, x), low));
#else
  for (int j = 0; j < 28; ++j) window[j + 4] = static_cast<int16_t>(clamp16(decoded[j] & keep));
#endif
}

// Four samples, oldest first, weighted by an interpolation row; the sum before the shift.
// Samples and weights fit 16 bits and every partial sum 32 bits.
inline int32_t weigh(const int16_t* r, const int16_t* w) {
#if defined(__SSE2__)
  const __m128i p = _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)));
  return _mm_cvtsi128_si32(_mm_add_epi32(p, _mm_shuffle_epi32(p, 1)));
#else
  return r[0] * w[0] + r[1] * w[1] + r[2] * w[2] + r[3] * w[3];
#endif
}

#if defined(__SSE2__)
// Low 32 bits of the lane products (exact where the product fits 32 bits, signed or not).
inline __m128i mul_lanes(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Interpolated samples of four frames at window positions a[k] (16.16; the integer part
// indexes window, bits 8-15 pick the row): the weighed sums >> 11.
inline __m128i four_samples(const int16_t* window, const uint32_t* a, const int16_t (*rows)[4]) {
  auto pair = [](const int16_t* p, const int16_t* q) {  // q's four halfwords into the high half
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm_castps_si128(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(q)));
  };
  auto sample = [&](int k) { return window + (a[k] >> 16); };
  auto row = [&](int k) { return rows[a[k] >> 8 & 0xFF]; };
  const __m128i p01 = _mm_madd_epi16(pair(sample(0), sample(1)), pair(row(0), row(1)));
  const __m128i p23 = _mm_madd_epi16(pair(sample(2), sample(3)), pair(row(2), row(3)));
  // p01 holds the two half sums of frame 0, then of frame 1; p23 those of frames 2 and 3.
  const __m128 f01 = _mm_castsi128_ps(p01), f23 = _mm_castsi128_ps(p23);
  const __m128i sums =
      _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0))),
                    _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1))));
  return _mm_srai_epi32(sums, 11);
}

// (x * (env >> 16)) >> 15 per lane. |x| <= 32783 and the level is 16 bits, so the product
// fits 32 bits.
inline __m128i enveloped(__m128i x, __m128i env) {
  return _mm_srai_epi32(mul_lanes(x, _mm_srai_epi32(env, 16)), 15);
}
#endif

// Frames of one voice from frame f on, as long as each is the plain case: playing, no start
// or rate change pending, no envelope plan due, and a next block at hand whenever the
// current one runs out (blocks are decoded here). noise is the voice's noise flag. With
// modulated, pitch[f] is the pitch the voice below gives frame f (0 = none); it only sets the
// step the frame ends with, so it is taken after the checks that may stop the run at f.
// Stores each output in outs[f] and returns the first frame it did not run; outs up to 3
// entries past that may be overwritten, and pitch is read no further than the frames run.
// Meanwhile the samples live in window: window[bp + 4 + j] is the fetched form of
// decoded[bp + j], and the four newest fetched samples, oldest first, are window[bp..bp + 3].
// Frames run four at a time (the last four cut short at the run's end) while they stay
// within this block and the next, the next block decoded before them when they reach it.
template <bool modulated, bool noise>
uint32_t plain_frames(spu_state* spu, spu_voice& v, uint32_t f, uint32_t frames,
                      const int32_t* __restrict pitch, int32_t* __restrict outs) {
  if (f >= frames || !v.on || v.start_delay != 0 || v.requested_rate != v.applied_rate ||
      v.envelope_count == 0) {
    return f;
  }
  // Up to the frame that needs an envelope plan (a negative count never reaches 0).
  const int32_t count = v.envelope_count;
  const uint32_t end = count > 0 && static_cast<uint32_t>(count) < frames - f ? f + static_cast<uint32_t>(count) : frames;
  const uint32_t first = f;
  const int32_t keep = spu->ctrl & 0x4000 ? -1 : 0;  // bit 14 clear mutes at fetch
  const uint32_t noise_step = noise ? spu_noise_step(spu->ctrl) : 0;
  const int16_t(*rows)[4] = spu_gauss_rows.w;
  const int32_t bp0 = v.block_pos, rp0 = v.ring_pos;
  int32_t pos = v.position, bp = bp0;
  int32_t envelope = v.envelope;
  const int32_t envelope_step = v.envelope_step;
  int32_t step = v.step, m = 0;
  // window moves up through buffer by a block at each block decoded, which lands at
  // window[32..59]; the samples move down only when the buffer is full.
  alignas(16) int16_t buffer[32 + 28 * 8];
  int16_t* window = buffer;
  auto decode_next = [&] {
    if (window + 60 > buffer + std::size(buffer)) {
      std::memmove(buffer, window, 32 * sizeof(int16_t));
      window = buffer;
    }
    spu_decode_block(spu, &v, static_cast<uint32_t>(v.current_address));
    fill_window(v.decoded, keep, window + 28);
  };
  fill_window(v.decoded, keep, window);
  for (int j = 0; j < 4; ++j) window[bp + j] = static_cast<int16_t>(v.ring[(rp0 + j) & 3]);
#if defined(__SSE2__)
  const uint32_t es = static_cast<uint32_t>(envelope_step);
  const __m128i env_offsets = _mm_setr_epi32(0, static_cast<int32_t>(es), static_cast<int32_t>(2 * es),
                                             static_cast<int32_t>(3 * es));
  const __m128i env_step4 = _mm_set1_epi32(static_cast<int32_t>(4 * es));
#endif
  for (; f < end; ++f) {
#if defined(__SSE2__)
    // Positions and steps in play stay below 2^20 (a step is at most 0x3FFF0), so a frame
    // fetches at most 16 samples; anything else goes frame by frame.
    if (static_cast<uint32_t>(pos | step) < 0x100000) {
      // p: the window position of frame f before its fetch, 16.16.
      uint32_t p = (static_cast<uint32_t>(bp) << 16) + static_cast<uint32_t>(pos);
      uint32_t last = static_cast<uint32_t>(bp);
      const uint32_t from = f;
      __m128i env = _mm_add_epi32(_mm_set1_epi32(envelope), env_offsets);
      // Frames f .. f + valid - 1 (valid 1..4); false when they would need more than the
      // next block. a[k] is frame f + k's position; frames past valid are computed on the
      // samples at hand and dropped.
      auto group = [&](uint32_t valid) {
        uint32_t a[5];
        uint32_t s = static_cast<uint32_t>(step);
        int32_t mm = m;
        a[0] = p;
        for (uint32_t k = 0; k < 4; ++k) {
          if constexpr (modulated) {
            const int32_t q = k < valid ? pitch[f + k] : 0;
            if (q != 0) {
              mm = q;
              s = static_cast<uint32_t>(q) << 4;
            }
          }
          a[k + 1] = a[k] + s;
        }
        const uint32_t reach = (valid == 4 ? a[3] : valid == 3 ? a[2] : valid == 2 ? a[1] : a[0]) >> 16;
        const bool crosses = reach > 28;
        if (crosses) {
          if (reach > 56 || v.current_address == spu_address_ended) return false;
          decode_next();
        }
        __m128i x;
        if constexpr (noise) {
          alignas(16) int32_t n[4] = {};
          for (uint32_t k = 0; k < valid; ++k) n[k] = noise_next(v, noise_step);
          x = _mm_load_si128(reinterpret_cast<const __m128i*>(n));
        } else {
          x = four_samples(window, a, rows);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outs + f), enveloped(x, env));
        env = _mm_add_epi32(env, env_step4);
        p = valid == 4 ? a[4] : valid == 3 ? a[3] : valid == 2 ? a[2] : a[1];
        last = reach;
        if (crosses) {
          window += 28;
          p -= 28 << 16;
          last -= 28;
        }
        step = static_cast<int32_t>(s);
        m = mm;
        f += valid;
        return true;
      };
      while (end - f >= 4 && group(4)) {
      }
      if (end - f < 4 && f < end) group(end - f);
      if (f != from) {
        envelope = static_cast<int32_t>(static_cast<uint32_t>(envelope) + (f - from) * es);
        bp = static_cast<int32_t>(last);
        pos = static_cast<int32_t>(p - (last << 16));
      }
      if (f >= end) break;
    }
#endif
    const int32_t n = pos >> 16;
    if (static_cast<uint32_t>(bp + n) > 28) [[unlikely]] {  // the block runs out in this frame
      if (n < 0 || n > 28 || v.current_address == spu_address_ended) break;
      decode_next();
      window += 28;
      bp -= 28;  // a multiple of 4: the ring position is unchanged by it
    }
    bp += n;
    pos -= n << 16;
    if constexpr (modulated) {
      if (pitch[f] != 0) {
        m = pitch[f];
        step = m << 4;
      }
    }
    int32_t x;
    if constexpr (noise) {
      x = noise_next(v, noise_step);
    } else {
      x = weigh(window + bp, rows[static_cast<uint32_t>(pos) >> 8 & 0xFF]) >> 11;
    }
    const int32_t level = envelope >> 16;
    envelope = add32(envelope, envelope_step);
    pos += step;
    outs[f] = (x * level) >> 15;
  }
  const int32_t rp = (rp0 + bp - bp0) & 3;
  v.position = pos;
  v.block_pos = bp;
  v.ring_pos = rp;
  for (int j = 0; j < 4; ++j) v.ring[(rp + j) & 3] = window[bp + j];
  v.envelope = envelope;
  v.envelope_count = count - static_cast<int32_t>(f - first);
  if (f != first) v.envelope_level = add32(envelope, -envelope_step) >> 16;  // the last frame's
  if (modulated && m != 0) apply_modulation(v, m);
  return f;
}

// The pitch input's last word for a voice that stays idle: only the final modulation
// remains in its state.
void last_modulation(spu_voice& v, const int32_t* pitch, uint32_t f, uint32_t frames) {
  for (uint32_t g = frames; g > f; --g) {
    if (pitch[g - 1] != 0) {
      apply_modulation(v, pitch[g - 1]);
      return;
    }
  }
}

// All frames of one voice: plain runs, and single frames with all the rules between them.
// outs[f] is none for frames without output, also past frames up to mix_rounded; pitch as
// for plain_frames, or null.
void run_voice(spu_state* spu, spu_voice& v, uint32_t frames, const int32_t* pitch,
               int32_t none, int32_t* outs) {
  auto plain = [&](uint32_t f) {
    if (v.noise) {
      return pitch ? plain_frames<true, true>(spu, v, f, frames, pitch, outs)
                   : plain_frames<false, true>(spu, v, f, frames, nullptr, outs);
    }
    return pitch ? plain_frames<true, false>(spu, v, f, frames, pitch, outs)
                 : plain_frames<false, false>(spu, v, f, frames, nullptr, outs);
  };
  const uint32_t rounded = mix_rounded(frames);
  uint32_t f = plain(0);
  for (; f < frames; f = plain(f + 1)) {
    if (!(v.on | v.start_delay)) {  // ended; stays idle for the rest of the block
      if (pitch) last_modulation(v, pitch, f, frames);
      break;
    }
    if (pitch && pitch[f] != 0) apply_modulation(v, pitch[f]);
    int32_t out;
    outs[f] = voice_frame(spu, v, out) ? out : none;
  }
  std::fill(outs + f, outs + rounded, none);
}

// A modulator's outputs as the pitch each frame gives the voice above (0 = none), over frames
// rounded up to a multiple of 4; returns whether any frame gives one.
bool modulation(const int32_t* __restrict outs, uint32_t frames, int32_t target_pitch,
                int32_t* __restrict fm) {
  frames = (frames + 3) & ~3u;
#if defined(__SSE2__)
  // (out + 0x8000) * pitch fits 32 bits; shifted it is at most 32773, so packing to 16 bits
  // saturates nothing that the clamp to 1..0x3FFF would keep.
  const __m128i none = _mm_set1_epi32(no_output), half = _mm_set1_epi32(0x8000);
  const __m128i target = _mm_set1_epi32(target_pitch);
  const __m128i floor = _mm_set1_epi16(1), ceiling = _mm_set1_epi16(0x3FFF);
  __m128i any = _mm_setzero_si128();
  for (uint32_t f = 0; f < frames; f += 4) {
    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(outs + f));
    const __m128i p = _mm_srai_epi32(mul_lanes(_mm_add_epi32(o, half), target), 15);
    const __m128i m16 = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(p, p), floor), ceiling);
    const __m128i m = _mm_andnot_si128(_mm_cmpeq_epi32(o, none), _mm_srai_epi32(_mm_unpacklo_epi16(m16, m16), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fm + f), m);
    any = _mm_or_si128(any, m);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF;
#else
  bool any = false;
  for (uint32_t f = 0; f < frames; ++f) {
    fm[f] = outs[f] == no_output ? 0 : modulated_pitch(outs[f], target_pitch);
    any |= fm[f] != 0;
  }
  return any;
#endif
}

}  // namespace

void spu_mix_voices_block(spu_state* spu, uint32_t frames, spu_mix_block* __restrict mix) {
  if (frames > spu_block_frames) frames = spu_block_frames;
  voice_mix sums;
  bool mixed = false, sent = false;  // whether sums and the sends hold anything yet
#if !defined(__SSE2__)
  std::memset(mix, 0, sizeof *mix);
#endif
  const uint32_t send = spu->ctrl & 0x80 ? static_cast<uint32_t>(spu->reverb.enable_mask) : 0;
  int32_t outs[spu_block_frames + 4];  // plain_frames may write 3 entries past the block
  int32_t fm[spu_block_frames];  // pitch from the modulator below per frame; 0 = none
  bool incoming = false;
  for (int i = 0; i < 24; ++i) {
    spu_voice& v = spu->voices[i];
    const int32_t* pitch = incoming ? fm : nullptr;
    incoming = false;
    if (!(v.on | v.start_delay)) {  // idle for the whole block
      if (pitch) last_modulation(v, pitch, 0, frames);
      continue;
    }
    const bool modulator = v.fm_mode == 2;
    run_voice(spu, v, frames, pitch, modulator ? no_output : 0, outs);
    if (!modulator) {
      const bool sends = send >> i & 1;
      mix_voice_outputs(v, outs, frames, sends, sums, mix, !mixed, !sent);
      sent |= sends;
      mixed = true;
    } else if (i < 23) {  // voice 23 modulates nothing
      incoming = modulation(outs, frames, spu->voices[i + 1].pitch, fm);
    }
  }
  finish_voice_mix(sums, mixed, sent, frames, mix);
}
