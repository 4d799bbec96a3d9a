// kelvo run: the program runs without sound output; the machine's state and RAM come out.
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "host_fixture.h"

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
  EXPECT_EQ(r.out.compare(0, 3, "pc "), 0) << r.out;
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

TEST_F(HostRun, Refusals) {
  write_file(dir.file("idle.psf"), idle_song(""));
  run_result r = run("idle.psf --steps 1 --cycles 1");
  EXPECT_EQ(r.status, 2);
  r = run("missing.psf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  r = run("idle.psf --steps 1 --dump-ram no/such/dir/ram.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelvo: no/such/dir/ram.bin: cannot write\n");
}

}  // namespace
