// The instruction switch shared by the run loops and delay slots: one jump table by op and
// a second by funct for SPECIAL, the same instruction bodies as the decode tables. Branch
// conditions and link registers are worked out inline; the caller takes the branch.
#pragma once
#include <cstdint>

#include "bios/bios.h"
#include "cpu/psx_decode.h"
#include "cpu/psx_ops.h"
#include "hw/psx_counters.h"
#include "hw/psx_hw.h"

// What psx_execute_inline left for its caller to do.
enum class psx_word_kind {
  plain,        // done
  store,        // done; a word store may have changed the memory map (cache isolation)
  taken,        // a branch or jump is taken to target; its own register work is done
  out_of_line,  // went through a handler that saw pc, code and cycle stored and may change them
};

// Stores pc, code and cycle and runs a handler. Kept out of line so that the straight-line
// instructions carry none of its register shuffling.
[[gnu::noinline]] inline void psx_handler_word(psx_instance* psx, uint32_t w, uint32_t pc, uint32_t cycle,
                                              psx_handler op) {
  psx->cpu.pc = pc;
  psx->cpu.code = w;
  psx->cpu.cycle = cycle;
  op(psx);
}

[[gnu::noinline]] inline void psx_syscall_word(psx_instance* psx, uint32_t w, uint32_t pc, uint32_t cycle) {
  psx->cpu.pc = pc;
  psx->cpu.code = w;
  psx->cpu.cycle = cycle;
  psx_ops::syscall(psx, w);
}

// Executes w (fetched from pc - 4) with cycle already counted. r0 is not forced back to 0.
[[gnu::always_inline]] inline psx_word_kind psx_execute_inline(psx_instance* psx, uint32_t w, uint32_t pc,
                                                              uint32_t cycle, uint32_t& target) {
  using namespace psx_ops;
  using k = psx_word_kind;
  r3000_state& c = psx->cpu;
  auto handler = [&](psx_handler op) {
    psx_handler_word(psx, w, pc, cycle, op);
    return k::out_of_line;
  };
  auto memory = [&](void (*op)(psx_instance*, u32)) {
    c.cycle = cycle;  // a load or store may reach the counters, which read cycle
    op(psx, w);
  };
  auto branch = [&](bool taken) {
    if (!taken) return k::plain;
    target = pc + (psx_simm(w) << 2);
    return k::taken;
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
        case 8: target = rs(psx, w); return k::taken;  // JR
        case 9:  // JALR: rs is read before rd is written
          target = rs(psx, w);
          if (psx_rd(w) != 0) rd(psx, w) = pc + 4;
          return k::taken;
        case 12: psx_syscall_word(psx, w, pc, cycle); return k::out_of_line;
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
    case 1: {  // REGIMM by rt: 0 BLTZ, 1 BGEZ, 16 BLTZAL, 17 BGEZAL; the rest do nothing
      const u32 t = psx_rt(w);
      if ((t & 0x0E) != 0) break;
      const bool taken = ((rs(psx, w) >> 31) ^ (t & 1)) != 0;
      if (t & 16) c.gpr[31] = pc + 4;  // linked whether or not taken
      return branch(taken);
    }
    case 3: c.gpr[31] = pc + 4; [[fallthrough]];  // JAL
    case 2: target = (pc & 0xF0000000) | ((w & 0x03FFFFFF) << 2); return k::taken;  // J
    case 4: return branch(rs(psx, w) == rt(psx, w));
    case 5: return branch(rs(psx, w) != rt(psx, w));
    case 6: return branch(s(rs(psx, w)) <= 0);
    case 7: return branch(s(rs(psx, w)) > 0);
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
    case 42: memory(swl); return k::store;
    case 43: memory(sw); return k::store;
    case 46: memory(swr); return k::store;
    case 59: return handler(hle_trap_execute);
    case 60: case 61: case 62: case 63: break;  // keeps the jump table whole
    default: break;  // coprocessors 1-3, LWCn/SWCn and the empty slots do nothing
  }
  return k::plain;
}

// Executes w (fetched from pc - 4) and takes its branch. Returns true when it went through
// an out-of-line path, which sees pc, code and cycle stored and may change them.
inline bool psx_execute_word(psx_instance* psx, uint32_t w, uint32_t pc, uint32_t cycle) {
  uint32_t target = 0;
  switch (psx_execute_inline(psx, w, pc, cycle, target)) {
    case psx_word_kind::taken:
      psx->cpu.pc = pc;
      psx->cpu.code = w;
      psx->cpu.cycle = cycle;
      psx_do_branch(psx, target);
      return true;
    case psx_word_kind::out_of_line:
      return true;
    default:
      return false;
  }
}

// A delay-slot word that psx_do_branch runs as a plain instruction: no load (those go
// through psx_delay_test), no branch, jump, SYSCALL, coprocessor 0 or trap word.
inline bool psx_plain_delay_word(uint32_t w) {
  constexpr uint64_t other_ops = 0xFEull | (1ull << 16) | (0x7Full << 32) | (1ull << 50) | (1ull << 59);
  constexpr uint64_t other_functs = (1ull << 8) | (1ull << 9) | (1ull << 12);  // JR JALR SYSCALL
  const uint32_t op = w >> 26;
  if ((other_ops >> op) & 1) return false;
  return op != 0 || ((other_functs >> (w & 63)) & 1) == 0;
}

// True when psx_branch_test at this cycle would do anything: a counter event is due or an
// enabled interrupt is pending.
inline bool psx_branch_test_due(const psx_instance* psx, uint32_t cycle) {
  const psx_counters* k = psx->counters;
  if (k && cycle - k->next_event_base >= static_cast<uint32_t>(k->next_event)) return true;
  const uint32_t pending = psx_load32(psx->hw + (I_STAT - psx_hw_base)) &
                           psx_load32(psx->hw + (I_MASK - psx_hw_base));
  return pending != 0 && (psx->cpu.cop0[12] & 0x401) == 0x401;
}
