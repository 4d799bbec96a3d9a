// Threads, jump buffers, interrupt routines and the root counter calls.
#include <cstring>

#include "bios/bios_calls.h"
#include "hw/psx_counters.h"
#include "hw/psx_hw.h"

namespace {

// Thread switches exchange the CPU's general registers and pc with a TCB in psx->bios, and the
// jump calls do much the same with a buffer in emulated memory. A thread is first prepared in a
// free slot and runs only once ChangeTh loads it. The b0 counter calls reduce a0 to 0-3, where 3
// means vblank: it has an interrupt bit but no counter to program or read.
constexpr uint32_t th_free = 0;
constexpr uint32_t th_ready = 1;
constexpr uint32_t th_running = 2;

// Jump buffer: ra, sp, fp, s0-s7, gp.
constexpr uint32_t jmp_buf_size = 48;

// Offsets must match jmp_load: s0-s7 fill bytes 12-43 and gp ends the buffer at byte 48.
void jmp_store(const uint32_t* r, uint8_t* buf) {
  bios_set32(buf + 0, r[reg_ra]);
  bios_set32(buf + 4, r[reg_sp]);
  bios_set32(buf + 8, r[reg_fp]);
  for (uint32_t i = 0; i < 8; ++i) bios_set32(buf + 12 + 4 * i, r[reg_s0 + i]);
  bios_set32(buf + 44, r[reg_gp]);
}

// Leaves pc alone. The restored ra is what sends the following return back to setjmp's caller.
void jmp_load(uint32_t* r, const uint8_t* buf) {
  r[reg_ra] = bios_get32(buf + 0);
  r[reg_sp] = bios_get32(buf + 4);
  r[reg_fp] = bios_get32(buf + 8);
  for (uint32_t i = 0; i < 8; ++i) r[reg_s0 + i] = bios_get32(buf + 12 + 4 * i);
  r[reg_gp] = bios_get32(buf + 44);
}

// a0 reduced to a counter number 0-3 and written back.
uint32_t counter_arg(psx_instance* psx) {
  // A reference, so the masked number lands in the register itself: a0 = 6 becomes 2.
  uint32_t& a0 = bios_reg(psx, reg_a0);
  a0 &= 3;
  return a0;
}

uint32_t counter_irq_bit(uint32_t n) { return n == 3 ? psx_irq_vblank : psx_irq_counter0 << n; }

}  // namespace

// Threads.

void bios_OpenTh(psx_instance* psx) {
  bios_state* bios = psx->bios;
  uint32_t found = 0xFFFFFFFF;  // every TCB in use: no thread
  // Slot 0 is skipped because bios_init gives it to the thread that is already running.
  for (uint32_t i = 1; bios && i < bios_thread_count; ++i) {
    TCB& t = bios->threads[i];
    if (t.status != th_free) continue;
    t.status = th_ready;
    // Only pc, sp and gp are set; the other registers keep what the slot last held.
    t.pc = bios_reg(psx, reg_a0);
    t.regs[reg_sp] = bios_reg(psx, reg_a1);
    t.regs[reg_gp] = bios_reg(psx, reg_a2);
    found = i;
    break;
  }
  bios_return_value(psx, found);
}

void bios_CloseTh(psx_instance* psx) {
  const uint32_t i = bios_reg(psx, reg_a0) & 0xFF;
  bios_state* bios = psx->bios;
  uint32_t v0 = 0;
  if (bios && i < bios_thread_count && bios->threads[i].status != th_free) {
    // Only marks the slot. A thread that closes itself runs on until it calls ChangeTh, which then
    // saves nothing for it.
    bios->threads[i].status = th_free;
    v0 = 1;
  }
  bios_return_value(psx, v0);
}

void bios_ChangeTh(psx_instance* psx) {
  const uint32_t target = bios_reg(psx, reg_a0) & 0xFF;
  bios_state* bios = psx->bios;
  if (!bios || target >= bios_thread_count || bios->threads[target].status == th_free ||
      target == bios->current_thread || bios->current_thread >= bios_thread_count) {
    bios_return_value(psx, 0);
    return;
  }
  r3000_state& cpu = psx->cpu;
  // Set before the registers are saved, so the old thread finds 1 in v0 when it is resumed.
  cpu.gpr[reg_v0] = 1;
  TCB& current = bios->threads[bios->current_thread];
  if (current.status == th_running) {
    current.status = th_ready;
    // Resuming at ra makes the switch look like an ordinary return from this call.
    current.pc = cpu.gpr[reg_ra];
    std::memcpy(current.regs, cpu.gpr, sizeof current.regs);
  }
  TCB& next = bios->threads[target];
  std::memcpy(cpu.gpr, next.regs, sizeof cpu.gpr);
  // The copy overwrote register 0, which must read as 0 on this CPU.
  cpu.gpr[0] = 0;
  cpu.pc = next.pc;
  next.status = th_running;
  bios->current_thread = target;
}

