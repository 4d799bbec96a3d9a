// Events, the interrupt path of the exception handler, soft calls and system calls.
#include "bios/bios_calls.h"
#include "tests/bios_fixture.h"

using namespace bios_test;

namespace {

constexpr uint32_t handler = code_area + 0x100;
constexpr uint32_t hits = 0x80050000;  // word counted up by the handler
constexpr uint32_t loop = code_area;   // main program: a loop whose branch tests interrupts

struct BiosEvents : bios_machine {
  void SetUp() override {
    bios_machine::SetUp();
    put_counting_handler(handler, hits);
    // loop: addiu s7,s7,1; j loop; nop
    put_code(loop, {op::addiu(s7, s7, 1), op::j(loop), op::nop()});
  }
  uint32_t event_word(uint32_t class_slot, uint32_t spec_slot, uint32_t word) {
    return read32(0xBFC01000 + (class_slot * 32 + spec_slot) * 16 + word * 4);
  }
  // Raise I_STAT bits with interrupts enabled and run the main loop through one taken jump.
  void interrupt(uint32_t bits) {
    set_hw_word(I_MASK, hw_word(I_MASK) | bits);
    set_hw_word(I_STAT, bits);
    cop0(12) = 0x401;
    psx->cpu.pc = loop + 4;  // the jump: the interrupt is taken at its target
    ASSERT_TRUE(run_until(loop, 1000));
  }
};

}  // namespace

TEST(BiosEventSlots, ClassAndSpecMapping) {
  const struct {
    uint32_t event_class, slot;
  } classes[] = {{0xF2000000, 64}, {0xF2000003, 67}, {0xF0000011, 17}, {0xF4000001, 129},
                 {0xFF000003, 163}, {0x00000000, 0}, {0x000000FF, 31}, {0x06000000, 192}};
  for (const auto& c : classes) EXPECT_EQ(bios_class_slot(c.event_class), c.slot) << std::hex << c.event_class;
  const struct {
    uint32_t spec, slot;
  } specs[] = {{0x0301, 16}, {0x0302, 17}, {0x0400, 10}, {0, 0}, {0x10000, 0},
               {0x0001, 0}, {0x0002, 1},  {0x8000, 15}, {0x0300, 8}, {0xFFFF0020, 5}};
  for (const auto& s : specs) EXPECT_EQ(bios_spec_slot(s.spec), s.slot) << std::hex << s.spec;
}

TEST_F(BiosEvents, OpenEventFillsTheRecordAndReturnsItsHandle) {
  EXPECT_EQ(b0_call(0x08, {0xF2000000, 0x0002, 0x1000, handler}), 0x0140u);
  EXPECT_EQ(event_word(64, 1, 1), 0x1000u);
  EXPECT_EQ(event_word(64, 1, 2), 0x1000u);
  EXPECT_EQ(event_word(64, 1, 3), handler);
  EXPECT_EQ(b0_call(0x08, {0xF0000011, 0x0004, 0x2000, 0}), 0x0211u);
}

TEST_F(BiosEvents, StatusFollowsTheCalls) {
  const uint32_t h = b0_call(0x08, {0xF0000011, 0x0004, 0x2000, 0});
  const struct {
    uint32_t number, v0, status;
  } steps[] = {{0x0C, 1, 0x2000}, {0x0D, 1, 0x1000}, {0x0A, 1, 0x2000},
               {0x0B, 0, 0x2000}, {0x09, 1, 0x0000}};
  for (const auto& s : steps) {
    EXPECT_EQ(b0_call(s.number, {h}), s.v0) << std::hex << s.number;
    EXPECT_EQ(event_word(17, 2, 1), s.status) << std::hex << s.number;
  }
}

TEST_F(BiosEvents, DeliverMarksTestEventResets) {
  const uint32_t h = b0_call(0x08, {0xF0000011, 0x0004, 0x2000, 0});
  b0_call(0x07, {0xF0000011, 0x0004});  // not enabled yet: nothing
  EXPECT_EQ(b0_call(0x0B, {h}), 0u);
  b0_call(0x0C, {h});
  reg(v0) = 0x99;
  EXPECT_EQ(b0_call(0x07, {0xF0000011, 0x0004}), 0x99u);
  EXPECT_EQ(event_word(17, 2, 1), 0x4000u);
  EXPECT_EQ(b0_call(0x0B, {h}), 1u);
  EXPECT_EQ(b0_call(0x0B, {h}), 0u);
  // UnDeliverEvent takes a delivery back.
  b0_call(0x07, {0xF0000011, 0x0004});
  b0_call(0x20, {0xF0000011, 0x0004});
  EXPECT_EQ(b0_call(0x0B, {h}), 0u);
}

