// Root counters: events at the cycles their rates and targets give, reads from cycle.
#include <gtest/gtest.h>

#include "hw/psx_counters.h"
#include "hw/psx_hw.h"
#include "support/cpu_program.h"

namespace {

// The raw word accessors go past the acknowledge rule that an ordinary store to I_STAT obeys, so
// the request bits are cleared outright, whatever I_MASK holds.
uint32_t take_irq(psx_instance* psx) {  // returns and clears the request bits
  const uint32_t bits = psx_hw_word(psx, I_STAT);
  psx_hw_set_word(psx, I_STAT, 0);
  return bits;
}

// Runs the branch test at cycle c; returns the request bits it raised.
uint32_t test_at(psx_instance* psx, uint32_t c) {
  // No program runs here: the cycle is simply moved, and the branch test then handles whatever has
  // come due. Because take_irq clears the bits, a later call does not see them again.
  psx->cpu.cycle = c;
  psx_branch_test(psx);
  return take_irq(psx);
}

TEST(HwCounters, InitialState) {
  auto psx = make_psx(1);
  const psx_counters& k = *psx->counters;
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(k.counter[i].rate, 1u);
    EXPECT_EQ(k.counter[i].irq_bit, 0x10u << i);
    EXPECT_EQ(k.counter[i].interval, psx_no_event);
  }
  EXPECT_EQ(k.counter[3].mode, 0x58u);
  EXPECT_EQ(k.counter[3].target, 1u);
  // 564480 is 33868800 / 60. An interval in cycles is ticks * rate / 2, so a target of 1 gives
  // 282240.
  EXPECT_EQ(k.counter[3].rate, 564480u);
  EXPECT_EQ(k.counter[3].interval, 282240u);
  EXPECT_EQ(k.next_event, 282240);
  EXPECT_EQ(k.lines_per_frame, 262u);
  EXPECT_EQ(k.spu_sync_cycle, 0u);
}

TEST(HwCounters, RefreshAtSixtyHertz) {
  auto psx = make_psx(1);
  EXPECT_EQ(test_at(psx.get(), 282239), 0u);
  EXPECT_EQ(test_at(psx.get(), 282240), psx_irq_vblank);
  EXPECT_EQ(test_at(psx.get(), 564479), 0u);
  EXPECT_EQ(test_at(psx.get(), 564480), psx_irq_vblank);
  // A late branch test delays the following refresh by the same amount.
  EXPECT_EQ(test_at(psx.get(), 846820), psx_irq_vblank);
  // The third refresh was due at 846720 and is seen 100 cycles late. The next interval runs from
  // the cycle of the test, not from the due cycle.
  EXPECT_EQ(test_at(psx.get(), 846820 + 282239), 0u);
  EXPECT_EQ(test_at(psx.get(), 846820 + 282240), psx_irq_vblank);
}

// The new rate, 33868800 / 50 = 677376, is stored at once, but the event already scheduled stays
// at 282240. The interval after it is the first to use the new half, 338688.
TEST(HwCounters, RefreshChangedAfterResetKeepsTheFirstEvent) {
  auto psx = make_psx(1);
  psx_set_refresh(psx.get(), 50);
  EXPECT_EQ(psx->counters->counter[3].rate, 677376u);
  EXPECT_EQ(psx->counters->lines_per_frame, 312u);
  EXPECT_EQ(test_at(psx.get(), 282240), psx_irq_vblank);
  EXPECT_EQ(test_at(psx.get(), 282240 + 338687), 0u);
  EXPECT_EQ(test_at(psx.get(), 282240 + 338688), psx_irq_vblank);
}

struct fire_case {
  const char* name;
  uint32_t mode, target;
  std::vector<uint32_t> fires;  // offsets from the write at which the bit is raised
  uint32_t quiet_until;         // no further event up to this offset
};

// 1000 ticks at rate 8 come due after 1000 * 8 / 2 = 4000 cycles. An overflow at 0xFFFF ticks and
// rate 1 gives 32767, the half cycle dropped. Without bit 0x40, mode 0x218 fires once; 0x259 adds
// bit 0, which stops counter 2 here. For the repeating cases the quiet stretch ends one cycle
// before the next event.
const fire_case fire_cases[] = {
    {"repeat_clock8_target", 0x258, 1000, {4000, 8000, 12000}, 15999},
    {"one_shot", 0x218, 1000, {4000}, 100000},
    {"stopped", 0x259, 1000, {}, 200000},
    {"no_event_bits", 0x008, 1000, {}, 200000},
    {"overflow_event_rate1", 0x068, 0, {32767, 65534}, 98300},
};

class HwCounterFire : public ::testing::TestWithParam<fire_case> {};

TEST_P(HwCounterFire, Counter2) {
  const fire_case& c = GetParam();
  auto psx = make_psx(1);
  psx_counters* k = psx->counters;
  k->counter[3].interval = psx_no_event;  // silence the refresh for this test
  const uint32_t start = 1000;
  psx->cpu.cycle = start;
  psx_hw_write32(psx.get(), 0x1F801128, c.target);
  psx_hw_write32(psx.get(), 0x1F801124, c.mode);
  uint32_t last = 0;
  for (uint32_t at : c.fires) {
    // Testing one cycle early and then on the exact cycle pins the event down. As the second test
    // is not late, the offsets that follow are not shifted.
    EXPECT_EQ(test_at(psx.get(), start + at - 1), 0u) << at;
    EXPECT_EQ(test_at(psx.get(), start + at), psx_irq_counter2) << at;
    last = at;
  }
  // Steps of 997 are enough, because an event falling due between two samples would be raised by
  // the later one. With no fires, last is 0 and the scan starts one cycle after the write.
  for (uint32_t at = last + 1; at <= c.quiet_until; at += 997)
    EXPECT_EQ(test_at(psx.get(), start + at), 0u) << at;
}

