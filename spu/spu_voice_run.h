// A plain run of one voice's frames (spu_voice_block.cpp) and its frame groups, four or
// eight frames a step (spu_voice_groups.cpp).
#pragma once
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spu/spu_voice_frame.h"

namespace spu_detail {

// The samples of a run live in window: window[bp + 4 + j] is the fetched form of
// decoded[bp + j], and the four newest fetched samples, oldest first, are window[bp..bp + 3].
// window moves up through buffer by a block at each block decoded, which lands at
// window[32..59]; the samples move down only when the buffer is full. Frames that a group
// computes and drops may read up to 28 halfwords past that (never more than 7 frames at
// under 4 samples each), within the buffer's zeroed tail.
constexpr uint32_t run_window_size = 32 + 28 * 8, run_window_tail = 32;
struct voice_run {
  spu_state* spu;
  spu_voice* v;
  const int32_t* pitch;  // with modulation: the pitch the voice below gives frame f; 0 = none
  int32_t* outs;         // the output of frame f; written up to 7 entries past the run
  int32_t keep;          // 0 when ctrl bit 14 mutes the samples at fetch, else -1
  int32_t envelope_step;
  uint32_t noise_step;   // with noise: spu_noise_step of ctrl
  uint32_t end;          // the first frame the run does not reach (an envelope plan is due)
  // What the frames change: the next frame, its position relative to window[bp] (16.16),
  // the envelope, the step and the last modulation (0 = none yet).
  uint32_t f;
  int32_t pos, bp, envelope, step, m;
  int16_t* window;
  alignas(32) int16_t buffer[run_window_size + run_window_tail];
};

// Clamped, muted samples of decoded[0..27] into window[4..31].
inline void fill_window(const int32_t* __restrict decoded, int32_t keep, int16_t* __restrict window) {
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

// Decodes the voice's next block to window[32..59]; returns the window, which moves down to
// the buffer's start first when the block would not fit.
inline int16_t* decode_next(voice_run& r, int16_t* window) {
  if (window + 60 > r.buffer + run_window_size) {
    std::memmove(r.buffer, window, 32 * sizeof(int16_t));
    window = r.buffer;
  }
  spu_decode_block(r.spu, r.v, static_cast<uint32_t>(r.v->current_address));
  fill_window(r.v->decoded, r.keep, window + 28);
  return window;
}

#if defined(__SSE2__)
// Low 32 bits of the lane products (exact where the product fits 32 bits, signed or not).
inline __m128i mul_lanes(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Frames of the run from r.f on in groups while they stay within this block and the next
// (the next block decoded when they reach it), the last group cut short at r.end; stops at
// a group that would need more, leaving the frames to go one by one. Needs pos and step
// below 2^20. The AVX2 form runs eight frames a step.
template <bool modulated, bool noise>
void run_groups_sse2(voice_run& r);
template <bool modulated, bool noise>
__attribute__((target("avx2"))) void run_groups_avx2(voice_run& r);
#endif

}  // namespace spu_detail
