// Instruction runs: the same instructions as the decode tables, with pc, cycle and the host
// page being executed kept in registers, and the common taken branch (a plain delay slot,
// no event due) handled inline.
#include <atomic>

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

// Three separate 32-bit stores: the next run or step loads pc and cycle right away, and
// a load fed by half of a merged vector store waits much longer than one fed by its own.
inline void store_state(r3000_state& c, u32 pc, u32 code, u32 cycle) {
  c.pc = pc;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  c.code = code;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  c.cycle = cycle;
}

enum class until { block_end, cycles };

template <until stop>
void run(psx_instance* psx, u32 count) {
  r3000_state& c = psx->cpu;
  u32 pc = c.pc, cycle = c.cycle, w = c.code;
  const u32 start = cycle;
  code_page page;
  // Nested calls restore the depth before they return, so it holds for the whole run.
  const bool nested_deep = psx_branch_depth >= psx_max_branch_depth;
  auto reload = [&] {
    pc = c.pc;
    cycle = c.cycle;
    w = c.code;
    forget(page);
  };
  auto store_state = [&] { ::store_state(c, pc, w, cycle); };
  for (u32 n = 0;;) {
    w = fetch(page, psx, pc);
    cycle += 1;
    pc += 4;
    u32 target = 0;
    const psx_word_kind kind = psx_execute_inline(psx, w, pc, cycle, target);
    c.gpr[0] = 0;
    if (kind == psx_word_kind::store) {
      forget(page);
      cycle = c.cycle;  // a sound DMA start may have charged cycles
    } else if (kind == psx_word_kind::taken) {
      // psx_do_branch for a delay slot that is a plain instruction, from its step 1 on.
      u32 d = 0;
      if (!nested_deep) d = fetch(page, psx, pc);
      if (nested_deep || !psx_plain_delay_word(d)) [[unlikely]] {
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
        if (psx_execute_inline(psx, d, pc, cycle, unused) == psx_word_kind::store) {
          forget(page);
          cycle = c.cycle;
        }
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

namespace {

// The whole of psx_step for w, with pc, code and cycle already stored.
[[gnu::noinline]] void step_full(psx_instance* psx, u32 w, u32 pc, u32 cycle) {
  u32 target = 0;
  if (psx_execute_inline(psx, w, pc, cycle, target) == psx_word_kind::taken) psx_do_branch(psx, target);
  psx->cpu.gpr[0] = 0;
}

// A taken branch or jump of psx_step, after its own register work: psx_do_branch, with
// a plain delay slot done here as the run loops do it.
[[gnu::noinline]] void step_branch(psx_instance* psx, u32 target) {
  r3000_state& c = psx->cpu;
  const u32 slot = c.pc;
  u32 d = 0;
  if (psx_branch_depth < psx_max_branch_depth) d = psx_fetch(psx, slot);
  if (psx_branch_depth >= psx_max_branch_depth || !psx_plain_delay_word(d)) [[unlikely]] {
    psx_do_branch(psx, target);
    c.gpr[0] = 0;
    return;
  }
  c.in_delay_slot = 1;
  c.block_end = 1;
  c.branch_target = target;
  const u32 cycle = c.cycle + 1, pc = slot + 4;
  store_state(c, pc, d, cycle);
  u32 unused = 0;
  psx_execute_inline(psx, d, pc, cycle, unused);
  c.gpr[0] = 0;
  if (pc - 8 == target && psx_op(d) == 0) psx_idle_skip(psx);  // branch to itself
  c.in_delay_slot = 0;
  c.pc = target;
  if (psx_branch_test_due(psx, c.cycle)) {
    ++psx_branch_depth;  // an interrupt handler may run emulated code
    psx_branch_test(psx);
    --psx_branch_depth;
    c.gpr[0] = 0;
  }
}

}  // namespace

// State stays in the instance here. The register-only instructions and the data accesses
// to plain memory are done in place without calls, so that they need no saved registers;
// everything else (the hardware page, a word store to an unmapped page, control flow) goes
// to step_full.
void psx_step(psx_instance* psx) {
  using namespace psx_ops;
  r3000_state& c = psx->cpu;
  const u32 cycle = c.cycle + 1, pc = c.pc + 4;
  const u32 w = psx_fetch(psx, c.pc);
  store_state(c, pc, w, cycle);
  // The page table entry of a load's or store's address. The hardware page and pages with
  // no entry (register views, cache control) go to step_full.
  u32 offset = 0;
  bool hw = false;
  auto data = [&] {
    const u32 a = c.gpr[psx_rs(w)] + psx_simm(w);
    offset = a & 0xFFFF;
    hw = (a >> 16) == psx_hw_page;
    return psx->page_table[a >> 16];
  };
  uint8_t* page = nullptr;
  switch (w >> 26) {
    case 0:
      switch (w & 63) {
        case 0: sll(psx, w); break;
        case 2: srl(psx, w); break;
        case 3: sra(psx, w); break;
        case 4: sllv(psx, w); break;
        case 6: srlv(psx, w); break;
        case 7: srav(psx, w); break;
        case 8: return step_branch(psx, rs(psx, w));  // JR
        case 16: mfhi(psx, w); break;
        case 18: mflo(psx, w); break;
        case 32: case 33: addu(psx, w); break;
        case 34: case 35: subu(psx, w); break;
        case 36: and_(psx, w); break;
        case 37: or_(psx, w); break;
        case 38: xor_(psx, w); break;
        case 39: nor(psx, w); break;
        case 42: slt(psx, w); break;
        case 43: sltu(psx, w); break;
        default: return step_full(psx, w, pc, cycle);
      }
      break;
    case 3: c.gpr[31] = pc + 4; [[fallthrough]];  // JAL
    case 2: return step_branch(psx, (pc & 0xF0000000) | ((w & 0x03FFFFFF) << 2));  // J
    case 4:
      if (rs(psx, w) == rt(psx, w)) return step_branch(psx, pc + (psx_simm(w) << 2));
      break;
    case 5:
      if (rs(psx, w) != rt(psx, w)) return step_branch(psx, pc + (psx_simm(w) << 2));
      break;
    case 6:
      if (s(rs(psx, w)) <= 0) return step_branch(psx, pc + (psx_simm(w) << 2));
      break;
    case 7:
      if (s(rs(psx, w)) > 0) return step_branch(psx, pc + (psx_simm(w) << 2));
      break;
    case 8: case 9: addiu(psx, w); break;
    case 10: slti(psx, w); break;
    case 11: sltiu(psx, w); break;
    case 12: andi(psx, w); break;
    case 13: ori(psx, w); break;
    case 14: xori(psx, w); break;
    case 15: lui(psx, w); break;
    // Plain memory reads have no side effects, so a load into r0 may read and drop.
    case 32:
      page = data();
      if (hw || !page) return step_full(psx, w, pc, cycle);
      rt(psx, w) = static_cast<u32>(static_cast<int8_t>(page[offset]));
      break;
    case 33:
      page = data();
      if (hw || !page) return step_full(psx, w, pc, cycle);
      rt(psx, w) = static_cast<u32>(static_cast<int16_t>(psx_load16(page + offset)));
      break;
    case 35:
      page = data();
      if (hw || !page) return step_full(psx, w, pc, cycle);
      rt(psx, w) = psx_load32(page + offset);
      break;
    case 36:
      page = data();
      if (hw || !page) return step_full(psx, w, pc, cycle);
      rt(psx, w) = page[offset];
      break;
    case 37:
      page = data();
      if (hw || !page) return step_full(psx, w, pc, cycle);
      rt(psx, w) = psx_load16(page + offset);
      break;
    case 40:
      page = data();
      if (hw || !page) return step_full(psx, w, pc, cycle);
      page[offset] = static_cast<uint8_t>(rt(psx, w));
      break;
    case 41:
      page = data();
      if (hw || !page) return step_full(psx, w, pc, cycle);
      psx_store16(page + offset, rt(psx, w));
      break;
    case 43:
      page = data();
      if (hw || !page) return step_full(psx, w, pc, cycle);
      psx_store32(page + offset, rt(psx, w));
      break;
    default: return step_full(psx, w, pc, cycle);
  }
  c.gpr[0] = 0;
}

void psx_run_block(psx_instance* psx) {
  psx->cpu.block_end = 0;
  run<until::block_end>(psx, 0);
}

void psx_run_cycles(psx_instance* psx, uint32_t count) {
  if (count != 0) run<until::cycles>(psx, count);
}
