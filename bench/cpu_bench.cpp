// Interpreter speed on a tight loop of ALU, load/store and branch instructions.
// Reports emulated instructions per second (one per fetched instruction, delay slots included).
#include <benchmark/benchmark.h>

#include <memory>

#include "cpu/psx_instance.h"

namespace {

constexpr uint32_t code_base = 0x80010000;
constexpr uint32_t data_base = 0x80020000;

constexpr uint32_t i_type(uint32_t op, uint32_t rt, uint32_t rs, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t r_type(uint32_t funct, uint32_t rd, uint32_t rs, uint32_t rt, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}

// Registers: s0 = 16 data pointer, t0..t6 = 8..14.
const uint32_t loop_code[] = {
    i_type(9, 8, 8, 1),             // addiu t0, t0, 1
    i_type(35, 9, 16, 0),           // lw    t1, 0(s0)
    r_type(33, 10, 10, 9),          // addu  t2, t2, t1
    i_type(43, 10, 16, 4),          // sw    t2, 4(s0)
    r_type(38, 11, 10, 8),          // xor   t3, t2, t0
    r_type(0, 12, 0, 11, 2),        // sll   t4, t3, 2
    i_type(12, 13, 12, 0xFF),       // andi  t5, t4, 0xFF
    r_type(43, 14, 13, 8),          // sltu  t6, t5, t0
    i_type(33, 9, 16, 2),           // lh    t1, 2(s0)
    i_type(40, 13, 16, 8),          // sb    t5, 8(s0)
    i_type(5, 0, 8, 0xFFF5),        // bne   t0, zero, loop (-11)
    r_type(37, 15, 14, 13),         // or    t7, t6, t5 (delay slot)
};

std::unique_ptr<psx_instance> loop_machine() {
  auto psx = std::make_unique<psx_instance>();
  psx_memory_init(psx.get());
  psx_reset(psx.get(), 1);
  psx_write_block(psx.get(), code_base, loop_code, sizeof loop_code);
  psx->cpu.pc = code_base;
  psx->cpu.gpr[16] = data_base;
  psx->cpu.gpr[8] = 1;
  return psx;
}

template <typename Run>
void measure(benchmark::State& state, Run run) {
  auto psx = loop_machine();
  uint64_t instructions = 0;
  for (auto _ : state) {
    const uint32_t before = psx->cpu.cycle;
    run(psx.get());
    instructions += psx->cpu.cycle - before;
  }
  benchmark::DoNotOptimize(psx->cpu.gpr[15]);
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  psx_destroy(psx.get());
}

// One instruction per call, as the render pump drives the machine.
void BM_Step(benchmark::State& state) {
  measure(state, [](psx_instance* psx) {
    for (int i = 0; i < 10000; ++i) psx_step(psx);
  });
}

// One block (up to the loop's taken branch) per call, as the BIOS's soft calls run.
void BM_RunBlock(benchmark::State& state) {
  measure(state, [](psx_instance* psx) {
    for (int i = 0; i < 1000; ++i) psx_run_block(psx);
  });
}

// Runs of 16 cycles, the sound processor's catch-up granularity.
void BM_RunCycles16(benchmark::State& state) {
  measure(state, [](psx_instance* psx) {
    for (int i = 0; i < 1000; ++i) psx_run_cycles(psx, 16);
  });
}

BENCHMARK(BM_Step);
BENCHMARK(BM_RunBlock);
BENCHMARK(BM_RunCycles16);

}  // namespace
