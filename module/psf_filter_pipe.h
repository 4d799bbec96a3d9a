// The reverb and the output filters of the render pump on a second thread (psf_filter_pipe.cpp):
// the pump hands over stretches of frames in order, numbered from 1, in two slots; the worker
// finishes the stretch's deferred frames (spu_deferred) and filters it while the pump goes on. A stretch nobody has taken yet when the pump needs it is filtered
// by the pump itself, so a worker that sleeps or is not scheduled never holds the pump up by
// more than the stretch it is on. Whoever filters stretch j does so after j - 1 is done, so the
// filters' state is touched by one thread at a time, in order.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "spu/spu.h"

// Pre-emphasis, then the equaliser: both see every frame the song produces, heard or not.
inline void psf_output_filters(spu_state* spu, int16_t* frames, uint32_t count) {
  spu_emphasis(spu, frames, count);
  spu_equalize(spu, frames, count);
}

struct psf_filter_pipe {
  // A counter one side raises and the other waits on; each on its own cache line.
  struct alignas(64) signal {
    std::atomic<uint32_t> value{0};
    std::atomic<uint32_t> sleepers{0};  // threads asleep on value
  };
  spu_state* spu = nullptr;
  std::thread worker;
  signal submitted;                  // stretches handed over (written by the pump)
  signal finished;                   // stretches filtered (by either side)
  alignas(64) std::atomic<uint32_t> taken{0};  // stretches claimed for filtering, by either side
  std::atomic<bool> quit{false};
  uint32_t frames[2] = {};           // frames of the stretch in each slot
  alignas(64) uint32_t count = 0;    // the pump's copy of submitted
  bool heard_pending = false;        // a block to hear is submitted and not yet returned
  uint32_t heard_seq = 0;            // its number
  alignas(64) int16_t slot[2][spu_out_capacity * 2];
  // Frames [first, frames) of each slot are deferred: their mix and sends, at the same index.
  struct deferred_frames {
    uint32_t first;
    int on;  // ctrl bit 7 for them
    int32_t left[spu_out_capacity], right[spu_out_capacity];
    int32_t rev_left[spu_out_capacity], rev_right[spu_out_capacity];
  };
  deferred_frames deferred[2];
};

// A pipe with its worker running, or null when the thread cannot start.
psf_filter_pipe* psf_pipe_start(spu_state* spu);
// Ends the worker once every stretch is filtered, and frees the pipe.
void psf_pipe_stop(psf_filter_pipe* p);
// Until stretch seq is filtered; the pump filters those nobody has taken.
void psf_pipe_wait(psf_filter_pipe* p, uint32_t seq);
// Until every stretch handed over is done.
void psf_pipe_drain(void* pipe);
// Hands the first count frames of out_buffer over (with those of them deferred), once their
// slot is free again; returns the slot.
uint32_t psf_pipe_submit(psf_filter_pipe* p, uint32_t count);
