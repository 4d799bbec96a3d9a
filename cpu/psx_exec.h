// The instruction switch shared by block runs and delay slots: one jump table by op and a
// second by funct for SPECIAL, the same instruction bodies as the decode tables.
#pragma once
#include <cstdint>

#include "bios/bios.h"
#include "cpu/psx_decode.h"
#include "cpu/psx_ops.h"

// Stores pc, code and cycle and runs a control-flow instruction. Kept out of line so that
// the straight-line instructions carry none of its register shuffling.
[[gnu::noinline]] inline bool psx_flow_word(psx_instance* psx, uint32_t w, uint32_t pc, uint32_t cycle,
                                           void (*op)(psx_instance*, uint32_t)) {
  psx->cpu.pc = pc;
  psx->cpu.code = w;
  psx->cpu.cycle = cycle;
  op(psx, w);
  return true;
}

[[gnu::noinline]] inline bool psx_handler_word(psx_instance* psx, uint32_t w, uint32_t pc, uint32_t cycle,
                                              psx_handler op) {
  psx->cpu.pc = pc;
  psx->cpu.code = w;
  psx->cpu.cycle = cycle;
  op(psx);
  return true;
}

// Executes w (fetched from pc - 4). Returns true when it went through a control-flow
// handler, which sees pc, code and cycle stored and may change them.
inline bool psx_execute_word(psx_instance* psx, uint32_t w, uint32_t pc, uint32_t cycle) {
  using namespace psx_ops;
  r3000_state& c = psx->cpu;
  auto flow = [&](void (*op)(psx_instance*, u32)) { return psx_flow_word(psx, w, pc, cycle, op); };
  auto handler = [&](psx_handler op) { return psx_handler_word(psx, w, pc, cycle, op); };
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
    case 60: case 61: case 62: case 63: break;  // keeps the jump table whole
    default: break;  // coprocessors 1-3, LWCn/SWCn and the empty slots do nothing
  }
  return false;
}
