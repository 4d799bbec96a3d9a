// kelvo run: execute songs' programs without sound output and show each machine's state.
// Without --steps or --cycles a program runs until it first waits idle (a branch to itself
// over a NOP), or for one emulated second if it never does.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/command.h"
#include "app/errors.h"
#include "app/json_out.h"
#include "app/song_open.h"
#include "bios/bios.h"
#include "cpu/psx_decode.h"
#include "module/psf_module.h"
#include "module/psf_render.h"
#include "spu/spu.h"

namespace {

// CPU cycles of one emulated second (a cycle is two clocks of 33,868,800 Hz).
constexpr uint64_t cycles_per_second = 33868800 / 2;

// Zero in steps, cycles or instructions means that limit was not given, and three zeros select the
// default run. The command line lets at most one of them be nonzero.
struct run_options {
  std::vector<std::string> inputs;
  uint64_t steps = 0, cycles = 0, instructions = 0;
  bool json = false;
  // An empty path means no dump is wanted.
  std::string dump_ram, dump_spu_ram;
};

// Why a run stopped.
enum class run_stop { steps, instructions, cycles, idle_wait, one_second, song_ended };

const char* stop_name(run_stop s) {
  switch (s) {
    case run_stop::steps: return "steps";
    case run_stop::instructions: return "instructions";
    case run_stop::cycles: return "cycles";
    case run_stop::idle_wait: return "idle_wait";
    case run_stop::one_second: return "one_second";
    case run_stop::song_ended: return "song_ended";
  }
  return "";
}

// Builds the word from the stored bytes, lowest first, so the result does not depend on the host's
// byte order or on alignment: bytes 01 02 00 00 give 0x201. The caller must keep offset + 3 inside
// hw.
uint32_t hw_word(const psx_instance* psx, uint32_t offset) {
  const uint8_t* p = psx->hw + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The program waits idle at pc: a jump or an always-taken branch to itself whose delay
// slot's opcode is 0 (the loop the interpreter skips ahead through).
bool idle_wait_at(psx_instance* psx, uint32_t pc) {
  // The mask drops the segment bits, so 0x80010000 counts as 0x00010000 and passes, while
  // 0xBFC00000 becomes 0x1FC00000 and is refused.
  if ((pc & 0x1FFFFFFFu) >= 0x00800000u) return false;  // only code in main RAM (reads there are plain)
  uint32_t word = psx_read32(psx, pc), slot = psx_read32(psx, pc + 4);
  if (psx_op(slot) != 0) return false;
  // The 26-bit target counts words and takes its top four bits from pc. At pc 0x80010000 the word
  // 0x08004000 gives 0x4000 << 2 = 0x10000, and with 0x80000000 that is pc again.
  bool jump_to_self = psx_op(word) == 2 && ((pc & 0xF0000000u) | (word & 0x03FFFFFFu) << 2) == pc;
  // BEQ with offset -1, which counts from the delay slot and so lands on the branch itself. The
  // mask leaves bits 21 to 25 free and demands zero in bits 16 to 20; the equality then forces the
  // free field to zero too, so 0x1000FFFF is the one word that matches.
  bool branch_to_self = (word & 0xFC1FFFFFu) == 0x1000FFFFu && ((word >> 21) & 31) == ((word >> 16) & 31);
  return jump_to_self || branch_to_self;
}

bool dump(const std::string& path, const void* data, size_t size, std::string* reason) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *reason = std::strerror(errno);
    return false;
  }
  // Items of one byte make the return value a byte count, so a short write shows as a smaller
  // number.
  bool ok = std::fwrite(data, 1, size, f) == size;
  if (!ok) *reason = std::strerror(errno);
  // fclose runs even after a failed write, and it can be the first to report a full disk because
  // it flushes the buffer. Testing ok keeps the earlier reason.
  if (std::fclose(f) != 0 && ok) {
    *reason = std::strerror(errno);
    ok = false;
  }
  return ok;
}

std::string ran_text(run_stop stop, uint64_t instructions, uint32_t cycles) {
  std::string what = std::to_string(instructions) + (instructions == 1 ? " instruction, " : " instructions, ") +
                     std::to_string(cycles) + (cycles == 1 ? " cycle" : " cycles");
  switch (stop) {
    case run_stop::steps: return "ran " + what + " (--steps)";
    case run_stop::instructions: return "ran " + what + " (--instructions, those inside handlers included)";
    case run_stop::cycles: return "ran " + what + " (--cycles)";
    case run_stop::idle_wait: return "ran " + what + ": stopped at the first idle wait";
    case run_stop::one_second: return "ran " + what + ": one emulated second without an idle wait";
    case run_stop::song_ended: return "ran " + what + ": the song ended";
  }
  return what;
}

