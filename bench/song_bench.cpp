// End-to-end speed of the demo songs: rendering, seeking, opening, reading tags and the
// memory one open song keeps. Ends with a short table against the targets.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "hw/psx_counters.h"
#include "module/psf_module.h"
#include "module/psf_render.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "spu/spu.h"

namespace {

// Measures the demo songs from several sides: render speed and how it splits between CPU, sound
// processor and filters, seek time, the rates of opening and tag reading, and memory. register_all
// ties the per-song benchmarks to a demo_song by pointer, and the benchmarks leave their results
// in named counters. The summary reporter reads those counters back by name and finds the song in
// the benchmark's name, so both must match on the two sides. main prints the table after the run,
// then removes the files that tag_folder made.
const std::string songs = KELVO_SONGS_DIR;

struct demo_song {
  const char* name;
  const char* path;  // below the songs directory
  // Lower bound for best_x_realtime: 400 means that a minute of sound takes at most 0.15 s of CPU
  // time.
  double target;     // times real time
};
const demo_song demo_songs[] = {
    {"cold_start", "cold_start.minipsf", 400},   {"counter_groove", "counter_groove.minipsf", 400},
    {"slow_glass", "slow_glass.minipsf", 400},   {"short_fanfare", "short_fanfare.psf", 400},
    {"tone_dry", "tone_dry.minipsf", 400},       {"tone_wet", "tone_wet.minipsf", 400},
    {"psf2_demo", "psf2/demo.minipsf2", 200},
};

constexpr uint32_t rate = 44100;
constexpr uint32_t render_frames = 60 * rate;

// Opened for endless play, so that every song renders the full minute.
psf_module* open_song(const std::string& path) {
  psf_register_default_loaders();
  psf_module* m = psf_open(&psf_stdio_ops, path.c_str());
  if (m) spu_set_length(m->instance.spu, 0, 0);
  return m;
}

// Frames rendered; stops early only when the song ends.
uint64_t render(psf_module* m, uint64_t frames) {
  uint64_t total = 0;
  int16_t* block = nullptr;
  while (total < frames) {
    // Whole blocks are taken, so the total can pass the request by part of a block. BM_Render
    // therefore computes its audio time from the returned count.
    uint32_t n = m->render(&m->instance, &block);
    if (n == 0) break;
    total += n;
  }
  return total;
}

// The library divides a kIsRate counter by the measured time, so a total of audio seconds comes
// out as times real time: 300 s of sound in 0.6 s gives 500.
void set_rate(benchmark::State& state, const char* name, double value) {
  state.counters[name] = benchmark::Counter(value, benchmark::Counter::kIsRate);
}

// CPU seconds of this thread. The table takes the best of a benchmark's iterations: on a
// shared machine the others only add time that one core of its own would not take.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Opening and closing stay out of the timed part of an iteration.
psf_module* open_untimed(benchmark::State& state, const demo_song* song) {
  state.PauseTiming();
  psf_module* m = open_song(songs + "/" + song->path);
  if (!m) state.SkipWithError("cannot open the song");
  state.ResumeTiming();
  return m;
}

void close_untimed(benchmark::State& state, psf_module* m, bool ended) {
  state.PauseTiming();
  psf_close_module(m, ended);
  state.ResumeTiming();
}

void BM_Render(benchmark::State& state, const demo_song* song) {
  double audio_seconds = 0, best = 0;
  for (auto _ : state) {
    psf_module* m = open_untimed(state, song);
    if (!m) return;
    const double start = thread_seconds();
    const double audio = double(render(m, render_frames)) / rate;
    // Uses its own thread clock, started after the open, independent of the library's timer: 60 s
    // of sound in 0.12 s gives 500.
    const double ratio = audio / (thread_seconds() - start);
    if (ratio > best) best = ratio;
    audio_seconds += audio;
    close_untimed(state, m, !m->instance.spu);
  }
  set_rate(state, "x_realtime", audio_seconds);
  state.counters["best_x_realtime"] = best;
}

// The render pump's steps, each piece timed with the time-stamp counter: CPU runs between
// catch-ups, the sound processor's catch-ups, the output filters of each block. Counts the
// instructions interpreted (not the waiting passes the pump jumps over). Only for measuring;
// the pump itself is never instrumented.
struct piece_times {
  // The first three are time-stamp ticks. Only their proportions are reported, so the counter's
  // frequency need not be known.
  uint64_t cpu = 0, spu = 0, filters = 0, instructions = 0, frames = 0;
};

void timed_render(psf_module* m, uint64_t frames, piece_times& t) {
  psx_instance* psx = &m->instance;
  spu_state* spu = psx->spu;
  // End of the previous piece and start of the next: each reading closes one piece and opens the
  // other, so no time falls between them.
  uint64_t mark = __rdtsc();
  while (t.frames < frames) {
    while (psx->cpu.cycle - psx->counters->spu_sync_cycle < 16) t.instructions += psf_cpu_advance(psx);
    uint64_t now = __rdtsc();
    t.cpu += now - mark;
    mark = now;
    // At least 16 cycles are due here, and whatever has built up is rendered in one call. A false
    // result leaves before this last piece is added, and frames still waiting in out_buffer are
    // not counted.
    if (!spu_render(spu, psx->cpu.cycle - psx->counters->spu_sync_cycle)) break;
    // Moves the sync point up to the CPU; otherwise the next pass would render the same cycles
    // again.
    psx->counters->spu_sync_cycle = psx->cpu.cycle;
    now = __rdtsc();
    t.spu += now - mark;
    mark = now;
    // The filters work on the buffer once more than 256 frames have collected. t.frames grows only
    // here, and out_frames must go back to 0 or the same frames would be filtered and counted
    // twice.
    if (spu->out_frames > 256) {
      spu_emphasis(spu, spu->out_buffer, spu->out_frames);
      spu_equalize(spu, spu->out_buffer, spu->out_frames);
      t.frames += spu->out_frames;
      spu->out_frames = 0;
      now = __rdtsc();
      t.filters += now - mark;
      mark = now;
    }
  }
}

void BM_RenderShares(benchmark::State& state, const demo_song* song) {
  piece_times t;
  for (auto _ : state) {
    psf_module* m = open_untimed(state, song);
    if (!m) return;
    timed_render(m, render_frames, t);
    close_untimed(state, m, false);
  }
  // The shares are taken of the three pieces' own sum, so they add up to 100: ticks of 70, 28 and
  // 2 give 70 %, 28 % and 2 %.
  const double all = double(t.cpu + t.spu + t.filters);
  state.counters["cpu_%"] = 100.0 * double(t.cpu) / all;
  state.counters["spu_%"] = 100.0 * double(t.spu) / all;
  state.counters["filters_%"] = 100.0 * double(t.filters) / all;
  state.counters["insn_per_audio_s"] = double(t.instructions) / (double(t.frames) / rate);
}

// A forward seek to 3:00 on a fresh module, until the first block after it.
void BM_Seek(benchmark::State& state, const demo_song* song) {
  double best = 1e9;
  for (auto _ : state) {
    psf_module* m = open_untimed(state, song);
    if (!m) return;
    const double start = thread_seconds();
    m->seek(&m->instance, 180000);
    int16_t* block = nullptr;
    // The clock also covers this first block, so any work that seek leaves to the next render is
    // included.
    if (m->render(&m->instance, &block) == 0) state.SkipWithError("the song ended");
    const double took = thread_seconds() - start;
    if (took < best) best = took;
    state.counters["best_s"] = best;
    close_untimed(state, m, !m->instance.spu);
  }
}

void BM_Open(benchmark::State& state) {
  const std::string path = songs + "/slow_glass.minipsf";  // a MiniPSF with two libraries
  psf_register_default_loaders();
  for (auto _ : state) {
    psf_module* m = psf_open(&psf_stdio_ops, path.c_str());
    if (!m) {
      state.SkipWithError("cannot open the song");
      return;
    }
    // Freeing is inside the timed loop here, unlike in the render and seek benchmarks, so opens/s
    // covers an open and a free together.
    psf_free_module(m);
  }
  set_rate(state, "opens/s", double(state.iterations()));
}

// 1,000 MiniPSF files: one demo song's header and program, each with its own tags.
std::filesystem::path tag_folder() {
  static std::filesystem::path dir;
  // A filled path is reused when the library runs BM_Tags again with another iteration count. An
  // empty one means failure and is not remembered, so the next call tries again.
  if (!dir.empty()) return dir;
  std::ifstream in(songs + "/cold_start.minipsf", std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t r = 0, n = 0;
  if (file.size() < 16) return dir;
  // In the 16-byte PSF header, the reserved area's size is at byte 4 and the program's at byte 8,
  // both little-endian like the host.
  std::memcpy(&r, &file[4], 4);
  std::memcpy(&n, &file[8], 4);
  // Where the source file's own tags would begin: r = 0 and n = 1000 give 1016. The sum is made in
  // size_t, so that large sizes do not wrap around before the check against the file's size.
  const size_t body = 16 + size_t(r) + n;
  if (body > file.size()) return dir;
  dir = std::filesystem::temp_directory_path() / ("kelvo_tags_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 1000; ++i) {
    // Lengths run from 1:10 to 1:59 and repeat every 50 files: i = 0 and i = 50 both give 1:10.
    // The library named in _lib is not written to this folder; the files serve for reading tags,
    // not for playing.
    std::string tags = "[TAG]title=Song " + std::to_string(i) +
                       "\nartist=Kelvo\ngame=Benchmarks\nyear=2026\nlength=1:" + std::to_string(10 + i % 50) +
                       "\nfade=5\n_lib=kelvo_driver.psflib\ncomment=one of a thousand\n";
    std::ofstream out(dir / ("song" + std::to_string(i) + ".minipsf"), std::ios::binary);
    out.write(file.data(), std::streamsize(body));
    out << tags;
  }
  return dir;
}

void BM_Tags(benchmark::State& state) {
  const std::filesystem::path dir = tag_folder();
  if (dir.empty()) {
    state.SkipWithError("cannot make the files");
    return;
  }
  // Listed before the loop, so that walking the directory is not timed.
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::directory_iterator(dir)) paths.push_back(e.path().string());
  uint64_t files = 0;
  for (auto _ : state) {
    for (const std::string& p : paths) {
      psf_metadata* md = psf_get_metadata(p.c_str(), &psf_stdio_ops);
      if (!md) {
        state.SkipWithError("a file did not parse");
        return;
      }
      benchmark::DoNotOptimize(md->length_ms);
      psf_free_metadata(md);
      ++files;
    }
  }
  set_rate(state, "files/s", double(files));
}

// Number on the line of /proc/self/status that starts with field, or -1 when there is none. field
// includes the colon: for "VmRSS:" reading starts at offset 7, past the tab, and atol skips the
// padding.
long status_kib(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  const size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, len) == 0) kib = std::atol(line + len + 1);
  std::fclose(f);
  return kib;
}

