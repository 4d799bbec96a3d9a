// The BIOS's kernel calls and the helpers they share. Every call reads its arguments from
// a0-a3, puts any result in v0 and returns with pc = ra unless it says otherwise.
#pragma once
#include <cstdint>

#include "bios/bios.h"
#include "cpu/psx_instance.h"

// Register numbers.
enum : uint32_t {
  reg_v0 = 2, reg_a0 = 4, reg_a1 = 5, reg_a2 = 6, reg_a3 = 7, reg_t1 = 9,
  reg_s0 = 16, reg_gp = 28, reg_sp = 29, reg_fp = 30, reg_ra = 31,
};
// Coprocessor-0 registers.
enum : uint32_t { cop0_status = 12, cop0_cause = 13, cop0_epc = 14 };

inline uint32_t& bios_reg(psx_instance* psx, uint32_t n) { return psx->cpu.gpr[n]; }
inline void bios_return(psx_instance* psx) { psx->cpu.pc = psx->cpu.gpr[reg_ra]; }
inline void bios_return_value(psx_instance* psx, uint32_t v0) {
  psx->cpu.gpr[reg_v0] = v0;
  psx->cpu.pc = psx->cpu.gpr[reg_ra];
}

// Little-endian words in host memory.
inline uint32_t bios_get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void bios_set32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The bytes from an emulated address to the end of the memory region (RAM, expansion area,
// BIOS area or hardware page) that holds it; {null, 0} when the address is unmapped.
struct bios_span {
  uint8_t* data;
  uint32_t size;
};
bios_span bios_region(psx_instance* psx, uint32_t address);
// Host pointer to `bytes` bytes at address when all of them lie in one region, else null.
uint8_t* bios_block(psx_instance* psx, uint32_t address, uint32_t bytes);
// True when a host pointer from bios_region lies in the 2 MB of RAM.
bool bios_is_ram(const psx_instance* psx, const uint8_t* p);
// Byte i of a span: 0 past its end (per-byte calls treat the rest as unmapped).
inline uint32_t bios_byte(bios_span s, uint32_t i) { return i < s.size ? s.data[i] : 0u; }

// Resume after an exception: pc = EPC (+4 for an exception in a delay slot); pop Status.
void bios_resume_epc(psx_instance* psx);
void bios_pop_status(psx_instance* psx);

// Shared return handlers.
void bios_default_call(psx_instance* psx);  // v0 = a1
void bios_return_only(psx_instance* psx);   // nothing but pc = ra

// A0: library calls.
void bios_abs(psx_instance* psx);
void bios_atoi(psx_instance* psx);
void bios_strcat(psx_instance* psx);
void bios_strncat(psx_instance* psx);
void bios_strcmp(psx_instance* psx);
void bios_strncmp(psx_instance* psx);
void bios_strcpy(psx_instance* psx);
void bios_strnpy(psx_instance* psx);
void bios_strlen(psx_instance* psx);
void bios_strchr(psx_instance* psx);
void bios_strrchr(psx_instance* psx);
void bios_strpbrk(psx_instance* psx);
void bios_strspn(psx_instance* psx);
void bios_strcspn(psx_instance* psx);
void bios_strtok(psx_instance* psx);
void bios_strstr(psx_instance* psx);
void bios_toupper(psx_instance* psx);
void bios_tolower(psx_instance* psx);
void bios_bcopy(psx_instance* psx);
void bios_bzero(psx_instance* psx);
void bios_memcpy(psx_instance* psx);
void bios_memset(psx_instance* psx);
void bios_memcmp(psx_instance* psx);
void bios_memchr(psx_instance* psx);
void bios_rand(psx_instance* psx);
void bios_srand(psx_instance* psx);
void bios_malloc(psx_instance* psx);
void bios_InitHeap(psx_instance* psx);

// A0: jumps and the two fixed events.
void bios_setjmp(psx_instance* psx);
void bios_longjmp(psx_instance* psx);
void bios_a0_70(psx_instance* psx);  // _bu_init

// B0: root counters.
void bios_b0_02(psx_instance* psx);
void bios_b0_03(psx_instance* psx);
void bios_b0_04(psx_instance* psx);
void bios_b0_05(psx_instance* psx);
void bios_b0_06(psx_instance* psx);
// B0: events.
void bios_DeliverEvent(psx_instance* psx);
void bios_OpenEvent(psx_instance* psx);
void bios_CloseEvent(psx_instance* psx);
void bios_TestEvent(psx_instance* psx);
void bios_EnableEvent(psx_instance* psx);  // also WaitEvent
void bios_DisableEvent(psx_instance* psx);
void bios_UnDeliverEvent(psx_instance* psx);
// B0: threads, exception return, interrupt hook, tables.
void bios_OpenTh(psx_instance* psx);
void bios_CloseTh(psx_instance* psx);
void bios_ChangeTh(psx_instance* psx);
void bios_ReturnFromException(psx_instance* psx);
void bios_ResetEntryInt(psx_instance* psx);
void bios_HookEntryInt(psx_instance* psx);
void bios_GetC0Table(psx_instance* psx);
void bios_GetB0Table(psx_instance* psx);
// C0.
void bios_SysEnqIntRP(psx_instance* psx);
void bios_SysDeqIntRP(psx_instance* psx);
void bios_ChangeClearRCnt(psx_instance* psx);

// Events.
uint32_t bios_class_slot(uint32_t event_class);  // may exceed 191 (outside the table)
uint32_t bios_spec_slot(uint32_t spec);
// The EvCB at (class slot, spec slot), or null outside the table.
uint8_t* bios_event(psx_instance* psx, uint32_t class_slot, uint32_t spec_slot);
// Deliver by class and spec as DeliverEvent does (handler by soft_call).
void bios_deliver_event(psx_instance* psx, uint32_t event_class, uint32_t spec);
