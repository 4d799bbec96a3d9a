// Multi-instruction runs: the same instructions as psx_step, with pc kept in a register
// across the instructions that only touch registers and data memory.
#include "cpu/psx_exec.h"

namespace {

using u32 = uint32_t;

// Longest straight run psx_run_block executes without a taken branch: all of mirrored RAM.
constexpr u32 psx_block_limit = 0x200000;

enum class until { block_end, cycles };

template <until stop>
void run(psx_instance* psx, u32 count) {
  r3000_state& c = psx->cpu;
  u32 pc = c.pc, cycle = c.cycle;
  const u32 start = cycle;
  u32 w = c.code;
  bool flow = true;
  // Every fetch adds a cycle, so a cycle count bounds the loop by itself.
  for (u32 n = 0; stop == until::cycles || n < psx_block_limit; ++n) {
    w = psx_fetch(psx, pc);
    cycle += 1;
    pc += 4;
    flow = psx_execute_word(psx, w, pc, cycle);
    c.gpr[0] = 0;
    if (flow) {
      pc = c.pc;
      cycle = c.cycle;
      if (stop == until::block_end && c.block_end != 0) return;
    }
    if (stop == until::cycles && cycle - start >= count) break;
  }
  if (!flow) {  // the last instruction left pc, code and cycle in registers
    c.pc = pc;
    c.code = w;
    c.cycle = cycle;
  }
}

}  // namespace

void psx_run_block(psx_instance* psx) {
  psx->cpu.block_end = 0;
  run<until::block_end>(psx, 0);
}

void psx_run_cycles(psx_instance* psx, uint32_t count) {
  if (count != 0) run<until::cycles>(psx, count);
}