// UnDeliverEvent takes back only a delivered mark-mode (0x2000) event; a call-mode event is never
// touched, and no handler runs.
TEST_F(BiosEvents, UnDeliverEventUndoesOnlyMarkModeDeliveries) {
  const struct {
    uint32_t mode, status, after;
  } cases[] = {{0x1000, 0x4000, 0x4000}, {0x1000, 0x2000, 0x2000}, {0x2000, 0x4000, 0x2000},
               {0x3000, 0x4000, 0x4000}, {0x2000, 0x1000, 0x1000}};
  uint8_t* ev = psx->bios->event_table + (17 * 32 + 2) * 16;  // class 0xF0000011, spec 0x0004
  for (const auto& c : cases) {
    bios_set32(ev + 4, c.status);
    bios_set32(ev + 8, c.mode);
    bios_set32(ev + 12, handler);
    reg(v0) = 0x99;
    EXPECT_EQ(b0_call(0x20, {0xF0000011, 0x0004}), 0x99u) << std::hex << c.mode << " " << c.status;
    EXPECT_EQ(event_word(17, 2, 1), c.after) << std::hex << c.mode << " " << c.status;
    EXPECT_EQ(event_word(17, 2, 2), c.mode);
  }
  EXPECT_EQ(read32(hits), 0u);
}

TEST_F(BiosEvents, DeliverCallsAHandlerAndKeepsRa) {
  const uint32_t h = b0_call(0x08, {0xF4000001, 0x0004, 0x1000, handler});
  b0_call(0x0C, {h});
  b0_call(0x07, {0xF4000001, 0x0004});
  EXPECT_EQ(read32(hits), 1u);
  EXPECT_EQ(reg(ra), return_address);
  EXPECT_EQ(psx->cpu.pc, return_address);
}

TEST_F(BiosEvents, BuInitDeliversItsTwoEvents) {
  const uint32_t mark = b0_call(0x08, {0xF0000011, 0x0004, 0x2000, 0});
  const uint32_t called = b0_call(0x08, {0xF4000001, 0x0004, 0x1000, handler});
  b0_call(0x0C, {mark});
  b0_call(0x0C, {called});
  a0_call(0x70);
  EXPECT_EQ(b0_call(0x0B, {mark}), 1u);
  EXPECT_EQ(read32(hits), 1u);
}

TEST_F(BiosEvents, HandlesOutsideTheTableAreIgnored) {
  EXPECT_EQ(b0_call(0x08, {0xF6000000, 1, 0x1000, handler}), 0xFFFFFFFFu);  // class group 6
  for (uint32_t number : {0x09u, 0x0Bu, 0x0Cu, 0x0Du})
    for (uint32_t handle : {0x00C0u, 0x2000u, 0xFFFFu})
      EXPECT_EQ(b0_call(number, {handle}), 0u) << std::hex << number << " " << handle;
  b0_call(0x07, {0xF9000000, 1});  // deliver outside: nothing happens
  for (uint32_t off = 0; off < 0x18000; off += 4) ASSERT_EQ(read32(0xBFC01000 + off), 0u);
}

TEST_F(BiosEvents, CounterInterruptCallsHandlerAndAcknowledges) {
  const uint32_t h = b0_call(0x08, {0xF2000000, 0x0002, 0x1000, handler});
  b0_call(0x0C, {h});
  for (uint32_t n = 1; n <= 3; ++n) {
    interrupt(0x10);
    EXPECT_EQ(read32(hits), n);
    EXPECT_EQ(hw_word(I_STAT) & 0x10, 0u);
  }
  // Disabled: the handler is not called; the closing write clears the bit anyway.
  b0_call(0x0D, {h});
  interrupt(0x10);
  EXPECT_EQ(read32(hits), 3u);
  EXPECT_EQ(hw_word(I_STAT) & 0xFFFF, 0u);
}

TEST_F(BiosEvents, VerticalBlankMarksTheEvent) {
  const uint32_t h = b0_call(0x08, {0xF2000003, 0x0002, 0x2000, 0});
  b0_call(0x0C, {h});
  interrupt(0x01);
  EXPECT_EQ(b0_call(0x0B, {h}), 1u);
  EXPECT_EQ(b0_call(0x0B, {h}), 0u);
  interrupt(0x01);
  EXPECT_EQ(b0_call(0x0B, {h}), 1u);
}

