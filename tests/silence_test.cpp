// Silence suppression by the decoder, set in the component's settings: leading silence not
// delivered, and the stream ended after a stretch of silence, frame-exact on our songs.
#include <cmath>
#include <map>

#include "host/psf_silence.h"
#include "host_fixture.h"
#include "platform/core/audio_chunk_impl.h"
#include "platform/core/input_helpers.h"
#include "songs_files.h"

using namespace host_test;

namespace {

using samples = std::vector<int16_t>;

bool silent_frame(const samples& s, size_t i, int32_t t) { return std::abs(s[2 * i]) <= t && std::abs(s[2 * i + 1]) <= t; }

// Where the first audible frame is (the frame count when there is none).
size_t first_audible(const samples& s, int32_t t) {
  size_t i = 0;
  while (i < s.size() / 2 && silent_frame(s, i, t)) i++;
  return i;
}

// The frame after the first run of n silent frames (the frame count when there is none).
size_t end_of_first_run(const samples& s, size_t n, int32_t t) {
  size_t run = 0;
  for (size_t i = 0; i < s.size() / 2; i++) {
    run = silent_frame(s, i, t) ? run + 1 : 0;
    if (run == n) return i + 1;
  }
  return s.size() / 2;
}

class DecoderSilence : public host_fixture {
 protected:
  void set(const GUID& guid, int32_t v) {
    std::vector<uint8_t> d = le32(v);
    host->find_setting(guid)->set_data(d.data(), d.size());
  }
  void rules(bool skip, int32_t end_ms, int32_t threshold) {
    set(guid_skip_silence, skip ? 1 : 0);
    set(guid_silence_end, end_ms > 0 ? 1 : 0);
    if (end_ms > 0) set(guid_silence_length, end_ms);
    set(guid_silence_threshold, threshold);
  }
  // Everything the component's decoder delivers, 16-bit; at most max_frames.
  samples decode(const std::string& path, unsigned flags = 0, size_t max_frames = 60 * 44100) {
    abort_callback_dummy abort;
    service_ptr_t<input_decoder> d;
    input_find_entry(path.c_str())->open_for_decoding(d, {}, path.c_str(), abort);
    d->initialize(0, flags, abort);
    audio_chunk_impl chunk;
    samples out;
    while (out.size() / 2 < max_frames && d->run(chunk, abort))
      for (size_t i = 0; i < chunk.get_sample_count() * 2; i++)
        out.push_back(int16_t(std::lrint(chunk.get_data()[i] * 32768.0)));
    return out;
  }
};

struct rule_case {
  const char* song;
  bool skip;
  int32_t end_ms;  // 0: no end rule
  int32_t threshold;
};

TEST_F(DecoderSilence, RulesCutTheSongsAtTheirSilentStretches) {
  SONGS_REQUIRED();
  const rule_case cases[] = {
      {"short_fanfare.psf", true, 0, 0},      // a few silent frames as the driver starts
      {"short_fanfare.psf", false, 1000, 0},  // its last second is silence
      {"short_fanfare.psf", true, 500, 0},
      {"short_fanfare.psf", true, 0, 2000},   // quiet frames count as silence too
      {"tone_dry.minipsf", false, 500, 0},    // a silent stretch inside the song
      {"tone_dry.minipsf", true, 900, 40},
  };
  std::map<std::string, samples> full;
  rules(false, 0, 0);
  for (const rule_case& c : cases)
    if (!full.count(c.song)) full[c.song] = decode(songs_dir() + "/" + c.song);
  {
    // What the cases rest on: the silent stretches are there.
    const samples& f = full["short_fanfare.psf"];
    ASSERT_GT(first_audible(f, 0), 0u);
    ASSERT_LT(end_of_first_run(f, 44100, 0), f.size() / 2);
    ASSERT_LT(end_of_first_run(full["tone_dry.minipsf"], 22050, 0), full["tone_dry.minipsf"].size() / 2 - 44100);
  }
  for (const rule_case& c : cases) {
    SCOPED_TRACE(std::string(c.song) + (c.skip ? " skip" : "") + " end " + std::to_string(c.end_ms) + " threshold " +
                 std::to_string(c.threshold));
    const samples& f = full[c.song];
    size_t begin = c.skip ? first_audible(f, c.threshold) : 0;
    size_t end = c.end_ms ? end_of_first_run(f, size_t(c.end_ms) * 441 / 10, c.threshold) : f.size() / 2;
    ASSERT_LT(begin, end);
    rules(c.skip, c.end_ms, c.threshold);
    samples got = decode(songs_dir() + "/" + c.song);
    ASSERT_EQ(got.size() / 2, end - begin);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), f.begin() + 2 * begin));
  }
}

