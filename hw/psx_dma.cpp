// DMA channel 4: a transfer runs to completion inside the CHCR write and takes no time.
#include "hw/psx_dma.h"

#include <algorithm>

#include "cpu/psx_instance.h"
#include "hw/psx_hw.h"
#include "spu/spu.h"

namespace {

// Sound RAM holds 0x40000 halfwords and, once the transfer address is even and inside it, the
// address repeats every 0x40000 halfwords. An upload's last 0x40000 halfwords then decide
// every place, so of a longer one only its tail of one to two periods is copied, the whole
// periods before it skipped (reading main memory has no side effects). Before that, single
// steps bring an odd or outside address round to 0 (at most one period).
constexpr uint64_t psx_sound_halfwords = 0x40000;
// The sound side takes a signed halfword count; longer downloads are cut to the largest one.
constexpr uint64_t psx_dma_max_halfwords = 0x7FFFFFFF;

bool steady(const spu_state* spu) {
  return (spu->transfer_address & 1) == 0 && spu->transfer_address < spu_ram_size;
}

void upload(spu_state* spu, uint32_t madr, uint64_t count) {
  for (; count > 0 && !steady(spu); --count, madr += 2) spu_dma_to_sound(spu, madr, 1);
  if (count > 2 * psx_sound_halfwords) {
    const uint64_t skip = (count / psx_sound_halfwords - 1) * psx_sound_halfwords;
    madr += static_cast<uint32_t>(2 * skip);  // emulated addresses wrap at 4 GiB
    count -= skip;
  }
  spu_dma_to_sound(spu, madr, static_cast<uint32_t>(count));
}

}  // namespace

void psx_dma_write_chcr4(psx_instance* psx, uint32_t value) {
  psx_hw_set_word(psx, DMA4_CHCR, value);
  if (!(value & psx_dma_start) || !(psx_hw_word(psx, DPCR) & psx_dma4_enable)) return;
  const uint32_t bcr = psx_hw_word(psx, DMA4_BCR);
  const uint64_t halfwords = 2 * static_cast<uint64_t>(bcr >> 16) * (bcr & 0xFFFF);
  const uint32_t madr = psx_hw_word(psx, DMA4_MADR);
  if (psx->spu && halfwords != 0) {
    uint64_t moved = 0;
    if (value == psx_dma_to_sound) upload(psx->spu, madr, moved = halfwords);
    if (value == psx_dma_from_sound)
      spu_dma_from_sound(psx->spu, madr, static_cast<uint32_t>(moved = std::min(halfwords, psx_dma_max_halfwords)));
    // A transfer of up to all of sound RAM takes no time; each halfword beyond costs a cycle.
    if (moved > psx_sound_halfwords) psx_charge(psx, moved - psx_sound_halfwords);
  }
  psx_hw_set_word(psx, DMA4_CHCR, psx_hw_word(psx, DMA4_CHCR) & ~psx_dma_start);
  const uint32_t dicr = psx_hw_word(psx, DICR);
  if (dicr & psx_dma4_irq_enable) {
    psx_hw_set_word(psx, DICR, dicr | psx_dma4_irq_flag);
    psx_hw_set_word(psx, I_STAT, psx_hw_word(psx, I_STAT) | psx_irq_dma);
  }
}
