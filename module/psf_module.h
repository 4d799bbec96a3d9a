// One opened song: its metadata, playback operations and the whole emulated machine.
#pragma once
#include <cstdint>

#include "cpu/psx_instance.h"

struct psf2_vfs;
struct psf_metadata;
struct psf_io_ops;

// Output callback of execute: (block or null, block size in bytes, user value).
using psf_output_callback = void (*)(const int16_t* block, uint32_t bytes, void* user);

struct psf_module {
  psf2_vfs* vfs;            // PSF2 files, owned; null for PSF1
  psf_metadata* metadata;   // owned
  void (*execute)(psx_instance* psx);
  void (*stop)(psx_instance* psx);
  // Frames in the block stored at *out (interleaved L/R int16), 0 once the song has ended.
  uint32_t (*render)(psx_instance* psx, int16_t** out);
  void (*set_output)(psx_instance* psx, psf_output_callback callback, void* user);
  // 1 when the current position is before ms; 0 when the caller must reopen and seek again.
  int (*seek)(psx_instance* psx, uint32_t ms);
  psx_instance instance;
};

psf_module* psf1_open(void* handle, const char* path, const psf_io_ops* ops);
void psf_free_module(psf_module* module);
void psf_close_module(psf_module* module, bool render_ended);

// Fills the five operations with the render pump's implementations (PSF1 and PSF2 opens).
void psf_module_set_operations(psf_module* module);
