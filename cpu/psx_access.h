// Inline data accesses for the interpreter's hot path: one page-table lookup and an add.
// The hardware page is recognised by its page number before the table is consulted.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "cpu/psx_instance.h"
#include "hw/psx_hw.h"

static_assert(std::endian::native == std::endian::little, "emulated memory is little-endian");

constexpr uint32_t psx_hw_page = 0x1F80;
constexpr uint32_t psx_scratch_end = 0x1000;  // hw offsets below this are plain memory
constexpr uint32_t psx_cache_control_address = 0xFFFE0130;

// Pages with no table entry: the registers of the hardware page seen through KSEG0 and
// KSEG1 (0x9F801000-0x9F802FFF, 0xBF801000-0xBF802FFF; the scratchpad is not mirrored),
// the cache-control word, and otherwise 0 / dropped. Out of line, off the RAM path.
uint32_t psx_unmapped_read8(psx_instance* psx, uint32_t address);
uint32_t psx_unmapped_read16(psx_instance* psx, uint32_t address);
uint32_t psx_unmapped_read32(psx_instance* psx, uint32_t address);
void psx_unmapped_write8(psx_instance* psx, uint32_t address, uint32_t value);
void psx_unmapped_write16(psx_instance* psx, uint32_t address, uint32_t value);
void psx_unmapped_write32(psx_instance* psx, uint32_t address, uint32_t value);

inline uint32_t psx_load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t psx_load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void psx_store16(uint8_t* p, uint32_t v) {
  const uint16_t h = static_cast<uint16_t>(v);
  std::memcpy(p, &h, 2);
}
inline void psx_store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t psx_fast_read8(psx_instance* psx, uint32_t a) {
  const uint8_t* p = psx->page_table[a >> 16];
  return p ? p[a & 0xFFFF] : psx_unmapped_read8(psx, a);
}

inline uint32_t psx_fast_read16(psx_instance* psx, uint32_t a) {
  if ((a >> 16) == psx_hw_page && (a & 0xFFFF) >= psx_scratch_end) return psx_hw_read16(psx, a);
  const uint8_t* p = psx->page_table[a >> 16];
  return p ? psx_load16(p + (a & 0xFFFF)) : psx_unmapped_read16(psx, a);
}

inline uint32_t psx_fast_read32(psx_instance* psx, uint32_t a) {
  if ((a >> 16) == psx_hw_page && (a & 0xFFFF) >= psx_scratch_end) return psx_hw_read32(psx, a);
  const uint8_t* p = psx->page_table[a >> 16];
  return p ? psx_load32(p + (a & 0xFFFF)) : psx_unmapped_read32(psx, a);
}

inline void psx_fast_write8(psx_instance* psx, uint32_t a, uint32_t v) {
  uint8_t* p = psx->page_table[a >> 16];
  if (p)
    p[a & 0xFFFF] = static_cast<uint8_t>(v);
  else
    psx_unmapped_write8(psx, a, v);
}

inline void psx_fast_write16(psx_instance* psx, uint32_t a, uint32_t v) {
  if ((a >> 16) == psx_hw_page && (a & 0xFFFF) >= psx_scratch_end) {
    psx_hw_write16(psx, a, v & 0xFFFF);
    return;
  }
  uint8_t* p = psx->page_table[a >> 16];
  if (p)
    psx_store16(p + (a & 0xFFFF), v);
  else
    psx_unmapped_write16(psx, a, v);
}

inline void psx_fast_write32(psx_instance* psx, uint32_t a, uint32_t v) {
  if ((a >> 16) == psx_hw_page && (a & 0xFFFF) >= psx_scratch_end) {
    psx_hw_write32(psx, a, v);
    return;
  }
  uint8_t* p = psx->page_table[a >> 16];
  if (p)
    psx_store32(p + (a & 0xFFFF), v);
  else
    psx_unmapped_write32(psx, a, v);
}
