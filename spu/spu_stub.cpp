// Silent sound processor until the real one lands.
#include "spu/spu.h"

spu_state* spu_create(psx_instance*) { return nullptr; }
void spu_destroy(spu_state*) {}
uint32_t spu_read_register(spu_state*, uint32_t) { return 0; }
void spu_write_register(spu_state*, uint32_t, uint32_t) {}
void spu_dma_to_sound(spu_state*, uint32_t, uint32_t) {}
void spu_dma_from_sound(spu_state*, uint32_t, uint32_t) {}