// Resident memory one open song adds, in a child process so that nothing else the benchmarks
// allocated is counted: VmRSS after the open returns, and the open's peak (VmHWM).
void BM_Memory(benchmark::State& state, const demo_song* song) {
  long result[2] = {-1, -1};
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) break;
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      // Read in the child after the fork, so that what it inherited from the parent is subtracted
      // from both figures.
      const long before = status_kib("VmRSS:");
      psf_module* m = open_song(songs + "/" + song->path);
      long out[2] = {m ? status_kib("VmRSS:") - before : -1, status_kib("VmHWM:") - before};
      // _exit skips the exit handlers and stdio buffers copied from the parent, which would
      // otherwise take effect twice. The song stays open until the process ends, as closing it is
      // not part of the measurement.
      if (write(fds[1], out, sizeof out) != sizeof out) _exit(1);
      _exit(0);
    }
    // The parent's write end must be closed before the read: while it is open, a child that died
    // without writing would leave the read waiting forever. A short read counts as a failure.
    close(fds[1]);
    if (read(fds[0], result, sizeof result) != sizeof result) result[0] = -1;
    close(fds[0]);
    waitpid(child, nullptr, 0);
  }
  if (result[0] < 0) state.SkipWithError("the child could not open the song");
  state.counters["rss_after_open_MiB"] = double(result[0]) / 1024;
  state.counters["peak_MiB"] = double(result[1]) / 1024;
}

