// The render pump against the plain one it must equal: every instruction stepped, a catch-up
// whenever 16 cycles have passed. The PSF2 demo waits on trap 0 between its counter ticks, so
// the pump jumps over those waits; blocks, samples, cycle and pc must come out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/psx_instance.h"
#include "hw/psx_counters.h"
#include "module/psf_module.h"
#include "psf/psf_loader.h"
#include "songs_files.h"
#include "spu/spu.h"

namespace {

void filter(spu_state* spu, int16_t* frames, uint32_t n) {
  spu_emphasis(spu, frames, n);
  spu_equalize(spu, frames, n);
}

// The plain pump: after every catch-up the frames before a seek target go through the
// filters on their own and are dropped; the frames waiting when the song ends are its last
// block.
uint32_t stepped_render(psx_instance* psx, int16_t** out) {
  if (!psx->spu) return 0;
  spu_state* spu = psx->spu;
  if (spu->song_ended) {
    psx_destroy(psx);
    psx->spu = nullptr;
    return 0;
  }
  for (;;) {
    const uint32_t e = psx->cpu.cycle - psx->counters->spu_sync_cycle;
    if (e >= 16) {
      const int going = spu_render(spu, e);
      if (going) psx->counters->spu_sync_cycle = psx->cpu.cycle;
      const uint32_t first = spu->sample_count - spu->out_frames;
      if (spu->seek_target != spu_no_seek && first < spu->seek_target) {
        const uint32_t before = std::min(spu->out_frames, spu->seek_target - first);
        filter(spu, spu->out_buffer, before);
        std::memmove(spu->out_buffer, spu->out_buffer + 2 * before, 4 * size_t(spu->out_frames - before));
        spu->out_frames -= before;
      }
      if (!going) {
        if (spu->out_frames == 0) {
          psx_destroy(psx);
          psx->spu = nullptr;
          return 0;
        }
        spu->song_ended = 1;
      }
    }
    if (spu->out_frames > 256 || spu->song_ended) {
      filter(spu, spu->out_buffer, spu->out_frames);
      const uint32_t n = spu->out_frames;
      spu->out_frames = 0;
      *out = spu->out_buffer;
      return n;
    }
    psx_step(psx);
  }
}

struct pump_case {
  uint32_t seek_ms;
  uint32_t frames;     // compared from the first block on; 0: to the end of the song
  uint32_t length_ms;  // 0: the song's own length
};

TEST(PerfPump, JumpsOverTheWaitsOfAParkedCpuWithoutChangingAnything) {
  SONGS_REQUIRED();
  const std::string path = songs_dir() + "/psf2/demo.minipsf2";
  // A short stretch from the start; a song cut short, sought into and played out through its
  // fade (counter 2 ticks every 441 frames, so both see many waits).
  for (const pump_case& c : {pump_case{0, 20000, 0}, pump_case{213, 0, 300}, pump_case{2000, 0, 0}}) {
    SCOPED_TRACE("seek " + std::to_string(c.seek_ms));
    psf_register_default_loaders();
    psf_module* fast = psf_open(&psf_stdio_ops, path.c_str());
    psf_module* plain = psf_open(&psf_stdio_ops, path.c_str());
    ASSERT_TRUE(fast && plain);
    if (c.length_ms) {
      spu_set_length(fast->instance.spu, c.length_ms, 100);
      spu_set_length(plain->instance.spu, c.length_ms, 100);
    }
    if (c.seek_ms) {
      fast->seek(&fast->instance, c.seek_ms);
      plain->seek(&plain->instance, c.seek_ms);
    }
    uint32_t frames = 0, blocks = 0;
    bool ended = false;
    while (c.frames == 0 || frames < c.frames) {
      int16_t *a = nullptr, *b = nullptr;
      const uint32_t n = fast->render(&fast->instance, &a);
      const uint32_t m = stepped_render(&plain->instance, &b);
      ASSERT_EQ(n, m) << "block " << blocks;
      if (n == 0) {
        ended = true;
        break;
      }
      ASSERT_EQ(std::memcmp(a, b, 4 * size_t(n)), 0) << "block " << blocks;
      ASSERT_EQ(fast->instance.spu->song_ended, plain->instance.spu->song_ended) << "block " << blocks;
      if (!fast->instance.spu->song_ended) {  // after the last block the program is never asked
        ASSERT_EQ(fast->instance.cpu.cycle, plain->instance.cpu.cycle) << "block " << blocks;
        ASSERT_EQ(fast->instance.cpu.pc, plain->instance.cpu.pc) << "block " << blocks;
      }
      frames += n;
      ++blocks;
    }
    EXPECT_GT(blocks, 5u);
    EXPECT_EQ(ended, c.frames == 0);
    psf_close_module(fast, ended);
    psf_close_module(plain, ended);
  }
}

}  // namespace
