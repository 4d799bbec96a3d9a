// Module operations: render, execute, stop, set_output, seek.
#include "module/psf_render.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "bios/bios.h"
#include "cpu/psx_decode.h"
#include "hw/psx_counters.h"
#include "module/psf_filter_pipe.h"
#include "module/psf_module.h"
#include "spu/spu.h"

namespace {

constexpr uint32_t catch_up_cycles = 16;   // the sound processor lags the CPU by less than this
constexpr uint32_t block_min_frames = 256;  // blocks handed over hold more than this
constexpr uint32_t no_seek = 0xFFFFFFFF;

uint32_t elapsed(const psx_instance* psx) { return psx->cpu.cycle - psx->counters->spu_sync_cycle; }

bool seeking(const spu_state* spu) {
  return spu->seek_target != no_seek && spu->seek_target > spu->sample_count;
}

// The song ends before the seek target: nothing of it is left to hear.
bool seek_past_end(const spu_state* spu) {
  const uint32_t end = spu->fade_start > spu->fade_end ? spu->fade_start : spu->fade_end;
  return seeking(spu) && spu->fade_start != 0 && spu->seek_target >= end;
}

std::atomic<uint32_t> filter_threads{0};  // pipes running in this process

// The filters over the first count frames of out_buffer, which are not heard: in this
// thread, or by the worker.
void filter_unheard(spu_state* spu, uint32_t count) {
  if (spu->filter_pipe) psf_pipe_submit(spu->filter_pipe, count);
  else psf_output_filters(spu, spu->out_buffer, count);
}

// The first count frames of out_buffer leave it, and their deferred mix and sends with them.
void take_front(spu_state* spu, uint32_t count) {
  spu->out_frames -= count;
  if (spu->out_frames == 0) {
    if (spu->deferred) spu->deferred->resolved = 0;
    return;
  }
  std::memmove(spu->out_buffer, spu->out_buffer + 2 * count, size_t(spu->out_frames) * 4);
  if (spu_deferred* d = spu->deferred) {
    const size_t bytes = size_t(spu->out_frames) * 4;
    for (int32_t* a : {d->left, d->right, d->rev_left, d->rev_right}) std::memmove(a, a + count, bytes);
    d->resolved = d->resolved > count ? d->resolved - count : 0;
  }
}

// The frames in out_buffer that come before the seek target go through the filters and are
// dropped; those from the target on move to the front. While the whole buffer lies before the
// target it is emptied only once it holds a block, so that the filters run on long stretches.
void drop_before_target(spu_state* spu) {
  if (spu->seek_target == no_seek || spu->out_frames == 0) return;
  const uint32_t first = spu->sample_count - spu->out_frames;  // frame number of out_buffer[0]
  if (first >= spu->seek_target) return;
  const uint32_t before = spu->seek_target - first;
  if (before >= spu->out_frames) {
    if (spu->out_frames > block_min_frames) {
      filter_unheard(spu, spu->out_frames);
      take_front(spu, spu->out_frames);
    }
    return;
  }
  filter_unheard(spu, before);
  take_front(spu, before);
}

// The frames waiting in out_buffer, filtered, as a block.
uint32_t hand_over(spu_state* spu, int16_t** out) {
  const uint32_t n = spu->out_frames;
  psf_output_filters(spu, spu->out_buffer, n);
  spu->out_frames = 0;
  *out = spu->out_buffer;
  return n;
}

// Catch-ups that may be taken as one, each 16 cycles after the last, with the CPU's
// instructions in between skipped: the CPU waits on trap 0 with ra pointing at it (a PSF2
// module after its start returned), so each instruction only adds a cycle and runs a branch
// test, and every one of those tests is quiet. With no sound interrupt possible and out_buffer
// kept below a block before the last of them, the merged catch-up renders the same frames at
// the same points of the program and a block is handed over after the same catch-up. While
// seeking the bound is the same: frames before the target only make a block later.
// 0 when the CPU has to step.
uint32_t merged_catch_ups(psx_instance* psx, const spu_state* spu) {
  const uint32_t pc = psx->cpu.pc;
  if (psx->cpu.gpr[31] != pc || (spu->ctrl & 0x40) != 0) return 0;
  if (psx_fetch(psx, pc) != hle_opcode(0)) return 0;
  const uint64_t e = elapsed(psx);  // below catch_up_cycles here
  uint64_t k = (psx_quiet_passes(psx) + e) / catch_up_cycles;  // k * 16 - e passes
  // Frames after j merged catch-ups: (r + 16 j) / 384.
  const uint64_t r = static_cast<uint32_t>(spu->cycle_remainder);
  const uint64_t frames = spu->out_frames < block_min_frames ? block_min_frames - spu->out_frames : 0;
  const uint64_t most = ((frames + 1) * spu_cycles_per_frame - r - 1) / catch_up_cycles + 1;
  if (most < k) k = most;
  return static_cast<uint32_t>(k);
}

// The next block, unfiltered, left in out_buffer (out_frames frames); 0 when the song has
// ended and no frame is waiting. When the song ends, the frames still waiting are its last
// block, and the call after it gives 0.
uint32_t next_block(psx_instance* psx) {
  spu_state* spu = psx->spu;
  if (spu->song_ended || seek_past_end(spu)) return 0;
  for (;;) {
    const uint32_t e = elapsed(psx);
    if (e >= catch_up_cycles) {
      const int going = spu_render(spu, e);
      if (going) psx->counters->spu_sync_cycle = psx->cpu.cycle;
      drop_before_target(spu);
      if (!going) {
        spu->song_ended = 1;
        if (seeking(spu)) take_front(spu, spu->out_frames);
        return spu->out_frames;
      }
    }
    if (!seeking(spu) && spu->out_frames > block_min_frames) return spu->out_frames;
    psf_cpu_advance(psx);
  }
}

void stop_pipe(spu_state* spu) {
  if (!spu->filter_pipe) return;
  spu_reverb_sync(spu);  // the frames waiting are finished here
  delete spu->deferred;
  spu->deferred = nullptr;
  psf_pipe_stop(spu->filter_pipe);
  spu->filter_pipe = nullptr;
  filter_threads.fetch_sub(1);
}

// The song is over: the instance's blocks go, and with them the sound processor.
void end_song(psx_instance* psx) {
  stop_pipe(psx->spu);
  psx_destroy(psx);
  psx->spu = nullptr;
}

// A block made before a seek is still filtered, in order, but not returned.
uint32_t render_piped(psx_instance* psx, psf_filter_pipe* p, int16_t** out) {
  spu_state* spu = psx->spu;
  if (seeking(spu)) p->heard_pending = false;
  uint32_t n = next_block(psx);
  if (!p->heard_pending) {
    if (n == 0) {
      end_song(psx);
      return 0;
    }
    psf_pipe_submit(p, n);
    take_front(spu, n);
    p->heard_seq = p->count;
    n = next_block(psx);
  }
  // The next stretch goes over before the wait, so that the worker goes on to it at once.
  const uint32_t heard = p->heard_seq;
  p->heard_pending = false;
  if (n > 0) {
    psf_pipe_submit(p, n);
    take_front(spu, n);
    p->heard_seq = p->count;
    p->heard_pending = true;
  }
  psf_pipe_wait(p, heard);
  const uint32_t k = (heard - 1) & 1;
  *out = p->slot[k];
  return p->frames[k];
}

uint32_t psf_render(psx_instance* psx, int16_t** out) {
  if (!psx->spu) return 0;  // already ended
  if (psf_filter_pipe* p = psx->spu->filter_pipe) return render_piped(psx, p, out);
  if (next_block(psx) == 0) {
    end_song(psx);
    return 0;
  }
  return hand_over(psx->spu, out);
}

void psf_execute(psx_instance* psx) {
  if (!psx->spu) return;
  spu_state* spu = psx->spu;
  stop_pipe(spu);  // execute filters in this thread
  while (spu_catch_up(psx)) {
    spu_flush_output(spu);
    psx_step(psx);
  }
  drop_before_target(spu);
  if (!seeking(spu) && spu->out_frames > 0) {  // the last block
    psf_output_filters(spu, spu->out_buffer, spu->out_frames);
    if (spu->output_callback) spu->output_callback(spu->out_buffer, spu->out_frames * 4, spu->output_user);
    spu->out_frames = 0;
  }
  end_song(psx);
}

void psf_stop(psx_instance* psx) {
  if (!psx->spu) return;
  psx->spu->fade_start = 1;
  psx->spu->fade_end = 0;
}

void psf_set_output(psx_instance* psx, psf_output_callback callback, void* user) {
  if (!psx->spu) return;
  psx->spu->output_callback = callback;
  psx->spu->output_user = user;
}

int psf_seek(psx_instance* psx, uint32_t ms) {
  if (!psx->spu) return 0;
  psx->spu->seek_target = uint32_t(uint64_t(ms) * 441 / 10);
  return psx->spu->sample_count < psx->spu->seek_target ? 1 : 0;
}

}  // namespace