// Jumps.

void bios_setjmp(psx_instance* psx) {
  // A buffer that does not fit inside one mapped region is not written.
  if (uint8_t* buf = bios_block(psx, bios_reg(psx, reg_a0), jmp_buf_size))
    jmp_store(psx->cpu.gpr, buf);
  bios_return_value(psx, 0);
}

void bios_longjmp(psx_instance* psx) {
  // An unusable buffer restores nothing: the call then returns to its caller.
  if (const uint8_t* buf = bios_block(psx, bios_reg(psx, reg_a0), jmp_buf_size))
    jmp_load(psx->cpu.gpr, buf);
  // a1 is not in the buffer, so it still holds the caller's value after the load.
  bios_return_value(psx, bios_reg(psx, reg_a1));
}

// Interrupt routines.

void bios_SysEnqIntRP(psx_instance* psx) {
  const uint32_t slot = bios_reg(psx, reg_a0);
  // One routine per slot: a second call replaces the first, and a slot out of range is ignored.
  if (psx->bios && slot < bios_intr_slot_count)
    psx->bios->intr_routine_slots[slot] = bios_reg(psx, reg_a1);
  bios_return_value(psx, 0);
}

void bios_SysDeqIntRP(psx_instance* psx) {
  const uint32_t slot = bios_reg(psx, reg_a0);
  if (psx->bios && slot < bios_intr_slot_count) psx->bios->intr_routine_slots[slot] = 0;
  bios_return_value(psx, 0);
}

// Root counters.

void bios_b0_02(psx_instance* psx) {
  const uint32_t n = counter_arg(psx);
  if (n < 3 && psx->counters) {
    const uint32_t flags = bios_reg(psx, reg_a2);
    uint32_t mode = 0;
    if (flags & 0x1000) mode |= 0x50;
    if (flags & 0x100) mode |= 0x08;
    if (flags & 0x10) mode |= 0x01;
    // Counter 2 takes a different bit here: flags 0x1101 give mode 0x258 on it and 0x158 on
    // counters 0 and 1.
    if (flags & 0x1) mode |= n == 2 ? 0x200 : 0x100;
    psx_counter_set_target(psx, n, bios_reg(psx, reg_a1));
    psx_counter_set_mode(psx, n, mode);
  }
  bios_return(psx);
}

void bios_b0_03(psx_instance* psx) {
  const uint32_t n = counter_arg(psx);
  bios_return_value(psx, n < 3 && psx->counters ? psx_counter_read(psx, n) : 0);
}

void bios_b0_04(psx_instance* psx) {
  const uint32_t n = counter_arg(psx);
  // Read, change, write back, so the other interrupt sources keep their mask bits.
  psx_hw_set_word(psx, I_MASK, psx_hw_word(psx, I_MASK) | counter_irq_bit(n));
  bios_return_value(psx, 1);
}

void bios_b0_05(psx_instance* psx) {
  const uint32_t n = counter_arg(psx);
  psx_hw_set_word(psx, I_MASK, psx_hw_word(psx, I_MASK) & ~counter_irq_bit(n));
  bios_return(psx);
}

void bios_b0_06(psx_instance* psx) {
  const uint32_t n = counter_arg(psx);
  if (n < 3 && psx->counters) {
    // The mode goes first, so the bits set by b0_02 are gone before the target becomes 0.
    psx_counter_set_mode(psx, n, 0);
    psx_counter_set_target(psx, n, 0);
    psx_counter_set_count(psx, n, 0);
  }
  bios_return(psx);
}

void bios_ChangeClearRCnt(psx_instance* psx) {
  const uint32_t n = bios_reg(psx, reg_a0);
  uint32_t old = 0;
  if (n < 4) {  // one flag word per counter; other numbers swap nothing
    // a0 is not masked here, hence the range test; counter 3 uses the word at 0x860C.
    uint8_t* p = psx->ram + 0x8600 + 4 * n;
    old = bios_get32(p);
    bios_set32(p, bios_reg(psx, reg_a1));
  }
  psx->cpu.cop0[cop0_status] |= 0x404;
  bios_return_value(psx, old);
}
