// Minimal machine until the interpreter lands: only the memory map the sound side needs.
#include "cpu/psx_instance.h"

// Builds a table of host pointers, one for each 64 KB of address space, which translation indexes
// by the upper half of an address, and sets the sound interrupt's request bit.
int psx_memory_init(psx_instance* psx) {
  psx->write_enabled = 1;
  for (auto& e : psx->page_table) e = nullptr;
  for (uint32_t n = 0; n < 0x80; ++n) {
    psx->page_table[n] = psx->ram + (n & 0x1F) * 0x10000;
    psx->page_table[0x8000 + n] = psx->page_table[n];
    psx->page_table[0xA000 + n] = psx->page_table[n];
  }
  psx->page_table[0x1F00] = psx->parallel_port;
  psx->page_table[0x1F80] = psx->hw;
  for (uint32_t i = 0; i < 8; ++i) psx->page_table[0xBFC0 + i] = psx->bios_rom + i * 0x10000;
  return 0;
}

uint8_t* psx_translate(psx_instance* psx, uint32_t address) {
  uint8_t* p = psx->page_table[address >> 16];
  return p ? p + (address & 0xFFFF) : nullptr;
}

// Bit 1 of the second byte is bit 9 of the little-endian word, 0x200.
void psx_raise_spu_irq(psx_instance* psx) { psx->hw[0x1070 + 1] |= 0x02; }