// The interrupted code resumes at the branch target with every register it had.
TEST_F(BiosEvents, InterruptedCodeKeepsItsRegisters) {
  const uint32_t h = b0_call(0x08, {0xF2000001, 0x0002, 0x1000, handler});
  b0_call(0x0C, {h});
  for (uint32_t r = 1; r < 32; ++r) reg(r) = 0x1000 + r;
  psx->cpu.lo = 0x77;
  psx->cpu.hi = 0x88;
  uint32_t before[32];
  std::memcpy(before, psx->cpu.gpr, sizeof before);
  set_hw_word(I_MASK, 0x20);
  set_hw_word(I_STAT, 0x20);
  cop0(12) = 0x401;
  psx->cpu.pc = loop + 4;  // the jump: the interrupt comes at its target
  ASSERT_TRUE(run_until(loop, 100));
  EXPECT_EQ(read32(hits), 1u);
  EXPECT_EQ(cop0(14), loop);
  for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(reg(r), before[r]) << "r" << r;
  EXPECT_EQ(psx->cpu.lo, 0x77u);
  EXPECT_EQ(psx->cpu.hi, 0x88u);
  EXPECT_EQ(psx->bios->saved_regs[ra], before[ra]);
  EXPECT_EQ(cop0(12) & 0x3F, 0x01u);
}

// Counter 0's handler re-enables interrupts with counter 1 still pending, so counter 1's handler
// runs nested inside it. Each level resumes where it was interrupted with its own registers.
TEST_F(BiosEvents, NestedInterruptResumesEachLevelWithItsRegisters) {
  constexpr uint32_t outer = code_area + 0x700, inner = code_area + 0x780;
  constexpr uint32_t after_jump = outer + 0x3C;
  // outer: count in hits; acknowledge counter 0 only; s0, LO and HI get values of its own;
  // interrupts on; a jump (counter 1 nests here); then keep what it sees in hits+8..+16,
  // put Status back and return.
  put_code(outer, {op::lui(t0, hits >> 16), op::lw(t2, 0, t0), op::nop(), op::addiu(t2, t2, 1),
                   op::sw(t2, 0, t0), op::lui(op::t3, 0x1F80), op::addiu(t2, 0, -17),
                   op::sw(t2, 0x1070, op::t3), op::addiu(s0, 0, 0x5A), op::mult(s0, s0),
                   op::mfc0(op::t5, 12), op::ori(t2, op::t5, 1), op::mtc0(t2, 12),
                   op::j(after_jump), op::nop(),
                   // after_jump:
                   op::lw(t2, 4, t0), op::mflo(op::t4), op::sw(s0, 12, t0), op::sw(t2, 8, t0),
                   op::sw(op::t4, 16, t0), op::mtc0(op::t5, 12), op::jr(ra), op::nop()});
  // inner: count in hits+4; clobber t0, t2, s0, LO and HI; return.
  put_code(inner, {op::lui(t0, hits >> 16), op::lw(t2, 4, t0), op::nop(), op::addiu(t2, t2, 1),
                   op::sw(t2, 4, t0), op::addiu(s0, 0, 0x77), op::mult(s0, t0),
                   op::lui(t0, 0xDEAD), op::jr(ra), op::nop()});
  b0_call(0x0C, {b0_call(0x08, {0xF2000000, 0x0002, 0x1000, outer})});
  b0_call(0x0C, {b0_call(0x08, {0xF2000001, 0x0002, 0x1000, inner})});

  for (uint32_t r = 1; r < 32; ++r) reg(r) = 0x3000 + r * 0x01010101u;
  psx->cpu.lo = 0x0badf00d;
  psx->cpu.hi = 0xfeedface;
  uint32_t before[32];
  std::memcpy(before, psx->cpu.gpr, sizeof before);
  set_hw_word(I_MASK, 0x30);
  set_hw_word(I_STAT, 0x30);
  cop0(12) = 0x401;
  psx->cpu.pc = loop + 4;  // the jump: the interrupt comes at its target
  ASSERT_TRUE(run_until(loop, 1));

  EXPECT_EQ(read32(hits), 1u);
  EXPECT_EQ(read32(hits + 4), 1u);
  EXPECT_EQ(read32(hits + 8), 1u) << "counter 1 was not taken inside counter 0's handler";
  EXPECT_EQ(read32(hits + 12), 0x5Au);      // the outer handler's s0 survived the nesting
  EXPECT_EQ(read32(hits + 16), 0x5Au * 0x5Au);  // and its LO
  EXPECT_EQ(psx->cpu.pc, loop);
  EXPECT_EQ(cop0(14), loop);
  EXPECT_EQ(cop0(13) & 0x8000007Cu, 0u);  // interrupt, not in a delay slot
  for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(reg(r), before[r]) << "r" << r;
  EXPECT_EQ(psx->cpu.lo, 0x0badf00du);
  EXPECT_EQ(psx->cpu.hi, 0xfeedfaceu);
  for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(psx->bios->saved_regs[r], before[r]) << "saved r" << r;
  EXPECT_EQ(psx->bios->saved_lo, 0x0badf00du);
  EXPECT_EQ(psx->bios->saved_hi, 0xfeedfaceu);
  EXPECT_EQ(cop0(12) & 0x3F, 0x01u);
  EXPECT_EQ(hw_word(I_STAT) & 0x30, 0u);
  EXPECT_EQ(psx->bios->soft_call_depth, 0u);
}

