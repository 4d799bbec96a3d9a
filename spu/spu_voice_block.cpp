// Voices for a block of frames, one voice at a time. Gives the same frames as running
// spu_mix_voices frame after frame: voices touch only their own state, the mix is saturated
// in voice order per frame, and a modulator's outputs are kept per frame for the voice above.
// The one thing that could differ is a voice reading sound RAM that the reverb writes during
// the block; spu_voices_block_safe rules that out.
#include <cstring>

#include "spu/spu_voice_frame.h"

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

// Frames of one voice from frame f on, as long as each is the plain case: playing, no start
// or rate change pending, no block to decode, no envelope plan due, no noise. Stores each
// output in outs[f] and returns the first frame it did not run. The state lives in locals
// meanwhile, the ring as a shift register (r0 oldest).
uint32_t plain_frames(spu_state* spu, spu_voice& v, uint32_t f, uint32_t frames, int32_t* __restrict outs) {
  if (!v.on || v.start_delay != 0 || v.requested_rate != v.applied_rate || v.noise) return f;
  const int32_t keep = spu->ctrl & 0x4000 ? -1 : 0;  // bit 14 clear mutes at fetch
  const int32_t(*rows)[4] = spu_gauss_rows.w;
  int32_t pos = v.position, bp = v.block_pos, rp = v.ring_pos;
  int32_t r0 = v.ring[rp], r1 = v.ring[(rp + 1) & 3], r2 = v.ring[(rp + 2) & 3], r3 = v.ring[(rp + 3) & 3];
  int32_t envelope = v.envelope, count = v.envelope_count, level = v.envelope_level;
  const int32_t envelope_step = v.envelope_step, step = v.step;
  const int32_t* decoded = v.decoded;
  for (; f < frames; ++f) {
    const int32_t n = pos >> 16;
    if (n > 28 - bp || count == 0) break;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t s = clamp16(decoded[bp + k] & keep);
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = s;
    }
    bp += n;
    rp += n;
    pos -= n << 16;
    const int32_t* w = rows[static_cast<uint32_t>(pos) >> 8 & 0xFF];
    const int32_t x = (r0 * w[0] + r1 * w[1] + r2 * w[2] + r3 * w[3]) >> 11;
    level = envelope >> 16;
    envelope = add32(envelope, envelope_step);
    count -= 1;
    pos += step;
    outs[f] = (x * level) >> 15;
  }
  rp &= 3;
  v.position = pos;
  v.block_pos = bp;
  v.ring_pos = rp;
  v.ring[rp] = r0;
  v.ring[(rp + 1) & 3] = r1;
  v.ring[(rp + 2) & 3] = r2;
  v.ring[(rp + 3) & 3] = r3;
  v.envelope = envelope;
  v.envelope_count = count;
  v.envelope_level = level;
  return f;
}

// Adds a voice's outputs (0 where it gave none, which changes nothing) to the block's mix.
void mix_outputs(const spu_voice& v, const int32_t* __restrict outs, uint32_t frames, bool sends,
                 spu_mix_block* __restrict mix) {
  const int32_t vl = v.volume_left, vr = v.volume_right;
  for (uint32_t f = 0; f < frames; ++f) {
    const int32_t l = (outs[f] * vl) >> 15, r = (outs[f] * vr) >> 15;
    mix->left[f] = clamp16(mix->left[f] + l);
    mix->right[f] = clamp16(mix->right[f] + r);
  }
  if (!sends) return;
  for (uint32_t f = 0; f < frames; ++f) {
    mix->rev_left[f] += (outs[f] * vl) >> 15;
    mix->rev_right[f] += (outs[f] * vr) >> 15;
  }
}

}  // namespace

void spu_mix_voices_block(spu_state* spu, uint32_t frames, spu_mix_block* __restrict mix) {
  if (frames > spu_block_frames) frames = spu_block_frames;
  std::memset(mix, 0, sizeof *mix);
  const uint32_t send = spu->ctrl & 0x80 ? static_cast<uint32_t>(spu->reverb.enable_mask) : 0;
  int32_t outs[spu_block_frames];
  int32_t fm_in[spu_block_frames];  // pitch from the voice below per frame; 0 = none
  int32_t fm_out[spu_block_frames];
  bool incoming = false;
  for (int i = 0; i < 24; ++i) {
    spu_voice& live = spu->voices[i];
    if (!(live.on | live.start_delay) && !incoming) continue;  // idle and unmodulated
    spu_voice v = live;
    const bool sends = send >> i & 1;
    if (v.fm_mode != 2 && !incoming) {
      std::memset(outs, 0, frames * sizeof outs[0]);
      for (uint32_t f = plain_frames(spu, v, 0, frames, outs); f < frames;
           f = plain_frames(spu, v, f + 1, frames, outs)) {
        int32_t out;  // one frame with all the rules
        if ((v.on | v.start_delay) && voice_frame(spu, v, out)) outs[f] = out;
      }
      mix_outputs(v, outs, frames, sends, mix);
      live = v;
      continue;
    }
    // Modulators and modulated voices, frame by frame.
    const bool modulator = v.fm_mode == 2, has_target = modulator && i < 23;
    const int32_t target_pitch = has_target ? spu->voices[i + 1].pitch : 0;
    bool outgoing = false;
    for (uint32_t f = 0; f < frames; ++f) {
      if (incoming && fm_in[f] != 0) apply_modulation(v, fm_in[f]);
      if (has_target) fm_out[f] = 0;
      int32_t out;
      if (!(v.on | v.start_delay) || !voice_frame(spu, v, out)) continue;
      if (!modulator) {
        mix_voice(v, out, sends, mix->left[f], mix->right[f], mix->rev_left[f], mix->rev_right[f]);
      } else if (has_target) {
        fm_out[f] = modulated_pitch(out, target_pitch);
        outgoing = true;
      }
    }
    live = v;
    incoming = outgoing;
    if (outgoing) std::memcpy(fm_in, fm_out, frames * sizeof fm_in[0]);
  }
}
