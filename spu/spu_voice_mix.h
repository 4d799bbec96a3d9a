// The block's voice mix: each voice's outputs scaled by its volumes and added, saturating
// after every voice, plus the sums of the reverb sends (spu_voice_mix.cpp).
#pragma once
#include "spu/spu.h"

namespace spu_detail {

// Frames the mix works in: a voice's outs hold 0 (or its none) up to a multiple of this.
constexpr uint32_t mix_group = 16;
constexpr uint32_t mix_rounded(uint32_t frames) { return (frames + mix_group - 1) & ~(mix_group - 1); }

// The saturated mix while the voices add to it, clamped to -32767..32767 after each voice.
struct voice_mix {
  alignas(32) int16_t left[spu_block_frames];
  alignas(32) int16_t right[spu_block_frames];
};

// Adds a voice's outputs (0 where it gave none, which changes nothing) over frames rounded to
// mix_group. The first voice to mix (first_mix) or to send (first_send) writes the sums.
void mix_voice_outputs(const spu_voice& v, const int32_t* outs, uint32_t frames, bool send,
                       voice_mix& sums, spu_mix_block* mix, bool first_mix, bool first_send);
// The block's mix from the sums (mixed, sent: whether any voice mixed or sent).
void finish_voice_mix(const voice_mix& sums, bool mixed, bool sent, uint32_t frames, spu_mix_block* mix);

}  // namespace spu_detail
