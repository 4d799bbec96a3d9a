// Memory map: page table, data accesses, cache isolation and block copies.
#include <cstring>

#include "cpu/psx_access.h"
#include "cpu/psx_instance.h"

namespace {

// RAM: 2 MB mirrored four times in each of the segments 0x0000, 0x8000 and 0xA000.
void map_ram(psx_instance* psx) {
  // 0x80 pages span 8 MB and the mask folds them onto the 0x20 pages of real RAM: page 0x25 maps
  // to ram + 0x50000, the same bytes as page 5.
  for (uint32_t n = 0; n < 0x80; ++n) {
    uint8_t* p = psx->ram + (n & 0x1F) * 0x10000;
    psx->page_table[n] = p;
    psx->page_table[0x8000 + n] = p;
    psx->page_table[0xA000 + n] = p;
  }
}

// Only the pointers go; the RAM bytes keep their contents, so map_ram brings everything back.
// Until then the accessors take their unmapped path, where these addresses read 0 and drop writes.
void unmap_ram(psx_instance* psx) {
  for (uint32_t n = 0; n < 0x80; ++n) {
    psx->page_table[n] = nullptr;
    psx->page_table[0x8000 + n] = nullptr;
    psx->page_table[0xA000 + n] = nullptr;
  }
}

}  // namespace

int psx_memory_init(psx_instance* psx) {
  // write_enabled must agree with the RAM entries, since psx_cache_control relies on it to decide
  // whether the table needs changing.
  psx->write_enabled = 1;
  // Accessors test an entry only for null, so each page not mapped below has to be cleared.
  for (auto& entry : psx->page_table) entry = nullptr;
  map_ram(psx);
  psx->page_table[0x1F00] = psx->parallel_port;
  psx->page_table[psx_hw_page] = psx->hw;
  for (uint32_t i = 0; i < 8; ++i) psx->page_table[0xBFC0 + i] = psx->bios_rom + i * 0x10000;
  return 0;
}

// For the hardware page this yields the raw bytes, past the register handling of the psx_hw
// functions. Callers must expect null, also for RAM while the cache is isolated.
uint8_t* psx_translate(psx_instance* psx, uint32_t address) {
  uint8_t* p = psx->page_table[address >> 16];
  return p ? p + (address & 0xFFFF) : nullptr;
}

uint32_t psx_read8(psx_instance* psx, uint32_t address) { return psx_fast_read8(psx, address); }
uint32_t psx_read16(psx_instance* psx, uint32_t address) { return psx_fast_read16(psx, address); }
uint32_t psx_read32(psx_instance* psx, uint32_t address) { return psx_fast_read32(psx, address); }
void psx_write8(psx_instance* psx, uint32_t address, uint32_t value) {
  psx_fast_write8(psx, address, value);
}
void psx_write16(psx_instance* psx, uint32_t address, uint32_t value) {
  psx_fast_write16(psx, address, value);
}
void psx_write32(psx_instance* psx, uint32_t address, uint32_t value) {
  psx_fast_write32(psx, address, value);
}

namespace {

// The hardware-page address that a KSEG0/KSEG1 view of the registers stands for, or 0.
uint32_t hw_view(uint32_t address) {
  const uint32_t page = address >> 16, offset = address & 0xFFFF;
  // Returning 0 for no match is unambiguous, as a real result is at least 0x1F801000. For example
  // 0xBF801070 becomes 0x1F801070, while 0xBF800010 lies in the scratchpad and gives 0.
  if ((page != 0x9F80 && page != 0xBF80) || offset < psx_scratch_end || offset >= 0x3000) return 0;
  return (psx_hw_page << 16) | offset;
}

}  // namespace

uint32_t psx_unmapped_read8(psx_instance* psx, uint32_t address) {
  const uint32_t a = hw_view(address);
  return a ? psx->hw[a & 0xFFFF] : 0;  // bytes never reach a register rule
}
uint32_t psx_unmapped_read16(psx_instance* psx, uint32_t address) {
  const uint32_t a = hw_view(address);
  return a ? psx_hw_read16(psx, a) : 0;
}
uint32_t psx_unmapped_read32(psx_instance* psx, uint32_t address) {
  const uint32_t a = hw_view(address);
  return a ? psx_hw_read32(psx, a) : 0;
}
void psx_unmapped_write8(psx_instance* psx, uint32_t address, uint32_t value) {
  const uint32_t a = hw_view(address);
  if (a) psx->hw[a & 0xFFFF] = static_cast<uint8_t>(value);
}
void psx_unmapped_write16(psx_instance* psx, uint32_t address, uint32_t value) {
  const uint32_t a = hw_view(address);
  if (a) psx_hw_write16(psx, a, value & 0xFFFF);
}
void psx_unmapped_write32(psx_instance* psx, uint32_t address, uint32_t value) {
  // Tested first because hw_view does not know this page and the write would be dropped. Only word
  // writes get here; narrower ones to the same address have no effect.
  if (address == psx_cache_control_address) return psx_cache_control(psx, value);
  const uint32_t a = hw_view(address);
  if (a) psx_hw_write32(psx, a, value);
}

void psx_cache_control(psx_instance* psx, uint32_t value) {
  // Other values than the three compared here leave the map as it is. The flag checks make a
  // repeated write free, sparing a walk over 384 table entries.
  if (value == 0x800 || value == 0x804) {
    if (psx->write_enabled != 0) {
      psx->write_enabled = 0;
      unmap_ram(psx);
    }
  } else if (value == 0x1E988) {
    if (psx->write_enabled != 1) {
      psx->write_enabled = 1;
      map_ram(psx);
    }
  }
}

namespace {

// Walks count bytes from address in pieces that never cross a 64 KB page.
template <typename Piece>
void for_each_piece(psx_instance* psx, uint32_t address, int32_t count, Piece piece) {
  // Offset into the caller's data. It advances over unmapped pieces too, so later pieces still
  // take their bytes from the right place.
  uint32_t done = 0;
  // A zero or negative count does nothing, which also makes the unsigned casts below valid.
  while (count > 0) {
    const uint32_t offset = address & 0xFFFF;
    // Neighbouring pages need not be neighbours in host memory. From 0x8000FFF0 a count of 0x20 is
    // split into 0x10 bytes there and 0x10 at 0x80010000, the latter with done at 0x10.
    uint32_t size = 0x10000 - offset;
    if (size > static_cast<uint32_t>(count)) size = static_cast<uint32_t>(count);
    uint8_t* p = psx->page_table[address >> 16];
    if (p) piece(p + offset, done, size);
    address += size;
    done += size;
    count -= static_cast<int32_t>(size);
  }
}

}  // namespace

// The source must hold count bytes and must not overlap the destination, as memcpy requires. Bytes
// for unmapped pages are skipped silently.
void psx_write_block(psx_instance* psx, uint32_t address, const void* source, int32_t count) {
  const auto* src = static_cast<const uint8_t*>(source);
  for_each_piece(psx, address, count,
                 [src](uint8_t* dst, uint32_t done, uint32_t size) { std::memcpy(dst, src + done, size); });
}

void psx_clear_block(psx_instance* psx, uint32_t address, int32_t count) {
  for_each_piece(psx, address, count,
                 [](uint8_t* dst, uint32_t, uint32_t size) { std::memset(dst, 0, size); });
}
