// Root counters 0-2 and the vertical refresh (counter 3), scheduled in CPU cycles.
// One cycle is two processor clocks of 33,868,800 Hz; nothing is stepped per instruction.
#pragma once
#include <cstdint>

struct psx_instance;

struct root_counter {
  uint32_t count;        // counter value at start_cycle
  uint32_t mode;         // as written: 0x01 stop (counter 2), 0x08 count from start_cycle,
                         // 0x10 event at target, 0x20 event at 0xFFFF, 0x40 repeat, 0x300 clock
  uint32_t target;
  uint32_t start_cycle;  // cycle when last scheduled
  uint32_t interval;     // cycles from start_cycle to the next event; 0xFFFFFFFF = none
  uint32_t rate;         // processor clocks per counter tick
  uint32_t irq_bit;      // I_STAT bit raised by the event
};

struct psx_counters {
  root_counter counter[4];   // 0-2 at 0x1F801100 + i * 0x10; 3 the vertical refresh
  int32_t next_event;        // cycles from next_event_base to the earliest event; 0x7FFFFFFF none
  uint32_t next_event_base;  // cycle when next_event was computed
  uint32_t spu_sync_cycle;   // cycle of the sound processor's last catch-up (render pump)
  uint32_t lines_per_frame;  // 262 at 60 Hz, else 312
};

constexpr uint32_t psx_no_event = 0xFFFFFFFF;

// Allocates psx->counters (null when allocation fails), refresh 60 Hz, all scheduled.
void psx_counters_init(psx_instance* psx);
void psx_set_refresh(psx_instance* psx, uint32_t hz);
void psx_counter_set_count(psx_instance* psx, uint32_t index, uint32_t value);
void psx_counter_set_mode(psx_instance* psx, uint32_t index, uint32_t value);
void psx_counter_set_target(psx_instance* psx, uint32_t index, uint32_t value);
uint32_t psx_counter_read(psx_instance* psx, uint32_t index);  // 16-bit value
void psx_counters_update(psx_instance* psx);
void psx_counters_next(psx_instance* psx);
void psx_counter_reschedule(psx_instance* psx, uint32_t index);
void psx_counter_fire(psx_instance* psx, uint32_t index);
void psx_idle_skip(psx_instance* psx);
