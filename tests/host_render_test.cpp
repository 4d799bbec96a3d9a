// kelvo render as the player's path: the component decodes the files it takes with the
// host's settings, the library the others; several songs at once give the same samples.
#include <sys/wait.h>

#include <map>

#include "host_fixture.h"
#include "platform/sdk/input.h"
#include "songs_files.h"

using namespace host_test;

namespace {
struct run_result {
  int status;
  std::string err;
};

constexpr int64_t frames_of(int64_t ms) { return ms * 441 / 10; }

// Frames in the data chunk of a 16-bit stereo WAV file, or -1.
int64_t wav_frames(const std::string& path) {
  std::string b = read_file(path);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return -1;
  for (size_t at = 12; b.size() - at >= 8; at += 8 + u32(at + 4) + (u32(at + 4) & 1))
    if (b.compare(at, 4, "data") == 0) return int64_t(u32(at + 4) / 4);
  return -1;
}

class HostRender : public ::testing::Test {
 protected:
  run_result run(const std::string& args) {
    std::string err_file = dir.file("stderr.txt");
    std::string cmd = "cd '" + dir.path + "' && XDG_CONFIG_HOME='" + dir.file("config") + "' " + KELVO_APP +
                      " render " + args + " 2>'" + err_file + "'";
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err_file)};
  }
  // Stores the settings as the player would keep them for the next run.
  void settings(int32_t forever, int32_t length, int32_t fade) {
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    component_host host;
    std::string error;
    ASSERT_TRUE(host.load(KELVO_COMPONENT, &error)) << error;
    for (auto [guid, v] : {std::pair{guid_play_forever, forever}, {guid_default_length, length},
                           {guid_default_fade, fade}}) {
      std::vector<uint8_t> d = le32(v);
      host.find_setting(guid)->set_data(d.data(), d.size());
    }
    ASSERT_TRUE(host.save_settings(&error)) << error;
  }
  // A copy of the PSF2 demo whose tags name only its library: no length, no fade.
  std::string untimed_psf2() {
    std::string song = read_file(songs_dir() + "/psf2/demo.minipsf2");
    write_file(dir.file("demo.psf2lib"), read_file(songs_dir() + "/psf2/demo.psf2lib"));
    write_file(dir.file("plain.minipsf2"), song.substr(0, program_end(song)) + "[TAG]_lib=demo.psf2lib\n");
    return dir.file("plain.minipsf2");
  }
  temp_dir dir;
};

// Frames near the end frame: blocks hold whole catch-ups, and the frames left in the last
// block are not handed over.
void expect_near(int64_t frames, int64_t end) {
  EXPECT_GE(frames, end - 1500);
  EXPECT_LE(frames, end);
}

TEST_F(HostRender, ParallelGivesTheSamplesOfOneByOne) {
  SONGS_REQUIRED();
  std::vector<std::string> songs = {songs_dir() + "/short_fanfare.psf", songs_dir() + "/tone_dry.minipsf",
                                    songs_dir() + "/counter_groove.minipsf", songs_dir() + "/psf2/demo.minipsf2"};
  std::string all;
  for (const std::string& s : songs) all += " '" + s + "'";
  // Shorter than every song: the files hold exactly this much.
  run_result r = run(all + " --seconds 1.5 --jobs 4 -o together/");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string& s : songs) {
    std::string name = s.substr(s.rfind('/') + 1);
    name = name.substr(0, name.rfind('.')) + ".wav";
    r = run("'" + s + "' --seconds 1.5 -o alone/");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string together = read_file(dir.file("together/" + name)), alone = read_file(dir.file("alone/" + name));
    EXPECT_EQ(wav_frames(dir.file("alone/" + name)), frames_of(1500)) << name;
    EXPECT_TRUE(together == alone) << name;
    EXPECT_NE(alone.find_first_not_of('\0', 44), std::string::npos) << name << ": silence";
  }
}

TEST_F(HostRender, TheSettingsDecideWhereSongsWithoutTimesEnd) {
  settings(0, 600, 200);
  write_file(dir.file("plain.psf"), idle_song("title=Plain"));
  run_result r = run("plain.psf");  // through the component
  ASSERT_EQ(r.status, 0) << r.err;
  expect_near(wav_frames(dir.file("plain.wav")), frames_of(800));
  write_file(dir.file("timed.psf"), idle_song("length=0:02\nfade=0"));
  r = run("timed.psf --seek 0.5 --format flac");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("timed.flac")).compare(0, 4, "fLaC"), 0);
  SONGS_REQUIRED();
  std::string psf2 = untimed_psf2();
  r = run("'" + psf2 + "' -o psf2.wav");  // through the library, said only when asked
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_near(wav_frames(dir.file("psf2.wav")), frames_of(800));
  write_file(dir.file("idle.psf"), idle_song(""));
  r = run("'" + psf2 + "' idle.psf -o verbose/ --verbose");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("plain.minipsf2: decoding through the component"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("idle.psf: decoding through the component"), std::string::npos) << r.err;
}

