// Frame loop (voices, mix, reverb, fade); the output filters are in spu_filters.cpp.
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "spu/spu.h"

namespace {

int32_t clamp16(int32_t x) { return x < -32767 ? -32767 : x > 32767 ? 32767 : x; }

// Song length and fade for the frame about to be written; 0 when the song has ended.
int apply_fade(const spu_state* spu, int32_t& left, int32_t& right) {
  uint32_t t = spu->sample_count;
  if (spu->fade_start == 0 || t < spu->fade_start) return 1;
  if (t >= spu->fade_end) return 0;
  uint64_t done = static_cast<uint64_t>(t - spu->fade_start) * 256;
  int32_t f = 256 - static_cast<int32_t>(done / (spu->fade_end - spu->fade_start));
  left = (f * left) >> 8;
  right = (f * right) >> 8;
  return 1;
}

// Length and fade, and the write of one frame whose voices and reverb are mixed; 0 when the
// song has ended (the frame is not written).
int write_frame(spu_state* spu, int32_t left, int32_t right) {
  if (!apply_fade(spu, left, right)) return 0;
  spu->sample_count += 1;
  if (spu->out_frames < spu_out_capacity) {  // a frame that does not fit is dropped
    int16_t* frame = spu->out_buffer + 2 * spu->out_frames;
    frame[0] = static_cast<int16_t>(clamp16(left));
    frame[1] = static_cast<int16_t>(clamp16(right));
    spu->out_frames += 1;
  }
  return 1;
}

// The reverb and the write of a block; plain: no frame is faded and all fit. 0 when the song
// has ended.
int mix_block(spu_state* spu, uint32_t frames, spu_mix_block& mix, bool plain) {
  // The block ends at the latest with the frame that ends the song, so the reverb of
  // every frame runs as it would frame by frame.
  spu_reverb_block(spu, frames, mix.rev_left, mix.rev_right, mix.left, mix.right);
  if (plain) {  // the frames as they are
    spu_clamp_frames(mix.left, mix.right, frames, spu->out_buffer + 2 * spu->out_frames);
    spu->sample_count += frames;
    spu->out_frames += frames;
    return 1;
  }
  for (uint32_t f = 0; f < frames; ++f) {
    if (!write_frame(spu, mix.left[f], mix.right[f])) return 0;
  }
  return 1;
}

// The frames of a block the voices have mixed into mix: held back for the other thread when
// deferred frames are on, not faded and fit; else with the reverb and the fade here. 0 when the
// song has ended.
int write_block(spu_state* spu, uint32_t frames, spu_mix_block& mix) {
  const bool no_fade =
      spu->fade_start == 0 || static_cast<uint64_t>(spu->sample_count) + frames <= spu->fade_start;
  const bool fits = spu->out_frames + frames <= spu_out_capacity;
  if (spu_deferred* d = spu->deferred) {
    if (no_fade && fits) {
      const uint32_t at = spu->out_frames;
      std::memcpy(d->left + at, mix.left, frames * 4);
      std::memcpy(d->right + at, mix.right, frames * 4);
      std::memcpy(d->rev_left + at, mix.rev_left, frames * 4);
      std::memcpy(d->rev_right + at, mix.rev_right, frames * 4);
      spu->sample_count += frames;
      spu->out_frames += frames;
      return 1;
    }
    spu_reverb_sync(spu);
    const int going = mix_block(spu, frames, mix, no_fade && fits);
    d->resolved = spu->out_frames;
    return going;
  }
  return mix_block(spu, frames, mix, no_fade && fits);
}

int render(spu_state* spu, uint32_t cycles, bool blocks) {
  const int64_t total = static_cast<int64_t>(spu->cycle_remainder) + cycles;
  int64_t n = total / spu_cycles_per_frame;
  spu->cycle_remainder = static_cast<int32_t>(total - n * spu_cycles_per_frame);
  while (n > 0) {
    uint32_t frames = n < spu_block_frames ? static_cast<uint32_t>(n) : spu_block_frames;
    if (spu->fade_start != 0) {  // up to and including the frame that ends the song
      const uint32_t end = spu->fade_start > spu->fade_end ? spu->fade_start : spu->fade_end;
      const uint64_t left = spu->sample_count >= end ? 0 : end - spu->sample_count;
      if (left + 1 < frames) frames = static_cast<uint32_t>(left + 1);
    }
    int going = 1;
    if (blocks && spu_voices_block_safe(spu, frames)) {
      spu_mix_block mix;
      spu_mix_voices_block(spu, frames, &mix);
      going = write_block(spu, frames, mix);
    } else {
      spu_reverb_sync(spu);  // a voice may read what the reverb writes
      for (uint32_t f = 0; f < frames && going; ++f) {
        spu_mix mix;
        spu_mix_voices(spu, &mix);
        spu_reverb_step(spu, mix.rev_left, mix.rev_right, mix.left, mix.right);
        going = write_frame(spu, mix.left, mix.right);
      }
      if (spu->deferred) spu->deferred->resolved = spu->out_frames;
    }
    if (!going) return 0;
    n -= frames;
  }
  return 1;
}

}  // namespace

void spu_clamp_frames(const int32_t* left, const int32_t* right, uint32_t count, int16_t* out) {
  uint32_t f = 0;
#ifdef __SSE2__
  for (; f + 4 <= count; f += 4) {  // packs saturates to -32768..32767, the maximum lifts -32768
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + f));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + f));
    const __m128i both = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), _mm_max_epi16(both, _mm_set1_epi16(-32767)));
  }
#endif
  for (; f < count; ++f) {
    out[2 * f] = static_cast<int16_t>(clamp16(left[f]));
    out[2 * f + 1] = static_cast<int16_t>(clamp16(right[f]));
  }
}

int spu_render(spu_state* spu, uint32_t cycles) { return render(spu, cycles, true); }

int spu_render_per_frame(spu_state* spu, uint32_t cycles) { return render(spu, cycles, false); }

void spu_set_length(spu_state* spu, uint32_t length_ms, uint32_t fade_ms) {
  if (length_ms == 0) {
    spu->fade_start = 0;
    return;
  }
  spu->fade_start = static_cast<uint32_t>(static_cast<uint64_t>(length_ms) * 441 / 10);
  spu->fade_end = spu->fade_start + static_cast<uint32_t>(static_cast<uint64_t>(fade_ms) * 441 / 10);
}
