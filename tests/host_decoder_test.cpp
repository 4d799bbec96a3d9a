// Decoding through the loaded component, driven as the host drives it: initialise, blocks,
// seeks, the end rules from tags and settings, and failures.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host_fixture.h"
#include "platform/core/audio_chunk_impl.h"
#include "platform/core/posix_filesystem.h"
#include "platform/sdk/input.h"
#include "module/psf_module.h"
#include "psf/psf_loader.h"
#include "songs_files.h"

using namespace host_test;

namespace {
constexpr uint64_t frames_of(uint64_t ms) { return ms * 441 / 10; }

class HostDecoder : public host_fixture {
 protected:
  void set(const GUID& guid, int32_t v) {
    std::vector<uint8_t> d = le32(v);
    host->find_setting(guid)->set_data(d.data(), d.size());
  }
  service_ptr_t<input_decoder> open(const std::string& p, unsigned flags = 0) {
    service_ptr_t<input_decoder> d;
    host->services<input_entry>().at(0)->open_for_decoding(d, {}, p.c_str(), abort);
    d->initialize(0, flags, abort);
    return d;
  }
  // Frames until the decoder ends, or cap (then ended is false).
  struct played {
    uint64_t frames = 0;
    bool ended = false;
    std::vector<float> samples;  // only when keep
  };
  played play(input_decoder& d, uint64_t cap, bool keep = false) {
    played r;
    audio_chunk_impl chunk;
    uint64_t last = 257;
    while (r.frames < cap) {
      if (!d.run(chunk, abort)) {
        r.ended = true;
        break;
      }
      EXPECT_GT(last, 256u) << "a short block before the last";
      last = chunk.get_sample_count();
      EXPECT_EQ(chunk.get_channels(), 2u);
      EXPECT_EQ(chunk.get_sample_rate(), 44100u);
      EXPECT_EQ(chunk.get_channel_config(), audio_chunk_channels::channel_config_stereo);
      EXPECT_GT(chunk.get_sample_count(), 0u);
      if (keep) r.samples.insert(r.samples.end(), chunk.get_data(), chunk.get_data() + 2 * chunk.get_sample_count());
      r.frames += chunk.get_sample_count();
    }
    return r;
  }
  // Ended at the frame: every frame up to the end is handed over, and a seek starts at its
  // frame. Length and fade are turned into frames one by one, so their sum may lie one frame
  // below the frame of the total.
  static void expect_end(const played& p, uint64_t frame) {
    EXPECT_TRUE(p.ended);
    EXPECT_LE(p.frames, frame);
    EXPECT_GE(p.frames + 1, frame);
  }
  std::string write_song(const std::string& name, const std::string& tags) {
    std::string p = dir.file(name);
    write_file(p, idle_song(tags));
    return p;
  }
  abort_callback_dummy abort;
};

TEST_F(HostDecoder, SongWithoutTimesPlaysTheDefaults) {
  std::string p = write_song("plain.psf", "title=T");
  service_ptr_t<input_decoder> d = open(p);
  file_info_impl info;
  d->get_info(0, info, abort);
  EXPECT_DOUBLE_EQ(info.get_length(), 180.0);
  expect_end(play(*d, frames_of(200000)), frames_of(170000 + 10000));
}

TEST_F(HostDecoder, EndRules) {
  set(guid_default_length, 2000);
  set(guid_default_fade, 500);
  struct {
    const char* tags;
    bool forever_setting;
    unsigned flags;
    int64_t end_ms;  // -1: never ends
  } cases[] = {
      {"", false, 0, 2500},                   // the defaults
      {"length=1\nfade=0.5", false, 0, 1500},  // the song's own, as the library reads them
      {"length=1.25", false, 0, 1250},         // a decimal fraction
      {"length=0:01.105\nfade=0.25", false, 0, 1355},
      {"length=1\nfade=-1", false, 0, 1000},   // a negative fade counts as 0
      {"length=1\r\nfade=0.5\r\n", false, 0, 1500},  // CR LF line ends
      {"length=-1\nfade=0.5", false, 0, -1},   // a negative length counts as 0: no end
      {"fade=1", false, 0, -1},                // a fade alone: no end
      {"length=1", true, 0, -1},               // play forever
      {"length=1", true, input_flag_no_looping, 1000},
      {"", true, input_flag_no_looping, 2500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tags);
    set(guid_play_forever, c.forever_setting ? 1 : 0);
    std::string p = write_song("song.psf", c.tags);
    service_ptr_t<input_decoder> d = open(p, c.flags);
    if (c.end_ms < 0) {
      played r = play(*d, frames_of(6000));
      EXPECT_FALSE(r.ended);
    } else {
      expect_end(play(*d, frames_of(6000)), frames_of(uint64_t(c.end_ms)));
    }
  }
}

TEST_F(HostDecoder, SettingsAreCopiedWhenDecodingStarts) {
  set(guid_default_length, 1000);
  set(guid_default_fade, 0);
  std::string p = write_song("song.psf", "");
  service_ptr_t<input_decoder> d = open(p);
  set(guid_default_length, 5000);
  play(*d, frames_of(500));
  d->seek(0.1, abort);  // backward: reopens with the values copied at the start
  expect_end(play(*d, frames_of(6000)), frames_of(1000 - 100));
}

TEST_F(HostDecoder, SeekBackwardReopensForwardDoesNot) {
  std::string p = write_song("song.psf", "length=40\nfade=0");
  service_ptr_t<input_decoder> d = open(p);
  EXPECT_TRUE(d->can_seek());
  audio_chunk_impl chunk;
  uint64_t opens = posix_filesystem_open_count();
  d->seek(30.0, abort);
  ASSERT_TRUE(d->run(chunk, abort));  // now playing at 30 s
  EXPECT_EQ(posix_filesystem_open_count(), opens);
  d->seek(10.0, abort);
  EXPECT_GT(posix_filesystem_open_count(), opens);
  ASSERT_TRUE(d->run(chunk, abort));  // at 10 s
  opens = posix_filesystem_open_count();
  d->seek(30.0, abort);
  EXPECT_EQ(posix_filesystem_open_count(), opens);
  expect_end(play(*d, frames_of(20000)), frames_of(40000 - 30000));
  // After the end a seek still works: the song is opened again.
  d->seek(39.0, abort);
  expect_end(play(*d, frames_of(20000)), frames_of(1000));
}

TEST_F(HostDecoder, SeekRoundsToTheNearestMillisecond) {
  SONGS_REQUIRED();
  std::string song = songs_dir() + "/short_fanfare.psf";
  auto after_seek = [&](double seconds) {
    service_ptr_t<input_decoder> d = open(song);
    d->seek(seconds, abort);
    return play(*d, frames_of(500), true).samples;
  };
  std::vector<float> at_1000 = after_seek(1.0), at_1001 = after_seek(1.001);
  ASSERT_NE(at_1000, at_1001);  // the song moves in a millisecond
  EXPECT_EQ(after_seek(1.0004), at_1000);
  EXPECT_EQ(after_seek(1.0005), at_1001);
}

TEST_F(HostDecoder, SamplesAreTheLibrarysScaled) {
  SONGS_REQUIRED();
  std::string song = songs_dir() + "/tone_dry.minipsf";
  service_ptr_t<input_decoder> d = open(song, input_flag_no_looping);
  played r = play(*d, frames_of(10000), true);
  EXPECT_TRUE(r.ended);
  // The same song through the library directly.
  psf_register_default_loaders();
  psf_module* m = psf_open(&psf_stdio_ops, song.c_str());
  ASSERT_NE(m, nullptr);
  std::vector<float> direct;
  int16_t* block = nullptr;
  for (uint32_t n; (n = m->render(&m->instance, &block)) > 0;)
    for (uint32_t i = 0; i < 2 * n; i++) direct.push_back(float(block[i]) / 32768.0f);
  psf_close_module(m, true);
  EXPECT_EQ(r.samples, direct);
  float peak = 0;
  for (float s : direct) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.01f);  // not silence
}

