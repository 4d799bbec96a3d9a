// One emulated machine: CPU state, every byte of emulated memory and the page table.
#pragma once
#include <cstddef>
#include <cstdint>

struct spu_state;
struct psx_counters;
struct bios_state;

// The processor's register file and interpreter flags. All fields unsigned 32-bit.
struct r3000_state {
  uint32_t gpr[32];        // r0-r31; r0 stays 0
  uint32_t lo, hi;         // multiply/divide results
  uint32_t cop0[32];       // coprocessor 0: 12 Status, 13 Cause, 14 EPC, 15 PRId
  uint32_t pc;             // address of the next instruction to fetch
  uint32_t code;           // instruction word being executed
  uint32_t cycle;          // +1 per fetched instruction (2 clocks of 33.8688 MHz); wraps
  uint32_t in_delay_slot;  // 1 from a taken branch until its delay slot is handled
  uint32_t block_end;      // set by every taken branch or jump; cleared by psx_run_block
  uint32_t branch_target;  // destination of the taken branch being handled
};

constexpr uint32_t psx_ram_size = 0x200000;       // 2 MB main RAM
constexpr uint32_t psx_parallel_size = 0x10000;   // expansion area
constexpr uint32_t psx_bios_size = 0x80000;       // BIOS area (HLE words only)
constexpr uint32_t psx_hw_size = 0x10000;         // page 0x1F80: scratchpad + registers
// Spare bytes after each block, so that a halfword or word access at the last bytes of
// a 64 KB page never reaches past the block that holds it.
constexpr uint32_t psx_spare = 4;

struct psx_instance {
  spu_state* spu;          // owned; null after the song has ended
  psx_counters* counters;  // owned
  bios_state* bios;        // owned
  uint8_t ram[psx_ram_size + psx_spare];
  uint8_t parallel_port[psx_parallel_size + psx_spare];
  uint8_t bios_rom[psx_bios_size + psx_spare];
  uint8_t hw[psx_hw_size + psx_spare];
  uint8_t* page_table[0x10000];  // entry n -> host byte of emulated address n * 0x10000
  uint32_t write_enabled;        // 1 while RAM is mapped, 0 while the cache is isolated
  r3000_state cpu;
};

// Emulated time for large work done inside one instruction (a BIOS string or memory call, a
// long sound DMA transfer), one cycle per byte or halfword, at most psx_charge_limit at once:
// the render pump and the soft-call budget then see the work, so a block ends after a
// bounded amount of host time. Word stores and out-of-line handlers may charge.
constexpr uint32_t psx_charge_limit = 0x100000;  // about 62 ms of emulated time
inline void psx_charge(psx_instance* psx, uint64_t cycles) {
  psx->cpu.cycle += cycles < psx_charge_limit ? static_cast<uint32_t>(cycles) : psx_charge_limit;
}

// Memory map and data accesses: unmapped pages read 0 and drop writes.
int psx_memory_init(psx_instance* psx);
uint8_t* psx_translate(psx_instance* psx, uint32_t address);  // null when unmapped
uint32_t psx_read8(psx_instance* psx, uint32_t address);
uint32_t psx_read16(psx_instance* psx, uint32_t address);
uint32_t psx_read32(psx_instance* psx, uint32_t address);
void psx_write8(psx_instance* psx, uint32_t address, uint32_t value);
void psx_write16(psx_instance* psx, uint32_t address, uint32_t value);
void psx_write32(psx_instance* psx, uint32_t address, uint32_t value);
void psx_write_block(psx_instance* psx, uint32_t address, const void* source, int32_t count);
void psx_clear_block(psx_instance* psx, uint32_t address, int32_t count);
void psx_cache_control(psx_instance* psx, uint32_t value);

// Interpreter.
void psx_step(psx_instance* psx);       // one instruction
void psx_run_block(psx_instance* psx);  // until one taken branch or jump has completed
// As many psx_step as it takes for cycle to advance by at least count (count < 2^31).
void psx_run_cycles(psx_instance* psx, uint32_t count);
void psx_do_branch(psx_instance* psx, uint32_t target);
void psx_delay_test(psx_instance* psx, uint32_t reg, uint32_t target);

// Coprocessor 0 and exceptions.
void psx_cop0_write(psx_instance* psx, uint32_t reg, uint32_t value);
void psx_exception(psx_instance* psx, uint32_t cause, uint32_t in_delay);
void psx_branch_test(psx_instance* psx);
// Branch tests that will do nothing if each comes one cycle after the last, with no other
// change in between: the n-th from now is quiet for n up to the result.
uint32_t psx_quiet_passes(const psx_instance* psx);

// Reset and release: kind 1 PSF1, 2 PSF2.
void psx_reset(psx_instance* psx, int kind);
void psx_destroy(psx_instance* psx);

// Interrupt controller (hardware page): I_STAT |= 0x200.
void psx_raise_spu_irq(psx_instance* psx);
