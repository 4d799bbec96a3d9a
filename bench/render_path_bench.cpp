// kelvo render as a whole process: a song decoded through the component (the player's path,
// its float samples turned back into 16-bit ones) against the same song played by the library
// directly (its own length and fade given as overrides). Both write the same WAV file; the
// figure is the ratio of their CPU times, the fastest of several alternating runs each.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string songs = KELVO_SONGS_DIR;

struct path_case {
  const char* name;
  const char* file;
  const char* times;  // the song's own length and fade, as overrides
};
const path_case cases[] = {
    {"cold_start", "cold_start.minipsf", "--length 28.8 --fade 8"},
    {"counter_groove", "counter_groove.minipsf", "--length 22 --fade 4"},
};

// CPU seconds (user and system) of one run of kelvo with args; negative when it failed.
double run_kelvo(const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    std::string app = KELVO_APP;
    argv.push_back(app.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!std::freopen("/dev/null", "w", stderr)) _exit(127);
    execv(app.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage use{};
  if (child < 0 || wait4(child, &status, 0, &use) != child) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + 1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    const size_t space = s.find(' ', at);
    out.push_back(s.substr(at, space == std::string::npos ? std::string::npos : space - at));
    at = space == std::string::npos ? s.size() : space + 1;
  }
  return out;
}

void BM_DecoderPath(benchmark::State& state, const path_case* c) {
  char dir[] = "/tmp/kelvo-path-XXXXXX";
  if (!mkdtemp(dir)) return state.SkipWithError("no temporary folder");
  setenv("XDG_CONFIG_HOME", dir, 1);  // the initial settings
  const std::string song = songs + "/" + c->file, out = std::string(dir) + "/out.wav";
  std::vector<std::string> decoder = {"render", song, "-o", out, "-j", "1"};
  std::vector<std::string> library = decoder;
  for (const std::string& a : split(c->times)) library.push_back(a);
  double best_decoder = 1e9, best_library = 1e9;
  for (auto _ : state) {
    std::remove(out.c_str());  // kelvo never replaces a file unasked
    const double d = run_kelvo(decoder);
    std::remove(out.c_str());
    const double l = run_kelvo(library);
    if (d < 0 || l < 0) return state.SkipWithError("kelvo render failed");
    best_decoder = std::min(best_decoder, d);
    best_library = std::min(best_library, l);
  }
  std::remove(out.c_str());
  rmdir(dir);
  state.counters["decoder_s"] = best_decoder;
  state.counters["library_s"] = best_library;
  state.counters["ratio"] = best_decoder / best_library;
}

void register_all() {
  for (const path_case& c : cases)
    benchmark::RegisterBenchmark((std::string("BM_DecoderPath/") + c.name).c_str(), BM_DecoderPath, &c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(7);
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
