// Multi-instruction runs: the same instructions as psx_step, decoded by one switch on op
// (and one on funct for SPECIAL), with pc kept in a register across the instructions that
// only touch registers and data memory. Instructions that may change the flow of control
// store pc and the word, run, and reload pc and cycle.
#include "bios/bios.h"
#include "cpu/psx_decode.h"
#include "cpu/psx_ops.h"

namespace {

using u32 = uint32_t;

// Longest straight run psx_run_block executes without a taken branch: all of mirrored RAM.
constexpr u32 psx_block_limit = 0x200000;

enum class until { block_end, cycles };

// Executes w (fetched from pc - 4). Returns true when it went through a control-flow
// handler, which sees pc, code and cycle stored and may change them.
inline bool execute(psx_instance* psx, u32 w, u32 pc, u32 cycle) {
  using namespace psx_ops;
  r3000_state& c = psx->cpu;
  auto flow = [&](void (*op)(psx_instance*, u32)) {
    c.pc = pc;
    c.code = w;
    c.cycle = cycle;
    op(psx, w);
    return true;
  };
  auto handler = [&](psx_handler op) {
    c.pc = pc;
    c.code = w;
    c.cycle = cycle;
    op(psx);
    return true;
  };
  auto memory = [&](void (*op)(psx_instance*, u32)) {
    c.cycle = cycle;  // a load or store may reach the counters, which read cycle
    op(psx, w);
  };
  switch (w >> 26) {
    case 0:
      switch (w & 63) {
        case 0: sll(psx, w); break;
        case 2: srl(psx, w); break;
        case 3: sra(psx, w); break;
        case 4: sllv(psx, w); break;
        case 6: srlv(psx, w); break;
        case 7: srav(psx, w); break;
        case 8: return flow(jr);
        case 9: return flow(jalr);
        case 12: return flow(syscall);
        case 16: mfhi(psx, w); break;
        case 17: mthi(psx, w); break;
        case 18: mflo(psx, w); break;
        case 19: mtlo(psx, w); break;
        case 24: mult(psx, w); break;
        case 25: multu(psx, w); break;
        case 26: div(psx, w); break;
        case 27: divu(psx, w); break;
        case 32: case 33: addu(psx, w); break;
        case 34: case 35: subu(psx, w); break;
        case 36: and_(psx, w); break;
        case 37: or_(psx, w); break;
        case 38: xor_(psx, w); break;
        case 39: nor(psx, w); break;
        case 42: slt(psx, w); break;
        case 43: sltu(psx, w); break;
        default: break;  // BREAK and the empty slots do nothing
      }
      break;
    case 1: return handler(psx_op_regimm);
    case 2: return flow(j);
    case 3: return flow(jal);
    case 4: return flow(beq);
    case 5: return flow(bne);
    case 6: return flow(blez);
    case 7: return flow(bgtz);
    case 8: case 9: addiu(psx, w); break;
    case 10: slti(psx, w); break;
    case 11: sltiu(psx, w); break;
    case 12: andi(psx, w); break;
    case 13: ori(psx, w); break;
    case 14: xori(psx, w); break;
    case 15: lui(psx, w); break;
    case 16: return handler(psx_op_cop0);
    case 32: memory(lb); break;
    case 33: memory(lh); break;
    case 34: memory(lwl); break;
    case 35: memory(lw); break;
    case 36: memory(lbu); break;
    case 37: memory(lhu); break;
    case 38: memory(lwr); break;
    case 40: memory(sb); break;
    case 41: memory(sh); break;
    case 42: memory(swl); break;
    case 43: memory(sw); break;
    case 46: memory(swr); break;
    case 59: return handler(hle_trap_execute);
    default: break;  // coprocessors 1-3, LWCn/SWCn and the empty slots do nothing
  }
  return false;
}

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
    flow = execute(psx, w, pc, cycle);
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
