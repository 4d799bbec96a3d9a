// PSF1 module open, the two fixed program patches, and closing a module.
#include <cstdlib>
#include <cstring>

#include "module/psf_module.h"
#include "module/psf_render.h"
#include "psf/psf_container.h"
#include "psf2/psf2_vfs.h"
#include "psf/psf_load.h"
#include "psf/psf_loader.h"
#include "psf/psf_time.h"
#include "spu/spu.h"

namespace {

uint32_t ram_word(const psx_instance* psx, uint32_t offset) {
  const uint8_t* p = psx->ram + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void set_ram_word(psx_instance* psx, uint32_t offset, uint32_t value) {
  uint8_t* p = psx->ram + offset;
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

}  // namespace

void psf1_apply_patches(psx_instance* psx) {
  // A jump whose delay slot some drivers rely on never running: move the jump one word later
  // and give it an empty delay slot.
  if (ram_word(psx, 0x0BC090) == 0x0802F040) {
    set_ram_word(psx, 0x0BC090, 0);
    set_ram_word(psx, 0x0BC094, 0x0802F040);
    set_ram_word(psx, 0x0BC098, 0);
  }
  // A wait loop on r3 that would never end here: make it a no-op.
  if (ram_word(psx, 0x0118B8) == 0x1060FFFD) set_ram_word(psx, 0x0118B8, 0);
}

psf_module* psf1_open(void* handle, const char* path, const psf_io_ops* ops) {
  auto* module = static_cast<psf_module*>(std::calloc(1, sizeof(psf_module)));
  if (!module) return nullptr;
  psx_instance* psx = &module->instance;
  psx_memory_init(psx);
  psx_reset(psx, 1);
  psf_metadata* md = psf_load(path, handle, psx, ops, psf_load_main);
  if (!md || !psx->spu) {
    psf_free_metadata(md);
    psx_destroy(psx);
    std::free(module);
    return nullptr;
  }
  // A negative length or fade counts as 0, for the end and for the total alike.
  const uint32_t length = psf_unsigned_ms(md->length_ms), fade = psf_unsigned_ms(md->fade_ms);
  spu_set_length(psx->spu, length, fade);
  md->total_ms = psf_total_ms(int32_t(length), int32_t(fade));
  md->sample_rate = 44100;
  psf1_apply_patches(psx);
  module->metadata = md;
  psf_module_set_operations(module);
  return module;
}

void psf_free_module(psf_module* module) {
  if (!module) return;
  psf2_vfs_free(module->vfs);
  psf_free_metadata(module->metadata);
  std::free(module);
}

void psf_close_module(psf_module* module, bool render_ended) {
  if (!module) return;
  if (!render_ended && module->instance.spu) {
    int16_t* block = nullptr;
    module->stop(&module->instance);
    while (module->render(&module->instance, &block) != 0) {  // at most the frames still waiting
    }
  }
  psf_free_module(module);
}