int psf_cpu_advance(psx_instance* psx) {
  if (const uint32_t k = merged_catch_ups(psx, psx->spu)) {
    psx->cpu.cycle += k * catch_up_cycles - elapsed(psx);  // the skipped trap passes
    psx->cpu.code = hle_opcode(0);
    return 0;
  }
  psx_step(psx);
  return 1;
}

int spu_catch_up(psx_instance* psx) {
  uint32_t e = elapsed(psx);
  if (e < catch_up_cycles) return 1;
  if (!spu_render(psx->spu, e)) return 0;
  psx->counters->spu_sync_cycle = psx->cpu.cycle;
  return 1;
}

void spu_flush_output(spu_state* spu) {
  drop_before_target(spu);
  if (seeking(spu)) {
    if (spu->output_callback) spu->output_callback(nullptr, 0, spu->output_user);
    return;
  }
  if (spu->out_frames > block_min_frames) {
    psf_output_filters(spu, spu->out_buffer, spu->out_frames);
    if (spu->output_callback) spu->output_callback(spu->out_buffer, spu->out_frames * 4, spu->output_user);
    spu->out_frames = 0;
  }
}

int psf_render_filter_thread(psx_instance* psx) {
  spu_state* spu = psx->spu;
  if (!spu) return 0;
  if (spu->filter_pipe) return 1;
  psf_filter_pipe* p = psf_pipe_start(spu);
  if (!p) return 0;
  spu->filter_pipe = p;
  // The reverb goes to the worker too; without the memory for it only the filters do.
  if ((spu->deferred = new (std::nothrow) spu_deferred)) {
    spu->deferred->resolved = spu->out_frames;
    spu->deferred->drain = psf_pipe_drain;
    spu->deferred->user = p;
  }
  filter_threads.fetch_add(1);
  return 1;
}

int psf_filter_thread_wanted() {
  if (const char* v = std::getenv("KELVO_FILTER_THREAD")) {
    if (v[0] == '0') return 0;
    if (v[0] == '1') return 1;
  }
  // Each threaded song takes two cores, and two must be free: the machine's load over the
  // last minute leaves them, and the songs already threaded here leave one for the others;
  // the cores are those the process may run on.
  double cores = std::thread::hardware_concurrency();
#ifdef __linux__
  cpu_set_t allowed;  // a process held to fewer cores (taskset, a container) has only those
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < cores) cores = CPU_COUNT(&allowed);
#endif
  double load = 0;
  if (getloadavg(&load, 1) != 1) return 0;
  return load + 2 <= cores && 2.0 * (filter_threads.load() + 1) + 1 <= cores ? 1 : 0;
}

void psf_module_set_operations(psf_module* module) {
  module->execute = psf_execute;
  module->stop = psf_stop;
  module->render = psf_render;
  module->set_output = psf_set_output;
  module->seek = psf_seek;
}
