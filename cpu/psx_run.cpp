// Instruction runs: the same instructions as the decode tables, with pc, cycle and the host
// page being executed kept in registers, and the common taken branch (a plain delay slot,
// no event due) handled inline.
#include "cpu/psx_exec.h"

namespace {

using u32 = uint32_t;

// Longest straight run psx_run_block executes without a taken branch: all of mirrored RAM.
constexpr u32 psx_block_limit = 0x200000;

// Fetches read this for a page with no backing, so they give 0 (a NOP).
alignas(8) constinit const uint8_t zero_page[0x10000 + psx_spare] = {};

// The host page of the code being executed. Forgotten wherever the page table may change:
// after word stores (cache isolation) and whenever control left the loop.
struct code_page {
  u32 number = 0x10000;  // no page
  const uint8_t* base = nullptr;
};

inline void forget(code_page& p) { p.number = 0x10000; }

inline u32 fetch(code_page& p, psx_instance* psx, u32 pc) {
  if ((pc >> 16) != p.number) [[unlikely]] {
    p.number = pc >> 16;
    p.base = psx->page_table[p.number];
    if (!p.base) p.base = zero_page;
  }
  return psx_load32(p.base + (pc & 0xFFFF));
}

enum class until { block_end, cycles };

template <until stop>
void run(psx_instance* psx, u32 count) {
  r3000_state& c = psx->cpu;
  u32 pc = c.pc, cycle = c.cycle, w = c.code;
  const u32 start = cycle;
  code_page page;
  auto reload = [&] {
    pc = c.pc;
    cycle = c.cycle;
    w = c.code;
    forget(page);
  };
  auto store_state = [&] {
    c.pc = pc;
    c.code = w;
    c.cycle = cycle;
  };
  for (u32 n = 0;;) {
    w = fetch(page, psx, pc);
    cycle += 1;
    pc += 4;
    u32 target = 0;
    const psx_word_kind kind = psx_execute_inline(psx, w, pc, cycle, target);
    c.gpr[0] = 0;
    if (kind == psx_word_kind::store) {
      forget(page);
    } else if (kind == psx_word_kind::taken) {
      // psx_do_branch for a delay slot that is a plain instruction, from its step 1 on.
      u32 d = 0;
      if (psx_branch_depth < psx_max_branch_depth) d = fetch(page, psx, pc);
      if (psx_branch_depth >= psx_max_branch_depth || !psx_plain_delay_word(d)) [[unlikely]] {
        store_state();
        psx_do_branch(psx, target);
        reload();
      } else {
        c.in_delay_slot = 1;
        c.block_end = 1;
        c.branch_target = target;
        cycle += 1;
        pc += 4;
        w = d;
        u32 unused = 0;
        if (psx_execute_inline(psx, d, pc, cycle, unused) == psx_word_kind::store) forget(page);
        c.gpr[0] = 0;
        if (pc - 8 == target && psx_op(d) == 0) {  // branch to itself
          c.cycle = cycle;
          psx_idle_skip(psx);
          cycle = c.cycle;
        }
        c.in_delay_slot = 0;
        pc = target;
        if (psx_branch_test_due(psx, cycle)) {
          store_state();
          ++psx_branch_depth;  // an interrupt handler may run emulated code
          psx_branch_test(psx);
          --psx_branch_depth;
          reload();
        }
      }
      if (stop == until::block_end && c.block_end != 0) break;
    } else if (kind == psx_word_kind::out_of_line) {
      reload();
      if (stop == until::block_end && c.block_end != 0) break;
    }
    if (stop == until::cycles && cycle - start >= count) break;
    if (stop == until::block_end && ++n >= psx_block_limit) break;
  }
  store_state();
}

}  // namespace

// State stays in the instance here: the registers run() keeps would only be saved and
// restored around a single instruction.
void psx_step(psx_instance* psx) {
  r3000_state& c = psx->cpu;
  const u32 w = psx_fetch(psx, c.pc);
  const u32 cycle = c.cycle + 1, pc = c.pc + 4;
  c.code = w;
  c.cycle = cycle;
  c.pc = pc;
  u32 target = 0;
  if (psx_execute_inline(psx, w, pc, cycle, target) == psx_word_kind::taken) psx_do_branch(psx, target);
  c.gpr[0] = 0;
}

void psx_run_block(psx_instance* psx) {
  psx->cpu.block_end = 0;
  run<until::block_end>(psx, 0);
}

void psx_run_cycles(psx_instance* psx, uint32_t count) {
  if (count != 0) run<until::cycles>(psx, count);
}
