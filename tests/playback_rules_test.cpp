// kelvo render with --replaygain and the silence options: the gain applied after decoding,
// with clip prevention, and the silence rules cutting the output frame-exact.
#include <cmath>
#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "songs_files.h"

using namespace host_test;

namespace {

using samples = std::vector<int16_t>;

// The samples of a 16-bit stereo WAV file's data chunk (empty when there is none).
samples wav_samples(const std::string& path) {
  std::string b = read_file(path);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  for (size_t at = 12; at + 8 <= b.size(); at += 8 + u32(at + 4)) {
    if (b.compare(at, 4, "data") != 0) continue;
    size_t n = std::min<size_t>(u32(at + 4), b.size() - at - 8) / 2;
    samples s(n);
    std::memcpy(s.data(), b.data() + at + 8, n * 2);
    return s;
  }
  return {};
}

class RenderRules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KELVO_SONGS_BUILT) GTEST_SKIP() << "songs not built";
    for (const char* name : {"short_fanfare.psf", "tone_dry.minipsf", "kelvo_driver.psflib"})
      std::filesystem::copy_file(songs_dir() + "/" + name, dir.file(name));
  }
  samples render(const std::string& args) {
    std::filesystem::remove(dir.file("out.wav"));
    run_result r = run_kelvo(dir, "render " + args + " -o out.wav");
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return wav_samples(dir.file("out.wav"));
  }
  static samples scaled(const samples& in, double scale) {
    samples out(in.size());
    for (size_t i = 0; i < in.size(); i++)
      out[i] = int16_t(std::clamp(std::nearbyint(in[i] * scale), -32768.0, 32767.0));
    return out;
  }
  temp_dir dir;
};

TEST_F(RenderRules, ReplayGainIsAppliedOnlyWhenAskedAndPreventsClipping) {
  samples plain = render("tone_dry.minipsf");
  ASSERT_FALSE(plain.empty());
  int peak = 0;
  for (int16_t v : plain) peak = std::max(peak, std::abs(int(v)));
  char peak_text[32];
  std::snprintf(peak_text, sizeof peak_text, "%.6f", peak / 32768.0);
  ASSERT_EQ(run_kelvo(dir, std::string("tag tone_dry.minipsf --set replaygain_track_gain=-6.00dB "
                                       "--set replaygain_album_gain=+20.00dB --set replaygain_album_peak=") +
                               peak_text)
                .status,
            0);

  EXPECT_EQ(render("tone_dry.minipsf"), plain) << "render keeps the samples unless asked";
  EXPECT_EQ(render("tone_dry.minipsf --replaygain off"), plain);
  EXPECT_EQ(render("tone_dry.minipsf --replaygain track"), scaled(plain, std::pow(10.0, -6.0 / 20)));
  // +20 dB would clip: the album peak holds the loudest sample at full scale.
  samples album = render("tone_dry.minipsf --replaygain album");
  EXPECT_EQ(album, scaled(plain, 1.0 / double(std::strtof(peak_text, nullptr))));  // the record holds a float
  int loudest = 0;
  for (int16_t v : album) loudest = std::max(loudest, std::abs(int(v)));
  EXPECT_GE(loudest, 32700);
  // A file with the gain in its samples carries no ReplayGain fields, so no player applies it twice.
  ASSERT_EQ(run_kelvo(dir, "render tone_dry.minipsf -o kept.flac").status, 0);
  ASSERT_EQ(run_kelvo(dir, "render tone_dry.minipsf --replaygain track -o gained.flac").status, 0);
  EXPECT_NE(read_file(dir.file("kept.flac")).find("REPLAYGAIN_TRACK_GAIN=-6.00 dB"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("gained.flac")).find("REPLAYGAIN_"), std::string::npos);
  // A song without gain tags is not changed.
  samples fanfare = render("short_fanfare.psf");
  EXPECT_EQ(render("short_fanfare.psf --replaygain track"), fanfare);
}

