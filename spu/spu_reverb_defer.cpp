// Frames whose reverb another thread does: their finish, and taking the reverb back.
#include "spu/spu.h"

void spu_reverb_finish(spu_state* spu, int on, int32_t* left, int32_t* right, const int32_t* rev_left,
                       const int32_t* rev_right, uint32_t count, int16_t* out) {
  for (uint32_t f = 0; f < count; f += spu_block_frames) {
    const uint32_t n = count - f < spu_block_frames ? count - f : spu_block_frames;
    spu_reverb_block_at(spu, on, n, rev_left + f, rev_right + f, left + f, right + f);
  }
  spu_clamp_frames(left, right, count, out);
}

// The deferred frames were all mixed with the ctrl bit 7 of now: a change of it syncs first.
void spu_reverb_sync(spu_state* spu) {
  spu_deferred* d = spu->deferred;
  if (!d) return;
  d->drain(d->user);
  const uint32_t from = d->resolved;
  if (from < spu->out_frames) {
    spu_reverb_finish(spu, spu->ctrl & 0x80, d->left + from, d->right + from, d->rev_left + from,
                      d->rev_right + from, spu->out_frames - from, spu->out_buffer + 2 * from);
  }
  d->resolved = spu->out_frames;
}

void spu_reverb_sync_ram(spu_state* spu, uint64_t first, uint64_t end) {
  if (!spu->deferred || spu->reverb.work_start == 0) return;
  int64_t start = spu->reverb.work_start;  // as the reverb sees it
  if (start < 0) start = 0;
  if (start > 0x3FFF8) start = 0x3FFF8;
  if (first < end && end > static_cast<uint64_t>(2 * start)) spu_reverb_sync(spu);
}
