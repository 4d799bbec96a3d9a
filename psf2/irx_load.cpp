// ELF module image placement and REL relocation (MIPS, implicit addends).
#include "psf2/irx_load.h"

#include "cpu/psx_instance.h"

namespace {

uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }

// Byte-wise through the page table: unmapped bytes read 0 and drop writes, no word
// alignment is assumed, and no hardware register side effect is triggered.
uint32_t mem_read32(psx_instance* psx, uint32_t address) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* p = psx_translate(psx, address + i);
    if (p) v |= uint32_t(*p) << (8 * i);
  }
  return v;
}

void mem_write32(psx_instance* psx, uint32_t address, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t* p = psx_translate(psx, address + i);
    if (p) *p = uint8_t(value >> (8 * i));
  }
}

struct hi16_entry {
  uint32_t offset;  // relative to the load base
  uint32_t word;    // the instruction word as it was before any relocation
  uint32_t symbol;  // symbol index of the entry's info field
};

struct reloc_state {
  hi16_entry pending[irx_max_pending_hi16];  // HI16 entries not yet paired, oldest first
  uint32_t pending_count;
  hi16_entry paired;  // the HI16 entry most recently paired with a LO16 entry
  bool has_paired;
};

// Rewrites the HI16 word from its original addend and the LO16 addend lo.
void patch_hi16(psx_instance* psx, uint32_t base, const hi16_entry& hi, uint32_t lo) {
  uint32_t ahl = (hi.word << 16) + (lo & 0xFFFF) - ((lo & 0x8000) << 1) + base;
  uint32_t v = ((ahl >> 16) + ((ahl >> 15) & 1)) & 0xFFFF;
  mem_write32(psx, base + hi.offset, (hi.word & 0xFFFF0000) | v);
}

bool relocate(psx_instance* psx, reloc_state& r, uint32_t base, uint32_t offset, uint32_t info) {
  uint32_t p = base + offset;
  uint32_t symbol = info >> 8;
  switch (info & 0xFF) {
    case R_MIPS_32:
      mem_write32(psx, p, mem_read32(psx, p) + base);
      return true;
    case R_MIPS_26: {
      uint32_t w = mem_read32(psx, p);
      mem_write32(psx, p, (w & 0xFC000000) | ((w + (base >> 2)) & 0x03FFFFFF));
      return true;
    }
    case R_MIPS_HI16:
      if (r.pending_count == irx_max_pending_hi16) {
        for (uint32_t i = 1; i < r.pending_count; ++i) r.pending[i - 1] = r.pending[i];
        r.pending_count -= 1;
      }
      r.pending[r.pending_count++] = {offset, mem_read32(psx, p), symbol};
      return true;
    case R_MIPS_LO16: {
      uint32_t lo = mem_read32(psx, p);
      // Every waiting HI16 entry of the same symbol pairs with this entry; without one, a
      // further LO16 entry of the last pair's symbol recomputes that pair's HI16 word from
      // its original addend (never from the already relocated word).
      uint32_t kept = 0;
      bool matched = false;
      for (uint32_t i = 0; i < r.pending_count; ++i) {
        if (r.pending[i].symbol == symbol) {
          patch_hi16(psx, base, r.pending[i], lo);
          r.paired = r.pending[i];
          r.has_paired = true;
          matched = true;
        } else {
          r.pending[kept++] = r.pending[i];
        }
      }
      r.pending_count = kept;
      if (!matched && r.has_paired && r.paired.symbol == symbol) patch_hi16(psx, base, r.paired, lo);
      // The low half of AHL does not depend on the HI16 addend.
      mem_write32(psx, p, (lo & 0xFFFF0000) | ((lo + base) & 0xFFFF));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

uint32_t irx_load(psx_instance* psx, const uint8_t* image, uint32_t size, uint32_t* irx_load_base) {
  uint32_t base = (*irx_load_base + 3) & ~3u;
  *irx_load_base = base;
  if (size < 50 || image[1] != 'E' || image[2] != 'L' || image[3] != 'F') return irx_load_failed;
  uint32_t entry = get32(image + 24);
  uint32_t shoff = get32(image + 32);
  uint32_t shentsize = get16(image + 46);
  uint32_t shnum = get16(image + 48);
  if (shnum != 0 && (shentsize < 24 || shoff > size || (size - shoff) / shentsize < shnum))
    return irx_load_failed;

  reloc_state r{};
  uint32_t total = 0;
  uint32_t relocations_left = size / 8;  // sections sharing their entries cannot multiply the work
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint8_t* sh = image + shoff + i * shentsize;
    uint32_t type = get32(sh + 4), address = get32(sh + 12);
    uint32_t offset = get32(sh + 16), length = get32(sh + 20);
    if (type != 1 && type != 8 && type != 9) continue;
    if (type != 8 && (offset > size || length > size - offset)) return irx_load_failed;
    if (type == 1 || type == 8) {
      if (length > psx_ram_size - total) return irx_load_failed;
      if (type == 1)
        psx_write_block(psx, base + address, image + offset, static_cast<int32_t>(length));
      else
        psx_clear_block(psx, base + address, static_cast<int32_t>(length));
      total += length;
      continue;
    }
    if (length / 8 > relocations_left) return irx_load_failed;
    relocations_left -= length / 8;
    for (uint32_t k = 0; k < length / 8; ++k) {
      const uint8_t* e = image + offset + 8 * k;
      if (!relocate(psx, r, base, get32(e), get32(e + 4))) return irx_load_failed;
    }
  }
  *irx_load_base = base + total;
  return (entry + base) | 0x80000000;
}