TEST_F(BiosEvents, InterruptRoutinesRunWithTheirS0) {
  constexpr uint32_t routine = code_area + 0x180;  // counts and keeps the s0 it was given
  put_code(routine, {op::lui(t0, hits >> 16), op::lw(t2, 0, t0), op::nop(), op::addiu(t2, t2, 1),
                     op::sw(t2, 0, t0), op::sw(s0, 4, t0), op::jr(ra), op::nop()});
  const uint32_t record = data_area;
  write32(record + 4, routine);
  write32(record + 8, 0x5150);
  EXPECT_EQ(c0_call(0x02, {0, record}), 0u);
  EXPECT_EQ(c0_call(0x02, {8, record}), 0u);  // slot outside the eight: ignored
  EXPECT_EQ(c0_call(0x02, {0xFFFFFFFF, record}), 0u);
  EXPECT_EQ(psx->bios->intr_routine_slots[0], record);
  for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(psx->bios->intr_routine_slots[i], 0u);
  interrupt(0x200);
  EXPECT_EQ(read32(hits), 1u);
  EXPECT_EQ(read32(hits + 4), 0x5150u);
  c0_call(0x03, {0});
  interrupt(0x200);
  EXPECT_EQ(read32(hits), 1u);
  // A record in unmapped memory is skipped.
  c0_call(0x02, {3, 0x00900000});
  interrupt(0x200);
  EXPECT_EQ(read32(hits), 1u);
}

TEST_F(BiosEvents, HookEntryIntRunsTheProgramsCodeAndReturnFromExceptionResumes) {
  constexpr uint32_t hook_code = code_area + 0x200;
  constexpr uint32_t buffer = data_area;
  // The hook code calls ReturnFromException: li t1,0x17; j 0xB0; nop.
  put_code(hook_code, {op::addiu(t1, 0, 0x17), op::j(0x800000B0), op::nop()});
  write32(buffer + 0, hook_code);   // ra
  write32(buffer + 4, 0x801FF000);  // sp
  write32(buffer + 44, 0x80077000);  // gp
  b0_call(0x19, {buffer});
  ASSERT_EQ(psx->bios->entry_int_hook, psx->ram + 0x100000);
  for (uint32_t r = 1; r < 32; ++r) reg(r) = 0x2000 + r;
  uint32_t before[32];
  std::memcpy(before, psx->cpu.gpr, sizeof before);
  set_hw_word(I_MASK, 0x01);
  set_hw_word(I_STAT, 0x41);
  cop0(12) = 0x401;
  psx->cpu.pc = loop + 4;
  ASSERT_TRUE(run_until(hook_code, 10));
  EXPECT_EQ(reg(v0), 1u);
  EXPECT_EQ(reg(sp), 0x801FF000u);
  EXPECT_EQ(reg(gp), 0x80077000u);
  EXPECT_EQ(hw_word(I_STAT), 0x01u);  // enabled requests stay for the program
  set_hw_word(I_STAT, 0);
  ASSERT_TRUE(run_until(loop, 10));
  for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(reg(r), before[r]) << "r" << r;
  EXPECT_EQ(cop0(12) & 0x3F, 0x01u);
  // After ResetEntryInt interrupts return directly again.
  b0_call(0x18);
  EXPECT_EQ(psx->bios->entry_int_hook, nullptr);
  // A buffer that runs off the end of its region gives no hook.
  b0_call(0x19, {0x801FFFF0});
  EXPECT_EQ(psx->bios->entry_int_hook, nullptr);
}

