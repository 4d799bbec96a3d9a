// Trap words, the three call tables and the BIOS's initialisation.
#include <cstring>
#include <new>

#include "bios/bios_calls.h"
#include "cpu/psx_instance.h"

namespace {

// Connects trap words in emulated memory to native handlers. bios_init plants the words at the
// call vectors; when one is executed, hle_trap_execute picks a trap handler by its low byte, and
// traps 1-3 then index a 256-entry table with the call number in t1. Those tables are built at
// compile time from the lists below, which also supply the names for bios_call_name. The region
// helpers at the end turn an emulated address into a host pointer with a known length, which the
// calls use to stay in bounds.
struct hle_call {
  uint32_t number;
  const char* name;
  hle_handler handler;
};

// Several numbers may share a handler. A number must stay below 256 and appear once: with a
// duplicate, build_table would keep the last entry but find_name would report the first.
constexpr hle_call a0_calls[] = {
    {0x0E, "abs", bios_abs},
    {0x0F, "labs", bios_abs},
    {0x10, "atoi", bios_atoi},
    {0x11, "atol", bios_atoi},
    {0x13, "setjmp", bios_setjmp},
    {0x14, "longjmp", bios_longjmp},
    {0x15, "strcat", bios_strcat},
    {0x16, "strncat", bios_strncat},
    {0x17, "strcmp", bios_strcmp},
    {0x18, "strncmp", bios_strncmp},
    {0x19, "strcpy", bios_strcpy},
    {0x1A, "strnpy", bios_strnpy},
    {0x1B, "strlen", bios_strlen},
    {0x1C, "index", bios_strchr},
    {0x1D, "rindex", bios_strrchr},
    {0x1E, "strchr", bios_strchr},
    {0x1F, "strrchr", bios_strrchr},
    {0x20, "strpbrk", bios_strpbrk},
    {0x21, "strspn", bios_strspn},
    {0x22, "strcspn", bios_strcspn},
    {0x23, "strtok", bios_strtok},
    {0x24, "strstr", bios_strstr},
    {0x25, "toupper", bios_toupper},
    {0x26, "tolower", bios_tolower},
    {0x27, "bcopy", bios_bcopy},
    {0x28, "bzero", bios_bzero},
    {0x29, "bcmp", bios_memcmp},
    {0x2A, "memcpy", bios_memcpy},
    {0x2B, "memset", bios_memset},
    {0x2C, "memmove", bios_memcpy},
    {0x2D, "memcmp", bios_memcmp},
    {0x2E, "memchr", bios_memchr},
    {0x2F, "rand", bios_rand},
    {0x30, "srand", bios_srand},
    {0x33, "malloc", bios_malloc},
    {0x39, "InitHeap", bios_InitHeap},
    {0x3E, "puts", bios_return_only},
    {0x3F, "printf", bios_return_only},
    {0x44, "FlushCache", bios_return_only},
    {0x70, "_bu_init(a0_70)", bios_a0_70},
    {0x71, "_96_init(a0_71)", bios_return_only},
    {0x72, "_96_remove(a0_72)", bios_return_only},
};

constexpr hle_call b0_calls[] = {
    {0x02, "bios_b0_02", bios_b0_02},
    {0x03, "bios_b0_03", bios_b0_03},
    {0x04, "bios_b0_04", bios_b0_04},
    {0x05, "bios_b0_05", bios_b0_05},
    {0x06, "bios_b0_06", bios_b0_06},
    {0x07, "DeliverEvent", bios_DeliverEvent},
    {0x08, "OpenEvent", bios_OpenEvent},
    {0x09, "CloseEvent", bios_CloseEvent},
    {0x0A, "WaitEvent", bios_EnableEvent},
    {0x0B, "TestEvent", bios_TestEvent},
    {0x0C, "EnableEvent", bios_EnableEvent},
    {0x0D, "DisableEvent", bios_DisableEvent},
    {0x0E, "OpenTh", bios_OpenTh},
    {0x0F, "CloseTh", bios_CloseTh},
    {0x10, "ChangeTh", bios_ChangeTh},
    {0x17, "ReturnFromException", bios_ReturnFromException},
    {0x18, "ResetEntryInt", bios_ResetEntryInt},
    {0x19, "HookEntryInt", bios_HookEntryInt},
    {0x20, "UnDeliverEvent", bios_UnDeliverEvent},
    {0x3F, "puts(b0)", bios_return_only},
    {0x56, "GetC0Table", bios_GetC0Table},
    {0x57, "GetB0Table", bios_GetB0Table},
};

// 0x3F needs its entry: unlisted, it would run bios_default_call, which returns a1 in v0.
constexpr hle_call c0_calls[] = {
    {0x02, "SysEnqIntRP", bios_SysEnqIntRP},
    {0x03, "SysDeqIntRP", bios_SysDeqIntRP},
    {0x0A, "ChangeClearRCnt", bios_ChangeClearRCnt},
    {0x3F, "", bios_return_only},
};

template <size_t N>
constexpr std::array<hle_handler, 256> build_table(const hle_call (&calls)[N]) {
  std::array<hle_handler, 256> table{};
  // Filling the table first leaves no null entry, so the dispatchers call through it without a
  // test.
  for (auto& h : table) h = bios_default_call;
  for (const hle_call& c : calls) table[c.number] = c.handler;
  return table;
}

template <size_t N>
const char* find_name(const hle_call (&calls)[N], uint32_t number) {
  for (const hle_call& c : calls)
    if (c.number == number) return c.name;
  // An unlisted number has no name, though calling it still runs bios_default_call.
  return nullptr;
}

// Trap 0: return to ra.
void hle_return(psx_instance* psx) {
  bios_return(psx);
  // Comes after the handler, so it sees the pc and registers the call left behind.
  psx_branch_test(psx);
}

void hle_a0(psx_instance* psx) {
  // The mask keeps the index inside the table: t1 = 0x12F runs call 0x2F, rand.
  a0_handlers[bios_reg(psx, reg_t1) & 0xFF](psx);
  psx_branch_test(psx);
}

void hle_b0(psx_instance* psx) {
  b0_handlers[bios_reg(psx, reg_t1) & 0xFF](psx);
  psx_branch_test(psx);
}

void hle_c0(psx_instance* psx) {
  c0_handlers[bios_reg(psx, reg_t1) & 0xFF](psx);
  psx_branch_test(psx);
}

// Trap 4, at the reset address: nothing.
void hle_bootstrap(psx_instance*) {}

// Trap 5: return from an executed program through the record at s0.
void hle_exec_return(psx_instance* psx) {
  uint32_t* r = psx->cpu.gpr;
  // The record must fit whole in one region; its last word, at 0x38, ends at 0x3C. If it does not,
  // the registers stay as they are and the jump goes to the current ra.
  if (const uint8_t* rec = bios_block(psx, r[reg_s0], 0x3C)) {
    r[reg_sp] = bios_get32(rec + 0x28);
    r[reg_fp] = bios_get32(rec + 0x2C);
    r[reg_gp] = bios_get32(rec + 0x30);
    r[reg_ra] = bios_get32(rec + 0x34);
    // Overwriting s0 is harmless by now, because rec is already a host pointer.
    r[reg_s0] = bios_get32(rec + 0x38);
  }
  r[reg_v0] = 1;
  psx->cpu.pc = r[reg_ra];
}

void poke32(psx_instance* psx, uint32_t address, uint32_t value) {
  // An unmapped address is skipped silently.
  if (uint8_t* p = psx_translate(psx, address)) bios_set32(p, value);
}

}  // namespace

