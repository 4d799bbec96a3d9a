// Hardware register window 0x1F801000-0x1F80FFFF and the interrupt controller.
// Registers live in the instance's hw page at (address - 0x1F800000); only the ones below
// have behaviour, every other address is plain storage.
#pragma once
#include <cstdint>

struct psx_instance;

constexpr uint32_t psx_hw_base = 0x1F800000;  // emulated address of hw[0]

constexpr uint32_t I_STAT = 0x1F801070;  // pending interrupt requests
constexpr uint32_t I_MASK = 0x1F801074;  // enabled interrupt requests

constexpr uint32_t DMA4_MADR = 0x1F8010C0;  // channel 4 (sound) RAM address
constexpr uint32_t DMA4_BCR = 0x1F8010C4;   // bits 0-15 block words, 16-31 block count
constexpr uint32_t DMA4_CHCR = 0x1F8010C8;  // bit 24 start/busy; whole word selects direction
constexpr uint32_t DPCR = 0x1F8010F0;       // bit 19 channel 4 enable
constexpr uint32_t DICR = 0x1F8010F4;       // bit 20 channel 4 irq enable, bit 28 its flag

constexpr uint32_t psx_counter_base = 0x1F801100;  // counter i at + i * 0x10: count, mode, target
constexpr uint32_t psx_spu_first = 0x1F801C00;     // sound processor window, 16-bit only
constexpr uint32_t psx_spu_last = 0x1F801DFF;
constexpr uint32_t psx_gpu_status = 0x1F801814;  // 32-bit reads give a fixed status word

// I_STAT request bits.
constexpr uint32_t psx_irq_vblank = 0x001;
constexpr uint32_t psx_irq_dma = 0x008;
constexpr uint32_t psx_irq_counter0 = 0x010;
constexpr uint32_t psx_irq_counter1 = 0x020;
constexpr uint32_t psx_irq_counter2 = 0x040;
constexpr uint32_t psx_irq_spu = 0x200;

uint32_t psx_hw_read16(psx_instance* psx, uint32_t address);
uint32_t psx_hw_read32(psx_instance* psx, uint32_t address);
void psx_hw_write16(psx_instance* psx, uint32_t address, uint32_t value);
void psx_hw_write32(psx_instance* psx, uint32_t address, uint32_t value);

// Raw access to a stored register word / halfword (no side effects).
uint32_t psx_hw_word(const psx_instance* psx, uint32_t address);
void psx_hw_set_word(psx_instance* psx, uint32_t address, uint32_t value);
