// Hardware registers: the interrupt controller's acknowledge rule, DICR, fixed words, storage.
#include <gtest/gtest.h>

#include "hw/psx_counters.h"
#include "hw/psx_hw.h"
#include "spu/spu.h"
#include "support/cpu_program.h"

namespace {

struct ack_case {
  const char* name;
  uint32_t stat, mask, width, value, stat_after;
};

const ack_case ack_cases[] = {
    {"acknowledge_drop_and_bit9", 0x0011, 0x0201, 32, 0xFFFFFFFE, 0x0200},
    {"bit9_needs_mask", 0x0011, 0x0001, 32, 0xFFFFFFFE, 0},
    {"bit9_needs_value", 0x0201, 0x0201, 32, 0xFFFFFDFF, 0x0001},
    {"keep_all", 0x0079, 0x0079, 32, 0xFFFFFFFF, 0x0079},
    {"high_bits_masked_in_32", 0xFFFF0001, 0x0001FDFF, 32, 0xFFFFFFFF, 0x00010001},
    {"half_write_clears_low_only", 0xABCD0079, 0xFFFFFFFF, 16, 0, 0xABCD0000},
    {"half_write_rule", 0x12340011, 0x00000201, 16, 0xFFFE, 0x12340200},
};

class HwAcknowledge : public ::testing::TestWithParam<ack_case> {};

TEST_P(HwAcknowledge, IStatWrite) {
  const ack_case& c = GetParam();
  auto psx = make_psx(1);
  psx_hw_set_word(psx.get(), I_STAT, c.stat);
  psx_hw_set_word(psx.get(), I_MASK, c.mask);
  if (c.width == 32)
    psx_write32(psx.get(), I_STAT, c.value);
  else
    psx_write16(psx.get(), I_STAT, c.value);
  EXPECT_EQ(psx_read32(psx.get(), I_STAT), c.stat_after);
  EXPECT_EQ(psx_read16(psx.get(), I_STAT), c.stat_after & 0xFFFF);
  EXPECT_EQ(psx_read32(psx.get(), I_MASK), c.mask);
}

INSTANTIATE_TEST_SUITE_P(Table, HwAcknowledge, ::testing::ValuesIn(ack_cases), case_name<ack_case>);

TEST(HwRegisters, MaskWrites) {
  auto psx = make_psx(1);
  psx_write32(psx.get(), I_MASK, 0xAAAA5555);
  EXPECT_EQ(psx_read32(psx.get(), I_MASK), 0xAAAA5555u);
  psx_write16(psx.get(), I_MASK, 0x1234);
  EXPECT_EQ(psx_read32(psx.get(), I_MASK), 0xAAAA1234u);
  EXPECT_EQ(psx_read16(psx.get(), I_MASK), 0x1234u);
}

// The rules belong to the register's own aligned word; its other halfword is plain storage.
TEST(HwRegisters, RulesOnlyAtTheRegisterAddress) {
  auto psx = make_psx(1);
  psx_hw_set_word(psx.get(), I_STAT, 0x00030011);
  psx_hw_set_word(psx.get(), I_MASK, 0x1);
  psx_write16(psx.get(), I_STAT + 2, 0);  // no acknowledge: the low half stays
  EXPECT_EQ(psx_read32(psx.get(), I_STAT), 0x00000011u);
  psx_write16(psx.get(), 0x1F801106, 0x58);  // upper half of counter 0's mode word
  EXPECT_EQ(psx->counters->counter[0].mode, 0u);
  EXPECT_EQ(psx_read16(psx.get(), 0x1F801106), 0x58u);
  psx_write32(psx.get(), DPCR, 0x00080000);
  psx_write32(psx.get(), DICR, 0x00100000);
  psx_write32(psx.get(), DMA4_CHCR + 2, 0x01000201);  // unaligned: stored, starts nothing
  EXPECT_EQ(psx_read32(psx.get(), DMA4_CHCR + 2), 0x01000201u);
  EXPECT_EQ(psx_read32(psx.get(), I_STAT), 0x00000011u);
}

TEST(HwRegisters, RaisingIgnoresTheMask) {
  auto psx = make_psx(1);
  psx_raise_spu_irq(psx.get());
  EXPECT_EQ(psx_read32(psx.get(), I_STAT), 0x200u);
}

TEST(HwRegisters, DicrFlagsAcknowledgeByOne) {
  struct dicr_case { uint32_t before, written, after; };
  const dicr_case cases[] = {
      {0x10900000, 0x10900000, 0x00900000},
      {0xFF000000, 0x00000000, 0xFF000000},
      {0xFF000000, 0x0F123456, 0xF0123456},
      {0x00000000, 0xFFFFFFFF, 0x00FFFFFF},
  };
  for (const dicr_case& c : cases) {
    auto psx = make_psx(1);
    psx_hw_set_word(psx.get(), DICR, c.before);
    psx_write32(psx.get(), DICR, c.written);
    EXPECT_EQ(psx_read32(psx.get(), DICR), c.after) << std::hex << c.before << " " << c.written;
  }
}

TEST(HwRegisters, FixedWordsAndStorage) {
  auto psx = make_psx(1);
  EXPECT_EQ(psx_read32(psx.get(), 0x1F801814), 0x14802000u);
  EXPECT_EQ(psx_read16(psx.get(), 0x1F801814), 0u);
  psx_write32(psx.get(), 0x1F801814, 0x55);  // ignored
  psx_write16(psx.get(), 0x1F801814, 0x66);  // stored
  EXPECT_EQ(psx_read32(psx.get(), 0x1F801814), 0x14802000u);
  EXPECT_EQ(psx_read16(psx.get(), 0x1F801814), 0x66u);
  psx_write32(psx.get(), 0x1F801014, 0x99);
  EXPECT_EQ(psx_read32(psx.get(), 0x1F801014), 0u);
  EXPECT_EQ(psx_read16(psx.get(), 0x1F801014), 0x99u);
  // Plain storage elsewhere, including DPCR and other DMA channels.
  for (uint32_t a : {DPCR, 0x1F8010A8u, 0x1F8010A0u, 0x1F801040u, 0x1F80FFF0u}) {
    psx_write32(psx.get(), a, 0x87654321);
    EXPECT_EQ(psx_read32(psx.get(), a), 0x87654321u) << std::hex << a;
    psx_write16(psx.get(), a, 0xBEEF);
    EXPECT_EQ(psx_read32(psx.get(), a), 0x8765BEEFu) << std::hex << a;
  }
  EXPECT_EQ(psx_read32(psx.get(), 0x1F8010A8), 0x8765BEEFu);
}

// 32-bit stores to the sound window stay in the hardware page; 16-bit ones go to the sound
// processor, whose reads replace the stored halfwords.
TEST(HwRegisters, SoundWindowWidths) {
  auto psx = make_psx(1);
  psx_write32(psx.get(), 0x1F801C00, 0x11112222);
  EXPECT_EQ(psx_read32(psx.get(), 0x1F801C00), 0x11112222u);
  ASSERT_NE(psx->spu, nullptr);
  EXPECT_EQ(psx->spu->regs[0], 0u);  // the sound processor saw nothing
  psx_write16(psx.get(), 0x1F801C02, 0x3333);
  EXPECT_EQ(psx->spu->regs[1], 0x3333u);
  EXPECT_EQ(psx_read16(psx.get(), 0x1F801C02), 0x3333u);
  EXPECT_EQ(psx_read32(psx.get(), 0x1F801C00), 0x11112222u);  // not stored in the page
}

// Halfword loads into r0 still read (the data port advances); word loads into r0 read nothing.
TEST(HwRegisters, HalfwordLoadIntoR0ReachesTheDataPort) {
  using namespace mips;
  auto psx = make_psx(1);
  ASSERT_NE(psx->spu, nullptr);
  psx_write16(psx.get(), 0x1F801DA6, 0x100);  // transfer address 0x800
  set_regs(psx.get(), {{s0, 0x1F801DA8}});
  run_program(psx.get(), {lh(zero, 0, s0), lhu(zero, 0, s0), lw(zero, 0, s0), lb(zero, 0, s0)}, 4);
  EXPECT_EQ(psx->spu->transfer_address, 0x804u);
  EXPECT_EQ(psx->cpu.gpr[0], 0u);
}

}  // namespace