// Steps the song until a limit or stop condition holds, then reports the state and writes the
// dumps. A null out selects text output. A song that fails to open leaves only its path and error
// in *out.
int run_one(const std::string& input, const run_options& o, json* out) {
  std::string error;
  psf_module* module = open_song(input, error);
  if (!module) {
    if (out) *out = {{"path", input}, {"error", error}};
    return command_fail(error);
  }
  psx_instance* psx = &module->instance;

  // The sound processor keeps pace (its interrupt and DMA behave as in playback); its output
  // is dropped.
  const bool by_default = o.steps == 0 && o.cycles == 0 && o.instructions == 0;
  // The default allows 16,934,400 cycles. Otherwise 0 means no cycle limit, as with --steps or
  // --instructions.
  const uint64_t cycle_limit = by_default ? cycles_per_second : o.cycles;
  uint32_t start = psx->cpu.cycle;
  uint64_t instructions = 0;
  // The reason that stands when a limit check simply breaks; the other exits from the loop
  // overwrite it.
  run_stop stop = o.cycles ? run_stop::cycles : o.instructions ? run_stop::instructions : run_stop::steps;
  // Steps made inside interrupt handlers and BIOS soft calls, which one top-level step may run.
  auto nested = [&] { return psx->bios ? psx->bios->soft_call_steps : 0; };
  const uint64_t nested_start = nested();
  // The conditions are tested before the step, so a break leaves the count at the steps completed.
  // One step can run a whole handler, so a cycle or instruction limit may be overshot.
  for (;; ++instructions) {
    // The unsigned difference stays right when the counter wraps: start 0xFFFFFFF0 and counter
    // 0x10 give 32 cycles.
    if (cycle_limit && uint64_t(psx->cpu.cycle - start) >= cycle_limit) {
      stop = by_default ? run_stop::one_second : run_stop::cycles;
      break;
    }
    // With N = 100, 90 top-level steps and 12 nested ones make 102, so the loop stops here
    // although only 90 passes were made.
    if (o.instructions && instructions + (nested() - nested_start) >= o.instructions) break;
    if (!by_default && !o.cycles && !o.instructions && instructions >= o.steps) break;
    if (by_default && idle_wait_at(psx, psx->cpu.pc)) {
      stop = run_stop::idle_wait;
      break;
    }
    if (!spu_catch_up(psx)) {
      psx_destroy(psx);  // as the pump does when a song ends: the sound processor is gone
      stop = run_stop::song_ended;
      break;
    }
    // Resetting the count before each step keeps the dropped output from piling up.
    psx->spu->out_frames = 0;
    psx_step(psx);
  }
  // Kept for psf_close_module below, which is told this way that psx_destroy has already run.
  const bool ended = stop == run_stop::song_ended;
  const r3000_state& cpu = psx->cpu;
  const uint32_t ran_cycles = cpu.cycle - start;
  uint32_t i_stat = hw_word(psx, 0x1070), i_mask = hw_word(psx, 0x1074);
  if (out) {
    json& j = *out;
    j["path"] = input;
    j["ran"] = {{"instructions", instructions}, {"cycles", ran_cycles}, {"stopped", stop_name(stop)}};
    j["pc"] = cpu.pc;
    j["cycle"] = cpu.cycle;
    j["gpr"] = std::vector<uint32_t>(cpu.gpr, cpu.gpr + 32);
    j["lo"] = cpu.lo;
    j["hi"] = cpu.hi;
    j["cop0"] = std::vector<uint32_t>(cpu.cop0, cpu.cop0 + 32);
    j["i_stat"] = i_stat;
    j["i_mask"] = i_mask;
    // The same values again, keyed by name; lo, hi and pc are added by hand because they lie
    // outside the gpr array.
    j["registers"] = json_registers(cpu.gpr, gpr_names, 32);
    j["registers"]["lo"] = cpu.lo;
    j["registers"]["hi"] = cpu.hi;
    j["registers"]["pc"] = cpu.pc;
    j["cop0_registers"] = json_registers(cpu.cop0, cop0_names, 32);
    j["song_ended"] = ended;
  } else {
    if (o.inputs.size() > 1) std::printf("%s\n", input.c_str());
    std::printf("%s\n", ran_text(stop, instructions, ran_cycles).c_str());
    std::printf("pc %08" PRIx32 "  cycle %" PRIu32 "%s\n", cpu.pc, cpu.cycle, ended ? "  (song ended)" : "");
    for (int r = 0; r < 32; ++r)
      std::printf("%-4s %08" PRIx32 "%s", gpr_names[r], cpu.gpr[r], r % 4 == 3 ? "\n" : "  ");
    std::printf("lo   %08" PRIx32 "  hi   %08" PRIx32 "\n", cpu.lo, cpu.hi);
    std::printf("status %08" PRIx32 "  cause %08" PRIx32 "  epc %08" PRIx32 "\n", cpu.cop0[12], cpu.cop0[13],
                cpu.cop0[14]);
    std::printf("i_stat %08" PRIx32 "  i_mask %08" PRIx32 "\n", i_stat, i_mask);
  }
  // The state is already reported by now, so a failed dump changes only the exit code. Both dumps
  // are tried, and a later failure replaces an earlier code.
  int rc = 0;
  std::string reason;
  if (!o.dump_ram.empty() && !dump(o.dump_ram, psx->ram, psx_ram_size, &reason))
    rc = report_failure(o.dump_ram, failure::cannot_write, reason);
  if (!o.dump_spu_ram.empty()) {
    // After a song end there is no sound processor to read from.
    if (!psx->spu) {
      rc = command_fail("the song has ended: no sound RAM to dump");
    } else if (!dump(o.dump_spu_ram, psx->spu->sound_ram, sizeof psx->spu->sound_ram, &reason)) {
      rc = report_failure(o.dump_spu_ram, failure::cannot_write, reason);
    }
  }
  // Must come after the dumps, which read memory reached through the module's instance.
  psf_close_module(module, ended);
  return rc;
}

