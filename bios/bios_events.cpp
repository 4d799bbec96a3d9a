// Exception handler, soft calls and the event calls.
#include <cstddef>
#include <cstring>

#include "bios/bios_calls.h"
#include "hw/psx_hw.h"

namespace {

constexpr uint32_t ev_closed = 0;
constexpr uint32_t ev_disabled = 0x1000;
constexpr uint32_t ev_enabled = 0x2000;
constexpr uint32_t ev_delivered = 0x4000;
constexpr uint32_t ev_mode_call = 0x1000;
constexpr uint32_t ev_mode_mark = 0x2000;

// Byte offsets of the EvCB words in emulated memory.
constexpr uint32_t ev_status = offsetof(EvCB, status);
constexpr uint32_t ev_mode = offsetof(EvCB, mode);
constexpr uint32_t ev_handler = offsetof(EvCB, handler);
static_assert(sizeof(EvCB) == 16);

// Runs the function at address until pc is the sentinel after an instruction, or the shared
// budget of the outermost soft call is spent. Checking after every instruction rather than
// after every block also ends calls that return through a trap word (a tail call into the
// kernel). The caller may be inside a branch (an interrupt taken at a delay-slot load): its
// delay-slot flag is kept aside while the function runs.
void soft_call_run(psx_instance* psx, uint32_t address) {
  r3000_state& cpu = psx->cpu;
  cpu.gpr[reg_ra] = soft_call_sentinel;
  cpu.pc = address;
  bios_state* bios = psx->bios;
  if (address == soft_call_sentinel) return;
  if (!bios || bios->soft_call_depth >= soft_call_max_depth) {
    cpu.pc = soft_call_sentinel;
    return;
  }
  if (bios->soft_call_depth == 0) bios->soft_call_start = cpu.cycle;
  ++bios->soft_call_depth;
  const uint32_t in_delay_slot = cpu.in_delay_slot;
  cpu.in_delay_slot = 0;
  while (cpu.pc != soft_call_sentinel && cpu.cycle - bios->soft_call_start < soft_call_budget) {
    psx_step(psx);
    ++bios->soft_call_steps;
  }
  cpu.in_delay_slot = in_delay_slot;
  --bios->soft_call_depth;
  cpu.pc = soft_call_sentinel;
}

// Interrupt delivery: call (no restore) or mark an enabled event. Returns 1 when it was enabled.
int deliver_interrupt_event(psx_instance* psx, uint8_t* ev) {
  if (bios_get32(ev + ev_status) != ev_enabled) return 0;
  if (bios_get32(ev + ev_mode) == ev_mode_call)
    soft_call_no_restore(psx, bios_get32(ev + ev_handler));
  else
    bios_set32(ev + ev_status, ev_delivered);
  return 1;
}

void exception_interrupt(psx_instance* psx, bios_state* bios) {
  r3000_state& cpu = psx->cpu;
  std::memcpy(bios->saved_regs, cpu.gpr, sizeof bios->saved_regs);
  bios->saved_lo = cpu.lo;
  bios->saved_hi = cpu.hi;
  // The interrupted context, kept here as well: a handler that re-enables interrupts may take
  // a nested one, which overwrites saved_regs, EPC and Cause.
  uint32_t regs[32];
  std::memcpy(regs, cpu.gpr, sizeof regs);
  const uint32_t lo = cpu.lo, hi = cpu.hi;
  const uint32_t epc = cpu.cop0[cop0_epc], cause = cpu.cop0[cop0_cause];

  uint8_t* const counters = bios->counter_events;
  if (psx_hw_word(psx, I_STAT) & psx_irq_vblank)
    deliver_interrupt_event(psx, counters + (3 * bios_event_specs + 1) * 16);
  if (psx_hw_word(psx, I_STAT) & 0x70) {
    for (uint32_t n = 0; n < 3; ++n) {
      const uint32_t bit = psx_irq_counter0 << n;
      if (!(psx_hw_word(psx, I_STAT) & bit)) continue;
      if (deliver_interrupt_event(psx, counters + (n * bios_event_specs + 1) * 16))
        psx_hw_write32(psx, I_STAT, ~bit);
    }
  }
  for (uint32_t slot = 0; slot < bios_intr_slot_count; ++slot) {
    const uint32_t address = bios->intr_routine_slots[slot];
    if (!address) continue;
    const uint8_t* rec = bios_block(psx, address, 12);
    if (!rec) continue;  // record outside mapped memory: skipped
    cpu.gpr[reg_s0] = bios_get32(rec + 8);
    soft_call_no_restore(psx, bios_get32(rec + 4));
  }

  // This interrupt's context again, for ReturnFromException after the hook.
  std::memcpy(bios->saved_regs, regs, sizeof regs);
  bios->saved_lo = lo;
  bios->saved_hi = hi;
  cpu.cop0[cop0_epc] = epc;
  cpu.cop0[cop0_cause] = cause;
  if (const uint8_t* hook = bios->entry_int_hook) {
    psx_hw_write32(psx, I_STAT, 0xFFFFFFFF);
    uint32_t* r = cpu.gpr;
    r[reg_ra] = bios_get32(hook + 0);
    r[reg_sp] = bios_get32(hook + 4);
    r[reg_fp] = bios_get32(hook + 8);
    for (uint32_t i = 0; i < 8; ++i) r[reg_s0 + i] = bios_get32(hook + 12 + 4 * i);
    r[reg_gp] = bios_get32(hook + 44);
    r[reg_v0] = 1;
    cpu.pc = r[reg_ra];
    return;
  }
  psx_hw_write16(psx, I_STAT, 0);
  // The interrupted code resumes with the registers it had: the handlers' soft calls leave ra
  // at the sentinel and their scratch registers changed.
  std::memcpy(cpu.gpr, regs, sizeof regs);
  cpu.lo = lo;
  cpu.hi = hi;
  bios_resume_epc(psx);
}

uint8_t* event_by_handle(psx_instance* psx, uint32_t handle) {
  return bios_event(psx, handle & 0xFF, (handle >> 8) & 0xFF);
}

// Sets the status of the event named by a0 and returns 1; 0 for a handle outside the table.
void set_event_status(psx_instance* psx, uint32_t status) {
  uint8_t* ev = event_by_handle(psx, bios_reg(psx, reg_a0));
  if (ev) bios_set32(ev + ev_status, status);
  bios_return_value(psx, ev ? 1 : 0);
}

}  // namespace

