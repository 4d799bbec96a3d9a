// Decoding through the loaded component against the library's own render pump: what the
// player path (host file system, float conversion, service calls) adds per second of sound.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "module/psf_module.h"
#include "platform/core/audio_chunk_impl.h"
#include "platform/core/component_host.h"
#include "platform/core/input_helpers.h"
#include "psf/psf_loader.h"

namespace {

// Times the first two seconds of one song along two routes: a decoder made by the loaded
// component, and a module opened and rendered directly. Each iteration opens the song again, so
// the cost of opening is part of both figures. Both benchmarks count the same 88,200 frames (2 *
// 44100) per iteration as items, which makes their items per second directly comparable.
constexpr uint64_t frames_per_iteration = 2 * 44100;  // two seconds from the song's start

std::string song_path() { return std::string(KELVO_SONGS_DIR) + "/counter_groove.minipsf"; }

// Loaded on the first call and kept for the rest of the process. XDG_CONFIG_HOME has to name the
// empty folder before the load, or the component could pick up the user's own settings.
component_host& host() {
  static std::unique_ptr<component_host> h = [] {
    char dir[] = "/tmp/kelvo-bench-XXXXXX";
    if (mkdtemp(dir)) setenv("XDG_CONFIG_HOME", dir, 1);  // the initial settings
    auto made = std::make_unique<component_host>();
    std::string error;
    if (!made->load(KELVO_COMPONENT, &error)) made.reset();
    return made;
  }();
  return *h;
}

void BM_DecodeThroughComponent(benchmark::State& state) {
  if (access(song_path().c_str(), R_OK) != 0) return state.SkipWithError("songs not built");
  // Called for its effect alone: the component must be loaded before input_find_entry can return
  // its entry.
  host();
  service_ptr_t<input_entry> entry = input_find_entry(song_path().c_str());
  if (!entry.is_valid()) return state.SkipWithError("component not loaded");
  abort_callback_dummy abort;
  audio_chunk_impl chunk;
  uint64_t frames = 0;
  for (auto _ : state) {
    service_ptr_t<input_decoder> d;
    entry->open_for_decoding(d, {}, song_path().c_str(), abort);
    d->initialize(0, 0, abort);
    // Stops once 88,200 frames are reached or run returns false; n may pass the limit by part of a
    // chunk.
    for (uint64_t n = 0; n < frames_per_iteration && d->run(chunk, abort);) n += chunk.get_sample_count();
    frames += frames_per_iteration;
  }
  state.SetItemsProcessed(int64_t(frames));
}
BENCHMARK(BM_DecodeThroughComponent)->Unit(benchmark::kMillisecond);

void BM_RenderThroughLibrary(benchmark::State& state) {
  if (access(song_path().c_str(), R_OK) != 0) return state.SkipWithError("songs not built");
  psf_register_default_loaders();
  uint64_t frames = 0;
  for (auto _ : state) {
    psf_module* m = psf_open(&psf_stdio_ops, song_path().c_str());
    if (!m) return state.SkipWithError("the song does not open");
    int16_t* block = nullptr;
    // Becomes true only when render returns 0, so psf_close_module is told which way the loop
    // stopped.
    bool ended = false;
    for (uint64_t n = 0; n < frames_per_iteration;) {
      uint32_t got = m->render(&m->instance, &block);
      if (got == 0) {
        ended = true;
        break;
      }
      n += got;
    }
    psf_close_module(m, ended);
    frames += frames_per_iteration;
  }
  state.SetItemsProcessed(int64_t(frames));
}
BENCHMARK(BM_RenderThroughLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