int run(const run_options& o) {
  // Each song would overwrite the dump of the one before, so this is refused before any song runs.
  if (o.inputs.size() > 1 && (!o.dump_ram.empty() || !o.dump_spu_ram.empty()))
    return report_usage("run", "--dump-ram and --dump-spu-ram take one FILE");
  int rc = exit_ok;
  json all = json::array();
  for (const std::string& input : o.inputs) {
    json one;
    int r = run_one(input, o, o.json ? &one : nullptr);
    // A failure does not stop the remaining songs; the last failing code is returned.
    if (r != exit_ok) rc = r;
    if (o.json) all.push_back(std::move(one));
  }
  // One file: its object (nothing when it fails); several: an array of them.
  if (o.json && o.inputs.size() > 1) json_print(all);
  // Only a song that could not be opened has "error", so a failed dump still prints the state.
  if (o.json && o.inputs.size() == 1 && !all[0].contains("error")) json_print(all[0]);
  return rc;
}

command_registration reg("run", [](CLI::App& app) {
  // The options write into this object during parsing and the returned callback reads it later, so
  // both share ownership.
  auto o = std::make_shared<run_options>();
  app.description(
      "Run songs' programs without sound output and print the CPU state (by default until the "
      "first idle wait, at most one emulated second)");
  add_files(app, o->inputs, "PSF, MiniPSF or PSF2 files");
  auto* steps = app.add_option("--steps", o->steps,
                               "top-level steps to execute: an interrupt handler or BIOS call that runs "
                               "inside a step counts as that one step")->type_name("N");
  auto* instructions = app.add_option("--instructions", o->instructions,
                                      "steps to execute, those inside interrupt handlers and BIOS calls "
                                      "included (it stops after the step that reaches N)")->type_name("N");
  auto* cycles = app.add_option("--cycles", o->cycles, "run until the cycle counter has advanced N")->type_name("N");
  // These exclusions are what lets run_one pick its stop reason from whichever limit is nonzero.
  steps->excludes(cycles);
  steps->excludes(instructions);
  instructions->excludes(cycles);
  add_json_flag(app, o->json,
                "one JSON object (an array for several files): registers by number and by name, what ran");
  app.add_option("--dump-ram", o->dump_ram, "write the 2 MB main RAM to F")->type_name("F");
  app.add_option("--dump-spu-ram", o->dump_spu_ram, "write the 512 KB sound RAM to F")->type_name("F");
  return [o] { return run(*o); };
});

}  // namespace
