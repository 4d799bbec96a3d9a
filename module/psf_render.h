// The render pump: CPU and sound processor in lock-step, the output stage's controls.
#pragma once
#include <cstdint>

struct psx_instance;
struct spu_state;

// One catch-up test: the sound processor renders when 16 or more cycles have passed.
// 0 once the song has ended.
int spu_catch_up(psx_instance* psx);
// The hand-over of execute: a finished block goes to the output callback.
void spu_flush_output(spu_state* spu);

// The PSF1 program patches, applied after loading and before the first instruction.
void psf1_apply_patches(psx_instance* psx);
