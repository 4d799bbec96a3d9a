// Loudness and gain: the meter on tones of known loudness, the gain applied on playback, and
// kelvo replaygain on our songs checked against the loudness library run here on the
// decoder's samples.
#include <ebur128.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>

#include "app/gain.h"
#include "host_fixture.h"
#include "platform/core/audio_chunk_impl.h"
#include "platform/core/input_helpers.h"
#include "songs_files.h"

using namespace host_test;

namespace {

// Tests in three layers: synthetic tones go through the meter, fixed numbers through the scale and
// sample functions, and demo songs through the command-line program. The command tests copy songs
// into the fixture's temporary folder, take reference figures in this process with measure and
// peak_of, then run the command and compare its JSON, messages or written tags with them. Expected
// gains come from one formula, -18 minus the loudness, so a changed reference level has to be
// changed in several tests.
struct tone_case {
  double amplitude;  // of full scale
  bool both_channels;
  double lufs;  // BS.1770: a full-scale 997 Hz sine in one channel reads -3.01 LUFS
};

class ToneLoudness : public ::testing::TestWithParam<tone_case> {};

TEST_P(ToneLoudness, SineReadsItsAnalyticLoudnessAndPeak) {
  const tone_case& c = GetParam();
  loudness_meter m;
  ASSERT_TRUE(loudness_meter_init(m));
  std::vector<float> block(2 * 4410);
  size_t t = 0;
  for (int b = 0; b < 100; b++) {  // 10 s
    // t runs on across blocks while i restarts. A block holds 99.7 cycles of 997 Hz, so restarting
    // the phase with every block would put a jump at each boundary and spoil both loudness and
    // peak.
    for (size_t i = 0; i < 4410; i++, t++) {
      float v = float(c.amplitude * std::sin(2 * std::numbers::pi * 997.0 * double(t) / 44100.0));
      block[2 * i] = v;
      block[2 * i + 1] = c.both_channels ? v : 0.0f;
    }
    ASSERT_TRUE(loudness_meter_add(m, block.data(), 4410));
  }
  EXPECT_NEAR(loudness_meter_lufs(m), c.lufs, 0.05);
  // 997 shares no factor with 44100, so within a second the samples fall on 44100 different
  // phases, the crest among them. That is why a plain sample peak can be held to 1e-3 of the
  // amplitude.
  EXPECT_NEAR(loudness_meter_peak(m), c.amplitude, 1e-3);
  // The gain lifts or lowers the song to -18 LUFS: a tone at -9.03 gets -8.97 dB, one at -20 gets
  // +2 dB.
  EXPECT_NEAR(replaygain_gain_for(loudness_meter_lufs(m)), -18.0 - c.lufs, 0.05);
  // An album of the one song is the song.
  EXPECT_NEAR(loudness_meters_lufs({&m}), loudness_meter_lufs(m), 1e-9);
  loudness_meter_free(m);
}

// The same signal in both channels doubles the power and adds 3.01 dB, so full scale in both reads
// 0. Amplitude adds 20*log10(a): 0.5 in one channel gives -3.01 - 6.02 = -9.03, and 0.1 in both
// gives -20.
INSTANTIATE_TEST_SUITE_P(Tones, ToneLoudness,
                         ::testing::Values(tone_case{1.0, false, -3.01}, tone_case{1.0, true, 0.0},
                                           tone_case{0.1, true, -20.0}, tone_case{0.5, false, -9.03}),
                         [](const ::testing::TestParamInfo<tone_case>& p) {
                           // Test names may hold only letters and digits and must differ within
                           // the suite, hence the whole percentage: 0.5 in one channel becomes
                           // LeftPercent50. A new tone with the same channels and the same whole
                           // percent would clash.
                           return std::string(p.param.both_channels ? "Stereo" : "Left") + "Percent" +
                                  std::to_string(int(p.param.amplitude * 100));
                         });

TEST(Loudness, SilenceHasNoLoudness) {
  loudness_meter m;
  ASSERT_TRUE(loudness_meter_init(m));
  std::vector<float> zeros(2 * 44100, 0.0f);
  ASSERT_TRUE(loudness_meter_add(m, zeros.data(), 44100));
  // The gate of BS.1770 drops every silent block, which leaves nothing to average. A caller has to
  // check for a finite value before it turns the loudness into a gain.
  EXPECT_FALSE(std::isfinite(loudness_meter_lufs(m)));
  EXPECT_EQ(loudness_meter_peak(m), 0.0);
  loudness_meter_free(m);
}

// Gains are in dB and peaks are linear with 1.0 as full scale. The order is track gain, track
// peak, album gain, album peak; all four are floats, so a swapped pair still compiles.
replaygain_info rg_of(float tg, float tp, float ag, float ap) {
  replaygain_info rg;
  rg.m_track_gain = tg;
  rg.m_track_peak = tp;
  rg.m_album_gain = ag;
  rg.m_album_peak = ap;
  return rg;
}

struct scale_case {
  const char* name;
  replaygain_info rg;
  gain_settings settings;
  double scale;
};

TEST(Gain, ScaleFollowsModePreampAndClipPrevention) {
  constexpr float none = replaygain_info::gain_invalid, no_peak = replaygain_info::peak_invalid;
  // -6 dB is 0.5012, not exactly 0.5, and +6 dB is 1.995. The tolerance of 1e-3 below is tight
  // enough to tell these from 0.5 and 2.
  const double half = std::pow(10.0, -6.0 / 20);
  // Clip prevention caps the factor at 1 / peak: +6 dB asks for 1.995, but a peak of 0.8 allows
  // only 1.25. In the album peak row the track peak of 0.5 would let 1.995 through, so 1 / 0.9
  // shows that the album's peak decides. The untagged row has a preamp of 6 dB and still expects
  // 1.0: without a gain the preamp is not applied either.
  const scale_case cases[] = {
      {"off", rg_of(-6, 0.5f, -3, 0.5f), {replaygain_mode::off, 0, true}, 1.0},
      {"track", rg_of(-6, 0.5f, -3, 0.5f), {replaygain_mode::track, 0, true}, half},
      {"album", rg_of(-6, 0.5f, -12, 0.5f), {replaygain_mode::album, 0, true}, std::pow(10.0, -12.0 / 20)},
      {"album falls back to track", rg_of(-6, 0.5f, none, no_peak), {replaygain_mode::album, 0, true}, half},
      {"untagged unchanged", rg_of(none, no_peak, none, no_peak), {replaygain_mode::track, 6, true}, 1.0},
      {"track mode ignores album gain", rg_of(none, no_peak, -6, 0.5f), {replaygain_mode::track, 0, true}, 1.0},
      {"preamp", rg_of(-6, 0.1f, none, no_peak), {replaygain_mode::track, 6, true}, 1.0},
      {"clip prevention", rg_of(6, 0.8f, none, no_peak), {replaygain_mode::track, 0, true}, 1.25},
      {"clip prevention off", rg_of(6, 0.8f, none, no_peak), {replaygain_mode::track, 0, false}, 1.0 / half},
      {"clip prevention by album peak", rg_of(0, 0.5f, 6, 0.9f), {replaygain_mode::album, 0, true}, 1.0 / 0.9f},
      {"no peak: no prevention", rg_of(6, no_peak, none, no_peak), {replaygain_mode::track, 0, true}, 1.0 / half},
  };
  for (const scale_case& c : cases) EXPECT_NEAR(replaygain_scale(c.rg, c.settings), c.scale, 1e-3) << c.name;
}

TEST(Gain, SamplesAreScaledRoundedAndClamped) {
  // The odd values show rounding: 3 * 0.5 = 1.5 becomes 2 and 32767 * 0.5 = 16383.5 becomes 16384,
  // where cutting off the fraction would give 1 and 16383.
  int16_t s[] = {1000, -1000, 3, -3, 32767, -32768, 0};
  apply_gain(s, std::size(s), 0.5);
  EXPECT_EQ(std::vector<int16_t>(s, s + 7), (std::vector<int16_t>{500, -500, 2, -2, 16384, -16384, 0}));
  // Doubling 20000 gives 40000, beyond 16 bits. Without the clamp it would typically wrap to
  // -25536, a loud click instead of a flat top.
  int16_t loud[] = {20000, -20000, 100};
  apply_gain(loud, 3, 2.0);
  EXPECT_EQ(std::vector<int16_t>(loud, loud + 3), (std::vector<int16_t>{32767, -32768, 200}));
  int16_t same[] = {123, -456};
  apply_gain(same, 2, 1.0);
  EXPECT_EQ(same[0], 123);
  EXPECT_EQ(same[1], -456);
}

TEST(Gain, ModeTexts) {
  // Starts at a mode that neither accepted text names, so each comparison below proves that the
  // call wrote its result.
  replaygain_mode m = replaygain_mode::off;
  EXPECT_TRUE(replaygain_mode_from_text("album", &m));
  EXPECT_EQ(m, replaygain_mode::album);
  EXPECT_TRUE(replaygain_mode_from_text("track", &m));
  EXPECT_EQ(m, replaygain_mode::track);
  EXPECT_FALSE(replaygain_mode_from_text("loud", &m));
}

// The songs decoded by the component in this process, measured by the library directly on
// 16-bit samples; kelvo replaygain run as the user runs it.
class ReplayGainCommand : public host_fixture {
 protected:
  // The arguments are one command-line string; relative paths in it name files under dir.
  run_result run(const std::string& args) { return run_kelvo(dir, args); }
  // A library state holding the song as the component decodes it.
  ebur128_state* measure(const std::string& path) {
    ebur128_state* st = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    abort_callback_dummy abort;
    service_ptr_t<input_decoder> d;
    input_find_entry(path.c_str())->open_for_decoding(d, {}, path.c_str(), abort);
    // Without looping the decoder comes to an end, which the loop below relies on: it stops only
    // when run returns false.
    d->initialize(0, input_flag_no_looping, abort);
    audio_chunk_impl chunk;
    std::vector<int16_t> s;
    while (d->run(chunk, abort)) {
      s.resize(chunk.get_sample_count() * 2);
      // Brings the decoder's floating-point samples back to the 16-bit scale, 0.5 to 16384. lrint
      // goes to the nearest integer, where a plain cast would cut toward zero and shift the
      // figures slightly.
      for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(std::lrint(chunk.get_data()[i] * 32768.0));
      // The library counts frames, one sample per channel, while s holds two values for each of
      // them.
      ebur128_add_frames_short(st, s.data(), chunk.get_sample_count());
    }
    return st;
  }
  // The library keeps one peak per channel, and a song's peak is the larger one. It is linear, not
  // in dB, and has to be read before the state is destroyed.
  static double peak_of(ebur128_state* st) {
    double l = 0, r = 0;
    ebur128_sample_peak(st, 0, &l);
    ebur128_sample_peak(st, 1, &r);
    return std::max(l, r);
  }
  // copy_file throws when the target exists, so a name can be copied only once into each folder. A
  // minipsf also needs its psflib copied beside it before it can be decoded.
  void copy_song(const std::string& name, const std::string& to_dir) {
    std::filesystem::create_directories(to_dir);
    std::filesystem::copy_file(songs_dir() + "/" + name, to_dir + "/" + name);
  }
  // The section's lines, replay-gain lines apart.
  static std::vector<std::string> lines_without_gain(const std::string& section, std::vector<std::string>* gain) {
    std::vector<std::string> out;
    std::stringstream in(section);
    for (std::string line; std::getline(in, line, '\n');) {
      // rfind with position 0 matches only at the start of the line, so a comment that merely
      // mentions the prefix stays in out. Gain lines are appended to whatever the caller's vector
      // already holds.
      if (line.rfind("replaygain_", 0) == 0) gain->push_back(line);
      else out.push_back(line);
    }
    return out;
  }
};

TEST_F(ReplayGainCommand, DemoSongMatchesTheLibraryOnTheDecodedSamples) {
  SONGS_REQUIRED();
  copy_song("counter_groove.minipsf", dir.path);
  copy_song("kelvo_driver.psflib", dir.path);
  ebur128_state* st = measure(dir.file("counter_groove.minipsf"));
  double lufs = 0;
  ASSERT_EQ(ebur128_loudness_global(st, &lufs), EBUR128_SUCCESS);
  double peak = peak_of(st);
  ebur128_destroy(&st);
  // The bytes are kept before the first run, so that both modes that must not write are compared
  // with the untouched file.
  std::string before = read_file(dir.file("counter_groove.minipsf"));

  run_result r = run("replaygain --json counter_groove.minipsf");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out).at(0);
  // Leaves room for a figure rounded to two decimals, which is at most 0.005 off. The peak below
  // gets 1e-6, enough for six decimals.
  EXPECT_NEAR(j.at("loudness").get<double>(), lufs, 0.0051);
  EXPECT_NEAR(j.at("replaygain_track_gain").get<double>(), -18.0 - lufs, 0.0051);
  EXPECT_NEAR(j.at("replaygain_track_peak").get<double>(), peak, 1e-6);
  // Guards the comparison itself: if both sides had decoded near silence they would agree and
  // prove nothing.
  EXPECT_GT(peak, 0.1);
  EXPECT_EQ(read_file(dir.file("counter_groove.minipsf")), before) << "--json writes nothing";
  r = run("replaygain --dry-run counter_groove.minipsf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("track gain"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir.file("counter_groove.minipsf")), before) << "--dry-run writes nothing";
}

TEST_F(ReplayGainCommand, AlbumOverAFolderWrittenWithoutTouchingOtherLines) {
  SONGS_REQUIRED();
  std::string album = dir.file("album");
  for (const char* name : {"tone_dry.minipsf", "tone_wet.minipsf", "kelvo_driver.psflib"}) copy_song(name, album);
  // Starts with the PSF signature, but no usable file follows. It lies in the album's folder to
  // show that one bad file is reported while the others are still measured and written.
  write_file(album + "/broken.psf", "PSF\x01 not really");
  // Lines of every kind, written once by the component so that the section is in its order.
  ASSERT_EQ(run("tag album/tone_dry.minipsf album/tone_wet.minipsf --set comment=keep --add artist=Second "
                "--set replaygain_album_gain=+9.99dB")
                .status,
            0);
  std::vector<std::string> old_gain;
  std::vector<std::string> before = lines_without_gain(tag_section(album + "/tone_dry.minipsf"), &old_gain);
  // The component stores the gain in its own form, with a space before dB. The value is
  // deliberately stale, so the later run has a line to replace.
  ASSERT_EQ(old_gain, std::vector<std::string>{"replaygain_album_gain=+9.99 dB"});

  ebur128_state* sts[2] = {measure(album + "/tone_dry.minipsf"), measure(album + "/tone_wet.minipsf")};
  double album_lufs = 0, dry_lufs = 0;
  // The album's loudness is gated over the blocks of both songs together; it is not the mean of
  // their two figures. The album's peak is simply the larger of the two.
  ASSERT_EQ(ebur128_loudness_global_multiple(sts, 2, &album_lufs), EBUR128_SUCCESS);
  ebur128_loudness_global(sts[0], &dry_lufs);
  double album_peak = std::max(peak_of(sts[0]), peak_of(sts[1])), dry_peak = peak_of(sts[0]);
  ebur128_destroy(&sts[0]);
  ebur128_destroy(&sts[1]);

  run_result r = run("replaygain -j 2 album");
  // The status is 1 even though both good songs get their tags, as the checks below show.
  EXPECT_EQ(r.status, 1) << "the broken file fails";
  EXPECT_NE(r.err.find("broken.psf: "), std::string::npos) << r.err;

  std::vector<std::string> gain;
  // Compares the remaining lines as a list, so a lost, altered or reordered tag, the second artist
  // included, fails here.
  EXPECT_EQ(lines_without_gain(tag_section(album + "/tone_dry.minipsf"), &gain), before);
  char expect[4][64];
  // The plus flag writes the sign for positive gains too: a loudness of -20.5 gives +2.50 dB.
  std::snprintf(expect[0], 64, "replaygain_track_gain=%+.2f dB", -18.0 - dry_lufs);
  std::snprintf(expect[1], 64, "replaygain_track_peak=%.6f", dry_peak);
  std::snprintf(expect[2], 64, "replaygain_album_gain=%+.2f dB", -18.0 - album_lufs);
  std::snprintf(expect[3], 64, "replaygain_album_peak=%.6f", album_peak);
  // The album gain's line is rewritten where it stood; the new items follow it.
  const std::vector<std::string> in_file_order = {expect[2], expect[0], expect[1], expect[3]};
  EXPECT_EQ(gain, in_file_order);
  std::vector<std::string> wet_gain;
  lines_without_gain(tag_section(album + "/tone_wet.minipsf"), &wet_gain);
  ASSERT_EQ(wet_gain.size(), 4u);
  EXPECT_EQ(wet_gain[0], expect[2]);
  EXPECT_EQ(wet_gain[3], expect[3]);
  EXPECT_NE(wet_gain[1], expect[0]) << "the two songs differ in loudness";

  // The player shows them.
  r = run("info album/tone_dry.minipsf");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string shown = expect[2];
  shown.replace(shown.find('='), 1, ": ");
  EXPECT_NE(r.out.find("    " + shown + "\n"), std::string::npos) << r.out;

  // Measured again: the same figures, so the files are not rewritten.
  std::string dry = read_file(album + "/tone_dry.minipsf");
  // Both songs are named, because one alone would make an album with another gain. The broken file
  // is left out, so the status is 0 this time.
  EXPECT_EQ(run("replaygain album/tone_dry.minipsf album/tone_wet.minipsf").status, 0);
  EXPECT_EQ(read_file(album + "/tone_dry.minipsf"), dry);
}

TEST_F(ReplayGainCommand, AlbumGroupsByFolderTagAllOrNone) {
  SONGS_REQUIRED();
  copy_song("tone_dry.minipsf", dir.file("a"));
  copy_song("kelvo_driver.psflib", dir.file("a"));
  copy_song("tone_wet.minipsf", dir.file("b"));
  copy_song("kelvo_driver.psflib", dir.file("b"));
  // Runs one grouping over both folders and returns the JSON array, a's song at index 0 and b's at
  // index 1.
  auto figures = [&](const std::string& album) {
    run_result r = run("replaygain --json --album " + album + " a b");
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  };
  nlohmann::json folder = figures("folder");
  ASSERT_EQ(folder.size(), 2u);
  // Each folder holds a single song, so its album gain has to equal its track gain.
  for (const auto& song : folder) EXPECT_EQ(song.at("replaygain_album_gain"), song.at("replaygain_track_gain"));
  nlohmann::json all = figures("all");
  EXPECT_EQ(all.at(0).at("album"), "all");
  EXPECT_EQ(all.at(0).at("replaygain_album_gain"), all.at(1).at("replaygain_album_gain"));
  // Both songs now share one album, and since they differ in loudness the joint gain cannot match
  // the first song's own.
  EXPECT_NE(all.at(0).at("replaygain_album_gain"), all.at(0).at("replaygain_track_gain"));
  EXPECT_FALSE(figures("none").at(0).contains("album"));
  // The game tag is what the tag grouping goes by. Only one song has it at first, so the other
  // must come out with no album at all rather than in a nameless one.
  ASSERT_EQ(run("tag a/tone_dry.minipsf --set game=G").status, 0);
  ASSERT_EQ(run("tag b/tone_wet.minipsf --remove game").status, 0);
  nlohmann::json tag = figures("tag");
  EXPECT_EQ(tag.at(0).at("album"), "G");
  EXPECT_FALSE(tag.at(1).contains("album")) << "no album tag: no album";
  ASSERT_EQ(run("tag b/tone_wet.minipsf --set game=G").status, 0);
  tag = figures("tag");
  EXPECT_EQ(tag.at(1).at("album"), "G");
  // The same two songs grouped by another rule give the same figure, so only the membership of the
  // album counts.
  EXPECT_EQ(tag.at(0).at("replaygain_album_gain"), all.at(0).at("replaygain_album_gain"));
}

TEST_F(ReplayGainCommand, FailuresAreReportedOnePerFile) {
  // The first song ends after 2 s but has no sound, the second has a fade but no length and so no
  // end. Each fails for its own reason.
  write_file(dir.file("silent.psf"), idle_song("length=2\nfade=0"));
  write_file(dir.file("endless.psf"), idle_song("fade=5"));
  run_result r = run("replaygain --json silent.psf endless.psf missing.psf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvo: missing.psf: "), std::string::npos) << r.err;
  auto j = nlohmann::json::parse(r.out);
  // The missing file appears only on the error stream. The two files that exist but cannot be
  // measured stay in the array, each with an error text.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_NE(j.at(0).at("error").get<std::string>().find("silent"), std::string::npos) << j.dump();
  EXPECT_NE(j.at(1).at("error").get<std::string>().find("does not end"), std::string::npos) << j.dump();
}

}  // namespace