void soft_call(psx_instance* psx, uint32_t address) {
  const uint32_t ra = psx->cpu.gpr[reg_ra];
  soft_call_run(psx, address);
  psx->cpu.gpr[reg_ra] = ra;
}

void soft_call_no_restore(psx_instance* psx, uint32_t address) { soft_call_run(psx, address); }

void bios_pop_status(psx_instance* psx) {
  uint32_t& status = psx->cpu.cop0[cop0_status];
  status = (status & ~0xFu) | ((status >> 2) & 0xF);
}

void bios_resume_epc(psx_instance* psx) {
  r3000_state& cpu = psx->cpu;
  cpu.pc = cpu.cop0[cop0_epc] + ((cpu.cop0[cop0_cause] & 0x80000000u) ? 4 : 0);
  bios_pop_status(psx);
}

void bios_exception_handler(psx_instance* psx) {
  r3000_state& cpu = psx->cpu;
  const uint32_t code = cpu.cop0[cop0_cause] & 0x3C;
  if (code == 0 && psx->bios) {
    exception_interrupt(psx, psx->bios);
  } else if (code == 0x20) {
    const uint32_t a0 = cpu.gpr[reg_a0];
    if (a0 == 1) {  // enter critical section: v0 = 1 when IEc (pushed to bit 2) and IM bit 10 were set
      cpu.gpr[reg_v0] = (cpu.cop0[cop0_status] & 0x404u) == 0x404u ? 1 : 0;
      cpu.cop0[cop0_status] &= ~0x404u;
    }
    if (a0 == 2) cpu.cop0[cop0_status] |= 0x404u;   // leave critical section
    cpu.pc = cpu.cop0[cop0_epc] + 4;
    bios_pop_status(psx);
  } else {
    bios_resume_epc(psx);
  }
}

// Event table.

uint32_t bios_class_slot(uint32_t event_class) {
  uint32_t g = (event_class >> 24) & 0xF;
  if (g == 0xF) g = 5;
  return (event_class & 0x1F) | (g << 5);
}