// The short table: one line per measured figure, with its target.
class summary : public benchmark::ConsoleReporter {
 public:
  // A target of 0 means that there is none. An empty unit marks a finished text line, which print
  // writes without value or target.
  struct line {
    std::string what;
    double value;
    std::string unit;
    double target;
    bool at_least;
  };
  std::vector<line> lines;

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Has to come before the counters are read: a failed run may have returned without setting
      // them, and at() throws for a missing name.
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      auto counter = [&](const char* c) { return run.counters.at(c).value; };
      // Stays null for benchmarks without a song. The others carry it after a slash, as in
      // BM_Seek/tone_dry, possibly followed by the library's own suffixes.
      const demo_song* song = nullptr;
      for (const demo_song& s : demo_songs)
        if (name.find(std::string("/") + s.name) != std::string::npos) song = &s;
      // rfind from position 0 tests the beginning of the name only. The slash keeps BM_Render/
      // from also taking BM_RenderShares/.
      if (name.rfind("BM_Render/", 0) == 0 && song) {
        lines.push_back({std::string("render ") + song->name, counter("best_x_realtime"), "x real time", song->target,
                         true});
      } else if (name.rfind("BM_RenderShares/", 0) == 0 && song) {
        char text[160];
        std::snprintf(text, sizeof text, "  cpu %.0f%% spu %.0f%% filters %.1f%%, %.0f insn per audio s",
                      counter("cpu_%"), counter("spu_%"), counter("filters_%"), counter("insn_per_audio_s"));
        lines.push_back({text, 0, "", 0, true});
      } else if (name.rfind("BM_Seek/", 0) == 0 && song) {
        lines.push_back({std::string("seek 3:00 ") + song->name, counter("best_s"), "s", 0.5, false});
      } else if (name.rfind("BM_Open", 0) == 0) {
        lines.push_back({"open slow_glass + libraries", counter("opens/s"), "opens/s", 0, true});
      } else if (name.rfind("BM_Tags", 0) == 0) {
        lines.push_back({"tags of 1,000 MiniPSFs", counter("files/s"), "files/s", 2000, true});
      } else if (name.rfind("BM_Memory/", 0) == 0 && song) {
        lines.push_back({std::string("resident after open ") + song->name, counter("rss_after_open_MiB"), "MiB",
                         8, false});
      }
    }
  }

  void print() const {
    std::printf("\n%-42s %12s  %-12s %s\n", "figure", "value", "unit", "target");
    for (const line& l : lines) {
      if (l.unit.empty()) {
        std::printf("%s\n", l.what.c_str());
        continue;
      }
      std::string target = "-";
      if (l.target > 0) {
        // Reaching a lower bound exactly is met, touching an upper one is not: a seek of exactly
        // 0.5 s counts as MISSED.
        const bool met = l.at_least ? l.value >= l.target : l.value < l.target;
        char t[64];
        std::snprintf(t, sizeof t, "%s %g %s", l.at_least ? ">=" : "<", l.target, met ? "met" : "MISSED");
        target = t;
      }
      std::printf("%-42s %12.3f  %-12s %s\n", l.what.c_str(), l.value, l.unit.c_str(), target.c_str());
    }
  }
};

