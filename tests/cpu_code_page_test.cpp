// The run loops keep the host page being executed between fetches: a store that isolates
// the cache, or one that rewrites the next instruction, must take effect at the very next
// fetch, in straight-line code and in a delay slot alike.
#include <gtest/gtest.h>

#include <string>

#include "support/cpu_program.h"

namespace {

using namespace mips;

constexpr uint32_t B = test_code_base;
constexpr uint32_t t2_is_42 = 0x240A002A;  // addiu t2, zero, 42

enum class runner { steps, cycles, block };

struct code_case {
  const char* name;
  std::vector<uint32_t> code;
  uint32_t instructions;  // fetched instructions, delay slots included
  bool isolates;          // t2 must stay 0: the words after the isolating store read as NOPs
  bool block_ends;        // the first block ends at the program's branch
};

const code_case cases[] = {
    {"isolate_straight",
     {lui(t0, 0xFFFE), ori(t1, zero, 0x804), sw(t1, 0x130, t0), addiu(t2, zero, 5),
      beq(zero, zero, 0), nop()},
     6, true, false},
    {"isolate_in_delay_slot",
     {lui(t0, 0xFFFE), ori(t1, zero, 0x804), beq(zero, zero, 2), sw(t1, 0x130, t0),
      addiu(t3, zero, 9), addiu(t2, zero, 5)},
     5, true, true},
    {"rewrite_next",
     {lui(t0, 0x8001), lui(t1, t2_is_42 >> 16), ori(t1, t1, t2_is_42 & 0xFFFF),
      sw(t1, 16, t0), addiu(t2, zero, 1), beq(zero, zero, 0), nop()},
     7, false, true},
    {"rewrite_target_in_delay_slot",
     {lui(t0, 0x8001), lui(t1, t2_is_42 >> 16), ori(t1, t1, t2_is_42 & 0xFFFF),
      beq(zero, zero, 2), sw(t1, 24, t0), addiu(t3, zero, 9), addiu(t2, zero, 1)},
     6, false, true},
};

void run(psx_instance* psx, runner how, uint32_t instructions) {
  const uint32_t start = psx->cpu.cycle;
  if (how == runner::block) psx_run_block(psx);  // each program's first block ends at its branch
  if (how == runner::cycles) psx_run_cycles(psx, instructions - (psx->cpu.cycle - start));
  while (psx->cpu.cycle - start < instructions) psx_step(psx);
}

TEST(CpuCodePage, StoresTakeEffectAtTheNextFetch) {
  for (const code_case& c : cases) {
    for (runner how : {runner::steps, runner::cycles, runner::block}) {
      if (how == runner::block && !c.block_ends) continue;
      SCOPED_TRACE(std::string(c.name) + " runner " + std::to_string(static_cast<int>(how)));
      auto psx = make_psx(1);
      mips::place(psx.get(), B, c.code);
      psx->cpu.pc = B;
      psx->cpu.cop0[12] = 0;  // no interrupt may move pc
      run(psx.get(), how, c.instructions);
      EXPECT_EQ(psx->cpu.cycle, c.instructions);
      if (c.isolates) {
        EXPECT_EQ(psx->write_enabled, 0u);
        EXPECT_EQ(psx->cpu.gpr[t2], 0u);
        EXPECT_EQ(psx->cpu.code, 0u);  // the last fetch read the isolated RAM
        psx_write32(psx.get(), 0xFFFE0130, 0x1E988);
        for (uint32_t i = 0; i < c.code.size(); ++i)  // the program is intact
          EXPECT_EQ(psx_read32(psx.get(), B + 4 * i), c.code[i]) << i;
      } else {
        EXPECT_EQ(psx->cpu.gpr[t2], 42u);
        EXPECT_EQ(psx->cpu.gpr[t3], 0u);  // skipped by the branch, where there is one
      }
    }
  }
}

// A run that starts with the cache isolated and maps RAM again from code outside RAM sees
// RAM's words at the next fetch.
TEST(CpuCodePage, MappingRestoredFromBiosArea) {
  constexpr uint32_t X = 0xBFC70000;  // a BIOS-area page that the BIOS leaves empty
  auto psx = make_psx(1);
  mips::place(psx.get(), B, {addiu(t2, zero, 42), beq(zero, zero, -1), nop()});
  mips::place(psx.get(), X,
              {lui(t0, 0xFFFE), lui(t1, 1), ori(t1, t1, 0xE988), lui(t3, B >> 16), jr(t3),
               sw(t1, 0x130, t0)});
  psx_write32(psx.get(), 0xFFFE0130, 0x804);
  psx->cpu.pc = X;
  psx->cpu.cop0[12] = 0;
  psx_run_cycles(psx.get(), 7);
  EXPECT_EQ(psx->write_enabled, 1u);
  EXPECT_EQ(psx->cpu.gpr[t2], 42u);
  EXPECT_EQ(psx->cpu.pc, B + 4);
}

}  // namespace
