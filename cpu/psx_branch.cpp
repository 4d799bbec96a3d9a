// Taken branches: the delay slot, the load delay of a load in a delay slot, the idle skip.
#include "cpu/psx_decode.h"
#include "cpu/psx_exec.h"
#include "hw/psx_counters.h"

thread_local constinit uint32_t psx_branch_depth = 0;

namespace {

using u32 = uint32_t;

enum class use { none, w, r, rw };

use classify(bool reads_a, bool reads_b, bool writes) {
  const bool reads = reads_a || reads_b;
  if (writes && reads) return use::rw;
  if (reads) return use::r;
  return writes ? use::w : use::none;
}

use classify_special(u32 t, u32 reg) {
  const u32 rs = psx_rs(t), rt = psx_rt(t), rd = psx_rd(t);
  switch (psx_funct(t)) {
    case 0: case 2: case 3:  // SLL SRL SRA
      return classify(rt == reg, false, rd == reg);
    case 4: case 6: case 7:  // SLLV SRLV SRAV
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
      return classify(rt == reg, rs == reg, rd == reg);
    case 8: case 17: case 19:  // JR MTHI MTLO
      return classify(rs == reg, false, false);
    case 9:  // JALR
      return classify(rs == reg, false, rd == reg);
    case 16: case 18:  // MFHI MFLO
      return rd == reg ? use::w : use::none;
    case 24: case 25: case 26: case 27:  // MULT MULTU DIV DIVU
      return classify(rt == reg, rs == reg, false);
    default:
      return use::none;
  }
}

// How the instruction word t at the branch target uses register reg.
use classify_target(u32 t, u32 reg) {
  if (t == 0) return use::none;  // NOP
  const u32 rs = psx_rs(t), rt = psx_rt(t);
  switch (psx_op(t)) {
    case 0:
      return classify_special(t, reg);
    case 1: {  // BLTZ BGEZ BLTZAL BGEZAL
      const bool branch = rt == 0 || rt == 1 || rt == 16 || rt == 17;
      return branch && rs == reg ? use::r : use::none;
    }
    case 3:  // JAL
      return reg == 31 ? use::w : use::none;
    case 4: case 5:  // BEQ BNE
      return classify(rs == reg, rt == reg, false);
    case 6: case 7:  // BLEZ BGTZ
      return classify(rs == reg, false, false);
    case 8: case 9: case 10: case 11: case 12: case 13: case 14:
    case 32: case 33: case 35: case 36: case 37:  // immediate ALU ops and loads
      return classify(rs == reg, false, rt == reg);
    case 15:  // LUI
      return rt == reg ? use::w : use::none;
    case 16:
      if (rs == 0 || rs == 2) return rt == reg ? use::w : use::none;  // MFC0 CFC0
      if (rs == 4 || rs == 6) return rt == reg ? use::r : use::none;  // MTC0 CTC0
      return use::none;
    case 34: case 38:  // LWL LWR
      if (rt == reg) return use::rw;
      return rs == reg ? use::r : use::none;
    case 40: case 41: case 42: case 43: case 46:  // SB SH SWL SW SWR
      return classify(rt == reg, rs == reg, false);
    case 50: case 58:  // LWC2 SWC2
      return classify(rs == reg, false, false);
    default:
      return use::none;
  }
}

bool is_load(u32 w) {
  const u32 op = psx_op(w);
  if (op >= 32 && op <= 38) return true;
  if (op == 50) return true;
  return op == 16 && (psx_rs(w) == 0 || psx_rs(w) == 2);
}

}  // namespace

void psx_delay_test(psx_instance* psx, uint32_t reg, uint32_t target) {
  r3000_state& c = psx->cpu;
  c.in_delay_slot = 1;
  const use how = classify_target(psx_fetch(psx, target), reg);
  if (how == use::r) {
    const u32 old_value = c.gpr[reg];
    psx_execute(psx);
    const u32 new_value = c.gpr[reg];
    c.pc = target;
    psx_branch_test(psx);
    c.gpr[reg] = old_value;
    psx_step(psx);  // the target (or the exception vector) still sees the old value
    c.gpr[reg] = new_value;
    c.gpr[0] = 0;
    c.in_delay_slot = 0;
    return;
  }
  if (how != use::rw) psx_execute(psx);  // RW: the load is lost
  c.in_delay_slot = 0;
  c.pc = target;
  psx_branch_test(psx);
}

void psx_do_branch(psx_instance* psx, uint32_t target) {
  r3000_state& c = psx->cpu;
  if (psx_branch_depth >= psx_max_branch_depth) {  // runaway nesting: jump without a delay slot
    c.block_end = 1;
    c.pc = target;
    return;
  }
  ++psx_branch_depth;
  c.in_delay_slot = 1;
  c.block_end = 1;
  c.branch_target = target;
  const u32 word = psx_fetch(psx, c.pc);
  c.cycle += 1;
  c.code = word;
  c.pc += 4;
  if (is_load(word)) {
    psx_delay_test(psx, psx_rt(word), target);
    --psx_branch_depth;
    return;
  }
  psx_execute_word(psx, word, c.pc, c.cycle);
  c.gpr[0] = 0;
  if (c.pc - 8 == c.branch_target && psx_op(word) == 0) psx_idle_skip(psx);  // branch to itself
  c.in_delay_slot = 0;
  c.pc = c.branch_target;
  if (psx_branch_test_due(psx, c.cycle)) psx_branch_test(psx);
  --psx_branch_depth;
}
