// Reverb in blocks: the half-band decimation of the block's sends, the network's ticks
// (spu_reverb_ticks.cpp), the interpolation of their outputs; the same samples and the same
// sound RAM as spu_reverb_step frame by frame.
#include "spu/spu.h"
#include "spu/spu_halfband.h"
#include "spu/spu_reverb_network.h"

using spu_halfband::halfband_linear;
using spu_reverb_net::run_ticks;

// Frame f of the block is a tick's (the input position turns odd) when f = z + 2k, z the
// parity of reverb_in_pos; the others push a zero output entry. With ctrl bit 7 clear nothing
// ticks and only those frames are mixed.
void spu_reverb_block(spu_state* spu, uint32_t frames, const int32_t* rev_left,
                      const int32_t* rev_right, int32_t* mix_left, int32_t* mix_right) {
  spu_reverb_block_at(spu, spu->ctrl & 0x80, frames, rev_left, rev_right, mix_left, mix_right);
}

void spu_reverb_block_at(spu_state* spu, int on, uint32_t frames, const int32_t* rev_left,
                         const int32_t* rev_right, int32_t* mix_left, int32_t* mix_right) {
  spu_reverb& r = spu->reverb;
  if (r.work_start == 0) return;
  if (frames > spu_block_frames) frames = spu_block_frames;
  // Both histories in time order, oldest first, then the block's entries.
  int32_t in_left[8 + spu_block_frames], in_right[8 + spu_block_frames];
  int32_t out_left[8 + spu_block_frames], out_right[8 + spu_block_frames];
  for (int32_t i = 0; i < 8; ++i) {
    in_left[i] = spu->reverb_in_left[(spu->reverb_in_pos + i) & 7];
    in_right[i] = spu->reverb_in_right[(spu->reverb_in_pos + i) & 7];
    out_left[i] = spu->reverb_out_left[(spu->reverb_out_pos + i) & 7];
    out_right[i] = spu->reverb_out_right[(spu->reverb_out_pos + i) & 7];
  }
  for (uint32_t f = 0; f < frames; ++f) {
    in_left[8 + f] = rev_left[f];
    in_right[8 + f] = rev_right[f];
  }
  const uint32_t z = static_cast<uint32_t>(spu->reverb_in_pos) & 1;
  uint32_t outs = 8;  // entries in out_left / out_right
  if (!on) {
    for (uint32_t f = z ^ 1; f < frames; f += 2) {
      out_left[outs] = out_right[outs] = 0;
      ++outs;
      if (mix_left) {
        mix_left[f] += halfband_linear(out_left + outs - 8) >> 7;
        mix_right[f] += halfband_linear(out_right + outs - 8) >> 7;
      }
    }
  } else {
    const uint32_t ticks = frames > z ? (frames - z + 1) / 2 : 0;
    // Tick outputs, the four before the block first: those of the history's other parity,
    // when its zero entries lie where the block's will.
    int32_t tick_left[4 + spu_block_frames / 2], tick_right[4 + spu_block_frames / 2];
    bool alternating = true;
    for (uint32_t i = z ^ 1; i < 8; i += 2) {
      if (out_left[i] != 0 || out_right[i] != 0) alternating = false;
    }
    for (uint32_t k = 0; k < 4; ++k) {
      tick_left[k] = out_left[z + 2 * k];
      tick_right[k] = out_right[z + 2 * k];
    }
    int32_t send_left[spu_block_frames / 2], send_right[spu_block_frames / 2];
    spu_halfband::halfband_decimate(in_left, z + 1, ticks, send_left);
    spu_halfband::halfband_decimate(in_right, z + 1, ticks, send_right);
    run_ticks(spu, ticks, send_left, send_right, tick_left + 4, tick_right + 4);
    // The output entries, every one where the history does not alternate, else the last eight.
    const bool plain = mix_left && !alternating;
    for (uint32_t f = plain || frames < 8 ? 0 : frames - 8; f < frames; ++f) {
      const bool ticked = ((f ^ z) & 1) == 0;
      out_left[8 + f] = ticked ? tick_left[4 + f / 2] : 0;
      out_right[8 + f] = ticked ? tick_right[4 + f / 2] : 0;
    }
    outs += frames;
    if (plain) {
      for (uint32_t f = 0; f < frames; ++f) {
        mix_left[f] += halfband_linear(out_left + f + 1) >> 7;
        mix_right[f] += halfband_linear(out_right + f + 1) >> 7;
      }
    } else if (mix_left) {
      spu_halfband::halfband_interpolate(tick_left + 4, z, frames, mix_left);
      spu_halfband::halfband_interpolate(tick_right + 4, z, frames, mix_right);
    }
  }
  spu->reverb_in_pos = static_cast<int32_t>((spu->reverb_in_pos + frames) & 7);
  spu->reverb_out_pos = static_cast<int32_t>((spu->reverb_out_pos + outs - 8) & 7);
  for (int32_t i = 0; i < 8; ++i) {
    spu->reverb_in_left[(spu->reverb_in_pos + i) & 7] = in_left[frames + i];
    spu->reverb_in_right[(spu->reverb_in_pos + i) & 7] = in_right[frames + i];
    spu->reverb_out_left[(spu->reverb_out_pos + i) & 7] = out_left[outs - 8 + i];
    spu->reverb_out_right[(spu->reverb_out_pos + i) & 7] = out_right[outs - 8 + i];
  }
}
