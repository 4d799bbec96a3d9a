// kelvo run: the program runs without sound output; the machine's state and RAM come out.
#include <sys/wait.h>

#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "support/mips_asm.h"

using namespace host_test;

namespace {

struct run_result {
  int status;
  std::string out, err;
};

class HostRun : public ::testing::Test {
 protected:
  run_result run(const std::string& args) {
    const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
    const std::string cmd = "cd '" + dir.path + "' && " + std::string(KELVO_APP) + " run " + args + " >'" + out +
                            "' 2>'" + err + "'";
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
  }
  temp_dir dir;
};

uint32_t word_at(const std::string& ram, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(ram[at + i]);
  return v;
}

TEST_F(HostRun, StateAndRamOfTheRunningProgram) {
  write_file(dir.file("idle.psf"), idle_song(""));  // j 0x80010000; nop at 0x80010000
  run_result r = run("idle.psf --steps 3 --json --dump-ram ram.bin --dump-spu-ram spu.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  // Inside the loop: at the jump, or at its slot.
  const uint32_t pc = doc["pc"];
  EXPECT_TRUE(pc == 0x80010000u || pc == 0x80010004u) << pc;
  EXPECT_EQ(doc["gpr"].size(), 32u);
  EXPECT_EQ(doc["gpr"][0], 0u);
  EXPECT_EQ(doc["cop0"].size(), 32u);
  const std::string ram = read_file(dir.file("ram.bin"));
  ASSERT_EQ(ram.size(), 2u << 20);
  EXPECT_EQ(word_at(ram, 0x10000), 0x08004000u);
  EXPECT_EQ(read_file(dir.file("spu.bin")).size(), 512u << 10);

  r = run("idle.psf --cycles 1000");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("ran 1 instruction, 282240 cycles (--cycles)\npc ", 0), 0u) << r.out;  // one idle skip
  EXPECT_NE(r.out.find("ra   "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("song ended"), std::string::npos) << r.out;
}

TEST_F(HostRun, ASongThatEndsDuringTheRun) {
  // 100 ms of song; ten million cycles are about 300 ms of the machine's time.
  write_file(dir.file("short.psf"), idle_song("length=0.1\nfade=0"));
  run_result r = run("short.psf --cycles 10000000 --dump-ram ram.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(song ended)"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir.file("ram.bin")).size(), 2u << 20);
  r = run("short.psf --cycles 10000000 --dump-spu-ram spu.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelvo: the song has ended: no sound RAM to dump\n");
}

// A program that sets a register, then waits: addiu t0, zero, 5; nop; j 0x80010008; nop.
std::string setup_then_idle() {
  std::string song = idle_song("");
  std::string program(2048, '\0');
  std::memcpy(program.data(), "PS-X EXE", 8);
  auto put = [&](size_t at, uint32_t v) {
    if (program.size() < at + 4) program.resize(at + 4);
    for (int i = 0; i < 4; i++) program[at + i] = char(uint8_t(v >> (8 * i)));
  };
  put(0x10, 0x80010000);
  put(0x18, 0x80010000);
  put(2048, 0x24080005);   // addiu t0, zero, 5
  put(2052, 0);            // nop
  put(2056, 0x08004002);   // j 0x80010008
  put(2060, 0);            // nop
  return make_psf(1, "", program);
}

TEST_F(HostRun, WithoutALimitRunsToTheFirstIdleWait) {
  write_file(dir.file("wait.psf"), setup_then_idle());
  run_result r = run("wait.psf --json");
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["pc"], 0x80010008u);
  EXPECT_EQ(doc["ran"]["instructions"], 2u);
  EXPECT_EQ(doc["ran"]["stopped"], "idle_wait");
  // Registers by name beside the numbered arrays.
  EXPECT_EQ(doc["registers"]["t0"], 5u);
  EXPECT_EQ(doc["gpr"][8], 5u);
  EXPECT_EQ(doc["registers"]["zero"], 0u);
  EXPECT_EQ(doc["cop0_registers"]["PRId"], doc["cop0"][15]);
  EXPECT_EQ(doc["cop0_registers"]["Status"], doc["cop0"][12]);

  r = run("wait.psf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("ran 2 instructions, 2 cycles: stopped at the first idle wait\n", 0), 0u) << r.out;

  // A program that never waits idle runs one emulated second: t0 counts up forever.
  std::string busy(2048, '\0');
  std::memcpy(busy.data(), "PS-X EXE", 8);
  auto put = [&](size_t at, uint32_t v) {
    if (busy.size() < at + 4) busy.resize(at + 4);
    for (int i = 0; i < 4; i++) busy[at + i] = char(uint8_t(v >> (8 * i)));
  };
  put(0x10, 0x80010000);
  put(0x18, 0x80010000);
  put(2048, 0x08004000);  // j 0x80010000
  put(2052, 0x25080001);  // addiu t0, t0, 1 (the slot's opcode is not 0: no idle wait)
  write_file(dir.file("busy.psf"), make_psf(1, "", busy));
  r = run("busy.psf wait.psf --json");
  ASSERT_EQ(r.status, 0) << r.err;
  doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0]["ran"]["stopped"], "one_second");
  EXPECT_GE(doc[0]["ran"]["cycles"].get<uint64_t>(), 16934400u);
  EXPECT_EQ(doc[1]["ran"]["stopped"], "idle_wait");
  EXPECT_EQ(doc[1]["path"], "wait.psf");
}

