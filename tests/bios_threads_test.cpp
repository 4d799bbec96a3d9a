// Threads, jump buffers, the root counter calls and ChangeClearRCnt.
#include "hw/psx_counters.h"
#include "tests/bios_fixture.h"

using namespace bios_test;

using BiosThreads = bios_machine;

TEST_F(BiosThreads, OpenCloseReuse) {
  EXPECT_EQ(b0_call(0x0E, {code_area, 0x801F0000, 0x80090000}), 1u);
  EXPECT_EQ(b0_call(0x0E, {code_area, 0x801E0000, 0x80090000}), 2u);
  EXPECT_EQ(b0_call(0x0F, {1}), 1u);
  EXPECT_EQ(b0_call(0x0F, {1}), 0u);  // already free
  EXPECT_EQ(b0_call(0x0E, {code_area + 8, 0x801D0000, 0}), 1u);
  const TCB& t = psx->bios->threads[1];
  EXPECT_EQ(t.status, 1u);
  EXPECT_EQ(t.pc, code_area + 8);
  EXPECT_EQ(t.regs[sp], 0x801D0000u);
}

TEST_F(BiosThreads, FullTableAndIndexesOutsideItAreIgnored) {
  for (uint32_t i = 1; i <= 7; ++i) EXPECT_EQ(b0_call(0x0E, {code_area, 0, 0}), i);
  EXPECT_EQ(b0_call(0x0E, {code_area, 0, 0}), 0xFFFFFFFFu);  // no free TCB
  for (uint32_t index : {8u, 0xFFu, 0x12345678u}) {
    EXPECT_EQ(b0_call(0x0F, {index}), 0u) << index;
    EXPECT_EQ(b0_call(0x10, {index}), 0u) << index;
  }
  EXPECT_EQ(b0_call(0x0F, {0x105}), 1u);  // low 8 bits: thread 5
  EXPECT_EQ(psx->bios->threads[5].status, 0u);
  EXPECT_EQ(psx->bios->current_thread, 0u);
}

TEST_F(BiosThreads, ChangeToCurrentOrFreeThreadChangesNothing) {
  reg(s0) = 0x51;
  EXPECT_EQ(b0_call(0x10, {0}), 0u);
  EXPECT_EQ(b0_call(0x10, {3}), 0u);
  EXPECT_EQ(reg(s0), 0x51u);
  EXPECT_EQ(psx->bios->current_thread, 0u);
}

TEST_F(BiosThreads, SwitchAndSwitchBack) {
  constexpr uint32_t entry = code_area;
  // Thread 1: li s0,0x33; li t1,0x10; li a0,0; j 0xB0; nop  (ChangeTh(0))
  put_code(entry, {op::addiu(s0, 0, 0x33), op::addiu(t1, 0, 0x10), op::addiu(a0, 0, 0),
                   op::j(0x800000B0), op::nop()});
  EXPECT_EQ(b0_call(0x0E, {entry, 0x801F0000, 0x80090000}), 1u);
  reg(s0) = 0x44;
  reg(t1) = 0x10;
  reg(a0) = 1;
  reg(ra) = return_address;
  psx->cpu.pc = 0x800000B0;
  psx_step(psx);
  EXPECT_EQ(psx->cpu.pc, entry);
  EXPECT_EQ(reg(sp), 0x801F0000u);
  EXPECT_EQ(reg(gp), 0x80090000u);
  EXPECT_EQ(psx->bios->current_thread, 1u);
  EXPECT_EQ(psx->bios->threads[0].status, 1u);
  EXPECT_EQ(psx->bios->threads[1].status, 2u);
  // Thread 1 switches back: thread 0 resumes at its ra with v0 = 1 and its own s0.
  ASSERT_TRUE(run_until(return_address, 20));
  EXPECT_EQ(reg(v0), 1u);
  EXPECT_EQ(reg(s0), 0x44u);
  EXPECT_EQ(psx->bios->current_thread, 0u);
  EXPECT_EQ(psx->bios->threads[1].regs[s0], 0x33u);
  EXPECT_EQ(psx->bios->threads[1].status, 1u);
}

