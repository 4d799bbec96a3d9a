// High-level BIOS: the kernel in host code, reached through trap words at the kernel vectors.
#pragma once
#include <array>
#include <cstdint>

struct psx_instance;

// Trap word: primary opcode 0x3B (unused by the R3000A); the low 8 bits select the action.
constexpr uint32_t hle_opcode(uint32_t code) { return 0xEC000000u + code; }

// Soft calls return to this address; ra holds it while the called function runs.
constexpr uint32_t soft_call_sentinel = 0x80001000;
// A soft call (with every soft call nested inside it) is abandoned after this many cycles:
// 1/16 s of emulated time, a few milliseconds of host time, so that an interrupt whose
// handler never returns cannot hold a render call. No sane event handler runs that long.
constexpr uint32_t soft_call_budget = 16934400 / 16;
// Soft calls nest when a handler re-enables interrupts; deeper calls are skipped.
constexpr uint32_t soft_call_max_depth = 16;

// Event control block: four little-endian words in emulated memory (the event table in bios_rom).
struct EvCB {
  uint32_t reserved;  // always 0
  uint32_t status;    // 0 closed, 0x1000 open and disabled, 0x2000 enabled, 0x4000 delivered
  uint32_t mode;      // 0x1000 call the handler on delivery; anything else marks it delivered
  uint32_t handler;   // guest address
};
constexpr uint32_t bios_event_classes = 192;  // class slots in the table
constexpr uint32_t bios_event_specs = 32;     // spec slots per class slot
constexpr uint32_t bios_event_table_offset = 0x1000;  // from the start of bios_rom
constexpr uint32_t bios_event_table_size = bios_event_classes * bios_event_specs * 16;  // 0x18000

// Thread control block: a cooperative register set switched by ChangeTh.
struct TCB {
  uint32_t status;    // 0 free, 1 ready, 2 running
  uint32_t regs[32];  // r0-r31
  uint32_t pc;
};
constexpr uint32_t bios_thread_count = 8;
constexpr uint32_t bios_intr_slot_count = 8;

// The BIOS's private state, one per instance, owned by it.
struct bios_state {
  uint8_t* entry_int_hook;  // jump buffer from HookEntryInt (48 bytes inside one region), or null
  uint32_t saved_regs[32];  // r0-r31 when the last interrupt was taken
  uint32_t saved_lo;
  uint32_t saved_hi;
  uint8_t* event_table;     // bios_rom + 0x1000, 192 x 32 EvCB
  uint8_t* counter_events;  // event_table + 0x8000: class slot 64, the root counter events
  uint32_t heap_start;      // guest address of the first heap_block; 0 until InitHeap
  uint32_t intr_routine_slots[bios_intr_slot_count];  // guest addresses of routine records, 0 empty
  TCB threads[bios_thread_count];
  uint32_t current_thread;  // index of the running TCB
  uint32_t soft_call_depth;  // soft calls in progress
  uint32_t soft_call_start;  // cycle at which the outermost of them began
  uint64_t soft_call_steps;  // psx_step calls made inside soft calls since reset (for kelvo run)
};

using hle_handler = void (*)(psx_instance* psx);

// Trap actions by code 0-5; codes 6-255 do nothing (execution goes on after the word).
extern const std::array<hle_handler, 6> hle_trap_table;
// Kernel call tables by call number (t1 & 0xFF). Constant: built at compile time, shared by all
// instances and threads.
extern const std::array<hle_handler, 256> a0_handlers;
extern const std::array<hle_handler, 256> b0_handlers;
extern const std::array<hle_handler, 256> c0_handlers;
// Name of an implemented call (vector 0xA0, 0xB0 or 0xC0), or null for the default call.
const char* bios_call_name(uint32_t vector, uint32_t number);

void bios_init(psx_instance* psx);               // at the end of every reset; replaces psx->bios
void hle_trap_execute(psx_instance* psx);        // primary opcode 59
void bios_exception_handler(psx_instance* psx);  // from psx_exception; always sets pc
void bios_free(bios_state* bios);                // from psx_destroy

// Run the emulated function at address until it returns to soft_call_sentinel (checked after
// every instruction) or the budget is spent; pc is left at the sentinel. soft_call keeps ra,
// soft_call_no_restore leaves ra = soft_call_sentinel.
void soft_call(psx_instance* psx, uint32_t address);
void soft_call_no_restore(psx_instance* psx, uint32_t address);