TEST_F(DecoderSilence, SilentSongEndsAfterTheStretchEvenWhenPlayingForever) {
  std::string path = dir.file("idle.psf");
  write_file(path, idle_song("length=0:20"));
  set(guid_play_forever, 1);
  rules(false, 1500, 0);
  samples got = decode(path);
  EXPECT_EQ(got.size() / 2, 1500u * 441 / 10);
  EXPECT_EQ(first_audible(got, 0), got.size() / 2);
  // Skipped silence counts toward the end: nothing at all is delivered, and decoding ends.
  rules(true, 1500, 0);
  EXPECT_TRUE(decode(path).empty());
  // Without the end rule a silent song still ends at its length, delivering nothing.
  set(guid_play_forever, 0);
  rules(true, 0, 0);
  EXPECT_TRUE(decode(path).empty());
}

TEST_F(DecoderSilence, NothingChangesWithTheRulesOff) {
  SONGS_REQUIRED();
  rules(false, 0, 0);
  samples a = decode(songs_dir() + "/short_fanfare.psf");
  EXPECT_EQ(a.size() / 2, 8000u * 441 / 10);
  rules(false, 0, 32767);  // a threshold alone does nothing
  EXPECT_EQ(decode(songs_dir() + "/short_fanfare.psf"), a);
}

// The filter on blocks of any size gives what it gives on the whole stream.
TEST(SilenceFilter, BlockSizesDoNotMatter) {
  samples s(2 * 1000, 0);
  for (size_t i : {100u, 101u, 300u}) s[2 * i + 1] = 5;
  silence_rules r;
  r.skip_start = true;
  r.end_frames = 250;
  for (size_t block : {1u, 7u, 256u, 1000u}) {
    silence_state st;
    silence_start(st, r);
    samples out;
    for (size_t at = 0; at < 1000; at += block) {
      size_t n = std::min<size_t>(block, 1000 - at), first = 0;
      size_t k = silence_filter(st, s.data() + 2 * at, n, &first);
      out.insert(out.end(), s.begin() + 2 * (at + first), s.begin() + 2 * (at + first + k));
    }
    EXPECT_TRUE(st.ended) << block;
    // From the first audible frame, 100, to the 250th silent frame after frame 300.
    EXPECT_EQ(out, samples(s.begin() + 200, s.begin() + 1102)) << block;
  }
}

// Leading silence is skipped only up to a limit, so that a song that never sounds still plays.
TEST(SilenceFilter, SkippingStopsAtItsLimit) {
  samples s(2 * 200, 0);
  silence_rules r;
  r.skip_start = true;
  r.skip_limit_frames = 50;
  for (size_t block : {1u, 30u, 200u}) {
    silence_state st;
    silence_start(st, r);
    size_t delivered = 0, first_at = SIZE_MAX;
    for (size_t at = 0; at < 200; at += block) {
      size_t first = 0, k = silence_filter(st, s.data() + 2 * at, std::min<size_t>(block, 200 - at), &first);
      if (k && first_at == SIZE_MAX) first_at = at + first;
      delivered += k;
    }
    EXPECT_EQ(first_at, 50u) << block;
    EXPECT_EQ(delivered, 150u) << block;
  }
}
}  // namespace
