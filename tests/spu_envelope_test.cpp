/*
 * Checks how the sound processor plans a voice's envelope: a step per frame and the number of
 * frames it holds for. The first test writes a voice's fields directly, asks for a single plan and
 * compares it with a table. The second goes through the registers instead, stepping a voice frame
 * by frame from key-off until it switches itself off. The table pins the numbers of each plan, the
 * second test that successive plans join up into a full release.
 */
#include <gtest/gtest.h>

#include "spu_test_util.h"

namespace {

// Envelope planner cases. Expected steps come from the rate formula
// (4 + (i & 3)) << ((i >> 2) - 8) for the table index the rule names.
struct plan_case {
  const char* what;
  int on, key_off, phase;
  int attack_exp, attack_rate, decay_rate, sustain_level;
  int sustain_exp, sustain_increase, sustain_rate, release_exp, release_rate;
  // Unsigned so that rows can give levels outside 0..0x7FFFFFFF, such as 0x80001234. The test
  // casts them to the voice's signed field, where they are negative.
  uint32_t envelope;
  int32_t step, count;
  uint32_t envelope_after;
  int phase_after, on_after;
};

// For example rate(80) is 4 << 12 = 16384 and rate(111) is 7 << 19 = 3670016. It holds from index
// 32 up, since below that the shift is negative; the rows that stall write their step of 0 out.
constexpr int32_t rate(int i) { return (4 + (i & 3)) << ((i >> 2) - 8); }

// A count is the distance to the target divided by the step, less one: "release linear" gives
// 0x40000000 / 16384 - 1 = 65535 frames. It is at least 1, as the small remainder row shows. A
// rate too slow to move gives 0x7FFFFFFE, a level already at its limit 0x7FFFFFFF, and a voice
// that is off or has just ended 1. Phases are 0 attack, 1 decay and 2 sustain; a finished phase
// moves on within the same plan.
const plan_case plan_cases[] = {
    // index 4 * (0x10 ^ 0x1F) + 20 = 80
    {"release linear", 1, 1, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0x10, 0x40000000,
     -rate(80), 0x40000000 / rate(80) - 1, 0x40000000, 2, 1},
    // segment 5: index 60 + 18 = 78, target 0x50000000
    {"release exponential", 1, 1, 2, 0, 0, 0, 0, 0, 1, 0, 1, 0x10, 0x5FFF0000,
     -rate(78), 0x0FFF0000 / rate(78) - 1, 0x5FFF0000, 2, 1},
    // rate 31, segment 4: index 0 + 17 is 0: the release stalls
    {"release exponential stalls", 1, 1, 2, 0, 0, 0, 0, 0, 1, 0, 1, 0x1F, 0x40000000,
     0, 0x7FFFFFFE, 0x40000000, 2, 1},
    {"release at zero ends", 1, 1, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0x10, 0, 0, 1, 0, 2, 0},
    // decay from the top: segment 7, index 4 * 16 + 20 = 84, target 0x78000000
    {"decay", 1, 0, 1, 0, 0, 0xF, 0, 0, 1, 0, 0, 0, 0x7FFFFFFF,
     -rate(84), 0x07FFFFFF / rate(84) - 1, 0x7FFFFFFF, 1, 1},
    {"attack at top starts decay", 1, 0, 0, 0, 0, 0xF, 0, 0, 1, 0, 0, 0, 0x7FFFFFFF,
     -rate(84), 0x07FFFFFF / rate(84) - 1, 0x7FFFFFFF, 1, 1},
    {"decay at sustain level", 1, 0, 1, 0, 0, 0xF, 1024, 0, 0, 0x40, 0, 0, 0x20000000,
     -rate(80), 0x20000000 / rate(80) - 1, 0x20000000, 2, 1},
    // sustain fall linear: index 17 + 63 = 80
    {"sustain falling linear", 1, 0, 2, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0x20000000,
     -rate(80), 0x20000000 / rate(80) - 1, 0x20000000, 2, 1},
    // sustain fall exponential, segment 3: index 63 + 13 = 76, target 0x30000000
    {"sustain falling exponential", 1, 0, 2, 0, 0, 0, 0, 1, 0, 0x40, 0, 0, 0x38000000,
     -rate(76), 0x08000000 / rate(76) - 1, 0x38000000, 2, 1},
    {"sustain falling at zero", 1, 0, 2, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0x7FFFFFFF, 0, 2, 1},
    {"sustain rising at top", 1, 0, 2, 0, 0, 0, 0, 0, 1, 0x40, 0, 0, 0x7FFFFFFF,
     0, 0x7FFFFFFF, 0x7FFFFFFF, 2, 1},
    // exponential attack: x = 0x5F; below 0x60000000 index 16 + 95, above index 8 + 95
    {"attack exponential low", 1, 0, 0, 1, 0x20, 0, 0, 0, 1, 0, 0, 0, 0x10000000,
     rate(111), 0x50000000 / rate(111) - 1, 0x10000000, 0, 1},
    {"attack exponential high", 1, 0, 0, 1, 0x20, 0, 0, 0, 1, 0, 0, 0, 0x60000000,
     rate(103), 0x1FFFFFFF / rate(103) - 1, 0x60000000, 0, 1},
    {"attack linear rate 127 is silent", 1, 0, 0, 0, 0x7F, 0, 0, 0, 1, 0, 0, 0, 0,
     0, 0x7FFFFFFE, 0, 0, 1},
    {"ran past the top", 1, 0, 2, 0, 0, 0, 0, 0, 1, 0x40, 0, 0, 0x80001234,
     0, 0x7FFFFFFF, 0x7FFFFFFF, 2, 1},
    {"went below zero", 1, 0, 2, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0xC0000000,
     0, 0x7FFFFFFF, 0, 2, 1},
    {"off", 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0x12345678, 0, 1, 0, 2, 0},
    {"small remainder gives one frame", 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x7FFFFFF0,
     0x20000000, 1, 0x7FFFFFF0, 0, 1},
};

TEST(SpuEnvelope, PlannerTable) {
  spu_ptr spu(spu_create(nullptr));
  for (const plan_case& c : plan_cases) {
    // Voice 0 is reused for every row, so each field that a row varies has to be set again here.
    spu_voice& v = spu->voices[0];
    v.on = c.on;
    v.key_off = c.key_off;
    v.adsr_phase = c.phase;
    v.attack_exp = c.attack_exp;
    v.attack_rate = c.attack_rate;
    v.decay_rate = c.decay_rate;
    v.sustain_level = c.sustain_level;
    v.sustain_exp = c.sustain_exp;
    v.sustain_increase = c.sustain_increase;
    v.sustain_rate = c.sustain_rate;
    v.release_exp = c.release_exp;
    v.release_rate = c.release_rate;
    v.envelope = static_cast<int32_t>(c.envelope);
    // A value no row expects, so a plan that leaves the step unwritten fails even where 0 is
    // expected.
    v.envelope_step = 12345;
    // Planning does not advance the level: it comes back as it was unless it lay out of range or
    // the voice is off.
    int32_t count = spu_adsr_plan(spu.get(), &v);
    EXPECT_EQ(count, c.count) << c.what;
    EXPECT_EQ(v.envelope_step, c.step) << c.what;
    EXPECT_EQ(static_cast<uint32_t>(v.envelope), c.envelope_after) << c.what;
    EXPECT_EQ(v.adsr_phase, c.phase_after) << c.what;
    EXPECT_EQ(v.on, c.on_after) << c.what;
  }
}

// A whole exponential release from the top: the level never leaves 0..0x7FFF and the voice
// ends; every plan boundary lies on a multiple of 2^28.
TEST(SpuEnvelope, ExponentialReleaseRunsDown) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->ctrl = 0x4000;
  spu_steady_voice(s, 0);
  spu_write_register(s, spu_voice_reg(0, 0xA), 0x0020 | 0x08);  // exponential release, rate 8
  for (int f = 0; f < 10; ++f) {
    int32_t out;
    spu_voice_step(s, 0, &out);
  }
  // Bit 0 stands for voice 0, which has already run for ten frames when its release begins.
  spu_write_register(s, spu_reg_key_off, 1);
  int frames = 0;
  // The cap stops a release that stalls from looping forever; the voice is then still on and the
  // check after the loop fails.
  while (s->voices[0].on && frames < 10000000) {
    int32_t out;
    spu_voice_step(s, 0, &out);
    EXPECT_GE(s->voices[0].envelope_level, 0);
    EXPECT_LE(s->voices[0].envelope_level, 0x7FFF);
    ++frames;
  }
  EXPECT_EQ(s->voices[0].on, 0);
  // Shows that the level ran down over time and was not cut off at key-off.
  EXPECT_GT(frames, 1000);
}

}  // namespace
