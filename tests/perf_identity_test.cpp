// Regression guard against unintended change of the rendered samples: hashes of the first
// seconds of every demo song and of a stretch after a forward seek. The hashes were taken from
// the renders before the speed work (Cold Start, Counter Groove and Short Fanfare renewed after
// their remix, with the old files still giving the old hashes); they prove that faster paths
// give the same samples. The seek stretches were renewed when seeks became exact (the first
// frame is the target's, and the output filters run over every frame before it); that they
// equal the continuous render from the target frame is held by the exact-seek tests. They say nothing about correctness (the song and sound processor
// tests do that); a deliberate change of the sound has to renew them.
#include <gtest/gtest.h>

#include <string>

#include "module/psf_module.h"
#include "psf/psf_loader.h"
#include "songs_files.h"
#include "spu/spu.h"

namespace {

struct guarded_render {
  const char* path;     // below the songs directory
  uint32_t seek_ms;     // 0: from the start
  uint32_t frames;      // hashed from the first block on
  uint64_t hash;
  bool endless = false;  // played without the song's end, for stretches past it
};

const guarded_render renders[] = {
    {"cold_start.minipsf", 0, 3 * 44100, 0xC4A7819ED4B36FC6u},
    {"cold_start.minipsf", 20000, 44100, 0x3E304D6F45A62531u},
    {"counter_groove.minipsf", 0, 3 * 44100, 0x1B2BF132E72626BFu},
    {"counter_groove.minipsf", 15000, 44100, 0x47E58BCE2CD63B47u},
    {"slow_glass.minipsf", 0, 3 * 44100, 0xE3DBE904737C9E4Au},
    {"slow_glass.minipsf", 12000, 44100, 0xC7CB19191E25E6B7u},
    {"short_fanfare.psf", 0, 3 * 44100, 0x594AB0FF0C2D3B68u},
    {"short_fanfare.psf", 2500, 44100, 0xCC4070DE12B129C2u},
    {"tone_dry.minipsf", 0, 3 * 44100, 0x9EEA2B125CAC536Cu},
    {"tone_dry.minipsf", 2500, 44100, 0xD39C0AA51A0091C6u},
    {"tone_wet.minipsf", 0, 3 * 44100, 0x55DF19B151829079u},
    {"tone_wet.minipsf", 2500, 44100, 0xE571B33E1AE3DC7Cu},
    {"psf2/demo.minipsf2", 0, 2 * 44100, 0x21AF290538E40051u},
    {"psf2/demo.minipsf2", 1500, 44100, 0xC9B84D7A76856829u},
    // A second of every song a minute in, played on past its end.
    {"cold_start.minipsf", 60000, 44100, 0xE7E66F4A1277DE7Au, true},
    {"counter_groove.minipsf", 60000, 44100, 0x8C9A5CF78A2CF177u, true},
    {"slow_glass.minipsf", 60000, 44100, 0x44E712621BED5E0Au, true},
    {"short_fanfare.psf", 60000, 44100, 0x52DD209C5F3BB865u, true},
    {"tone_dry.minipsf", 60000, 44100, 0x52DD209C5F3BB865u, true},
    {"tone_wet.minipsf", 60000, 44100, 0x392A62F904F75D19u, true},
    {"psf2/demo.minipsf2", 60000, 44100, 0x52DD209C5F3BB865u, true},
    // Exact seeks: inside the first block, across blocks, and into the last block.
    {"cold_start.minipsf", 3, 44100, 0x5D7E2FB55E48E056u},
    {"counter_groove.minipsf", 2345, 44100, 0x9AA2BDBB1B697ED3u},
    {"tone_wet.minipsf", 3998, 44, 0x725DA6B80F7143E3u},
    {"psf2/demo.minipsf2", 2999, 44, 0xAD7F8AFD9DFB20E5u},
};

// FNV-1a over the samples' bytes, low byte first.
uint64_t render_hash(const guarded_render& r, uint32_t* got) {
  psf_register_default_loaders();
  psf_module* m = psf_open(&psf_stdio_ops, (songs_dir() + "/" + r.path).c_str());
  if (!m) return 0;
  if (r.endless) spu_set_length(m->instance.spu, 0, 0);
  if (r.seek_ms) m->seek(&m->instance, r.seek_ms);
  uint64_t h = 0xCBF29CE484222325u;
  uint32_t frames = 0;
  int16_t* block = nullptr;
  bool ended = false;
  while (frames < r.frames) {
    const uint32_t n = m->render(&m->instance, &block);
    if (n == 0) {
      ended = true;
      break;
    }
    for (uint32_t i = 0; i < 2 * n && frames + i / 2 < r.frames; ++i) {
      const uint32_t s = static_cast<uint16_t>(block[i]);
      for (const uint32_t byte : {s & 0xFFu, s >> 8u}) h = (h ^ byte) * 0x100000001B3u;
    }
    frames += n;
  }
  psf_close_module(m, ended);
  *got = frames < r.frames ? frames : r.frames;
  return h;
}

TEST(PerfIdentity, RendersAndSeeksKeepTheirSamples) {
  SONGS_REQUIRED();
  for (const guarded_render& r : renders) {
    SCOPED_TRACE(std::string(r.path) + " seek " + std::to_string(r.seek_ms));
    uint32_t frames = 0;
    const uint64_t h = render_hash(r, &frames);
    EXPECT_EQ(frames, r.frames);
    EXPECT_EQ(h, r.hash) << std::hex << "0x" << h;
  }
}

}  // namespace