TEST_F(HostDecoder, Failures) {
  write_file(dir.file("junk.psf"), "not a container at all");
  service_ptr_t<input_decoder> d;
  auto entry = host->services<input_entry>().at(0);
  EXPECT_THROW(entry->open_for_decoding(d, {}, dir.file("junk.psf").c_str(), abort), exception_io_data);

  // Version 3: the container reads, no loader plays it.
  write_file(dir.file("v3.psf"), make_psf(3, "[TAG]title=Three"));
  entry->open_for_decoding(d, {}, dir.file("v3.psf").c_str(), abort);
  file_info_impl info;
  d->get_info(0, info, abort);
  EXPECT_STREQ(info.meta_get("title", 0), "Three");
  EXPECT_THROW(d->initialize(0, 0, abort), exception_io_data);
  EXPECT_THROW(d->seek(1.0, abort), exception_io_data);  // nothing to seek
  audio_chunk_impl chunk;
  EXPECT_FALSE(d->run(chunk, abort));

  std::string p = write_song("song.psf", "");
  entry->open_for_decoding(d, {}, p.c_str(), abort);
  EXPECT_THROW(d->initialize(1, 0, abort), exception_io_data);
  EXPECT_THROW(d->seek(1.0, abort), exception_io_data);
  double delta = 0;
  EXPECT_FALSE(d->get_dynamic_info(info, delta));
  EXPECT_FALSE(d->get_dynamic_info_track(info, delta));

  // A path that does not fit the decoder's 32768-byte path buffer.
  std::string long_path = dir.path + "/" + std::string(32768, 'x') + ".psf";
  EXPECT_THROW(entry->open_for_decoding(d, {}, long_path.c_str(), abort), exception_io_data);
}

TEST_F(HostDecoder, SeekBeforeTheStartStartsOver) {
  std::string p = write_song("song.psf", "length=1\nfade=0");
  for (double target : {-5.0, std::nan("")}) {
    service_ptr_t<input_decoder> d = open(p);
    play(*d, frames_of(500));
    d->seek(target, abort);  // taken as 0: the song is opened again
    expect_end(play(*d, frames_of(3000)), frames_of(1000));
  }
}

TEST_F(HostDecoder, CancelStopsBetweenBlocks) {
  std::string p = write_song("song.psf", "");
  service_ptr_t<input_decoder> d = open(p);
  abort_callback_impl cancel;
  audio_chunk_impl chunk;
  ASSERT_TRUE(d->run(chunk, cancel));
  cancel.abort();
  EXPECT_THROW(d->run(chunk, cancel), exception_aborted);
  cancel.reset();
  EXPECT_TRUE(d->run(chunk, cancel));  // the decoder goes on where it was
}

TEST_F(HostDecoder, Psf2NamedPsfDecodes) {
  SONGS_REQUIRED();
  std::string src = songs_dir() + "/psf2/demo.minipsf2";
  if (access(src.c_str(), R_OK) != 0) GTEST_SKIP() << "no PSF2 song built";
  write_file(dir.file("demo.minipsf"), read_file(src));
  write_file(dir.file("demo.psf2lib"), read_file(songs_dir() + "/psf2/demo.psf2lib"));
  service_ptr_t<input_decoder> d = open(dir.file("demo.minipsf"));
  played r = play(*d, frames_of(1000));
  EXPECT_GE(r.frames, frames_of(1000));
}
}  // namespace