// The pointers passed on lead into demo_songs, which lives as long as the program, so they are
// still valid when the benchmarks run after this returns.
void register_all() {
  // Memory first: the children fork from a process that has not allocated anything yet.
  for (const demo_song& s : demo_songs)
    benchmark::RegisterBenchmark((std::string("BM_Memory/") + s.name).c_str(), BM_Memory, &s)->Iterations(1);
  for (const demo_song& s : demo_songs) {
    benchmark::RegisterBenchmark((std::string("BM_Render/") + s.name).c_str(), BM_Render, &s)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    // One iteration only: timed_render compares the running t.frames with the minute, so a second
    // pass over the same totals would find it already reached.
    benchmark::RegisterBenchmark((std::string("BM_RenderShares/") + s.name).c_str(), BM_RenderShares, &s)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  for (const demo_song& s : demo_songs)
    benchmark::RegisterBenchmark((std::string("BM_Seek/") + s.name).c_str(), BM_Seek, &s)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  benchmark::RegisterBenchmark("BM_Open", BM_Open)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_Tags", BM_Tags)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print();
  benchmark::Shutdown();
  // The folder name is built just as in tag_folder. With an error code instead of an exception, a
  // folder that was never made, as when a filter leaves out BM_Tags, does not matter.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("kelvo_tags_" + std::to_string(getpid())),
                              ignored);
  return 0;
}
