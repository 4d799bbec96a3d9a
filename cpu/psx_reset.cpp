// Instance reset and release of the three owned blocks.
#include <cstring>

#include "bios/bios.h"
#include "cpu/psx_instance.h"
#include "hw/psx_counters.h"
#include "spu/spu.h"

void psx_reset(psx_instance* psx, int kind) {
  psx_destroy(psx);  // a reset instance owns fresh blocks only
  psx->cpu.in_delay_slot = 0;
  psx->cpu.block_end = 0;
  std::memset(psx->ram, 0, sizeof psx->ram);
  std::memset(psx->parallel_port, 0, sizeof psx->parallel_port);
  psx->spu = spu_create(psx);
  psx->cpu = r3000_state{};
  psx->cpu.pc = 0xBFC00000;
  psx->cpu.cop0[12] = 0x10900000;  // Status
  psx->cpu.cop0[15] = kind == 1 ? 0x2 : kind == 2 ? 0x10 : 0;  // PRId
  std::memset(psx->hw, 0, sizeof psx->hw);
  psx_counters_init(psx);
  bios_init(psx);
}

void psx_destroy(psx_instance* psx) {
  if (psx->bios) bios_free(psx->bios);
  psx->bios = nullptr;
  if (psx->spu) spu_destroy(psx->spu);
  psx->spu = nullptr;
  delete psx->counters;
  psx->counters = nullptr;
}
