// Hardware register window and interrupt controller. Registers without behaviour are plain
// storage in the hw page, so they read back what was written.
#include "hw/psx_hw.h"

#include "cpu/psx_access.h"
#include "cpu/psx_instance.h"
#include "hw/psx_counters.h"
#include "hw/psx_dma.h"
#include "spu/spu.h"

namespace {

constexpr uint32_t psx_gpu_status_word = 0x14802000;

uint8_t* reg(psx_instance* psx, uint32_t address) { return psx->hw + (address - psx_hw_base); }

uint32_t half(psx_instance* psx, uint32_t address) { return psx_load16(reg(psx, address)); }
void set_half(psx_instance* psx, uint32_t address, uint32_t v) { psx_store16(reg(psx, address), v); }

// Counter register: index 0-2 and which of count (0), mode (4), target (8); -1 otherwise.
int counter_register(uint32_t address, uint32_t* index) {
  const uint32_t off = address - psx_counter_base;
  if (address < psx_counter_base || off > 0x28 || (off & 3) != 0 || (off & 0xF) > 8) return -1;
  *index = off >> 4;
  return static_cast<int>(off & 0xF);
}

uint32_t counter_value(psx_instance* psx, uint32_t index, int which) {
  if (!psx->counters) return 0;
  const root_counter& c = psx->counters->counter[index];
  if (which == 0) return psx_counter_read(psx, index);
  return which == 4 ? c.mode : c.target;
}

void counter_write(psx_instance* psx, uint32_t index, int which, uint32_t value) {
  if (which == 0)
    psx_counter_set_count(psx, index, value);
  else if (which == 4)
    psx_counter_set_mode(psx, index, value);
  else
    psx_counter_set_target(psx, index, value);
}

bool in_spu_window(uint32_t address) { return address >= psx_spu_first && address <= psx_spu_last; }

}  // namespace

uint32_t psx_hw_word(const psx_instance* psx, uint32_t address) {
  return psx_load32(psx->hw + (address - psx_hw_base));
}

void psx_hw_set_word(psx_instance* psx, uint32_t address, uint32_t value) {
  psx_store32(reg(psx, address), value);
}

uint32_t psx_hw_read32(psx_instance* psx, uint32_t address) {
  uint32_t index = 0;
  const int which = counter_register(address, &index);
  if (which >= 0) return counter_value(psx, index, which);
  if (address == 0x1F801014) return 0;
  if (address == psx_gpu_status) return psx_gpu_status_word;
  return psx_hw_word(psx, address);  // I_STAT, I_MASK, DPCR, DICR, DMA, sound window, rest
}

uint32_t psx_hw_read16(psx_instance* psx, uint32_t address) {
  uint32_t index = 0;
  const int which = counter_register(address, &index);
  if (which >= 0) return counter_value(psx, index, which) & 0xFFFF;
  if (in_spu_window(address)) return psx->spu ? spu_read_register(psx->spu, address) & 0xFFFF : 0;
  return half(psx, address);  // I_STAT, I_MASK, DPCR, DICR: their low halves
}

void psx_hw_write32(psx_instance* psx, uint32_t address, uint32_t value) {
  uint32_t index = 0;
  const int which = counter_register(address, &index);
  if (which >= 0) {
    counter_write(psx, index, which, value);
    return;
  }
  switch (address) {
    case I_STAT:
      // Acknowledge: 0 bits clear, requests I_MASK does not enable drop, bit 9 may set.
      psx_hw_set_word(psx, I_STAT,
                      (psx_hw_word(psx, I_STAT) | psx_irq_spu) & psx_hw_word(psx, I_MASK) & value);
      return;
    case DMA4_CHCR:
      psx_dma_write_chcr4(psx, value);
      return;
    case DICR: {
      const uint32_t old = psx_hw_word(psx, DICR);
      psx_hw_set_word(psx, DICR, (value & 0x00FFFFFF) | (old & ~value & 0xFF000000));
      return;
    }
    case psx_gpu_status:
      return;
    default:
      psx_hw_set_word(psx, address, value);  // sound window included: 32-bit stores stay here
  }
}

void psx_hw_write16(psx_instance* psx, uint32_t address, uint32_t value) {
  value &= 0xFFFF;
  uint32_t index = 0;
  const int which = counter_register(address, &index);
  if (which >= 0) {
    counter_write(psx, index, which, value);
    return;
  }
  if (address == I_STAT) {
    set_half(psx, I_STAT, (half(psx, I_STAT) | psx_irq_spu) & half(psx, I_MASK) & value);
    return;
  }
  if (in_spu_window(address)) {
    if (psx->spu) spu_write_register(psx->spu, address, value);
    return;
  }
  set_half(psx, address, value);  // I_MASK low half, DMA registers (no transfer), the rest
}

void psx_raise_spu_irq(psx_instance* psx) {
  psx_hw_set_word(psx, I_STAT, psx_hw_word(psx, I_STAT) | psx_irq_spu);
}