INSTANTIATE_TEST_SUITE_P(Table, HwCounterFire, ::testing::ValuesIn(fire_cases), case_name<fire_case>);

TEST(HwCounters, CountWriteSchedulesOverflowEvent) {
  auto psx = make_psx(1);
  psx->cpu.cycle = 50;
  psx_counter_set_mode(psx.get(), 1, 0x0020);
  psx_counter_set_count(psx.get(), 1, 0x8000);
  // From 0x8000 to the overflow at 0xFFFF are 32767 ticks, and at rate 1 that is 32767 / 2 = 16383
  // cycles.
  EXPECT_EQ(psx->counters->counter[1].interval, 16383u);
  EXPECT_EQ(test_at(psx.get(), 50 + 16382), 0u);
  EXPECT_EQ(test_at(psx.get(), 50 + 16383), psx_irq_counter1);
}

TEST(HwCounters, ReadsComputeFromCycle) {
  auto psx = make_psx(1);
  psx->cpu.cycle = 40000;
  // Rate 1 means two ticks a cycle: 80000 ticks wrap in 16 bits to 14464.
  EXPECT_EQ(psx_counter_read(psx.get(), 0), (2u * 40000) & 0xFFFF);
  EXPECT_EQ(psx_hw_read32(psx.get(), 0x1F801100), (2u * 40000) & 0xFFFF);
  psx->cpu.cycle = 400;
  psx_hw_write16(psx.get(), 0x1F801104, 0x0008);
  psx->cpu.cycle = 1000;
  // The mode write at cycle 400 restarted the count, so 600 cycles give 1200 ticks.
  EXPECT_EQ(psx_hw_read16(psx.get(), 0x1F801100), 1200u);
  // Clock sources: counter 2 at clock / 8, counter 1 at the line rate, counter 0 pixel clock.
  psx_counter_set_mode(psx.get(), 2, 0x208);
  psx_counter_set_mode(psx.get(), 1, 0x108);
  psx_counter_set_mode(psx.get(), 0, 0x108);
  EXPECT_EQ(psx->counters->counter[2].rate, 8u);
  // The refresh rate divided by the lines of a frame, rounded down: 564480 / 262 = 2154. At 50 Hz,
  // below, 677376 / 312 gives 2171.
  EXPECT_EQ(psx->counters->counter[1].rate, 2154u);
  EXPECT_EQ(psx->counters->counter[0].rate, 5u);
  psx->cpu.cycle = 1000 + 800;
  // 800 cycles since the mode write, at two ticks a cycle and rate 8: 1600 / 8 = 200.
  EXPECT_EQ(psx_counter_read(psx.get(), 2), 200u);
  psx_set_refresh(psx.get(), 50);
  psx_counter_set_mode(psx.get(), 1, 0x100);
  EXPECT_EQ(psx->counters->counter[1].rate, 2171u);
}

TEST(HwCounters, RegistersReadBackModeAndTarget) {
  auto psx = make_psx(1);
  psx_hw_write32(psx.get(), 0x1F801114, 0x12358);
  psx_hw_write32(psx.get(), 0x1F801118, 0x1ABCD);
  EXPECT_EQ(psx_hw_read32(psx.get(), 0x1F801114), 0x12358u);
  EXPECT_EQ(psx_hw_read16(psx.get(), 0x1F801114), 0x2358u);
  EXPECT_EQ(psx_hw_read32(psx.get(), 0x1F801118), 0x1ABCDu);
  EXPECT_EQ(psx_hw_read16(psx.get(), 0x1F801118), 0xABCDu);
  // Addresses between the counter registers are plain storage.
  psx_hw_write32(psx.get(), 0x1F80110C, 77);
  EXPECT_EQ(psx_hw_read32(psx.get(), 0x1F80110C), 77u);
}

TEST(HwCounters, ScheduleSurvivesCycleWrap) {
  auto psx = make_psx(1);
  psx->counters->counter[3].interval = psx_no_event;
  psx->cpu.cycle = 0xFFFFFF00;
  psx_counter_set_target(psx.get(), 2, 1000);
  psx_counter_set_mode(psx.get(), 2, 0x258);
  // The cycle wraps 256 cycles after the start, so both tests run at small values, 3743 and 3744.
  // Comparing absolute cycles instead of elapsed ones would misplace the event.
  EXPECT_EQ(test_at(psx.get(), 0xFFFFFF00 + 3999), 0u);
  EXPECT_EQ(test_at(psx.get(), 0xFFFFFF00 + 4000), psx_irq_counter2);  // cycle 3744
}

TEST(HwCounters, IdleSkipStopsAtTheEarliestEvent) {
  auto psx = make_psx(1);
  psx->cpu.cycle = 100;
  psx_counter_set_target(psx.get(), 0, 500);
  psx_counter_set_mode(psx.get(), 0, 0x58);  // event after 250 cycles
  // The target of 500 at rate 1 is 250 cycles away, so the skip lands on 350. The event itself is
  // left to the branch test, which also starts the next interval, up to 600.
  psx_idle_skip(psx.get());
  EXPECT_EQ(psx->cpu.cycle, 350u);
  psx_idle_skip(psx.get());  // due now: nothing to skip
  EXPECT_EQ(psx->cpu.cycle, 350u);
  psx_branch_test(psx.get());
  EXPECT_EQ(take_irq(psx.get()), psx_irq_counter0);
  psx_idle_skip(psx.get());
  EXPECT_EQ(psx->cpu.cycle, 600u);
}

}  // namespace