// ReturnFromException restores the same saved context every time it is called; each call pops
// the Status mode bits once more, as the CPU's own return from exception does.
TEST_F(BiosEvents, ReturnFromExceptionTwiceRestoresTheSameContext) {
  for (uint32_t r = 1; r < 32; ++r) reg(r) = 0x4000 + r;
  psx->cpu.lo = 0x11;
  psx->cpu.hi = 0x22;
  uint32_t before[32];
  std::memcpy(before, psx->cpu.gpr, sizeof before);
  interrupt(0x01);  // no event enabled: only the context is saved
  const uint32_t status_after[] = {0x401, 0x400};
  cop0(12) = 0x404;  // as the exception entry left it
  for (uint32_t call_count = 0; call_count < 2; ++call_count) {
    for (uint32_t r = 1; r < 32; ++r) reg(r) = 0xDEAD0000 + r;
    psx->cpu.lo = psx->cpu.hi = 0;
    reg(t1) = 0x17;
    psx->cpu.pc = 0x800000B0;
    psx_step(psx);
    EXPECT_EQ(psx->cpu.pc, loop) << call_count;
    for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(reg(r), before[r]) << "r" << r << " call " << call_count;
    EXPECT_EQ(psx->cpu.lo, 0x11u);
    EXPECT_EQ(psx->cpu.hi, 0x22u);
    EXPECT_EQ(cop0(12) & 0x43F, status_after[call_count]) << call_count;
  }
}

TEST_F(BiosEvents, SystemCallsEnterAndLeaveCriticalSections) {
  const struct {
    uint32_t a0, status_after;
  } cases[] = {{1, 0x000}, {2, 0x401}, {3, 0x001}};
  for (const auto& c : cases) {
    put_code(code_area + 0x300, {op::addiu(a0, 0, c.a0), op::syscall(), op::addiu(v1, 0, 5)});
    cop0(12) = 0x001;
    if (c.a0 == 1) cop0(12) = 0x401;
    psx->cpu.pc = code_area + 0x300;
    psx_step(psx);
    psx_step(psx);
    EXPECT_EQ(psx->cpu.pc, code_area + 0x308) << c.a0;
    EXPECT_EQ(cop0(12) & 0x40F, c.status_after) << c.a0;
  }
}

// EnterCriticalSection gives v0 = 1 only when interrupts were on before it: IEc and the
// hardware line's mask bit 10 both set; ExitCriticalSection leaves v0 alone.
TEST_F(BiosEvents, EnterCriticalSectionTellsWhetherInterruptsWereOn) {
  const struct {
    uint32_t a0, status_before, v0_after;
  } cases[] = {{1, 0x401, 1}, {1, 0x001, 0}, {1, 0x400, 0}, {1, 0x000, 0}, {1, 0xFF01 & ~0x400u, 0},
               {2, 0x401, 0xBEEF}, {2, 0x000, 0xBEEF}, {3, 0x401, 0xBEEF}};
  for (const auto& c : cases) {
    put_code(code_area + 0x300, {op::addiu(a0, 0, c.a0), op::syscall(), op::nop()});
    cop0(12) = c.status_before;
    reg(v0) = 0xBEEF;
    psx->cpu.pc = code_area + 0x300;
    psx_step(psx);
    psx_step(psx);
    EXPECT_EQ(psx->cpu.pc, code_area + 0x308) << c.a0 << " " << std::hex << c.status_before;
    EXPECT_EQ(reg(v0), c.v0_after) << c.a0 << " " << std::hex << c.status_before;
  }
}

// Exceptions other than interrupts and system calls (here a software interrupt whose Cause
// carries code 9) resume at EPC, or after it when Cause marks a delay slot, with the status
// popped.
TEST_F(BiosEvents, OtherExceptionsResumeAtEpc) {
  const struct {
    int16_t cause_high;  // loaded into the upper half of Cause
    uint32_t resume;
  } cases[] = {{0, code_area + 0x30C}, {int16_t(0x8000), code_area + 0x310}};
  for (const auto& c : cases) {
    put_code(code_area + 0x300, {op::lui(t0, uint16_t(c.cause_high)), op::ori(t0, t0, 0x124), op::mtc0(t0, 13),
                                 op::addiu(v1, 0, 5), op::addiu(v1, 0, 6)});
    cop0(12) = 0x101;  // interrupts on, software interrupt 0 unmasked
    cop0(13) = 0;
    psx->cpu.pc = code_area + 0x300;
    for (int i = 0; i < 3; ++i) psx_step(psx);
    EXPECT_EQ(cop0(13) & 0x7C, 9u << 2) << c.cause_high;  // taken with the written code
    EXPECT_EQ(cop0(14), code_area + 0x30C) << c.cause_high;
    EXPECT_EQ(psx->cpu.pc, c.resume) << c.cause_high;
    EXPECT_EQ(cop0(12) & 0x3F, 0x01u) << c.cause_high;
  }
}