// The position is the trap code, so the order must agree with the hle_opcode numbers planted by
// bios_init: hle_opcode(2) at 0xB0 reaches hle_b0.
constinit const std::array<hle_handler, 6> hle_trap_table = {
    hle_return, hle_a0, hle_b0, hle_c0, hle_bootstrap, hle_exec_return,
};
constinit const std::array<hle_handler, 256> a0_handlers = build_table(a0_calls);
constinit const std::array<hle_handler, 256> b0_handlers = build_table(b0_calls);
constinit const std::array<hle_handler, 256> c0_handlers = build_table(c0_calls);

const char* bios_call_name(uint32_t vector, uint32_t number) {
  // Same mask as the dispatchers, so the name matches the call that would run.
  number &= 0xFF;
  switch (vector) {
    case 0xA0: return find_name(a0_calls, number);
    case 0xB0: return find_name(b0_calls, number);
    case 0xC0: return find_name(c0_calls, number);
    default: return nullptr;
  }
}

void bios_default_call(psx_instance* psx) { bios_return_value(psx, bios_reg(psx, reg_a1)); }
void bios_return_only(psx_instance* psx) { bios_return(psx); }
// Fixed address of a table in RAM that bios_init fills only in part: the word it writes at 0x68C
// is entry 6, 0x674 + 4 * 6.
void bios_GetC0Table(psx_instance* psx) { bios_return_value(psx, 0x00000674); }
void bios_GetB0Table(psx_instance* psx) { bios_return_value(psx, 0x00000874); }

