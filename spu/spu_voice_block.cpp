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
#include <immintrin.h>
#endif

#include "spu/spu_simd.h"
#include "spu/spu_voice_frame.h"
#include "spu/spu_voice_mix.h"
#include "spu/spu_voice_run.h"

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

// The interpolator's four samples, oldest first (ring[rp], ring[rp + 1 & 3], ...), to w[0..3];
// and back. A ring entry is a clamped sample, so it fits 16 bits.
inline void ring_to_window(const int32_t* ring, int32_t rp, int16_t* w) {
#if defined(__SSE2__)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring));
  const __m128i q = _mm_packs_epi32(x, x);  // ring[0..3] in one 64-bit lane, ring[0] lowest
  const __m128i turned = _mm_or_si128(_mm_srl_epi64(q, _mm_cvtsi32_si128(16 * rp)),
                                      _mm_sll_epi64(q, _mm_cvtsi32_si128(64 - 16 * rp)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(w), turned);
#else
  for (int j = 0; j < 4; ++j) w[j] = static_cast<int16_t>(ring[(rp + j) & 3]);
#endif
}

inline void window_to_ring(const int16_t* w, int32_t rp, int32_t* ring) {
#if defined(__SSE2__)
  const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
  const __m128i turned = _mm_or_si128(_mm_sll_epi64(q, _mm_cvtsi32_si128(16 * rp)),
                                      _mm_srl_epi64(q, _mm_cvtsi32_si128(64 - 16 * rp)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ring), _mm_srai_epi32(_mm_unpacklo_epi16(turned, turned), 16));
#else
  for (int j = 0; j < 4; ++j) ring[(rp + j) & 3] = w[j];
#endif
}

// Frames of one voice from frame f on, as long as each is the plain case: playing, no start
// or rate change pending, no envelope plan due, and a next block at hand whenever the
// current one runs out (blocks are decoded here). noise is the voice's noise flag. With
// modulated, pitch[f] is the pitch the voice below gives frame f (0 = none); it only sets the
// step the frame ends with, so it is taken after the checks that may stop the run at f.
// Stores each output in outs[f] and returns the first frame it did not run; outs up to 7
// entries past that may be overwritten, and pitch is read no further than the frames run.
// Frames run in groups (spu_voice_groups.cpp) where they can, else one by one.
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
  const int16_t(*rows)[4] = spu_gauss_rows.w;
  const int32_t bp0 = v.block_pos, rp0 = v.ring_pos;
  voice_run r;
  r.spu = spu;
  r.v = &v;
  r.pitch = pitch;
  r.outs = outs;
  r.keep = spu->ctrl & 0x4000 ? -1 : 0;
  r.envelope_step = v.envelope_step;
  r.noise_step = noise ? spu_noise_step(spu->ctrl) : 0;
  r.end = end;
  r.pos = v.position;
  r.bp = bp0;
  r.envelope = v.envelope;
  r.step = v.step;
  r.m = 0;
  r.window = r.buffer;
  std::memset(r.buffer + run_window_size, 0, run_window_tail * sizeof(int16_t));
  fill_window(v.decoded, r.keep, r.window);
  ring_to_window(v.ring, rp0, r.window + r.bp);
#if defined(__SSE2__)
  const bool avx2 = spu_simd() == spu_simd_avx2;
#endif
  for (; f < end; ++f) {
#if defined(__SSE2__)
    // Positions and steps in play stay below 2^20 (a step is at most 0x3FFF0), so a frame
    // fetches at most 16 samples; anything else goes frame by frame.
    if (static_cast<uint32_t>(r.pos | r.step) < 0x100000) {
      r.f = f;
      if (avx2) {
        run_groups_avx2<modulated, noise>(r);
      } else {
        run_groups_sse2<modulated, noise>(r);
      }
      f = r.f;
      if (f >= end) break;
    }
#endif
    int32_t pos = r.pos, bp = r.bp;
    const int32_t n = pos >> 16;
    if (static_cast<uint32_t>(bp + n) > 28) [[unlikely]] {  // the block runs out in this frame
      if (n < 0 || n > 28 || v.current_address == spu_address_ended) break;
      r.window = decode_next(r, r.window) + 28;
      bp -= 28;  // a multiple of 4: the ring position is unchanged by it
    }
    bp += n;
    pos -= n << 16;
    if constexpr (modulated) {
      if (pitch[f] != 0) {
        r.m = pitch[f];
        r.step = r.m << 4;
      }
    }
    int32_t x;
    if constexpr (noise) {
      x = noise_next(v, r.noise_step);
    } else {
      x = weigh(r.window + bp, rows[static_cast<uint32_t>(pos) >> 8 & 0xFF]) >> 11;
    }
    const int32_t level = r.envelope >> 16;
    r.envelope = add32(r.envelope, r.envelope_step);
    r.pos = pos + r.step;
    r.bp = bp;
    outs[f] = (x * level) >> 15;
  }
  const int32_t bp = r.bp, rp = (rp0 + bp - bp0) & 3;
  v.position = r.pos;
  v.block_pos = bp;
  v.ring_pos = rp;
  window_to_ring(r.window + bp, rp, v.ring);
  v.envelope = r.envelope;
  v.envelope_count = count - static_cast<int32_t>(f - first);
  if (f != first) v.envelope_level = add32(r.envelope, -r.envelope_step) >> 16;  // the last frame's
  if (modulated && r.m != 0) apply_modulation(v, r.m);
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

#if defined(__SSE2__)
// modulation, eight frames a step (frames a multiple of 8).
__attribute__((target("avx2"))) bool modulation_avx2(const int32_t* __restrict outs, uint32_t frames,
                                                     int32_t target_pitch, int32_t* __restrict fm) {
  const __m256i none = _mm256_set1_epi32(no_output), half = _mm256_set1_epi32(0x8000);
  const __m256i target = _mm256_set1_epi32(target_pitch);
  const __m256i floor = _mm256_set1_epi32(1), ceiling = _mm256_set1_epi32(0x3FFF);
  __m256i any = _mm256_setzero_si256();
  for (uint32_t f = 0; f < frames; f += 8) {
    const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(outs + f));
    const __m256i p = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_add_epi32(o, half), target), 15);
    const __m256i m = _mm256_andnot_si256(_mm256_cmpeq_epi32(o, none),
                                          _mm256_min_epi32(_mm256_max_epi32(p, floor), ceiling));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(fm + f), m);
    any = _mm256_or_si256(any, m);
  }
  return !_mm256_testz_si256(any, any);
}
#endif

// A modulator's outputs as the pitch each frame gives the voice above (0 = none), over frames
// rounded up to a multiple of 4 (8 with AVX2); returns whether any frame gives one.
bool modulation(const int32_t* __restrict outs, uint32_t frames, int32_t target_pitch,
                int32_t* __restrict fm) {
  frames = (frames + 3) & ~3u;
#if defined(__SSE2__)
  if (spu_simd() == spu_simd_avx2) return modulation_avx2(outs, (frames + 7) & ~7u, target_pitch, fm);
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
  int32_t outs[spu_block_frames + 8];  // plain_frames may write 7 entries past the block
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
