// End to end: our songs played by the whole emulator (CPU, BIOS, sound processor, render pump),
// measured from the samples they produce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "module/psf_module.h"
#include "module/psf_render.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "songs/tools/tone_fixture.h"
#include "songs_files.h"
#include "spu/spu.h"

namespace {

constexpr double rate = 44100.0;

struct rendered {
  bool opened = false;
  bool ended = false;
  std::vector<int16_t> pcm;  // interleaved left, right
  uint64_t frames = 0;
  uint32_t fade_end = 0;     // as the output stage had it
  uint32_t small_blocks = 0;  // blocks of 256 frames or fewer before the last
  uint32_t last_block = 0;
  uint32_t count_mismatches = 0;  // hand-overs after which frames produced != frames handed over
  uint32_t produced_before_end = 0;  // sample_count after the last hand-over
};

// Plays a song to its end (or cap frames) once per test run.
const rendered& play(const std::string& name, uint64_t cap = 120 * 44100) {
  static std::map<std::string, rendered> done;
  auto it = done.find(name);
  if (it != done.end()) return it->second;
  rendered& r = done[name];
  psf_register_default_loaders();
  psf_module* m = psf_open(&psf_stdio_ops, (songs_dir() + "/" + name).c_str());
  if (!m) return r;
  r.opened = true;
  r.fade_end = m->instance.spu->fade_end;
  int16_t* block = nullptr;
  while (r.frames < cap) {
    uint32_t n = m->render(&m->instance, &block);
    if (n == 0) {
      r.ended = true;
      break;
    }
    if (r.last_block != 0 && r.last_block <= 256) ++r.small_blocks;
    r.last_block = n;
    r.pcm.insert(r.pcm.end(), block, block + 2 * size_t(n));
    r.frames += n;
    r.produced_before_end = m->instance.spu->sample_count;
    if (r.produced_before_end != r.frames) ++r.count_mismatches;
  }
  psf_close_module(m, r.ended);
  return r;
}

// The same song run by the pump's rules written out here from the public steps: catch up,
// hand over a block of more than 256 frames, execute one instruction. At the end the sound
// processor is still there to be asked how many frames it made and how many were left.
struct counted {
  bool opened = false;
  uint64_t handed = 0;
  uint32_t produced = 0;
  uint32_t left = 0;
};

counted count_by_rules(const std::string& name) {
  counted c;
  psf_register_default_loaders();
  psf_module* m = psf_open(&psf_stdio_ops, (songs_dir() + "/" + name).c_str());
  if (!m) return c;
  c.opened = true;
  psx_instance* psx = &m->instance;
  for (uint64_t steps = 0; spu_catch_up(psx) && steps < (uint64_t(1) << 36); ++steps) {
    if (psx->spu->out_frames > 256) {
      c.handed += psx->spu->out_frames;
      psx->spu->out_frames = 0;
    }
    psx_step(psx);
  }
  c.produced = psx->spu->sample_count;
  c.left = psx->spu->out_frames;
  psf_close_module(m, false);
  return c;
}

// Root mean square of one channel (0 left, 1 right) over [from, to) seconds.
double rms(const rendered& r, int channel, double from, double to) {
  size_t a = size_t(from * rate), b = std::min(size_t(to * rate), size_t(r.frames));
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += double(r.pcm[2 * i + channel]) * r.pcm[2 * i + channel];
  return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

int peak(const rendered& r, double from, double to) {
  size_t a = size_t(from * rate), b = std::min(size_t(to * rate), size_t(r.frames));
  int p = 0;
  for (size_t i = 2 * a; i < 2 * b; ++i) p = std::max(p, std::abs(int(r.pcm[i])));
  return p;
}

// Frequency from the rising zero crossings of the left channel, interpolated between samples.
double fundamental(const rendered& r, double from, double to) {
  size_t a = size_t(from * rate), b = std::min(size_t(to * rate), size_t(r.frames));
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = a + 1; i < b; ++i) {
    double x0 = r.pcm[2 * (i - 1)], x1 = r.pcm[2 * i];
    if (x0 < 0 && x1 >= 0) {
      double t = double(i - 1) + (-x0) / (x1 - x0);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

double note_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

class SongsPlay : public ::testing::Test {
 protected:
  void SetUp() override { SONGS_REQUIRED(); }
};

// Every song opens, runs to the frame of its length plus fade and ends there. Every frame is
// handed over: the blocks the pump's rules give, and the frames left waiting at the end (at
// most one block's 256 frames plus one catch-up, one refresh interval: 882 frames at 50 Hz)
// as the last block.
TEST_F(SongsPlay, EverySongPlaysToLengthPlusFade) {
  for (const song_file& s : song_files()) {
    SCOPED_TRACE(s.name);
    const rendered& r = play(s.name);
    ASSERT_TRUE(r.opened);
    uint32_t end = uint32_t(uint64_t(s.length_ms) * 441 / 10 + uint64_t(s.fade_ms) * 441 / 10);
    EXPECT_EQ(r.fade_end, end);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.small_blocks, 0u);
    EXPECT_EQ(r.count_mismatches, 0u);
    EXPECT_EQ(r.produced_before_end, r.frames);
    EXPECT_EQ(r.frames, end);
    counted c = count_by_rules(s.name);
    ASSERT_TRUE(c.opened);
    EXPECT_EQ(c.produced, end) << "the song ends at the frame of its length plus fade";
    EXPECT_EQ(c.handed + c.left, end);
    EXPECT_LE(c.left, 256u + 882u);
    EXPECT_EQ(r.frames, c.handed + c.left) << "render hands over what the rules give, then the rest";
    if (c.left != 0) {
      EXPECT_EQ(r.last_block, c.left);
    }
    EXPECT_GT(rms(r, 0, 0, double(r.frames) / rate), 300.0) << "not silent";
    EXPECT_GT(rms(r, 1, 0, double(r.frames) / rate), 300.0) << "not silent";
  }
}

// Songs that go on for seconds keep sounding to the end of their length (the loop works).
TEST_F(SongsPlay, LoopingSongsSoundUntilTheirFade) {
  for (const song_file& s : song_files()) {
    if (!s.loops) continue;
    SCOPED_TRACE(s.name);
    const rendered& r = play(s.name);
    double length = s.length_ms / 1000.0;
    for (double t = 1; t + 1 <= length; t += 1) EXPECT_GT(rms(r, 0, t, t + 1), 300.0) << "at " << t << " s";
  }
}

// The pitch register value a voice holds `seconds` into a song.
int32_t pitch_at(const std::string& name, int voice, double seconds) {
  psf_register_default_loaders();
  psf_module* m = psf_open(&psf_stdio_ops, (songs_dir() + "/" + name).c_str());
  if (!m) return -1;
  int16_t* block = nullptr;
  while (m->instance.spu && m->instance.spu->sample_count < uint32_t(seconds * rate)) {
    if (m->render(&m->instance, &block) == 0) break;
  }
  int32_t pitch = m->instance.spu ? m->instance.spu->voices[voice].pitch : -1;
  psf_close_module(m, false);
  return pitch;
}

// The tone's notes sound at the pitch the driver set in the voice's register (the sample's
// period scaled by it), and that pitch is the one of their note numbers.
TEST_F(SongsPlay, HeldNoteFundamentalMatchesItsPitch) {
  const rendered& r = play("tone_dry.minipsf");
  ASSERT_TRUE(r.opened);
  double t2 = double(tone_note2_tick) / tone_ticks_per_second;
  struct held {
    int note;
    double from;
  } notes[] = {{tone_note1, 0.25}, {tone_note2, t2 + 0.25}};
  for (const held& n : notes) {
    int32_t pitch = pitch_at("tone_dry.minipsf", 0, n.from);
    ASSERT_GT(pitch, 0);
    double set = rate * pitch / 4096.0 * tone_sine_cycles / tone_sine_samples;
    double measured = fundamental(r, n.from, n.from + 0.7);
    EXPECT_NEAR(measured, set, set * 0.0002) << "note " << n.note << " pitch " << pitch;
    EXPECT_NEAR(measured, note_hz(n.note), note_hz(n.note) * 0.002) << "note " << n.note;
  }
}

// A keyed-off note decays to silence; without reverb nothing is left of it.
TEST_F(SongsPlay, KeyOffDecaysToSilence) {
  const rendered& r = play("tone_dry.minipsf");
  double off1 = double(tone_gate_ticks) / tone_ticks_per_second;
  double off2 = double(tone_note2_tick + tone_gate_ticks) / tone_ticks_per_second;
  EXPECT_GT(peak(r, off1 - 0.3, off1 - 0.05), 4000);
  EXPECT_LE(peak(r, off1 + 0.2, double(tone_note2_tick) / tone_ticks_per_second - 0.05), 2);
  EXPECT_LE(peak(r, off2 + 0.2, tone_length_ms / 1000.0 - 0.05), 2);
}

// The left/right balance follows the voice volumes the notes were given.
TEST_F(SongsPlay, BalanceFollowsVoiceVolumes) {
  const rendered& r = play("tone_dry.minipsf");
  double t2 = double(tone_note2_tick) / tone_ticks_per_second;
  double ratio1 = rms(r, 0, 0.25, 0.95) / rms(r, 1, 0.25, 0.95);
  double ratio2 = rms(r, 1, t2 + 0.25, t2 + 0.95) / rms(r, 0, t2 + 0.25, t2 + 0.95);
  EXPECT_NEAR(ratio1, double(tone_note1_left) / tone_note1_right, 0.15) << ratio1;
  EXPECT_NEAR(ratio2, double(tone_note2_right) / tone_note2_left, 0.15) << ratio2;
}

// With the reverb on, the same notes leave a tail after their release.
TEST_F(SongsPlay, ReverbAddsATail) {
  const rendered& dry = play("tone_dry.minipsf");
  const rendered& wet = play("tone_wet.minipsf");
  double off1 = double(tone_gate_ticks) / tone_ticks_per_second;
  double a = off1 + 0.2, b = off1 + 0.6;
  EXPECT_LT(rms(dry, 0, a, b) + rms(dry, 1, a, b), 1.0);
  EXPECT_GT(rms(wet, 0, a, b), 100.0);
  EXPECT_GT(rms(wet, 1, a, b), 100.0);
}

// The root-counter song keeps the tempo its counter target gives: 240 ticks a second and 30
// ticks a step, so in its dry, drums-only first bar a hit starts out of silence every 0.25 s.
TEST_F(SongsPlay, RootCounterSongKeepsItsTempo) {
  const rendered& r = play("counter_groove.minipsf");
  ASSERT_TRUE(r.opened);
  std::vector<double> onsets;
  double before = 0;
  for (int w = 0; w < 200; ++w) {  // 10 ms windows over the first 2 s
    double now = rms(r, 0, w * 0.01, (w + 1) * 0.01);
    if (before < 50 && now > 1000) onsets.push_back(w * 0.01);
    before = now;
  }
  ASSERT_EQ(onsets.size(), 8u);
  for (size_t i = 0; i < onsets.size(); ++i) EXPECT_NEAR(onsets[i], 0.25 * double(i), 0.011) << i;
}

// Regression guard, not a statement of correctness: FNV-1a hashes of the first two seconds
// of each song, so that any change to what the songs or the emulator produce is noticed.
// When an intended change moves a value, update it and say why in the commit.
TEST_F(SongsPlay, RegressionGuardFirstTwoSeconds) {
  struct guard {
    const char* name;
    uint64_t hash;
  } guards[] = {
      {"cold_start.minipsf", 0xc449426a4e1240d6ull},
      {"counter_groove.minipsf", 0x17be22d24c169e6dull},
      {"slow_glass.minipsf", 0xd8cffae5d232a57bull},
      {"short_fanfare.psf", 0xbc37a8079b6dc4deull},
      {"tone_dry.minipsf", 0x9c1fd060352e1197ull},
      {"tone_wet.minipsf", 0x1bdc07cd3fb9188full},
  };
  for (const guard& g : guards) {
    const rendered& r = play(g.name);
    ASSERT_GE(r.frames, 2 * 44100u) << g.name;
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < 4 * 44100; ++i) {
      uint16_t v = uint16_t(r.pcm[i]);
      for (int k = 0; k < 2; ++k) h = (h ^ ((v >> (8 * k)) & 0xFF)) * 0x100000001b3ull;
    }
    EXPECT_EQ(h, g.hash) << g.name << ": 0x" << std::hex << h;
  }
}

}  // namespace
