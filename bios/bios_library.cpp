// Numeric, character, random-number and heap calls of the A0 table.
#include "bios/bios_calls.h"

namespace {

// The generator's state: one per host thread, shared by every song on it, 1 until seeded.
thread_local uint32_t rand_state = 1;

// heap_block: used flag (1 = allocated), data size, next, previous; the data follows.
constexpr uint32_t heap_header = 16;
// Headers at least 16 bytes apart fit this many times into RAM: a longer walk is a cycle.
constexpr uint32_t heap_max_walk = psx_ram_size / heap_header;

bool is_space(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void bios_abs(psx_instance* psx) {
  const uint32_t a0 = bios_reg(psx, reg_a0);
  bios_return_value(psx, (a0 & 0x80000000u) ? 0u - a0 : a0);
}

// Base-10 conversion: leading white space and a sign, digits up to the first other byte;
// values beyond 32 bits saturate.
void bios_atoi(psx_instance* psx) {
  const bios_span s = bios_region(psx, bios_reg(psx, reg_a0));
  uint32_t i = 0;
  while (is_space(bios_byte(s, i))) ++i;
  bool negative = false;
  if (bios_byte(s, i) == '-' || bios_byte(s, i) == '+') negative = bios_byte(s, i++) == '-';
  const uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  uint64_t value = 0;
  for (uint32_t c = bios_byte(s, i); c >= '0' && c <= '9'; c = bios_byte(s, ++i)) {
    value = value * 10 + (c - '0');
    if (value > limit) value = limit;
  }
  const uint32_t v = uint32_t(value);
  bios_return_value(psx, negative ? 0u - v : v);
}

void bios_toupper(psx_instance* psx) {
  const uint32_t c = bios_reg(psx, reg_a0);
  bios_return_value(psx, c >= 'a' && c <= 'z' ? c - 0x20 : c);
}

void bios_tolower(psx_instance* psx) {
  const uint32_t c = bios_reg(psx, reg_a0);
  bios_return_value(psx, c >= 'A' && c <= 'Z' ? c + 0x20 : c);
}

void bios_rand(psx_instance* psx) {
  rand_state = rand_state * 214013u + 2531011u;
  const uint32_t r = (rand_state >> 16) & 0x7FFF;
  bios_return_value(psx, ((r * 32767u) >> 15) + 1);  // r for 1-32767, 1 for 0
}

void bios_srand(psx_instance* psx) {
  rand_state = bios_reg(psx, reg_a0);
  bios_return(psx);
}

void bios_InitHeap(psx_instance* psx) {
  const uint32_t start = bios_reg(psx, reg_a0);
  uint32_t size = bios_reg(psx, reg_a1);
  const uint32_t offset = start & 0x1FFFFF;
  if (offset + size >= 0x200000) size = 0x1FFFFC - offset;  // end inside the 2 MB of RAM
  if (psx->bios) psx->bios->heap_start = start;
  // A header that does not fit in mapped memory is not written; malloc then finds no block.
  if (uint8_t* h = bios_block(psx, start, heap_header)) {
    bios_set32(h + 0, 0);
    bios_set32(h + 4, size);
    bios_set32(h + 8, 0);
    bios_set32(h + 12, 0);
  }
  bios_return(psx);
}

// First fit, never merging. Returns 0 when the walk meets a null, unmapped or cut-off header,
// runs longer than RAM can hold headers (a cycle), or when the split header would not lie in
// RAM after the found block (in the same 2 MB, so never in a mirror or at the kernel's words).
void bios_malloc(psx_instance* psx) {
  const uint32_t want = bios_reg(psx, reg_a0);
  uint32_t b = psx->bios ? psx->bios->heap_start : 0;
  bios_span found{nullptr, 0};
  for (uint32_t steps = 0; steps < heap_max_walk && b != 0; ++steps) {
    const bios_span s = bios_region(psx, b);
    if (s.size < heap_header) break;
    if (want <= bios_get32(s.data + 4) && bios_get32(s.data + 0) != 1) {
      found = s;
      break;
    }
    b = bios_get32(s.data + 8);
  }
  uint8_t* const h = found.data;
  if (!h || !bios_is_ram(psx, h) || found.size < 2 * heap_header ||
      want > found.size - 2 * heap_header) {
    bios_return_value(psx, 0);
    return;
  }
  uint8_t* const split = h + heap_header + want;
  const uint32_t n = b + heap_header + want;
  const uint32_t used = bios_get32(h + 0), size = bios_get32(h + 4), next = bios_get32(h + 8);
  bios_set32(split + 0, used);
  bios_set32(split + 4, size - want);
  bios_set32(split + 8, next);
  bios_set32(split + 12, b);
  bios_set32(h + 0, 1);
  bios_set32(h + 4, want);
  bios_set32(h + 8, n);
  bios_return_value(psx, (b + heap_header) | 0x80000000u);
}
