// Coprocessor 0: its instructions, exception entry and the interrupt check at branches.
#include "bios/bios.h"
#include "cpu/psx_decode.h"
#include "hw/psx_counters.h"
#include "hw/psx_hw.h"

// Runs the coprocessor 0 instructions, exception entry and the interrupt test. A write to Cause
// and the branch test can both end in psx_exception, which records the state in Cause, EPC and
// Status before it calls the BIOS handler. The depth counter is raised around that handler and
// both callers check it first, so nesting stays bounded. psx_quiet_passes applies the branch
// test's conditions without changing anything.
thread_local constinit uint32_t psx_exception_depth = 0;

namespace {

using u32 = uint32_t;

constexpr u32 cop0_status = 12;
constexpr u32 cop0_cause = 13;
constexpr u32 cop0_epc = 14;

constexpr u32 status_ie = 0x001;       // current interrupt enable
constexpr u32 status_hw_mask = 0x400;  // hardware interrupt line unmasked
constexpr u32 status_bev = 0x400000;   // boot exception vectors
constexpr u32 cause_sw = 0x300;        // software interrupt requests
constexpr u32 cause_bd = 0x80000000;   // exception in a delay slot
constexpr u32 cause_writable = 0xFFFF03FF;

void op_mfc0(psx_instance* p) {  // CFC0 too
  const u32 rt = psx_rt(p->cpu.code);
  if (rt != 0) p->cpu.gpr[rt] = p->cpu.cop0[psx_rd(p->cpu.code)];
}

void op_mtc0(psx_instance* p) {  // CTC0 too
  psx_cop0_write(p, psx_rd(p->cpu.code), p->cpu.gpr[psx_rt(p->cpu.code)]);
}

void op_rfe(psx_instance* p) {
  u32& status = p->cpu.cop0[cop0_status];
  // Undoes the push of psx_exception_enter: bits 2-5 move down to 0-3 while bits 4-5 keep their
  // value, so 0x404 becomes 0x401 and interrupts are enabled again.
  status = (status & ~0xFu) | ((status >> 2) & 0xF);
}

void op_none(psx_instance*) {}

constexpr auto cop0_table = [] {
  std::array<psx_handler, 32> t{};
  for (auto& h : t) h = op_none;
  t[0] = op_mfc0, t[2] = op_mfc0, t[4] = op_mtc0, t[6] = op_mtc0, t[16] = op_rfe;
  return t;
}();

}  // namespace

void psx_op_cop0(psx_instance* psx) { cop0_table[psx_rs(psx->cpu.code)](psx); }

void psx_cop0_write(psx_instance* psx, uint32_t reg, uint32_t value) {
  r3000_state& c = psx->cpu;
  reg &= 31;
  if (reg != cop0_cause) {
    c.cop0[reg] = value;
    return;
  }
  // Bits 10-15 are cleared whatever the program writes; the software request bits 8-9 get through.
  c.cop0[cop0_cause] = value & cause_writable;
  const u32 status = c.cop0[cop0_status];
  // Status bits 8-9 mask the Cause requests at the same positions, so one AND of both words finds
  // an unmasked request.
  if ((status & c.cop0[cop0_cause] & cause_sw) && (status & status_ie) &&
      psx_exception_depth < psx_max_exception_depth)
    psx_exception(psx, c.cop0[cop0_cause], 0);  // software interrupt, taken at once
}

void psx_exception_enter(psx_instance* psx, uint32_t cause, uint32_t in_delay) {
  r3000_state& c = psx->cpu;
  c.cop0[cop0_cause] = cause;
  if (in_delay != 0) {
    c.cop0[cop0_cause] |= cause_bd;
    c.cop0[cop0_epc] = c.pc - 4;
  } else {
    c.cop0[cop0_epc] = c.pc;
  }
  u32& status = c.cop0[cop0_status];
  c.pc = (status & status_bev) ? 0xBFC00180 : 0x80000080;
  // For example 0x401 becomes 0x404; the oldest pair, bits 4-5, is lost.
  status = (status & ~0x3Fu) | ((status & 0xF) << 2);  // push: interrupts off, kernel mode
}

void psx_exception(psx_instance* psx, uint32_t cause, uint32_t in_delay) {
  psx_exception_enter(psx, cause, in_delay);
  ++psx_exception_depth;
  bios_exception_handler(psx);
  --psx_exception_depth;
}

void psx_branch_test(psx_instance* psx) {
  const psx_counters* k = psx->counters;
  // The unsigned difference stays right when cycle wraps: base 0xFFFFFFF0 and cycle 0x10 give 0x20
  // elapsed.
  if (k && psx->cpu.cycle - k->next_event_base >= static_cast<u32>(k->next_event))
    psx_counters_update(psx);
  // Read after the counter update, so an interrupt it raises is taken in this same test.
  const u32 pending = psx_load32(psx->hw + (I_STAT - psx_hw_base)) &
                      psx_load32(psx->hw + (I_MASK - psx_hw_base));
  if (pending == 0) return;
  if ((psx->cpu.cop0[cop0_status] & (status_hw_mask | status_ie)) != (status_hw_mask | status_ie))
    return;
  // At the depth limit nothing is acknowledged here, so the request stays pending for a later
  // test.
  if (psx_exception_depth < psx_max_exception_depth) psx_exception(psx, 0x400, 0);
}

uint32_t psx_quiet_passes(const psx_instance* psx) {
  const psx_counters* k = psx->counters;
  if (!k) return 0;
  const u32 pending = psx_load32(psx->hw + (I_STAT - psx_hw_base)) &
                      psx_load32(psx->hw + (I_MASK - psx_hw_base));
  if (pending != 0 &&
      (psx->cpu.cop0[cop0_status] & (status_hw_mask | status_ie)) == (status_hw_mask | status_ie))
    return 0;
  const u32 since = psx->cpu.cycle - k->next_event_base;
  const u32 due = static_cast<u32>(k->next_event);
  // With an event due at 100 and 40 elapsed the result is 59: the 59th pass falls on 99, the 60th
  // reaches the event.
  return since >= due ? 0 : due - since - 1;
}
