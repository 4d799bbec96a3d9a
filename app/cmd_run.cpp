// kelvo run: execute a song's program without sound output and show the machine's state.
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/command.h"
#include "app/song_open.h"
#include "bios/bios.h"
#include "module/psf_module.h"
#include "module/psf_render.h"
#include "spu/spu.h"

namespace {

struct run_options {
  std::string input;
  uint64_t steps = 0, cycles = 0, instructions = 0;
  bool json = false;
  std::string dump_ram, dump_spu_ram;
};

uint32_t hw_word(const psx_instance* psx, uint32_t offset) {
  const uint8_t* p = psx->hw + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool dump(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

int run(const run_options& o) {
  std::string error;
  psf_module* module = open_song(o.input, error);
  if (!module) return command_fail(error);
  psx_instance* psx = &module->instance;

  // The sound processor keeps pace (its interrupt and DMA behave as in playback); its output
  // is dropped.
  uint32_t start = psx->cpu.cycle;
  bool ended = false;
  // Steps made inside interrupt handlers and BIOS soft calls, which one top-level step may run.
  auto nested = [&] { return psx->bios ? psx->bios->soft_call_steps : 0; };
  const uint64_t nested_start = nested();
  for (uint64_t i = 0;; ++i) {
    if (o.cycles) {
      if (uint64_t(psx->cpu.cycle - start) >= o.cycles) break;
    } else if (o.instructions) {
      if (i + (nested() - nested_start) >= o.instructions) break;
    } else if (i >= o.steps) {
      break;
    }
    if (!spu_catch_up(psx)) {
      psx_destroy(psx);  // as the pump does when a song ends: the sound processor is gone
      ended = true;
      break;
    }
    psx->spu->out_frames = 0;
    psx_step(psx);
  }

  const r3000_state& cpu = psx->cpu;
  uint32_t i_stat = hw_word(psx, 0x1070), i_mask = hw_word(psx, 0x1074);
  if (o.json) {
    nlohmann::json j;
    j["pc"] = cpu.pc;
    j["cycle"] = cpu.cycle;
    j["gpr"] = std::vector<uint32_t>(cpu.gpr, cpu.gpr + 32);
    j["lo"] = cpu.lo;
    j["hi"] = cpu.hi;
    j["cop0"] = std::vector<uint32_t>(cpu.cop0, cpu.cop0 + 32);
    j["i_stat"] = i_stat;
    j["i_mask"] = i_mask;
    std::printf("%s\n", j.dump().c_str());
  } else {
    static const char* names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                    "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                    "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    std::printf("pc %08" PRIx32 "  cycle %" PRIu32 "%s\n", cpu.pc, cpu.cycle, ended ? "  (song ended)" : "");
    for (int r = 0; r < 32; ++r) std::printf("%-4s %08" PRIx32 "%s", names[r], cpu.gpr[r], r % 4 == 3 ? "\n" : "  ");
    std::printf("lo   %08" PRIx32 "  hi   %08" PRIx32 "\n", cpu.lo, cpu.hi);
    std::printf("status %08" PRIx32 "  cause %08" PRIx32 "  epc %08" PRIx32 "\n", cpu.cop0[12], cpu.cop0[13],
                cpu.cop0[14]);
    std::printf("i_stat %08" PRIx32 "  i_mask %08" PRIx32 "\n", i_stat, i_mask);
  }
  int rc = 0;
  if (!o.dump_ram.empty() && !dump(o.dump_ram, psx->ram, psx_ram_size))
    rc = command_fail(o.dump_ram + ": cannot write");
  if (!o.dump_spu_ram.empty()) {
    if (!psx->spu) {
      rc = command_fail("the song has ended: no sound RAM to dump");
    } else if (!dump(o.dump_spu_ram, psx->spu->sound_ram, sizeof psx->spu->sound_ram)) {
      rc = command_fail(o.dump_spu_ram + ": cannot write");
    }
  }
  psf_close_module(module, ended);
  return rc;
}

command_registration reg("run", [](CLI::App& app) {
  auto o = std::make_shared<run_options>();
  app.description("Run a song's program without sound output and print the CPU state");
  app.add_option("file", o->input, "PSF or MiniPSF file")->required();
  auto* steps = app.add_option("--steps", o->steps,
                               "top-level steps to execute: an interrupt handler or BIOS call that runs "
                               "inside a step counts as that one step");
  auto* instructions = app.add_option("--instructions", o->instructions,
                                      "steps to execute, those inside interrupt handlers and BIOS calls "
                                      "included (it stops after the step that reaches N)");
  auto* cycles = app.add_option("--cycles", o->cycles, "run until the cycle counter has advanced N");
  steps->excludes(cycles);
  steps->excludes(instructions);
  instructions->excludes(cycles);
  app.add_flag("--json", o->json, "machine-readable output");
  app.add_option("--dump-ram", o->dump_ram, "write the 2 MB main RAM to F");
  app.add_option("--dump-spu-ram", o->dump_spu_ram, "write the 512 KB sound RAM to F");
  return [o] { return run(*o); };
});

}  // namespace
