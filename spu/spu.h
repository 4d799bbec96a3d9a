// Sound processor: the entry points the machine calls.
#pragma once
#include <cstdint>

struct psx_instance;
struct spu_state;

spu_state* spu_create(psx_instance* psx);
void spu_destroy(spu_state* spu);
uint32_t spu_read_register(spu_state* spu, uint32_t address);  // 16-bit value
void spu_write_register(spu_state* spu, uint32_t address, uint32_t value);
void spu_dma_to_sound(spu_state* spu, uint32_t main_address, uint32_t count);    // halfwords
void spu_dma_from_sound(spu_state* spu, uint32_t main_address, uint32_t count);  // halfwords