// First audible frame and the end of the first silent run of n frames.
size_t first_audible(const samples& s) {
  size_t i = 0;
  while (i < s.size() / 2 && s[2 * i] == 0 && s[2 * i + 1] == 0) i++;
  return i;
}
size_t end_of_run(const samples& s, size_t n) {
  size_t run = 0;
  for (size_t i = 0; i < s.size() / 2; i++) {
    run = s[2 * i] == 0 && s[2 * i + 1] == 0 ? run + 1 : 0;
    if (run == n) return i + 1;
  }
  return s.size() / 2;
}

TEST_F(RenderRules, SilenceOptionsCutTheOutputFrameExact) {
  samples full = render("short_fanfare.psf");
  size_t begin = first_audible(full), end = end_of_run(full, 44100 / 2);
  ASSERT_GT(begin, 0u);
  ASSERT_LT(end, full.size() / 2);
  samples want(full.begin() + 2 * begin, full.begin() + 2 * end);
  EXPECT_EQ(render("short_fanfare.psf --skip-silence --silence-end 0.5"), want);
  // The library plays the song when its times are overridden: the same rules, the same cut.
  EXPECT_EQ(render("short_fanfare.psf --length 7 --fade 1 --skip-silence --silence-end 0.5"), want);
  samples skipped = render("short_fanfare.psf --skip-silence");
  EXPECT_EQ(skipped, samples(full.begin() + 2 * begin, full.end()));

  // The options are for the run: the settings the next run reads are unchanged.
  EXPECT_EQ(render("short_fanfare.psf"), full);
  run_result bad = run_kelvo(dir, "render short_fanfare.psf --silence-end soon -o x.wav");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("--silence-end"), std::string::npos) << bad.err;
}

// The preferences page's settings, stored by kelvo prefs, reach the decoder of the next run.
TEST_F(RenderRules, StoredSettingsApplyAndTheOptionsOverrideThem) {
  samples full = render("short_fanfare.psf");
  size_t begin = first_audible(full), end = end_of_run(full, 44100 / 2);
  run_result r = run_kelvo(dir, "prefs --set skip-silence=on --set silence-end=on --set silence-length=0.5 "
                                "--set replaygain=track --set preamp=-3.5 --set clip-prevention=off");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("skip-silence=on\nsilence-end=on\nsilence-length=0.5\nsilence-threshold=0\nreplaygain=track\n"
                       "preamp=-3.5\nclip-prevention=off\n"),
            std::string::npos)
      << r.out;
  run_result j = run_kelvo(dir, "prefs --json");
  ASSERT_EQ(j.status, 0) << j.err;
  nlohmann::json stored = nlohmann::json::parse(j.out);
  EXPECT_EQ(stored.at("skip_silence"), true);
  EXPECT_EQ(stored.at("silence_end"), true);
  EXPECT_EQ(stored.at("silence_length_ms"), 500);
  EXPECT_EQ(stored.at("silence_threshold"), 0);
  EXPECT_EQ(stored.at("replaygain"), "track");
  EXPECT_DOUBLE_EQ(stored.at("preamp_db").get<double>(), -3.5);
  EXPECT_EQ(stored.at("clip_prevention"), false);
  EXPECT_EQ(render("short_fanfare.psf"), samples(full.begin() + 2 * begin, full.begin() + 2 * end));
  EXPECT_EQ(render("short_fanfare.psf --no-skip-silence --silence-end 0"), full);
  // render's gain stays off whatever the setting; a song with a gain tag keeps its samples.
  samples dry = render("tone_dry.minipsf --no-skip-silence --silence-end 0");
  ASSERT_EQ(run_kelvo(dir, "tag tone_dry.minipsf --set replaygain_track_gain=-6.00dB").status, 0);
  EXPECT_EQ(render("tone_dry.minipsf --no-skip-silence --silence-end 0"), dry);
  EXPECT_EQ(render("tone_dry.minipsf --no-skip-silence --silence-end 0 --replaygain track"),
            scaled(dry, std::pow(10.0, (-6.0 - 3.5) / 20)));  // the stored preamp

  r = run_kelvo(dir, "prefs --set silence-threshold=40000 --set preamp=+30");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("silence-threshold: \"40000\" is not a sample magnitude"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("preamp: \"+30\" is not dB"), std::string::npos) << r.err;
  EXPECT_NE(run_kelvo(dir, "prefs --set replaygain=loud").status, 0);
}
}  // namespace