// CloseTh of the running thread frees it and returns to the caller; a later switch away does not
// save its registers or make it ready, and it cannot be switched back to.
TEST_F(BiosThreads, ClosingTheRunningThread) {
  EXPECT_EQ(b0_call(0x0F, {0}), 1u);
  EXPECT_EQ(psx->bios->threads[0].status, 0u);
  EXPECT_EQ(psx->bios->current_thread, 0u);
  // Thread 1 starts at return_address, so the switch looks like a call that returns.
  EXPECT_EQ(b0_call(0x0E, {return_address, 0x801F0000, 0x80090000}), 1u);
  reg(s0) = 0x44;
  b0_call(0x10, {1});
  EXPECT_EQ(reg(sp), 0x801F0000u);
  EXPECT_EQ(psx->bios->current_thread, 1u);
  EXPECT_EQ(psx->bios->threads[1].status, 2u);
  EXPECT_EQ(psx->bios->threads[0].status, 0u);
  EXPECT_EQ(psx->bios->threads[0].regs[s0], 0u);
  EXPECT_EQ(b0_call(0x10, {0}), 0u);
  EXPECT_EQ(psx->bios->current_thread, 1u);
  EXPECT_EQ(reg(sp), 0x801F0000u);
  EXPECT_EQ(b0_call(0x0F, {1}), 1u);  // thread 1 closes itself and goes on
  EXPECT_EQ(psx->bios->threads[1].status, 0u);
}

using BiosJumps = bios_machine;