uint32_t bios_spec_slot(uint32_t spec) {
  if (spec == 0x0301) return 16;
  if (spec == 0x0302) return 17;
  for (uint32_t bit = 0; bit < 16; ++bit)
    if (spec & (1u << bit)) return bit;
  return 0;
}

uint8_t* bios_event(psx_instance* psx, uint32_t class_slot, uint32_t spec_slot) {
  if (!psx->bios || class_slot >= bios_event_classes || spec_slot >= bios_event_specs)
    return nullptr;
  return psx->bios->event_table + (class_slot * bios_event_specs + spec_slot) * 16;
}

void bios_deliver_event(psx_instance* psx, uint32_t event_class, uint32_t spec) {
  uint8_t* ev = bios_event(psx, bios_class_slot(event_class), bios_spec_slot(spec));
  if (!ev || bios_get32(ev + ev_status) != ev_enabled) return;
  if (bios_get32(ev + ev_mode) == ev_mode_call)
    soft_call(psx, bios_get32(ev + ev_handler));
  else
    bios_set32(ev + ev_status, ev_delivered);
}

// Event calls.

void bios_OpenEvent(psx_instance* psx) {
  const uint32_t cs = bios_class_slot(bios_reg(psx, reg_a0));
  const uint32_t ss = bios_spec_slot(bios_reg(psx, reg_a1));
  uint8_t* ev = bios_event(psx, cs, ss);
  if (!ev) {
    bios_return_value(psx, 0xFFFFFFFF);  // class outside the table: no event
    return;
  }
  bios_set32(ev + ev_status, ev_disabled);
  bios_set32(ev + ev_mode, bios_reg(psx, reg_a2));
  bios_set32(ev + ev_handler, bios_reg(psx, reg_a3));
  bios_return_value(psx, cs | (ss << 8));
}

void bios_CloseEvent(psx_instance* psx) { set_event_status(psx, ev_closed); }
void bios_EnableEvent(psx_instance* psx) { set_event_status(psx, ev_enabled); }
void bios_DisableEvent(psx_instance* psx) { set_event_status(psx, ev_disabled); }

void bios_TestEvent(psx_instance* psx) {
  uint8_t* ev = event_by_handle(psx, bios_reg(psx, reg_a0));
  uint32_t was = 0;
  if (ev && bios_get32(ev + ev_status) == ev_delivered) {
    bios_set32(ev + ev_status, ev_enabled);
    was = 1;
  }
  bios_return_value(psx, was);
}

void bios_DeliverEvent(psx_instance* psx) {
  bios_deliver_event(psx, bios_reg(psx, reg_a0), bios_reg(psx, reg_a1));
  bios_return(psx);
}

void bios_UnDeliverEvent(psx_instance* psx) {
  uint8_t* ev =
      bios_event(psx, bios_class_slot(bios_reg(psx, reg_a0)), bios_spec_slot(bios_reg(psx, reg_a1)));
  if (ev && bios_get32(ev + ev_status) == ev_delivered && bios_get32(ev + ev_mode) == ev_mode_mark)
    bios_set32(ev + ev_status, ev_enabled);
  bios_return(psx);
}

void bios_a0_70(psx_instance* psx) {
  bios_deliver_event(psx, 0xF0000011, 0x0004);
  bios_deliver_event(psx, 0xF4000001, 0x0004);
  bios_return(psx);
}

// Exception return and the interrupt hook.

void bios_ReturnFromException(psx_instance* psx) {
  r3000_state& cpu = psx->cpu;
  if (const bios_state* bios = psx->bios) {
    std::memcpy(cpu.gpr, bios->saved_regs, sizeof cpu.gpr);
    cpu.lo = bios->saved_lo;
    cpu.hi = bios->saved_hi;
  }
  bios_resume_epc(psx);
}

void bios_ResetEntryInt(psx_instance* psx) {
  if (psx->bios) psx->bios->entry_int_hook = nullptr;
  bios_return(psx);
}

void bios_HookEntryInt(psx_instance* psx) {
  // A jump buffer that does not fit inside one mapped region cannot be used: no hook.
  if (psx->bios) psx->bios->entry_int_hook = bios_block(psx, bios_reg(psx, reg_a0), 48);
  bios_return(psx);
}
