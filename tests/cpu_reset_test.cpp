// Reset and release of an instance.
#include <gtest/gtest.h>

#include "hw/psx_hw.h"
#include "support/cpu_program.h"

namespace {

// Reset must bring a used machine back to a known state, and release must be repeatable. The tests
// dirty processor fields and memory, call psx_reset and look for start values, including a
// processor id that depends on the machine kind. The last test destroys an instance early and
// keeps using it.
TEST(CpuReset, ProcessorState) {
  struct kind_case { int kind; uint32_t prid; };
  for (const kind_case c : {kind_case{1, 2}, kind_case{2, 0x10}, kind_case{3, 0}}) {
    auto psx = make_psx(0);
    psx->cpu.gpr[5] = 9;
    psx->cpu.cycle = 1234;
    psx->cpu.block_end = 1;
    psx_reset(psx.get(), c.kind);
    EXPECT_EQ(psx->cpu.pc, 0xBFC00000u);
    EXPECT_EQ(psx->cpu.cop0[12], 0x10900000u);
    EXPECT_EQ(psx->cpu.cop0[15], c.prid);
    EXPECT_EQ(psx->cpu.gpr[5], 0u);
    EXPECT_EQ(psx->cpu.cycle, 0u);
    EXPECT_EQ(psx->cpu.block_end, 0u);
    EXPECT_EQ(psx->cpu.in_delay_slot, 0u);
    EXPECT_NE(psx->counters, nullptr);
  }
}

TEST(CpuReset, ClearsMemoryAndRegisters) {
  auto psx = make_psx(0);
  psx_write32(psx.get(), 0x80100000, 5);
  // The last word of the 2 MB RAM, which catches a clear that stops short.
  psx_write32(psx.get(), 0x801FFFFC, 5);
  psx_write32(psx.get(), 0x1F000000, 5);
  psx_write32(psx.get(), 0x1F800000, 5);
  psx_write32(psx.get(), 0x1F801074, 5);
  psx_write32(psx.get(), 0x1F8010F0, 5);
  psx_reset(psx.get(), 1);
  EXPECT_EQ(psx_read32(psx.get(), 0x80100000), 0u);
  EXPECT_EQ(psx_read32(psx.get(), 0x801FFFFC), 0u);
  EXPECT_EQ(psx_read32(psx.get(), 0x1F000000), 0u);
  EXPECT_EQ(psx_read32(psx.get(), 0x1F800000), 0u);
  // Reads all 1024 words of the register page, not just the two written above.
  for (uint32_t a = 0x1F801000; a < 0x1F802000; a += 4) {
    const uint32_t expected = a == 0x1F801814 ? 0x14802000 : 0;  // the fixed status word
    EXPECT_EQ(psx_read32(psx.get(), a), expected) << std::hex << a;
  }
}

TEST(CpuReset, DestroyReleasesBlocksOnce) {
  auto psx = make_psx(1);
  psx_destroy(psx.get());
  // Null pointers let the later destroy calls find nothing left to free.
  EXPECT_EQ(psx->spu, nullptr);
  EXPECT_EQ(psx->counters, nullptr);
  EXPECT_EQ(psx->bios, nullptr);
  psx_destroy(psx.get());  // and again by the fixture
  // A machine without its blocks still runs without faulting.
  run_program(psx.get(), {mips::beq(0, 0, -1), mips::nop()}, 3);
  EXPECT_EQ(psx_read32(psx.get(), 0x1F801100), 0u);
  // There is no assertion: returning without a crash is the check.
  psx_write32(psx.get(), 0x1F801104, 0x58);
}

}  // namespace
