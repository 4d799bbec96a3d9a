// Root counters: each keeps the cycles to its next event; the block keeps the earliest one.
// All schedule arithmetic is unsigned 32-bit so that it survives the wrap of cycle.
#include "hw/psx_counters.h"

#include <new>

#include "cpu/psx_instance.h"
#include "hw/psx_hw.h"

namespace {

constexpr uint32_t psx_clock_hz = 33868800;
constexpr uint32_t psx_pixel_divider = 386;

void raise(psx_instance* psx, uint32_t bits) {
  psx_hw_set_word(psx, I_STAT, psx_hw_word(psx, I_STAT) | bits);
}

// The unsigned difference is the time elapsed even across a wrap: from 0xFFFFFFF0 to 0x10 is 0x20
// cycles.
bool due(const psx_instance* psx, const root_counter& c) {
  return psx->cpu.cycle - c.start_cycle >= c.interval;
}

}  // namespace

void psx_counters_init(psx_instance* psx) {
  auto* k = new (std::nothrow) psx_counters{};
  psx->counters = k;
  // A failed allocation leaves counters null, which the public entry points test for;
  // psx_counter_reschedule, psx_counters_next and psx_counter_fire rely on their callers having
  // done so.
  if (!k) return;
  for (uint32_t i = 0; i < 3; ++i) {
    k->counter[i].rate = 1;
    k->counter[i].irq_bit = psx_irq_counter0 << i;
  }
  k->counter[3].mode = 0x58;
  k->counter[3].target = 1;
  k->counter[3].irq_bit = psx_irq_vblank;
  // Sets counter 3's rate, which the reschedule below needs: at 60 Hz it is 564480, so with target
  // 1 the interval is 282240 cycles.
  psx_set_refresh(psx, 60);
  for (uint32_t i = 0; i < 4; ++i) psx_counter_reschedule(psx, i);
  psx_counters_next(psx);
}

void psx_set_refresh(psx_instance* psx, uint32_t hz) {
  if (!psx->counters || hz == 0) return;
  // The new rate reaches counter 3's interval only at its next reschedule, and counters 0 and 1
  // only when their mode is set again.
  psx->counters->counter[3].rate = psx_clock_hz / hz;
  psx->counters->lines_per_frame = hz == 60 ? 262 : 312;
}

void psx_counter_reschedule(psx_instance* psx, uint32_t index) {
  root_counter& c = psx->counters->counter[index];
  c.start_cycle = psx->cpu.cycle;
  // No event is scheduled for counter 2 when mode bit 0 is set, nor for a counter with both 0x10
  // and 0x20 clear. If both are set, 0x10 wins and the target is used. One cycle is worth two
  // counts at rate 1, hence the halving: target 1000 from count 0 at rate 8 takes 4000 cycles.
  if ((index == 2 && (c.mode & 0x01)) || !(c.mode & 0x30))
    c.interval = psx_no_event;
  else if (c.mode & 0x10)
    c.interval = ((c.target - c.count) * c.rate) >> 1;
  else
    c.interval = ((0xFFFF - c.count) * c.rate) >> 1;
}

void psx_counters_next(psx_instance* psx) {
  psx_counters* k = psx->counters;
  k->next_event = 0x7FFFFFFF;
  k->next_event_base = psx->cpu.cycle;
  for (const root_counter& c : k->counter) {
    if (c.interval == psx_no_event) continue;
    // Read as signed, an event already past comes out negative, and next_event becomes 0 at once.
    const auto d = static_cast<int32_t>(c.start_cycle + c.interval - psx->cpu.cycle);
    if (d < 0) {
      k->next_event = 0;
      return;
    }
    if (d < k->next_event) k->next_event = d;
  }
}

void psx_counter_fire(psx_instance* psx, uint32_t index) {
  root_counter& c = psx->counters->counter[index];
  c.count = 0;
  psx_counter_reschedule(psx, index);
  raise(psx, c.irq_bit);
  // Without mode bit 0x40 the counter fires once. This must follow the reschedule, which would set
  // the interval again; a later write of count, target or mode does just that.
  if (!(c.mode & 0x40)) c.interval = psx_no_event;
}

void psx_counters_update(psx_instance* psx) {
  psx_counters* k = psx->counters;
  if (!k) return;
  // The refresh restarts from this branch test, so lateness carries over.
  if (due(psx, k->counter[3])) {
    psx_counter_reschedule(psx, 3);
    raise(psx, k->counter[3].irq_bit);
  }
  for (uint32_t i = 0; i < 3; ++i)
    if (due(psx, k->counter[i])) psx_counter_fire(psx, i);
  psx_counters_next(psx);
}

uint32_t psx_counter_read(psx_instance* psx, uint32_t index) {
  if (!psx->counters || index > 2) return 0;
  const root_counter& c = psx->counters->counter[index];
  // With mode bit 0x08 clear the value follows the global cycle and not the last restart. At rate
  // 8 and count 0, 100 cycles read as 2 * 12 = 24.
  const uint32_t v = (c.mode & 0x08) ? psx->cpu.cycle - c.start_cycle : psx->cpu.cycle;
  const uint32_t rate = c.rate ? c.rate : 1;
  return (c.count + 2 * (v / rate)) & 0xFFFF;
}

void psx_counter_set_count(psx_instance* psx, uint32_t index, uint32_t value) {
  if (!psx->counters || index > 2) return;
  psx->counters->counter[index].count = value;
  psx_counter_reschedule(psx, index);
  psx_counters_next(psx);
}

void psx_counter_set_target(psx_instance* psx, uint32_t index, uint32_t value) {
  if (!psx->counters || index > 2) return;
  psx->counters->counter[index].target = value;
  psx_counter_reschedule(psx, index);
  psx_counters_next(psx);
}

void psx_counter_set_mode(psx_instance* psx, uint32_t index, uint32_t value) {
  psx_counters* k = psx->counters;
  if (!k || index > 2) return;
  root_counter& c = k->counter[index];
  c.mode = value;
  c.count = 0;
  const uint32_t source = value & 0x300;
  const uint32_t refresh_rate = k->counter[3].rate;
  const uint32_t lines = k->lines_per_frame ? k->lines_per_frame : 262;
  c.rate = 1;
  // At 60 Hz, 564480 / 386 / 262 gives 5 here, and the line source of counter 1 gives 564480 / 262
  // = 2154.
  if (index == 0 && source == 0x100) c.rate = refresh_rate / psx_pixel_divider / lines;
  if (index == 1 && source == 0x100) c.rate = refresh_rate / lines;
  if (index == 2 && source == 0x200) c.rate = 8;
  if (c.rate == 0) c.rate = 1;
  psx_counter_reschedule(psx, index);
  psx_counters_next(psx);
}

// Moves the clock to the earliest event but raises nothing; the next psx_counters_update finds
// that counter due. Counter 3 stays scheduled, as the setters reject its index, so it bounds the
// jump.
void psx_idle_skip(psx_instance* psx) {
  const psx_counters* k = psx->counters;
  if (!k) return;
  int32_t d = 0x7FFFFFFF;
  for (const root_counter& c : k->counter) {
    if (c.interval == psx_no_event) continue;
    const auto e = static_cast<int32_t>(c.start_cycle + c.interval - psx->cpu.cycle);
    if (e < d) d = e;
  }
  if (d > 0) psx->cpu.cycle += static_cast<uint32_t>(d);
}
