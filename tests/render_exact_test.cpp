// Exact ends and exact seeks: every demo song gives exactly its length plus fade in frames,
// through the library and through the decoder, and a seek to a time gives, bit for bit, what
// the continuous render gives from that time's frame on.
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "module/psf_module.h"
#include "module/psf_render.h"
#include "platform/core/audio_chunk_impl.h"
#include "platform/sdk/input.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "songs_files.h"
#include "support/module_render.h"
#include "spu/spu.h"

using namespace host_test;
using test_psf::library_render;

namespace {

const char* const demo_songs[] = {
    "cold_start.minipsf", "counter_groove.minipsf", "slow_glass.minipsf", "short_fanfare.psf",
    "tone_dry.minipsf",   "tone_wet.minipsf",       "psf2/demo.minipsf2",
};

std::string song_path(const std::string& name) { return songs_dir() + "/" + name; }

// The frame at which the song's tags end it: length and fade each turned into frames.
uint32_t tagged_end(const std::string& path) {
  psf_metadata* md = psf_get_metadata(path.c_str(), &psf_stdio_ops);
  if (!md) return 0;
  const uint32_t end = uint32_t(uint64_t(md->length_ms) * 441 / 10 + uint64_t(md->fade_ms) * 441 / 10);
  psf_free_metadata(md);
  return end;
}

// The continuous render of each song, made once.
const std::vector<int16_t>& continuous(const std::string& name) {
  static std::map<std::string, std::vector<int16_t>> done;
  auto it = done.find(name);
  if (it == done.end()) it = done.emplace(name, library_render(song_path(name), 0)).first;
  return it->second;
}

// The samples of `whole` from frame on equal `part`; reports the first that differs.
void expect_from_frame(const std::vector<int16_t>& whole, uint32_t frame, const std::vector<int16_t>& part) {
  ASSERT_LE(2 * size_t(frame), whole.size());
  ASSERT_EQ(part.size(), whole.size() - 2 * size_t(frame)) << "frames after the target";
  const auto diff = std::mismatch(part.begin(), part.end(), whole.begin() + 2 * size_t(frame));
  EXPECT_TRUE(diff.first == part.end()) << "first difference at frame " << frame + (diff.first - part.begin()) / 2;
}

class RenderExact : public host_fixture {
 protected:
  void SetUp() override {
    SONGS_REQUIRED();
    host_fixture::SetUp();
  }
  // The decoder for the song, or null when the component does not take its type.
  service_ptr_t<input_decoder> decoder(const std::string& path) {
    service_ptr_t<input_decoder> d;
    for (auto& entry : host->services<input_entry>()) {
      const std::string ext = path.substr(path.find_last_of('.') + 1);
      if (!entry->is_our_path(path.c_str(), ext.c_str())) continue;
      entry->open_for_decoding(d, {}, path.c_str(), abort);
      d->initialize(0, 0, abort);
      break;
    }
    return d;
  }
  // The decoder's samples to the end, back as 16-bit values (exact: they are the block's
  // samples scaled by 2^-15).
  std::vector<int16_t> decode(input_decoder& d) {
    std::vector<int16_t> out;
    audio_chunk_impl chunk;
    while (d.run(chunk, abort)) {
      for (size_t i = 0; i < 2 * chunk.get_sample_count(); ++i)
        out.push_back(int16_t(chunk.get_data()[i] * 32768.0f));
    }
    return out;
  }
  abort_callback_dummy abort;
};

TEST_F(RenderExact, EverySongGivesLengthPlusFadeFramesThroughBothPaths) {
  for (const char* name : demo_songs) {
    SCOPED_TRACE(name);
    const std::string path = song_path(name);
    const uint32_t end = tagged_end(path);
    ASSERT_GT(end, 44100u);
    const std::vector<int16_t>& whole = continuous(name);
    EXPECT_EQ(whole.size(), 2 * size_t(end));
    service_ptr_t<input_decoder> d = decoder(path);
    ASSERT_FALSE(d.is_empty()) << "the component takes every song, PSF2 too";
    EXPECT_TRUE(decode(*d) == whole) << "the decoder gives the library's samples";
  }
}

// Targets from the start, inside the first block, across a block boundary, in the middle
// and inside the last block (the frames waiting at the end), on a fresh module and after a
// few blocks played.
TEST_F(RenderExact, SeeksGiveTheContinuousRenderFromTheTargetFrame) {
  for (const char* name : {"cold_start.minipsf", "counter_groove.minipsf", "tone_wet.minipsf", "psf2/demo.minipsf2"}) {
    SCOPED_TRACE(name);
    const std::string path = song_path(name);
    const std::vector<int16_t>& whole = continuous(name);
    const uint32_t end = uint32_t(whole.size() / 2);
    const uint32_t last_ms = uint32_t(uint64_t(end - 60) * 10 / 441);  // within the last 60 frames
    for (const uint32_t ms : {0u, 3u, 6u, 1000u, 2345u, last_ms}) {
      for (const uint32_t play_first : {0u, 300u}) {
        if (ms * 441u / 10 < play_first + 300) continue;  // not ahead of what was played
        SCOPED_TRACE("seek " + std::to_string(ms) + " ms after " + std::to_string(play_first) + " frames");
        expect_from_frame(whole, ms * 441 / 10, library_render(path, ms, play_first));
        expect_from_frame(whole, ms * 441 / 10, library_render(path, ms, play_first, true));
      }
      if (ms == 0) {
        expect_from_frame(whole, 0, library_render(path, 0));
        continue;
      }
      service_ptr_t<input_decoder> d = decoder(path);
      ASSERT_FALSE(d.is_empty());
      SCOPED_TRACE("decoder seek " + std::to_string(ms) + " ms");
      d->seek(ms / 1000.0, abort);
      expect_from_frame(whole, ms * 441 / 10, decode(*d));
    }
  }
}

// A seek to the end frame or past it leaves nothing to hear: the library and the decoder end
// at once, and kelvo render fails with one line.
TEST_F(RenderExact, SeekPastTheEndEndsTheStream) {
  const std::string path = song_path("short_fanfare.psf");
  const uint32_t end = tagged_end(path);
  const uint32_t end_ms = (end * 10 + 440) / 441;  // the first ms whose frame is the end or later
  for (const uint32_t ms : {end_ms, end_ms + 1, end_ms + 60000}) {
    SCOPED_TRACE(ms);
    EXPECT_TRUE(library_render(path, ms).empty());
    service_ptr_t<input_decoder> d = decoder(path);
    ASSERT_TRUE(d.is_valid());
    d->seek(ms / 1000.0, abort);
    audio_chunk_impl chunk;
    EXPECT_FALSE(d->run(chunk, abort));
    d->seek(1.0, abort);  // back in the song: it plays again
    EXPECT_TRUE(d->run(chunk, abort));
  }
  // One ms earlier the last frame is still there.
  EXPECT_EQ(library_render(path, end_ms - 1).size(), 2 * size_t(end - (end_ms - 1) * 441 / 10));
  const std::string err = dir.file("err.txt");
  for (const std::string& extra : {std::string(), std::string(" --length 1 --fade 0")}) {
    SCOPED_TRACE(extra);
    const std::string cmd = std::string(KELVO_APP) + " render '" + path + "' -o '" + dir.file("out.wav") +
                            "' --seek 600" + extra + " 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    const std::string text = read_file(err);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("past the end"), std::string::npos) << text;
  }
}

// The filter thread changes nothing: the same blocks with the same samples, from the start,
// after a seek, and after a seek with blocks played before it; close in the middle stops it.
TEST_F(RenderExact, FilterThreadGivesTheSameBlocks) {
  for (const char* name : demo_songs) {
    SCOPED_TRACE(name);
    const std::string path = song_path(name);
    for (const auto& [seek_ms, play_first] : {std::pair{0u, 0u}, {1500u, 0u}, {1500u, 1000u}}) {
      SCOPED_TRACE(seek_ms);
      std::vector<uint32_t> plain_sizes, thread_sizes;
      const std::vector<int16_t> plain = library_render(path, seek_ms, play_first, false, &plain_sizes);
      EXPECT_TRUE(library_render(path, seek_ms, play_first, true, &thread_sizes) == plain);
      EXPECT_EQ(thread_sizes, plain_sizes);
    }
    psf_module* m = psf_open(&psf_stdio_ops, path.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(psf_render_filter_thread(&m->instance), 1);
    int16_t* block = nullptr;
    EXPECT_GT(m->render(&m->instance, &block), 0u);
    psf_close_module(m, false);
  }
}

// With the pump and its worker on one core, the pump filters most stretches itself (the worker
// runs only when the pump is preempted): the blocks are still the same.
TEST_F(RenderExact, FilterThreadSharingOneCoreGivesTheSameBlocks) {
  cpu_set_t before, one;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);  // the worker inherits it
  for (const char* name : {"cold_start.minipsf", "tone_wet.minipsf"}) {
    SCOPED_TRACE(name);
    for (const auto& [seek_ms, play_first] : {std::pair{0u, 0u}, {1500u, 1000u}}) {
      std::vector<uint32_t> plain_sizes, thread_sizes;
      const std::vector<int16_t> plain = library_render(song_path(name), seek_ms, play_first, false, &plain_sizes);
      EXPECT_TRUE(library_render(song_path(name), seek_ms, play_first, true, &thread_sizes) == plain);
      EXPECT_EQ(thread_sizes, plain_sizes);
    }
  }
  pthread_setaffinity_np(pthread_self(), sizeof before, &before);
}

TEST(RenderFilterThread, TheEnvironmentSwitchDecides) {
  for (const auto& [value, wanted] : {std::pair{"0", 0}, {"1", 1}}) {
    setenv("KELVO_FILTER_THREAD", value, 1);
    EXPECT_EQ(psf_filter_thread_wanted(), wanted) << value;
  }
  unsetenv("KELVO_FILTER_THREAD");
}

// Held to one core, the rule leaves the thread off whatever the machine's load.
TEST(RenderFilterThread, OneAllowedCoreTakesNone) {
  cpu_set_t before, one;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  unsetenv("KELVO_FILTER_THREAD");
  EXPECT_EQ(psf_filter_thread_wanted(), 0);
  pthread_setaffinity_np(pthread_self(), sizeof before, &before);
}

}  // namespace
