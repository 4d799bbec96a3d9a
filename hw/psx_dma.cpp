// DMA channel 4: a transfer runs to completion inside the CHCR write and takes no time.
#include "hw/psx_dma.h"

#include <algorithm>

#include "cpu/psx_instance.h"
#include "hw/psx_hw.h"
#include "spu/spu.h"

namespace {

// Sound RAM holds 0x40000 halfwords and the transfer address wraps around it, so after the
// first 0x40000 halfwords of a long upload every further 0x40000 only rewrite the same
// places: those repeats are skipped (reading main memory has no side effects).
constexpr uint64_t psx_sound_halfwords = 0x40000;
// The sound side takes a signed halfword count; longer downloads are cut to the largest one.
constexpr uint64_t psx_dma_max_halfwords = 0x7FFFFFFF;

void upload(spu_state* spu, uint32_t madr, uint64_t count) {
  if (count <= 2 * psx_sound_halfwords) {
    spu_dma_to_sound(spu, madr, static_cast<uint32_t>(count));
    return;
  }
  spu_dma_to_sound(spu, madr, static_cast<uint32_t>(psx_sound_halfwords));
  const uint64_t rest = count - psx_sound_halfwords;
  const uint64_t skip = (rest / psx_sound_halfwords - 1) * psx_sound_halfwords;
  const auto skipped_bytes = static_cast<uint32_t>(2 * (psx_sound_halfwords + skip));
  spu_dma_to_sound(spu, madr + skipped_bytes, static_cast<uint32_t>(rest - skip));
}

}  // namespace

void psx_dma_write_chcr4(psx_instance* psx, uint32_t value) {
  psx_hw_set_word(psx, DMA4_CHCR, value);
  if (!(value & psx_dma_start) || !(psx_hw_word(psx, DPCR) & psx_dma4_enable)) return;
  const uint32_t bcr = psx_hw_word(psx, DMA4_BCR);
  const uint64_t halfwords = 2 * static_cast<uint64_t>(bcr >> 16) * (bcr & 0xFFFF);
  const uint32_t madr = psx_hw_word(psx, DMA4_MADR);
  if (psx->spu && halfwords != 0) {
    if (value == psx_dma_to_sound) upload(psx->spu, madr, halfwords);
    if (value == psx_dma_from_sound)
      spu_dma_from_sound(psx->spu, madr, static_cast<uint32_t>(std::min(halfwords, psx_dma_max_halfwords)));
  }
  psx_hw_set_word(psx, DMA4_CHCR, psx_hw_word(psx, DMA4_CHCR) & ~psx_dma_start);
  const uint32_t dicr = psx_hw_word(psx, DICR);
  if (dicr & psx_dma4_irq_enable) {
    psx_hw_set_word(psx, DICR, dicr | psx_dma4_irq_flag);
    psx_hw_set_word(psx, I_STAT, psx_hw_word(psx, I_STAT) | psx_irq_dma);
  }
}
