// Branches: delay slots, the load delay of a load in a delay slot, the idle skip, blocks.
#include <gtest/gtest.h>

#include "hw/psx_counters.h"
#include "hw/psx_hw.h"
#include "support/cpu_program.h"

namespace {

using namespace mips;

constexpr uint32_t B = test_code_base;

struct branch_case {
  const char* name;
  reg_values in;
  std::vector<uint32_t> code;  // at B
  uint32_t steps;
  uint32_t pc;  // expected pc afterwards
  reg_values out;
};

// Word layout: B+0 branch, B+4 delay slot, B+8 fall-through, B+12 ..., target B+16.
const branch_case branch_cases[] = {
    {"beq_taken_runs_delay_slot", {}, {beq(zero, zero, 3), addiu(t0, zero, 1), addiu(t1, zero, 1), nop(), addiu(t2, zero, 1)},
     2, B + 20, {{t0, 1}, {t1, 0}, {t2, 1}}},
    {"beq_not_taken", {{t3, 1}}, {beq(zero, t3, 3), addiu(t0, zero, 1), addiu(t1, zero, 1)},
     3, B + 12, {{t0, 1}, {t1, 1}}},
    {"bne_taken", {{t3, 1}}, {bne(zero, t3, 3), nop(), nop(), nop(), addiu(t2, zero, 1)}, 2, B + 20, {{t2, 1}}},
    {"bne_not_taken", {}, {bne(zero, zero, 3)}, 1, B + 4, {}},
    {"blez_zero_taken", {}, {blez(zero, 3)}, 1, B + 16, {}},
    {"blez_positive_not_taken", {{t3, 1}}, {blez(t3, 3)}, 1, B + 4, {}},
    {"bgtz_positive_taken", {{t3, 1}}, {bgtz(t3, 3)}, 1, B + 16, {}},
    {"bgtz_negative_not_taken", {{t3, 0x80000000}}, {bgtz(t3, 3)}, 1, B + 4, {}},
    {"bltz_negative_taken", {{t3, 0xFFFFFFFF}}, {bltz(t3, 3)}, 1, B + 16, {}},
    {"bltz_zero_not_taken", {}, {bltz(zero, 3)}, 1, B + 4, {}},
    {"bgez_zero_taken", {}, {bgez(zero, 3)}, 1, B + 16, {}},
    {"bgez_negative_not_taken", {{t3, 0x80000000}}, {bgez(t3, 3)}, 1, B + 4, {}},
    {"bltzal_not_taken_still_links", {}, {bltzal(zero, 3)}, 1, B + 4, {{ra, B + 8}}},
    {"bgezal_taken_links", {}, {bgezal(zero, 3)}, 1, B + 16, {{ra, B + 8}}},
    {"backward_branch", {}, {nop(), nop(), beq(zero, zero, -3)}, 3, B, {}},
    {"j_keeps_upper_bits", {}, {j(0x00020040)}, 1, 0x80020040, {}},
    {"jal_links", {}, {jal(0x00020040)}, 1, 0x80020040, {{ra, B + 8}}},
    {"jr", {{t3, 0x80030000}}, {jr(t3)}, 1, 0x80030000, {}},
    {"jalr_links_rd", {{t3, 0x80030000}}, {jalr(t4, t3)}, 1, 0x80030000, {{t4, B + 8}}},
    {"jalr_rd_zero", {{t3, 0x80030000}}, {jalr(zero, t3), addu(t5, zero, zero)}, 1, 0x80030000, {{zero, 0}}},
    {"jalr_same_register_jumps_to_old_value", {{t3, 0x80030000}}, {jalr(t3, t3)}, 1, 0x80030000, {{t3, B + 8}}},
    {"delay_slot_sees_link", {}, {jal(0x00020040), addu(t0, ra, zero)}, 1, 0x80020040, {{t0, B + 8}}},
};

class CpuBranch : public ::testing::TestWithParam<branch_case> {};

TEST_P(CpuBranch, Flow) {
  const branch_case& c = GetParam();
  auto psx = make_psx(1);
  set_regs(psx.get(), c.in);
  run_program(psx.get(), c.code, c.steps);
  EXPECT_EQ(psx->cpu.pc, c.pc);
  for (auto [r, v] : c.out) EXPECT_EQ(psx->cpu.gpr[r], v) << "r" << r;
  EXPECT_EQ(psx->cpu.in_delay_slot, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CpuBranch, ::testing::ValuesIn(branch_cases), case_name<branch_case>);

// A taken branch with "lw t0, 0(s0)" in its delay slot (memory holds 100, t0 holds 7) and
// the instruction under test at the target, followed by "addu t7, t0, zero".
struct delay_case {
  const char* name;
  uint32_t target_word;
  reg_values out;
};

const delay_case delay_cases[] = {
    {"none_nop", nop(), {{t0, 100}, {t7, 100}}},
    {"none_other_registers", addu(t9, t1, t2), {{t0, 100}, {t9, 30}, {t7, 100}}},
    {"R_addu_sees_old_value", addu(t9, t0, t2), {{t9, 27}, {t0, 100}, {t7, 100}}},
    {"R_sll_source", sll(t9, t0, 1), {{t9, 14}, {t0, 100}}},
    {"R_store_writes_old_value", sw(t0, 4, s0), {{t0, 100}, {t7, 100}}},
    {"R_slt", slt(t9, t0, t1), {{t9, 1}, {t0, 100}}},
    {"R_sltiu_immediate_source", sltiu(t9, t0, 50), {{t9, 1}, {t0, 100}}},
    {"RW_addu_load_lost", addu(t0, t0, t2), {{t0, 27}, {t7, 27}}},
    {"RW_addiu_load_lost", addiu(t0, t0, 1), {{t0, 8}, {t7, 8}}},
    {"RW_lwl_load_lost", lwl(t0, 4, s0), {{t0, 7}}},  // merges into old t0, not 100
    {"W_addiu_overwrites", addiu(t0, zero, 5), {{t0, 5}, {t7, 5}}},
    {"W_lui", lui(t0, 1), {{t0, 0x10000}}},
    {"W_mfhi", mfhi(t0), {{t0, 0x99}}},
    {"W_mfc0", mfc0(t0, 12), {{t0, 0x10900000}}},
    {"W_lw_same_register", lw(t0, 4, s0), {{t0, 0}, {t7, 0}}},
};

class CpuLoadDelay : public ::testing::TestWithParam<delay_case> {};

TEST_P(CpuLoadDelay, TargetSeesTheRightValue) {
  const delay_case& c = GetParam();
  auto psx = make_psx(1);
  set_regs(psx.get(), {{s0, test_data_base}, {t0, 7}, {t1, 10}, {t2, 20}});
  psx->cpu.hi = 0x99;
  psx_write32(psx.get(), test_data_base, 100);
  psx_write32(psx.get(), test_data_base + 4, 0);
  // B: beq zero,zero -> B+16; B+4: lw t0; B+16: word under test; B+20: addu t7, t0, zero
  run_program(psx.get(), {beq(zero, zero, 3), lw(t0, 0, s0), nop(), nop(), c.target_word, addu(t7, t0, zero)}, 1);
  // The R case has already executed the target inside the branch; step what is left.
  while (psx->cpu.pc == B + 16 || psx->cpu.pc == B + 20) psx_step(psx.get());
  for (auto [r, v] : c.out) EXPECT_EQ(psx->cpu.gpr[r], v) << "r" << r;
  EXPECT_EQ(psx->cpu.in_delay_slot, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CpuLoadDelay, ::testing::ValuesIn(delay_cases), case_name<delay_case>);

TEST(CpuLoadDelay, StoreAtTargetWritesOldValue) {
  auto psx = make_psx(1);
  set_regs(psx.get(), {{s0, test_data_base}, {t0, 7}});
  psx_write32(psx.get(), test_data_base, 100);
  run_program(psx.get(), {beq(zero, zero, 3), lw(t0, 0, s0), nop(), nop(), sw(t0, 4, s0)}, 1);
  EXPECT_EQ(psx_read32(psx.get(), test_data_base + 4), 7u);
  EXPECT_EQ(psx->cpu.gpr[t0], 100u);
  EXPECT_EQ(psx->cpu.pc, B + 20);
  EXPECT_EQ(psx->cpu.cycle, 3u);  // branch, delay slot, target
}

TEST(CpuLoadDelay, MfhiAtTargetOfMfc0Load) {
  // MFC0 counts as a load: with the target reading its register, the target sees the old value.
  auto psx = make_psx(1);
  set_regs(psx.get(), {{t0, 7}});
  run_program(psx.get(), {beq(zero, zero, 3), mfc0(t0, 12), nop(), nop(), addu(t9, t0, zero)}, 1);
  EXPECT_EQ(psx->cpu.gpr[t9], 7u);
  EXPECT_EQ(psx->cpu.gpr[t0], 0x10900000u);
}

TEST(CpuIdleSkip, BranchToItselfWithNopJumpsToNextEvent) {
  auto psx = make_psx(1);
  run_program(psx.get(), {beq(zero, zero, -1), nop()}, 1);
  EXPECT_EQ(psx->cpu.cycle, 282240u);  // the first refresh event
  EXPECT_EQ(psx_hw_word(psx.get(), I_STAT) & psx_irq_vblank, psx_irq_vblank);
  psx_step(psx.get());
  EXPECT_EQ(psx->cpu.cycle, 564480u);
  EXPECT_EQ(psx->cpu.pc, B);
}

TEST(CpuIdleSkip, OtherDelaySlotsDoNotSkip) {
  auto psx = make_psx(1);
  run_program(psx.get(), {beq(zero, zero, -1), addiu(t0, t0, 1)}, 3);
  EXPECT_EQ(psx->cpu.cycle, 6u);  // two per pass
  EXPECT_EQ(psx->cpu.gpr[t0], 3u);
}

TEST(CpuIdleSkip, OverdueEventSkipsNothing) {
  auto psx = make_psx(1);
  psx->cpu.cycle = 300000;  // the refresh at 282240 is overdue
  run_program(psx.get(), {beq(zero, zero, -1), nop()}, 1);
  EXPECT_EQ(psx->cpu.cycle, 300002u);
}

TEST(CpuRunBlock, EndsAfterTheFirstTakenBranch) {
  auto psx = make_psx(1);
  // not-taken BNE, a trap word that does nothing, taken J with its delay slot
  mips::place(psx.get(), B, {bne(zero, zero, 5), hle(4), addiu(t0, zero, 1), j(0x00030000), addiu(t1, zero, 2), addiu(t2, zero, 3)});
  psx->cpu.pc = B;
  psx_run_block(psx.get());
  EXPECT_EQ(psx->cpu.pc, 0x80030000u);
  EXPECT_EQ(psx->cpu.gpr[t0], 1u);
  EXPECT_EQ(psx->cpu.gpr[t1], 2u);
  EXPECT_EQ(psx->cpu.gpr[t2], 0u);
  EXPECT_EQ(psx->cpu.block_end, 1u);
}

// Emulated programs cannot hang or exhaust the host: a block without branches ends, and
// chains of nested branches are cut.
TEST(CpuRunBlock, StraightRunThroughUnmappedMemoryEnds) {
  auto psx = make_psx(1);
  psx->cpu.pc = 0x00900000;
  psx_run_block(psx.get());
  EXPECT_EQ(psx->cpu.block_end, 0u);
}

TEST(CpuBranchSafety, BranchesInDelaySlotsDoNotOverflowTheStack) {
  auto psx = make_psx(1);
  for (uint32_t a = 0x80000000; a < 0x80200000; a += 4) psx_write32(psx.get(), a, bgez(zero, 0));
  psx->cpu.pc = 0x80000000;
  psx_step(psx.get());
  EXPECT_EQ(psx->cpu.in_delay_slot, 0u);
  for (int i = 0; i < 100; ++i) psx_step(psx.get());
}

TEST(CpuBranchSafety, LoadDelayLoopDoesNotOverflowTheStack) {
  // B: bne t0, zero, B with "lw t0, 0(s0)" (non-zero) in the delay slot: the target reads t0.
  auto psx = make_psx(1);
  set_regs(psx.get(), {{s0, test_data_base}, {t0, 1}});
  psx_write32(psx.get(), test_data_base, 1);
  run_program(psx.get(), {bne(t0, zero, -1), lw(t0, 0, s0)}, 1);
  EXPECT_EQ(psx->cpu.gpr[t0], 1u);
  EXPECT_EQ(psx->cpu.in_delay_slot, 0u);
}

TEST(CpuBranchSafety, DelaySlotAndTargetInUnmappedMemory) {
  auto psx = make_psx(1);
  set_regs(psx.get(), {{t3, 0x00900000}});
  run_program(psx.get(), {jr(t3), lw(t0, 0, t3)}, 1);
  EXPECT_EQ(psx->cpu.pc, 0x00900000u);
  mips::place(psx.get(), B + 0x100, {j(0x00900000)});  // delay slot at B + 0x104 is RAM
  psx->cpu.pc = 0x80BFFFFC;  // unmapped: fetch reads 0
  psx_step(psx.get());
  EXPECT_EQ(psx->cpu.pc, 0x80C00000u);
}

}  // namespace