void hle_trap_execute(psx_instance* psx) {
  uint32_t code = psx->cpu.code & 0xFF;
  // Codes from 6 up do nothing.
  if (code < hle_trap_table.size()) hle_trap_table[code](psx);
}

void bios_init(psx_instance* psx) {
  // Allows a repeated init. The pointer is cleared next, so a failed allocation cannot leave it
  // dangling.
  bios_free(psx->bios);
  psx->bios = nullptr;
  bios_state* bios = new (std::nothrow) bios_state{};
  // Nothing has been planted yet at this point, and the calls that use psx->bios test it for null.
  if (!bios) return;

  // The event table lives inside the ROM buffer, not in an allocation of its own.
  bios->event_table = psx->bios_rom + bios_event_table_offset;
  std::memset(bios->event_table, 0, bios_event_table_size);
  bios->counter_events = bios->event_table + 64 * bios_event_specs * 16;
  // Same value as th_running in bios_threads.cpp. ChangeTh saves registers only for a thread in
  // this state, so without it the first switch away would lose the main thread's context.
  bios->threads[0].status = 2;

  // Some words point to others: 0x150 holds 0x160, which holds 0x248, where the device name is
  // written below.
  static constexpr struct {
    uint32_t address, value;
  } words[] = {
      {0x0000, hle_opcode(0)}, {0x00A0, hle_opcode(1)}, {0x00B0, hle_opcode(2)},
      {0x00C0, hle_opcode(3)}, {0x0150, 0x00000160},    {0x0154, 0x00000320},
      {0x0160, 0x00000248},    {0x068C, 0x00000C80},    {0x07A0, hle_opcode(0)},
      {0x0874, 0x000043D0},    {0x0884, hle_opcode(0)}, {0x0894, hle_opcode(0)},
      {0x09E0, 0x000043D0},    {0x0CA8, 0x1F410004},    {0x0CF0, 0x3C020000},
      {0x0CF4, 0x2442641C},    {0x4C54, hle_opcode(0)}, {0x4D98, 0x946F000A},
      {0x8000, hle_opcode(5)},
  };
  for (const auto& w : words) poke32(psx, w.address, w.value);
  // Device name "bu" at 0x248.
  poke32(psx, 0x0248, 0x00007562);
  bios_set32(psx->bios_rom, hle_opcode(4));

  // Published last, once the state and the planted words are complete.
  psx->bios = bios;
}

// Deleting null is a no-op, so the first bios_init may pass a null state.
void bios_free(bios_state* bios) { delete bios; }

// Memory regions.

bios_span bios_region(psx_instance* psx, uint32_t address) {
  // The translated pointer carries no length, so the search below finds the buffer it lies in and
  // counts the bytes left: RAM offset 0x1FFFF0 gives 16.
  uint8_t* p = psx_translate(psx, address);
  if (!p) return {nullptr, 0};
  const struct {
    uint8_t* base;
    uint32_t size;
  } regions[] = {{psx->ram, psx_ram_size},
                 {psx->parallel_port, psx_parallel_size},
                 {psx->bios_rom, psx_bios_size},
                 {psx->hw, psx_hw_size}};
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  for (const auto& r : regions) {
    // Unsigned: a pointer below the base wraps to a huge offset, so one comparison checks both
    // ends.
    const uintptr_t offset = at - reinterpret_cast<uintptr_t>(r.base);
    if (offset < r.size) return {p, uint32_t(r.size - offset)};
  }
  return {nullptr, 0};
}

uint8_t* bios_block(psx_instance* psx, uint32_t address, uint32_t bytes) {
  bios_span s = bios_region(psx, address);
  // All or nothing, so callers can access the whole block without further checks.
  return s.size >= bytes ? s.data : nullptr;
}

bool bios_is_ram(const psx_instance* psx, const uint8_t* p) {
  // Tests this one byte only; a caller must check the length separately, as malloc does with its
  // span.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(psx->ram);
  return offset < psx_ram_size;
}
