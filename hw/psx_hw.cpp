// Hardware register window and interrupt controller: a table of the registers that have
// read or write rules. Every other address is plain storage in the hw page, so it reads
// back what was written.
#include "hw/psx_hw.h"

#include <array>

#include "cpu/psx_access.h"
#include "cpu/psx_instance.h"
#include "hw/psx_counters.h"
#include "hw/psx_dma.h"
#include "spu/spu.h"

namespace {

using u32 = uint32_t;

constexpr u32 psx_gpu_status_word = 0x14802000;
constexpr u32 psx_window_first = 0x1F801000;  // the table covers words 0x1F801000-0x1F801FFF
constexpr u32 psx_window_words = 0x400;

uint8_t* reg(psx_instance* psx, u32 address) { return psx->hw + (address - psx_hw_base); }
u32 half(psx_instance* psx, u32 address) { return psx_load16(reg(psx, address)); }
void set_half(psx_instance* psx, u32 address, u32 v) { psx_store16(reg(psx, address), v); }

// One register word. A null rule means plain storage for that width.
struct hw_register {
  u32 address;
  u32 (*read32)(psx_instance*, u32 address);
  u32 (*read16)(psx_instance*, u32 address);
  void (*write32)(psx_instance*, u32 address, u32 value);
  void (*write16)(psx_instance*, u32 address, u32 value);  // value already 16 bits
};

u32 read_zero(psx_instance*, u32) { return 0; }
u32 read_gpu_status(psx_instance*, u32) { return psx_gpu_status_word; }
void write_ignored(psx_instance*, u32, u32) {}

// Acknowledge: 0 bits clear, requests I_MASK does not enable drop, bit 9 may set.
void write_istat32(psx_instance* psx, u32, u32 value) {
  psx_hw_set_word(psx, I_STAT, (psx_hw_word(psx, I_STAT) | psx_irq_spu) & psx_hw_word(psx, I_MASK) & value);
}
void write_istat16(psx_instance* psx, u32, u32 value) {
  set_half(psx, I_STAT, (half(psx, I_STAT) | psx_irq_spu) & half(psx, I_MASK) & value);
}

void write_chcr4(psx_instance* psx, u32, u32 value) { psx_dma_write_chcr4(psx, value); }

// Bits 0-23 take the value; a 1 written to any of bits 24-31 clears that flag.
void write_dicr(psx_instance* psx, u32, u32 value) {
  const u32 old = psx_hw_word(psx, DICR);
  psx_hw_set_word(psx, DICR, (value & 0x00FFFFFF) | (old & ~value & 0xFF000000));
}

// Counter i's registers at psx_counter_base + i * 0x10: count, mode, target.
u32 counter_index(u32 address) { return (address - psx_counter_base) >> 4; }

u32 read_count(psx_instance* psx, u32 a) { return psx->counters ? psx_counter_read(psx, counter_index(a)) : 0; }
u32 read_mode(psx_instance* psx, u32 a) { return psx->counters ? psx->counters->counter[counter_index(a)].mode : 0; }
u32 read_target(psx_instance* psx, u32 a) { return psx->counters ? psx->counters->counter[counter_index(a)].target : 0; }
u32 read_mode16(psx_instance* psx, u32 a) { return read_mode(psx, a) & 0xFFFF; }
u32 read_target16(psx_instance* psx, u32 a) { return read_target(psx, a) & 0xFFFF; }
void write_count(psx_instance* psx, u32 a, u32 v) { psx_counter_set_count(psx, counter_index(a), v); }
void write_mode(psx_instance* psx, u32 a, u32 v) { psx_counter_set_mode(psx, counter_index(a), v); }
void write_target(psx_instance* psx, u32 a, u32 v) { psx_counter_set_target(psx, counter_index(a), v); }

constexpr hw_register counter_count(u32 a) { return {a, read_count, read_count, write_count, write_count}; }
constexpr hw_register counter_mode(u32 a) { return {a, read_mode, read_mode16, write_mode, write_mode}; }
constexpr hw_register counter_target(u32 a) { return {a, read_target, read_target16, write_target, write_target}; }

// I_MASK, DPCR, MADR and BCR of channel 4 and the other DMA channels are plain storage;
// 16-bit reads of I_STAT, I_MASK, DPCR and DICR give their stored low halves.
constexpr hw_register hw_registers[] = {
    {0x1F801014, read_zero, nullptr, nullptr, nullptr},
    {I_STAT, nullptr, nullptr, write_istat32, write_istat16},
    {DMA4_CHCR, nullptr, nullptr, write_chcr4, nullptr},  // 16-bit writes start nothing
    {DICR, nullptr, nullptr, write_dicr, nullptr},
    counter_count(0x1F801100), counter_mode(0x1F801104), counter_target(0x1F801108),
    counter_count(0x1F801110), counter_mode(0x1F801114), counter_target(0x1F801118),
    counter_count(0x1F801120), counter_mode(0x1F801124), counter_target(0x1F801128),
    {psx_gpu_status, read_gpu_status, nullptr, write_ignored, nullptr},
};

// Word index in the window -> 1 + position in hw_registers, 0 for plain storage.
constexpr auto register_index = [] {
  std::array<uint8_t, psx_window_words> index{};
  for (size_t i = 0; i < std::size(hw_registers); ++i)
    index[(hw_registers[i].address - psx_window_first) >> 2] = static_cast<uint8_t>(i + 1);
  return index;
}();

// The table entry of an aligned register word, or null.
const hw_register* find(u32 address) {
  const u32 offset = address - psx_window_first;
  if ((offset & 3) != 0 || offset >= 4 * psx_window_words) return nullptr;
  const uint8_t n = register_index[offset >> 2];
  return n ? &hw_registers[n - 1] : nullptr;
}

bool in_spu_window(u32 address) { return address >= psx_spu_first && address <= psx_spu_last; }

}  // namespace

uint32_t psx_hw_word(const psx_instance* psx, uint32_t address) {
  return psx_load32(psx->hw + (address - psx_hw_base));
}

void psx_hw_set_word(psx_instance* psx, uint32_t address, uint32_t value) {
  psx_store32(reg(psx, address), value);
}

uint32_t psx_hw_read32(psx_instance* psx, uint32_t address) {
  const hw_register* r = find(address);
  if (r && r->read32) return r->read32(psx, address);
  return psx_hw_word(psx, address);  // 32-bit accesses never reach the sound processor
}

uint32_t psx_hw_read16(psx_instance* psx, uint32_t address) {
  if (in_spu_window(address)) return psx->spu ? spu_read_register(psx->spu, address) & 0xFFFF : 0;
  const hw_register* r = find(address);
  if (r && r->read16) return r->read16(psx, address) & 0xFFFF;
  return half(psx, address);
}

void psx_hw_write32(psx_instance* psx, uint32_t address, uint32_t value) {
  const hw_register* r = find(address);
  if (r && r->write32)
    r->write32(psx, address, value);
  else
    psx_hw_set_word(psx, address, value);  // sound window included: 32-bit stores stay here
}

void psx_hw_write16(psx_instance* psx, uint32_t address, uint32_t value) {
  value &= 0xFFFF;
  if (in_spu_window(address)) {
    if (psx->spu) spu_write_register(psx->spu, address, value);
    return;
  }
  const hw_register* r = find(address);
  if (r && r->write16)
    r->write16(psx, address, value);
  else
    set_half(psx, address, value);  // I_MASK low half, DMA registers (no transfer), the rest
}

void psx_raise_spu_irq(psx_instance* psx) {
  psx_hw_set_word(psx, I_STAT, psx_hw_word(psx, I_STAT) | psx_irq_spu);
}
