// Shared by the interpreter files: instruction fields, the fetch and the primary dispatch.
#pragma once
#include <array>
#include <cstdint>

#include "cpu/psx_access.h"
#include "cpu/psx_instance.h"

using psx_handler = void (*)(psx_instance*);

inline uint32_t psx_op(uint32_t w) { return w >> 26; }
inline uint32_t psx_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t psx_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t psx_rd(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t psx_sa(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t psx_funct(uint32_t w) { return w & 63; }
inline uint32_t psx_simm(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w))); }
inline uint32_t psx_zimm(uint32_t w) { return w & 0xFFFF; }

// Instruction fetch through the page table. An unmapped page (also RAM while the cache is
// isolated) reads as 0, which executes as a NOP.
inline uint32_t psx_fetch(psx_instance* psx, uint32_t pc) {
  const uint8_t* p = psx->page_table[pc >> 16];
  return p ? psx_load32(p + (pc & 0xFFFF)) : 0;
}

extern const std::array<psx_handler, 64> psx_primary_table;

// Runs cpu.code through the primary table; r0 is forced back to 0 afterwards.
inline void psx_execute(psx_instance* psx) {
  psx_primary_table[psx_op(psx->cpu.code)](psx);
  psx->cpu.gpr[0] = 0;
}

// REGIMM branches (op 1) dispatched on rt; coprocessor 0 instructions (op 16) on rs.
void psx_op_regimm(psx_instance* psx);
void psx_op_cop0(psx_instance* psx);

// Exception entry without the high-level handler: Cause, EPC, vector, Status push.
void psx_exception_enter(psx_instance* psx, uint32_t cause, uint32_t in_delay);

// Host-stack guards. Taken branches nest when a branch sits in a delay slot, when a load
// delay steps the target instruction and when an interrupt handler runs emulated code;
// beyond these depths a nested branch skips its delay slot and interrupts wait.
constexpr uint32_t psx_max_branch_depth = 256;
constexpr uint32_t psx_max_exception_depth = 16;
extern thread_local constinit uint32_t psx_exception_depth;
extern thread_local constinit uint32_t psx_branch_depth;  // taken branches now nested