// A handler that never returns is abandoned after the budget; the caller goes on.
TEST_F(BiosEvents, SoftCallOfEndlessHandlerIsAbandoned) {
  constexpr uint32_t endless = code_area + 0x400;
  put_code(endless, {op::addiu(v1, v1, 1), op::j(endless), op::nop()});
  const uint32_t h = b0_call(0x08, {0xF0000011, 0x0001, 0x1000, endless});
  b0_call(0x0C, {h});
  const uint32_t start = psx->cpu.cycle;
  b0_call(0x07, {0xF0000011, 0x0001});
  EXPECT_EQ(psx->cpu.pc, return_address);
  EXPECT_EQ(reg(ra), return_address);
  EXPECT_GE(psx->cpu.cycle - start, soft_call_budget);
  EXPECT_LT(psx->cpu.cycle - start, soft_call_budget + 400000u);
  EXPECT_EQ(psx->bios->soft_call_depth, 0u);
}

// A soft call of address 0 runs trap 0, which returns to the sentinel at once.
TEST_F(BiosEvents, SoftCallOfAddressZeroReturns) {
  const uint32_t h = b0_call(0x08, {0xF0000011, 0x0001, 0x1000, 0});
  b0_call(0x0C, {h});
  const uint32_t start = psx->cpu.cycle;
  b0_call(0x07, {0xF0000011, 0x0001});
  EXPECT_LT(psx->cpu.cycle - start, 10u);
  soft_call_no_restore(psx, soft_call_sentinel);
  EXPECT_EQ(psx->cpu.pc, soft_call_sentinel);
  EXPECT_EQ(reg(ra), soft_call_sentinel);
}

// A handler that re-enables interrupts before acknowledging nests; the depth is bounded.
TEST_F(BiosEvents, ReenteringHandlerNestsBoundedly) {
  constexpr uint32_t reenter = code_area + 0x500;
  // count; li t0,0x401; mtc0 t0,Status; j next; nop; next: jr ra; nop
  put_code(reenter, {op::lui(t0, hits >> 16), op::lw(t2, 0, t0), op::nop(), op::addiu(t2, t2, 1),
                     op::sw(t2, 0, t0), op::addiu(t0, 0, 0x401), op::mtc0(t0, 12),
                     op::j(reenter + 36), op::nop(), op::jr(ra), op::nop()});
  const uint32_t h = b0_call(0x08, {0xF2000002, 0x0002, 0x1000, reenter});
  b0_call(0x0C, {h});
  interrupt(0x40);
  EXPECT_EQ(read32(hits), soft_call_max_depth);
  EXPECT_EQ(psx->bios->soft_call_depth, 0u);
  EXPECT_EQ(hw_word(I_STAT) & 0x40, 0u);
}

// An interrupt taken inside a branch whose delay slot loads a register the target reads: the
// soft call of handler 0 (trap 0, straight back to the sentinel) still ends at once.
TEST_F(BiosEvents, InterruptAtDelaySlotLoadSoftCallsNormally) {
  const uint32_t h = b0_call(0x08, {0xF2000000, 0x0002, 0x1000, 0});
  b0_call(0x0C, {h});
  constexpr uint32_t start = code_area + 0x600, target = start + 16;
  constexpr uint32_t s1 = 17;
  put_code(start, {op::j(target), op::lw(t0, 0, s1), op::nop(), op::nop(), op::addiu(t2, t0, 1), op::nop()});
  reg(s1) = data_area;
  write32(data_area, 5);
  set_hw_word(I_MASK, 0x10);
  set_hw_word(I_STAT, 0x10);
  cop0(12) = 0x401;
  psx->cpu.pc = start;
  const uint32_t cycle = psx->cpu.cycle;
  ASSERT_TRUE(run_until(target + 4, 10));
  EXPECT_LT(psx->cpu.cycle - cycle, 100u);
  EXPECT_EQ(hw_word(I_STAT) & 0x10, 0u);
  EXPECT_EQ(reg(t0), 5u);
  EXPECT_EQ(psx->cpu.in_delay_slot, 0u);
}