TEST_F(HostRender, SeekGoesThroughTheDecoder) {
  settings(0, 3000, 0);
  write_file(dir.file("plain.psf"), idle_song(""));
  run_result r = run("plain.psf --seek 2");
  ASSERT_EQ(r.status, 0) << r.err;
  // From the frame of 2 s to the end at 3 s, exactly.
  EXPECT_EQ(wav_frames(dir.file("plain.wav")), frames_of(3000) - frames_of(2000));
}

// A conversion asks for a decode that ends: the play forever setting does not apply to it,
// through the component or the library; --forever stays the way to loop.
TEST_F(HostRender, PlayForeverSettingDoesNotApplyToConversions) {
  settings(1, 1000, 0);
  write_file(dir.file("plain.psf"), idle_song(""));
  write_file(dir.file("timed.psf"), idle_song("length=0.6\nfade=0.4"));
  run_result r = run("plain.psf timed.psf -o out/");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_near(wav_frames(dir.file("out/plain.wav")), frames_of(1000));  // the default length
  expect_near(wav_frames(dir.file("out/timed.wav")), frames_of(1000));  // length + fade
  r = run("plain.psf --seconds 1.5 -o longer.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_near(wav_frames(dir.file("longer.wav")), frames_of(1000));  // its end comes before --seconds
  write_file(dir.file("endless.psf"), idle_song("fade=1"));  // a fade without a length never ends
  r = run("endless.psf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelvo: endless.psf: the song never ends (its length is 0): give --seconds\n");
  SONGS_REQUIRED();
  std::string psf2 = untimed_psf2();
  r = run("'" + psf2 + "' -o psf2.wav");  // the library path keeps the same rules
  ASSERT_EQ(r.status, 0) << r.err;
  expect_near(wav_frames(dir.file("psf2.wav")), frames_of(1000));
}

TEST_F(HostRender, LengthFadeAndForeverOverrideTheTags) {
  write_file(dir.file("timed.psf"), idle_song("length=5\nfade=0"));
  run_result r = run("timed.psf --length 0.5 --fade 0.3 -o - >stdout.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_near(wav_frames(dir.file("stdout.wav")), frames_of(800));
  r = run("timed.psf --length 0.5 --forever --seconds 1.2 -o forever.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(wav_frames(dir.file("forever.wav")), frames_of(1200));  // past the length given
  r = run("timed.psf --length 0.4 --fade 0 -o shorter.flac");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("shorter.flac")).compare(0, 4, "fLaC"), 0);
}

TEST_F(HostRender, AFailedFileIsReportedAndTheOthersGoOn) {
  write_file(dir.file("good.psf"), idle_song("length=0.5\nfade=0"));
  write_file(dir.file("junk.psf"), "not a container");
  write_file(dir.file("v3.psf"), make_psf(3, "[TAG]length=1"));
  run_result r = run("junk.psf good.psf missing.psf v3.psf -o out --jobs 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_GT(wav_frames(dir.file("out/good.wav")), 0);
  for (const char* bad : {"junk", "missing", "v3"}) {
    EXPECT_NE(r.err.find(std::string("kelvo: ") + bad + ".psf: "), std::string::npos) << r.err;
    EXPECT_EQ(wav_frames(dir.file(std::string("out/") + bad + ".wav")), -1) << bad;
  }
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  // Choices refused before anything is rendered.
  std::filesystem::create_directories(dir.file("a"));
  write_file(dir.file("a/good.psf"), read_file(dir.file("good.psf")));
  for (std::string args : {"good.psf a/good.psf -o twice/", "good.psf v3.psf -o -", "good.psf v3.psf -o good.psf"}) {
    r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
  }
  for (std::string args : {"good.psf --format aiff", "good.psf --jobs 0"}) EXPECT_NE(run(args).status, 0) << args;
  EXPECT_EQ(wav_frames(dir.file("twice/good.wav")), -1);
}
}  // namespace
