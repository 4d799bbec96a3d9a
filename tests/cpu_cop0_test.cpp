// Coprocessor 0: moves, RFE, exception entry, software interrupts and the branch test.
// The high-level handler runs after entry and may move pc and pop Status, so these tests
// observe Cause and EPC, which it leaves alone, or the entry step on its own.
#include <gtest/gtest.h>

#include "cpu/psx_decode.h"
#include "hw/psx_hw.h"
#include "support/cpu_program.h"

namespace {

using namespace mips;

constexpr uint32_t B = test_code_base;
constexpr uint32_t status = 12, cause = 13, epc = 14;

TEST(CpuCop0, MovesToAndFromRegisters) {
  auto psx = make_psx(1);
  set_regs(psx.get(), {{t0, 0x12345678}});
  run_program(psx.get(), {mtc0(t0, 3), mfc0(t1, 3), ctc0(t0, 9), cfc0(t2, 9), mfc0(zero, 12), mfc0(t3, 15)}, 6);
  EXPECT_EQ(psx->cpu.cop0[3], 0x12345678u);
  EXPECT_EQ(psx->cpu.gpr[t1], 0x12345678u);
  EXPECT_EQ(psx->cpu.gpr[t2], 0x12345678u);
  EXPECT_EQ(psx->cpu.gpr[zero], 0u);
  EXPECT_EQ(psx->cpu.gpr[t3], 2u);  // PRId of a PSF1 machine
}

struct rfe_case { uint32_t before, after; };

TEST(CpuCop0, RfePopsTheModeStack) {
  const rfe_case cases[] = {{0x3C, 0x3F}, {0x04, 0x01}, {0x10900008, 0x10900002}, {0x30, 0x3C}, {0x401, 0x400}};
  for (const rfe_case& c : cases) {
    auto psx = make_psx(1);
    psx->cpu.cop0[status] = c.before;
    run_program(psx.get(), {rfe()}, 1);
    EXPECT_EQ(psx->cpu.cop0[status], c.after) << std::hex << c.before;
  }
  auto psx = make_psx(1);  // any function field with rs 16 is RFE
  psx->cpu.cop0[status] = 0x3C;
  run_program(psx.get(), {0x42000001}, 1);
  EXPECT_EQ(psx->cpu.cop0[status], 0x3Fu);
}

struct entry_case {
  uint32_t status_before, in_delay, status_after, pc_after, cause_after, epc_after;
};

TEST(CpuCop0, ExceptionEntry) {
  const entry_case cases[] = {
      {0x00000401, 0, 0x00000404, 0x80000080, 0x400, 0x80010100},
      {0x0000003F, 0, 0x0000003C, 0x80000080, 0x400, 0x80010100},
      {0x10900000, 1, 0x10900000, 0x80000080, 0x80000400, 0x800100FC},
      {0x00400005, 0, 0x00400014, 0xBFC00180, 0x400, 0x80010100},  // boot vectors
  };
  for (const entry_case& c : cases) {
    auto psx = make_psx(1);
    psx->cpu.cop0[status] = c.status_before;
    psx->cpu.pc = 0x80010100;
    psx_exception_enter(psx.get(), 0x400, c.in_delay);
    EXPECT_EQ(psx->cpu.cop0[status], c.status_after);
    EXPECT_EQ(psx->cpu.pc, c.pc_after);
    EXPECT_EQ(psx->cpu.cop0[cause], c.cause_after);
    EXPECT_EQ(psx->cpu.cop0[epc], c.epc_after);
  }
}

TEST(CpuCop0, SyscallRecordsItsOwnAddress) {
  auto psx = make_psx(1);
  run_program(psx.get(), {nop(), syscall()}, 2);
  EXPECT_EQ(psx->cpu.cop0[cause], 0x20u);
  EXPECT_EQ(psx->cpu.cop0[epc], B + 4);
}

TEST(CpuCop0, SyscallInDelaySlotRecordsTheBranch) {
  auto psx = make_psx(1);
  run_program(psx.get(), {nop(), beq(zero, zero, 5), syscall()}, 2);
  EXPECT_EQ(psx->cpu.cop0[cause], 0x80000020u);
  EXPECT_EQ(psx->cpu.cop0[epc], B + 4);
}

struct cause_write_case {
  uint32_t status_value, written, cause_after, epc_after;
};

TEST(CpuCop0, CauseWritesAndSoftwareInterrupts) {
  const cause_write_case cases[] = {
      {0x101, 0x100, 0x100, B + 8},       // taken at the MTC0 (B + 4), resuming after it
      {0x001, 0x100, 0x100, 0},           // not unmasked: stored only
      {0x100, 0x100, 0x100, 0},           // interrupts disabled: stored only
      {0x201, 0x100, 0x100, 0},           // other software line
      {0x000, 0xFFFFFFFF, 0xFFFF03FF, 0}, // hardware bits 10-15 cannot be written
  };
  for (const cause_write_case& c : cases) {
    auto psx = make_psx(1);
    set_regs(psx.get(), {{t0, c.status_value}, {t1, c.written}});
    run_program(psx.get(), {mtc0(t0, 12), mtc0(t1, 13)}, 2);
    EXPECT_EQ(psx->cpu.cop0[cause], c.cause_after) << std::hex << c.status_value;
    EXPECT_EQ(psx->cpu.cop0[epc], c.epc_after) << std::hex << c.status_value;
  }
}

TEST(CpuCop0, StatusWriteDoesNotTakePendingInterrupts) {
  auto psx = make_psx(1);
  psx_hw_write32(psx.get(), I_MASK, 1);
  psx_hw_set_word(psx.get(), I_STAT, 1);
  set_regs(psx.get(), {{t0, 0x401}});
  run_program(psx.get(), {mtc0(t0, 12), nop(), nop()}, 3);
  EXPECT_EQ(psx->cpu.cop0[cause], 0u);
}

struct interrupt_case {
  const char* name;
  uint32_t status_value, mask, pending;
  bool taken;
};

const interrupt_case interrupt_cases[] = {
    {"enabled", 0x401, 0x001, 0x001, true},
    {"other_bit", 0x401, 0x070, 0x020, true},
    {"interrupts_disabled", 0x400, 0x7FF, 0x7FF, false},
    {"line_masked_in_status", 0x001, 0x7FF, 0x7FF, false},
    {"masked_in_i_mask", 0x401, 0x000, 0x7FF, false},
    {"mask_and_request_differ", 0x401, 0x010, 0x020, false},
};

class CpuInterrupt : public ::testing::TestWithParam<interrupt_case> {};

// Interrupts are taken only when a taken branch completes, with EPC = its destination.
TEST_P(CpuInterrupt, TakenOnlyAtBranchTests) {
  const interrupt_case& c = GetParam();
  auto psx = make_psx(1);
  psx->cpu.cop0[status] = c.status_value;
  psx_hw_write32(psx.get(), I_MASK, c.mask);
  psx_hw_set_word(psx.get(), I_STAT, c.pending);
  // straight code, a not-taken branch, then a taken one to B + 0x40
  run_program(psx.get(), {addiu(t0, zero, 1), addiu(t1, zero, 2), bne(zero, zero, 5), nop(), beq(zero, zero, 11), nop()}, 4);
  EXPECT_EQ(psx->cpu.cop0[cause], 0u);
  EXPECT_EQ(psx->cpu.pc, B + 16);
  psx_step(psx.get());
  EXPECT_EQ(psx->cpu.cop0[cause], c.taken ? 0x400u : 0u);
  EXPECT_EQ(psx->cpu.cop0[epc], c.taken ? B + 0x40 : 0u);
  if (!c.taken) {
    EXPECT_EQ(psx->cpu.pc, B + 0x40);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CpuInterrupt, ::testing::ValuesIn(interrupt_cases), case_name<interrupt_case>);

TEST(CpuInterrupt, RefreshCounterRaisesTheInterruptAtABranch) {
  auto psx = make_psx(1);
  psx->cpu.cop0[status] = 0x401;
  psx_hw_write32(psx.get(), I_MASK, 1);
  psx->cpu.cycle = 282240 - 2;  // the branch's fetch and its delay slot reach the event
  run_program(psx.get(), {beq(zero, zero, 3), nop()}, 1);
  EXPECT_EQ(psx->cpu.cop0[cause], 0x400u);
  EXPECT_EQ(psx->cpu.cop0[epc], B + 16);
}

TEST(CpuInterrupt, BranchTestCalledDirectly) {
  auto psx = make_psx(1);
  psx->cpu.cop0[status] = 0x401;
  psx->cpu.pc = 0x80012340;
  psx_hw_write32(psx.get(), I_MASK, 0x200);
  psx_raise_spu_irq(psx.get());
  psx_branch_test(psx.get());
  EXPECT_EQ(psx->cpu.cop0[cause], 0x400u);
  EXPECT_EQ(psx->cpu.cop0[epc], 0x80012340u);
}

}  // namespace