TEST_F(HostRun, Refusals) {
  write_file(dir.file("idle.psf"), idle_song(""));
  run_result r = run("idle.psf --steps 1 --cycles 1");
  EXPECT_EQ(r.status, 2);
  r = run("missing.psf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  r = run("idle.psf --steps 1 --dump-ram no/such/dir/ram.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelvo: no/such/dir/ram.bin: cannot write: No such file or directory\n");
  r = run("idle.psf idle.psf --dump-ram ram.bin");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kelvo: run: --dump-ram and --dump-spu-ram take one FILE (see kelvo help run)\n");
}

}  // namespace

namespace {

// A program whose vertical-blank handler runs longer than the frame: interrupts come one after
// another, each handler run inside one top-level step.
std::string storm_song() {
  using namespace mips;
  enum : uint32_t { v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t1 = 9, t2 = 10, t3 = 11 };
  std::vector<uint32_t> w;
  auto li = [&](uint32_t r, uint32_t v) {
    w.push_back(lui(r, v >> 16));
    w.push_back(ori(r, r, v & 0xFFFF));
  };
  auto call = [&](uint32_t vector, uint32_t number) {
    li(t2, vector);
    w.push_back(jalr(31, t2));
    w.push_back(addiu(t1, 0, int32_t(number)));
  };
  const uint32_t handler = 0x80010100;
  li(a0, 0xF2000003);
  li(a1, 2);
  li(a2, 0x1000);
  li(a3, handler);
  call(0xB0, 0x08);  // OpenEvent
  w.push_back(addu(a0, v0, 0));
  call(0xB0, 0x0C);  // EnableEvent
  li(a0, 3);
  call(0xB0, 0x04);  // StartRCnt
  w.push_back(addiu(a0, 0, 2));
  w.push_back(syscall());  // interrupts on
  const uint32_t idle = 0x80010000 + 4 * uint32_t(w.size());
  w.push_back(addiu(v1, v1, 1));
  w.push_back(beq(0, 0, offset(idle + 4, idle)));
  w.push_back(nop());
  w.resize(0x40, 0);
  // handler: 200000 turns of a two-instruction loop (about 400000 steps), then return
  li(t3, 200000);
  w.push_back(addiu(t3, t3, -1));
  w.push_back(bne(t3, 0, -2));
  w.push_back(nop());
  w.push_back(jr(31));
  w.push_back(nop());
  std::string program(2048, '\0');
  std::memcpy(program.data(), "PS-X EXE", 8);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) program[at + i] = char(uint8_t(v >> (8 * i)));
  };
  put(0x10, 0x80010000);
  put(0x18, 0x80010000);
  put(0x1C, uint32_t(4 * w.size()));
  for (uint32_t x : w) program.append({char(x), char(x >> 8), char(x >> 16), char(x >> 24)});
  return make_psf(1, "[TAG]length=1\n", program);
}

// --steps counts top-level steps, each of which may run an interrupt handler; --instructions
// counts the handlers' steps too, so it stops far earlier in an interrupt storm, and the same
// on a program without interrupts.
TEST_F(HostRun, InstructionsCountTheStepsInsideHandlers) {
  write_file(dir.file("idle.psf"), idle_song(""));
  write_file(dir.file("storm.psf"), storm_song());
  auto cycle_after = [&](const std::string& args) {
    run_result r = run(args + " --json");
    EXPECT_EQ(r.status, 0) << args << r.err;
    return r.status == 0 ? nlohmann::json::parse(r.out)["cycle"].get<uint64_t>() : 0;
  };
  EXPECT_EQ(cycle_after("idle.psf --instructions 5000"), cycle_after("idle.psf --steps 5000"));
  const uint64_t by_steps = cycle_after("storm.psf --steps 2000000");
  const uint64_t by_instructions = cycle_after("storm.psf --instructions 2000000");
  // A taken branch and its delay slot are one step but two cycles: the handler's loop makes 3
  // cycles of 2 steps. The run stops after the step (and handler) that reaches the count.
  EXPECT_GE(by_instructions, 2000000u);
  EXPECT_LT(by_instructions, 3000000u + 700000u) << "stops after the step that reaches the count";
  EXPECT_GT(by_steps, 2 * by_instructions) << "top-level steps leave the handlers' steps uncounted";
  run_result r = run("idle.psf --steps 1 --instructions 1");
  EXPECT_NE(r.status, 0);
}

}  // namespace
