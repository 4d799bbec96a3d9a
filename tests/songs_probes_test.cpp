// The probe programs built with the cross compiler: console-style programs that reach the
// hardware through KSEG0/KSEG1, wait on the sound status and depend on EnterCriticalSection.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "module/psf_module.h"
#include "psf/psf_loader.h"
#include "songs_files.h"
#include "spu/spu.h"

namespace {

constexpr uint32_t results = 0x80180000;  // word 0 "DONE", then the results
// The letters D, O, N, E in memory order: read as a little-endian word, the first byte 0x44 is the
// lowest.
constexpr uint32_t done = 0x454E4F44;

// Skips the marker word, so result 0 is read from 0x80180004.
uint32_t result(psf_module* m, uint32_t i) { return psx_read32(&m->instance, results + 4 * (1 + i)); }

// Owns the opened module. The destructor closes it on every way out of a test, including the early
// return of a failed ASSERT, so tests pass the run by reference and never copy it.
struct probe_run {
  psf_module* m = nullptr;
  uint32_t first_sound_frame = UINT32_MAX;  // first frame with a non-zero sample
  ~probe_run() {
    if (m) psf_close_module(m, false);
  }
};

// Opens a probe and renders up to `frames`, noting the first audible frame.
void run_probe(probe_run& run, const char* name, uint32_t frames) {
  psf_register_default_loaders();
  run.m = psf_open(&psf_stdio_ops, (songs_dir() + "/probes/" + name).c_str());
  // ASSERT needs a function returning void, which is why the module comes back through `run`.
  ASSERT_NE(run.m, nullptr) << name;
  uint32_t at = 0;
  int16_t* block = nullptr;
  while (at < frames) {
    const uint32_t n = run.m->render(&run.m->instance, &block);
    if (n == 0) break;
    // Samples are interleaved, so frame i is at 2 * i and 2 * i + 1. The search ends for good at
    // the first hit, and `at + i` counts from the start of the run, not of the block.
    for (uint32_t i = 0; i < n && run.first_sound_frame == UINT32_MAX; ++i)
      if (block[2 * i] != 0 || block[2 * i + 1] != 0) run.first_sound_frame = at + i;
    at += n;
  }
  // Rendering is what executes the program, so the marker can only be checked after the loop.
  ASSERT_EQ(psx_read32(&run.m->instance, results), done) << name << " did not finish";
}

struct expected_result {
  uint32_t index, value;
  const char* what;
};

TEST(SongsProbes, HardwareThroughKseg1AndKseg0) {
  SONGS_REQUIRED();
  probe_run run;
  run_probe(run, "io_views.psf", 4410);
  // Index 10 is left out because its value differs between the two passes.
  const expected_result each[] = {
      {0, 0x0200, "I_MASK stored"},
      {1, 0x0200, "I_STAT acknowledge sets bit 9"},
      {2, 0, "16-bit I_STAT write clears"},
      {3, 0x14802000, "graphics status word"},
      {4, 0x1234, "counter 2 target"},
      {5, 1, "counter 2 runs"},
      {6, 0x00000201, "CHCR idle after the transfer"},
      {7, 0x10100000, "DICR channel 4 flag"},
      {8, 1, "sound RAM read back by DMA"},
      {9, 0x15, "status mirrors control"},
      {11, 0x1000, "voice pitch"},
      {12, 0, "no scratchpad in the segment"},
  };
  // Each pass has 16 result slots: KSEG1 starts at index 0, KSEG0 at 16. Index 10 must be 0xA5A5
  // in the first and 0xA5A6 in the second.
  for (uint32_t k = 0; k < 2; ++k) {
    const char* seg = k == 0 ? "KSEG1" : "KSEG0";
    for (const auto& e : each) EXPECT_EQ(result(run.m, 16 * k + e.index), e.value) << seg << ": " << e.what;
    EXPECT_EQ(result(run.m, 16 * k + 10), 0xA5A5u + k) << seg << ": data port";
    const spu_state* spu = run.m->instance.spu;
    ASSERT_NE(spu, nullptr);
  }
  // The second pass (KSEG0) left its words in sound RAM at 0x1000.
  const spu_state* spu = run.m->instance.spu;
  EXPECT_EQ(spu->sound_ram[0x1000], 17);
  EXPECT_EQ(spu->sound_ram[0x1000 + 63], 32);
}

TEST(SongsProbes, StatusWaitsEndAtOnceAndSoundStartsWithin10Ms) {
  SONGS_REQUIRED();
  probe_run run;
  run_probe(run, "status_wait.psf", 4410);
  EXPECT_EQ(result(run.m, 0), 0u) << "status waits that ran into their timeout";
  EXPECT_EQ(result(run.m, 1), 1u);
  // 441 frames are 10 ms at 44100 Hz. A run that stays silent keeps UINT32_MAX and fails here too.
  EXPECT_LT(run.first_sound_frame, 441u) << "first audible frame";
}

TEST(SongsProbes, InterruptsFollowEnterCriticalSection) {
  SONGS_REQUIRED();
  probe_run run;
  run_probe(run, "critical.psf", 44100);
  const expected_result each[] = {
      {0, 1, "interrupts were on"},
      {1, 0, "already in a critical section"},
      {2, 1, "three vertical blanks arrived after the conditional exit"},
      {3, 0, "IEc on, mask bit 10 off"},
      {4, 0, "IEc off, mask bit 10 on"},
  };
  for (const auto& e : each) EXPECT_EQ(result(run.m, e.index), e.value) << e.what;
}

}  // namespace