TEST_F(BiosJumps, SetjmpLongjmp) {
  const uint32_t buf = data_area;
  reg(sp) = 0x801FFF00;
  reg(fp) = 0x801FFF80;
  reg(gp) = 0x80090000;
  for (uint32_t r = s0; r <= s7; ++r) reg(r) = 0x700 + r;
  EXPECT_EQ(a0_call(0x13, {buf}), 0u);
  EXPECT_EQ(read32(buf + 0), return_address);
  EXPECT_EQ(read32(buf + 4), 0x801FFF00u);
  EXPECT_EQ(read32(buf + 8), 0x801FFF80u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(read32(buf + 12 + 4 * i), 0x700u + s0 + i);
  EXPECT_EQ(read32(buf + 44), 0x80090000u);
  // Clobber, then jump back: execution continues at the saved ra with v0 = a1.
  for (uint32_t r = s0; r <= s7; ++r) reg(r) = 0;
  reg(sp) = reg(fp) = reg(gp) = 0;
  reg(a0) = buf;
  reg(a1) = 7;
  reg(t1) = 0x14;
  reg(ra) = 0x80060000;
  psx->cpu.pc = 0x800000A0;
  ASSERT_TRUE(run_until(return_address, 2));
  EXPECT_EQ(reg(v0), 7u);
  EXPECT_EQ(reg(sp), 0x801FFF00u);
  EXPECT_EQ(reg(gp), 0x80090000u);
  for (uint32_t r = s0; r <= s7; ++r) EXPECT_EQ(reg(r), 0x700u + r);
}

TEST_F(BiosJumps, UnusableBuffersAreNotTouched) {
  // Unmapped, and cut off by the end of RAM.
  for (uint32_t buf : {0x00900000u, 0x801FFFF0u}) {
    reg(sp) = 0x1234;
    EXPECT_EQ(a0_call(0x13, {buf}), 0u);
    EXPECT_EQ(a0_call(0x14, {buf, 9}), 9u);  // returns to its caller
    EXPECT_EQ(reg(sp), 0x1234u);
  }
  for (uint32_t off = 0x1FFFF0; off < 0x200000; ++off) EXPECT_EQ(psx->ram[off], 0u);
}

using BiosCounters = bios_machine;

TEST_F(BiosCounters, SetTargetAndModeFromFlags) {
  const struct {
    uint32_t a0, counter, flags, mode;
  } cases[] = {
      {0, 0, 0x0000, 0x000}, {0, 0, 0x1000, 0x050}, {1, 1, 0x0100, 0x008}, {2, 2, 0x0010, 0x001},
      {0, 0, 0x0001, 0x100}, {1, 1, 0x0001, 0x100}, {2, 2, 0x0001, 0x200}, {6, 2, 0x1111, 0x259},
      {4, 0, 0x1101, 0x158},
  };
  for (const auto& c : cases) {
    b0_call(0x02, {c.a0, 1000 + c.a0, c.flags});
    EXPECT_EQ(reg(a0), c.counter);
    EXPECT_EQ(psx->counters->counter[c.counter].target, 1000 + c.a0) << c.a0;
    EXPECT_EQ(psx->counters->counter[c.counter].mode, c.mode) << c.a0 << " " << c.flags;
  }
  // Counter 3 (a0 = 3 or 7) has no target or mode here.
  const root_counter before = psx->counters->counter[3];
  reg(v0) = 0x66;
  EXPECT_EQ(b0_call(0x02, {7, 5, 0x1111}), 0x66u);
  EXPECT_EQ(reg(a0), 3u);
  EXPECT_EQ(psx->counters->counter[3].mode, before.mode);
  EXPECT_EQ(psx->counters->counter[3].target, before.target);
}

TEST_F(BiosCounters, ReadCounters) {
  b0_call(0x06, {1});  // mode 0, count 0: twice the whole cycle count
  psx->cpu.cycle = 1000;
  EXPECT_EQ(b0_call(0x03, {1}), 2002u);  // the call's own fetch is cycle 1001
  psx->cpu.cycle = 0x9000;
  EXPECT_EQ(b0_call(0x03, {5}), 0x2002u);  // 16 bits
  EXPECT_EQ(b0_call(0x03, {3}), 0u);
  EXPECT_EQ(b0_call(0x03, {7}), 0u);
}

TEST_F(BiosCounters, InterruptMaskBits) {
  const struct {
    uint32_t a0, bit;
  } cases[] = {{0, 0x10}, {1, 0x20}, {2, 0x40}, {3, 0x01}, {5, 0x20}};
  for (const auto& c : cases) {
    set_hw_word(I_MASK, 0x200);
    EXPECT_EQ(b0_call(0x04, {c.a0}), 1u);
    EXPECT_EQ(hw_word(I_MASK), 0x200u | c.bit) << c.a0;
    reg(v0) = 0x66;
    EXPECT_EQ(b0_call(0x05, {c.a0}), 0x66u);
    EXPECT_EQ(hw_word(I_MASK), 0x200u) << c.a0;
  }
}

TEST_F(BiosCounters, ResetClearsModeTargetAndCount) {
  b0_call(0x02, {2, 500, 0x1001});
  b0_call(0x06, {2});
  EXPECT_EQ(psx->counters->counter[2].mode, 0u);
  EXPECT_EQ(psx->counters->counter[2].target, 0u);
  EXPECT_EQ(psx->counters->counter[2].count, 0u);
}

TEST_F(BiosCounters, ChangeClearRCntSwapsItsWord) {
  cop0(12) = 0;
  write32(0x80008604, 0xAA);
  EXPECT_EQ(c0_call(0x0A, {1, 0x55}), 0xAAu);
  EXPECT_EQ(read32(0x80008604), 0x55u);
  EXPECT_EQ(cop0(12), 0x404u);
  EXPECT_EQ(c0_call(0x0A, {1, 0x66}), 0x55u);
  // A counter number outside the four swaps nothing.
  write32(0x80008600 + 4 * 100, 0x77);
  EXPECT_EQ(c0_call(0x0A, {100, 0x11}), 0u);
  EXPECT_EQ(read32(0x80008600 + 4 * 100), 0x77u);
}
