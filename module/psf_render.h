// The render pump: CPU and sound processor in lock-step, the output stage's controls.
#pragma once
#include <cstdint>

struct psx_instance;
struct spu_state;

// One catch-up test: the sound processor renders when 16 or more cycles have passed.
// 0 once the song has ended.
int spu_catch_up(psx_instance* psx);
// The CPU side of one pass of render: one instruction, or, while the CPU waits on trap 0 with
// nothing due, a jump over the waiting instructions to a catch-up that stands for several.
// Returns the instructions interpreted (0 or 1).
int psf_cpu_advance(psx_instance* psx);
// The hand-over of execute: a finished block goes to the output callback.
void spu_flush_output(spu_state* spu);

// The output filters of render on a second thread, pipelined by one block: render returns
// block k while the next one is made; blocks, samples and the end stay the same. A block the
// worker has not come to when it is needed is filtered by render itself. Start it before the
// first block. 1 when it runs; it ends with the song.
int psf_render_filter_thread(psx_instance* psx);
// Whether a song about to be rendered alone should take the filter thread: KELVO_FILTER_THREAD
// =0 never, =1 always; otherwise when two cores are free for it (the load average leaves
// them, of the cores the process may run on) beside those of the songs already threaded here.
int psf_filter_thread_wanted();

// The PSF1 program patches, applied after loading and before the first instruction.
void psf1_apply_patches(psx_instance* psx);
