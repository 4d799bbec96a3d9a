// DMA: only channel 4 (sound) moves data; a transfer completes inside the CHCR write.
#pragma once
#include <cstdint>

struct psx_instance;

constexpr uint32_t psx_dma_start = 0x01000000;        // CHCR start/busy bit
constexpr uint32_t psx_dma4_enable = 0x00080000;      // DPCR channel 4 enable
constexpr uint32_t psx_dma4_irq_enable = 0x00100000;  // DICR bit 20
constexpr uint32_t psx_dma4_irq_flag = 0x10000000;    // DICR bit 28
constexpr uint32_t psx_dma_from_sound = 0x01000200;   // CHCR: sound RAM -> main RAM
constexpr uint32_t psx_dma_to_sound = 0x01000201;     // CHCR: main RAM -> sound RAM

void psx_dma_write_chcr4(psx_instance* psx, uint32_t value);
