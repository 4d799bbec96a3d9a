// psx_run_block and psx_run_cycles execute exactly what the same number of psx_step calls do.
#include <gtest/gtest.h>

#include <cstring>

#include "hw/psx_counters.h"
#include "hw/psx_hw.h"
#include "support/cpu_program.h"

namespace {

using namespace mips;

constexpr uint32_t B = test_code_base;

// A loop with ALU work, loads and stores (RAM, scratchpad, counter and sound registers),
// unaligned accesses, a subroutine call, a load in a delay slot read by the branch target,
// and branches to themselves that skip ahead to the next counter event.
std::vector<uint32_t> mixed_program() {
  std::vector<uint32_t> p;
  auto add = [&](std::initializer_list<uint32_t> words) { p.insert(p.end(), words); };
  add({lui(s0, 0x8002), lui(s1, 0x1F80), addiu(t0, zero, 0), addiu(s2, zero, 0)});
  const uint32_t loop = B + 4 * static_cast<uint32_t>(p.size());                       // B + 16
  add({addiu(t0, t0, 1), lw(t1, 0, s0), addu(t2, t2, t1), sw(t2, 4, s0),
       xor_(t3, t2, t0), sll(t4, t3, 3), sra(t5, t4, 2), sltu(t6, t5, t0),
       lhu(t7, 0x1100, s1),                                     // counter 0 value
       sh(t0, 0x1C00, s1), lh(t8, 0x1C00, s1),                  // sound register
       sw(t0, 0x0100, s1), lbu(t9, 0x0101, s1),                 // scratchpad
       lwl(a0, 7, s0), lwr(a0, 4, s0), swl(t0, 9, s0), swr(t0, 10, s0),
       mult(t0, t2), mflo(a1), mfhi(a2), divu(t2, t0), mflo(a3), mfhi(v1)});
  const uint32_t call = B + 4 * static_cast<uint32_t>(p.size());
  const uint32_t sub = call + 4 * 12;
  add({jal(sub), nop()});
  add({andi(v0, t0, 1), bne(v0, zero, 2), lw(t1, 8, s0)});     // load in the delay slot
  add({nop()});
  add({addu(t1, t1, t0)});                                      // target of the bne above
  add({andi(v0, t0, 3), bne(v0, zero, -1), srl(v0, v0, 1)});    // 0-2 idle passes
  add({j(loop), sw(t1, 12, s0)});
  // sub: (12 words after the call) count calls, return
  while (B + 4 * p.size() < sub) p.push_back(nop());
  add({addiu(s2, s2, 1), jr(ra), sw(s2, 16, s0)});
  return p;
}

void compare(const psx_instance* a, const psx_instance* b) {
  EXPECT_EQ(std::memcmp(a->cpu.gpr, b->cpu.gpr, sizeof a->cpu.gpr), 0);
  EXPECT_EQ(a->cpu.pc, b->cpu.pc);
  EXPECT_EQ(a->cpu.cycle, b->cpu.cycle);
  EXPECT_EQ(a->cpu.code, b->cpu.code);
  EXPECT_EQ(a->cpu.lo, b->cpu.lo);
  EXPECT_EQ(a->cpu.hi, b->cpu.hi);
  EXPECT_EQ(std::memcmp(a->cpu.cop0, b->cpu.cop0, sizeof a->cpu.cop0), 0);
  EXPECT_EQ(std::memcmp(a->ram, b->ram, sizeof a->ram), 0);
  EXPECT_EQ(std::memcmp(a->hw, b->hw, sizeof a->hw), 0);
}

psx_machine prepared() {
  auto psx = make_psx(1);
  mips::place(psx.get(), B, mixed_program());
  psx_write32(psx.get(), test_data_base, 0x01234567);
  psx_write32(psx.get(), test_data_base + 8, 0x89ABCDEF);
  psx->cpu.pc = B;
  return psx;
}

TEST(CpuRun, BlocksMatchSteps) {
  auto stepped = prepared(), blocked = prepared();
  for (int block = 0; block < 3000; ++block) {
    psx_run_block(blocked.get());
    stepped->cpu.block_end = 0;
    while (stepped->cpu.block_end == 0) psx_step(stepped.get());
  }
  compare(stepped.get(), blocked.get());
  EXPECT_GT(stepped->cpu.gpr[s2], 100u);  // the subroutine ran
  EXPECT_GT(stepped->cpu.cycle, 282240u * 3);  // idle waits reached several refreshes
}

TEST(CpuRun, CycleRunsMatchSteps) {
  for (uint32_t count : {1u, 16u, 37u, 1000u}) {
    auto stepped = prepared(), ran = prepared();
    for (int run = 0; run < 2000; ++run) {
      const uint32_t start = stepped->cpu.cycle;
      while (stepped->cpu.cycle - start < count) psx_step(stepped.get());
      psx_run_cycles(ran.get(), count);
      ASSERT_EQ(stepped->cpu.cycle, ran->cpu.cycle) << count << " run " << run;
    }
    compare(stepped.get(), ran.get());
  }
}

TEST(CpuRun, InterruptsInsideRuns) {
  // With interrupts enabled the refresh enters the exception path inside the runs.
  auto stepped = prepared(), ran = prepared();
  for (auto* psx : {stepped.get(), ran.get()}) {
    psx->cpu.cop0[12] = 0x401;
    psx_hw_write32(psx, I_MASK, 1);
  }
  for (int run = 0; run < 500; ++run) {
    const uint32_t start = stepped->cpu.cycle;
    while (stepped->cpu.cycle - start < 16) psx_step(stepped.get());
    psx_run_cycles(ran.get(), 16);
  }
  compare(stepped.get(), ran.get());
}

}  // namespace
