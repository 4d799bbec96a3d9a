// Loop and end detection on our songs. The expected loop points come from the song data
// itself: each track's commands are walked to the tick of its loop mark and the ticks of its
// loop body, and ticks become CPU cycles by the song's pacing. Tick 0 is placed at the first
// key-on the sound processor receives.
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numeric>

#include "app/length_detect.h"
#include "host_fixture.h"
#include "module/psf_module.h"
#include "psf/psf_loader.h"
#include "songs/driver/song_format.h"
#include "songs_files.h"
#include "spu/spu.h"

namespace {

constexpr uint64_t cycles_per_second = 33868800 / 2;

// What a song's data says about its timing, in ticks.
struct song_timing {
  bool loops = false;
  uint64_t loop_start = 0;   // tick of the latest loop mark
  uint64_t loop_length = 0;  // least common multiple of the loop bodies
  uint64_t last_off = 0;     // songs that end: tick of the last key-off
  uint64_t cycles_per_tick = 0;
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The song image is the text of gen/NAME.exe: a 2048-byte header, then SONG_DATA_BASE on.
song_timing read_timing(const std::string& exe, bool refresh_50) {
  std::ifstream in(exe, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  song_timing t;
  if (b.size() < 2048 + sizeof(song_header)) return t;
  const uint8_t* image = b.data() + 2048;
  const size_t size = b.size() - 2048;
  song_header h;
  std::memcpy(&h, image, sizeof h);
  t.cycles_per_tick = h.pacing == SONG_PACE_RCNT2 ? uint64_t(h.tick_target) * 4  // clock / 8 counts
                                                  : cycles_per_second / (refresh_50 ? 50 : 60);
  for (uint32_t k = 0; k < h.track_count; ++k) {
    uint64_t tick = 0, mark = 0;
    bool marked = false;
    for (size_t at = h.tracks[k]; at < size;) {
      uint8_t c = image[at];
      if (c < 0x80) {
        t.last_off = std::max(t.last_off, tick + le16(&image[at + 1]));
        tick += le16(&image[at + 3]);
        at += 5;
      } else if (c == CMD_REST) {
        tick += le16(&image[at + 1]);
        at += 3;
      } else if (c == CMD_INSTRUMENT) {
        at += 2;
      } else if (c == CMD_VOLUME) {
        at += 3;
      } else if (c == CMD_LOOP_MARK) {
        mark = tick, marked = true, at += 1;
      } else {
        if (c == CMD_LOOP_JUMP && marked) {
          t.loops = true;
          t.loop_start = std::max(t.loop_start, mark);
          uint64_t body = tick - mark;
          t.loop_length = t.loop_length ? std::lcm(t.loop_length, body) : body;
        }
        break;
      }
    }
  }
  return t;
}

void watch_first_key_on(void* user, uint32_t address, uint32_t value) {
  auto* found = static_cast<std::pair<spu_state*, int64_t>*>(user);
  if ((address == 0xD88 || address == 0xD8A) && value && found->second < 0)
    found->second = found->first->instance->cpu.cycle;
}

// CPU cycle of the first key-on: the first tick of the sequencer.
int64_t first_key_on(const std::string& path) {
  psf_module* m = psf_open(&psf_stdio_ops, path.c_str());
  if (!m) return -1;
  std::pair<spu_state*, int64_t> found{m->instance.spu, -1};
  m->instance.spu->write_observer = watch_first_key_on;
  m->instance.spu->observer_user = &found;
  int16_t* block = nullptr;
  for (int i = 0; i < 2000 && found.second < 0; ++i) m->render(&m->instance, &block);
  m->instance.spu->write_observer = nullptr;
  psf_close_module(m, false);
  return found.second;
}

detect_report detect(const std::string& path, uint32_t max_ms) {
  psf_module* m = psf_open(&psf_stdio_ops, path.c_str());
  EXPECT_NE(m, nullptr) << path;
  if (!m) return {};
  detect_options o;
  o.max_ms = max_ms;
  detect_report r = length_detect(m, o);
  psf_close_module(m, m->instance.spu == nullptr);
  return r;
}

struct detect_case {
  const char* song;  // below the songs folder
  const char* gen;   // its song image below gen/
  detect_kind kind;
  uint32_t max_ms;
  bool refresh_50;
};

void PrintTo(const detect_case& c, std::ostream* os) { *os << c.song << " up to " << c.max_ms << " ms"; }

class LengthDetect : public ::testing::TestWithParam<detect_case> {};

TEST_P(LengthDetect, FindsWhatTheSongDataDefines) {
  SONGS_REQUIRED();
  psf_register_default_loaders();
  const detect_case& c = GetParam();
  const std::string path = songs_dir() + "/" + c.song;
  const song_timing t = read_timing(songs_dir() + "/gen/" + c.gen + ".exe", c.refresh_50);
  ASSERT_GT(t.cycles_per_tick, 0u) << c.gen;
  ASSERT_EQ(t.loops, c.kind == detect_kind::loop) << "the song data disagrees with the case";
  const int64_t tick0 = first_key_on(path);
  ASSERT_GE(tick0, 0);

  detect_report r = detect(path, c.max_ms);
  ASSERT_EQ(detect_kind_name(r.kind), std::string(detect_kind_name(c.kind))) << r.reason;
  if (c.kind == detect_kind::loop) {
    const uint64_t start = (uint64_t(tick0) + t.loop_start * t.cycles_per_tick) / spu_cycles_per_frame;
    const double length = double(t.loop_length * t.cycles_per_tick) / spu_cycles_per_frame;
    EXPECT_LE(std::llabs(int64_t(r.loop_start) - int64_t(start)), 1) << "expected frame " << start;
    EXPECT_LE(std::fabs(double(r.loop_length) - length), 1.0) << "expected " << length << " frames";
    EXPECT_GE(r.passes, 2.0);
    EXPECT_GT(r.confidence, 0.5);
    // Start plus two passes, in milliseconds; the usual fade.
    EXPECT_NEAR(double(r.length_ms), (double(start) + 2 * length) * 1000 / 44100, 1.0);
    EXPECT_EQ(r.fade_ms, 10000u);
  } else if (c.kind == detect_kind::end) {
    // The last note's release falls silent within a second of its key-off.
    const uint64_t off = (uint64_t(tick0) + t.last_off * t.cycles_per_tick) / spu_cycles_per_frame;
    EXPECT_GT(r.end, off);
    EXPECT_LT(r.end, off + 44100);
    EXPECT_EQ(r.length_ms % 100, 0u);
    EXPECT_GE(uint64_t(r.length_ms) * 441, r.end * 10);
    EXPECT_LT(uint64_t(r.length_ms - 100) * 441, r.end * 10);
    EXPECT_EQ(r.fade_ms, 0u);
  } else {
    EXPECT_EQ(r.length_ms, 0u);
    EXPECT_FALSE(r.reason.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Songs, LengthDetect,
    ::testing::Values(detect_case{"cold_start.minipsf", "cold_start", detect_kind::loop, 900000, false},
                      detect_case{"counter_groove.minipsf", "counter_groove", detect_kind::loop, 900000, true},
                      detect_case{"slow_glass.minipsf", "slow_glass", detect_kind::loop, 900000, false},
                      detect_case{"short_fanfare.psf", "short_fanfare", detect_kind::end, 900000, false},
                      detect_case{"detect/detect_long.minipsf", "detect/detect_long", detect_kind::loop, 900000, false},
                      detect_case{"detect/detect_odd.minipsf", "detect/detect_odd", detect_kind::loop, 900000, false},
                      detect_case{"detect/detect_gap.minipsf", "detect/detect_gap", detect_kind::loop, 900000, false},
                      detect_case{"detect/detect_tie.minipsf", "detect/detect_tie", detect_kind::loop, 900000, false},
                      detect_case{"detect/detect_oneshot.minipsf", "detect/detect_oneshot", detect_kind::end, 900000, false},
                      // Five minutes of random notes: no bound short of their end may see a loop.
                      detect_case{"detect/detect_random.minipsf", "detect/detect_random", detect_kind::undetermined, 180000, false},
                      detect_case{"detect/detect_random.minipsf", "detect/detect_random", detect_kind::undetermined, 295000, false}),
    [](const ::testing::TestParamInfo<detect_case>& i) {
      std::string n = std::string(i.param.gen).substr(std::string(i.param.gen).rfind('/') + 1);
      return n + "_" + std::to_string(i.param.max_ms / 1000);
    });

}  // namespace
