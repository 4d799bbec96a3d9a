// kelvo render: songs to 44100 Hz stereo 16-bit WAV or FLAC files. Files the component takes
// are decoded through it as the player decodes them, so the settings decide default lengths
// and play forever; other files (PSF2 names) are played by the library directly with the
// same settings. Several files are converted at once, one decoder per thread.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/command.h"
#include "app/playback_rules.h"
#include "app/render_output.h"
#include "app/song_open.h"
#include "module/psf_module.h"
#include "platform/core/component_host.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"

namespace {

struct render_options {
  std::vector<std::string> inputs;
  std::string output, format;
  double seconds = -1;  // stop after this much output; < 0: at the song's end
  std::string seek, length, fade;
  bool forever = false, verbose = false;
  unsigned jobs = 0;  // 0: one per core
  playback_option_texts playback;
};

// What every file is rendered with.
struct render_plan {
  double seconds = -1;
  int seek_ms = 0, length_ms = 0, fade_ms = 0;
  bool has_length = false, has_fade = false, forever = false, verbose = false;
  decode_settings settings;  // the host's, as the component has them
  playback_rules playback;   // gain (off unless asked) and silence rules
};

struct render_job {
  std::string input, output;
  audio_format format;
};

std::string file_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string output_name(const std::string& input, audio_format format) {
  std::string name = file_name(input);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + (format == audio_format::flac ? ".flac" : ".wav");
}

bool ends_with_flac(const std::string& s) {
  return s.size() >= 5 && std::equal(s.end() - 5, s.end(), ".flac", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Renders one file; false when it failed (the reason already reported).
bool render_one(const render_plan& plan, const render_job& job, size_t index, progress_board& board) {
  const std::string& input = job.input;
  auto fail = [&](const std::string& message) {
    board.message("kelvo: " + message);
    board.finish(index, "failed");
    return false;
  };
  struct stat st {};
  if (stat(input.c_str(), &st) != 0) return fail(input + ": no such file");
  if (S_ISDIR(st.st_mode)) return fail(input + ": is a directory");
  for (const std::string& lib : missing_libraries(input))
    board.message("kelvo: warning: library " + lib + " cannot be opened; playing without it");

  // Overrides of the song's times are the library's business: the player has none.
  bool overrides = plan.has_length || plan.has_fade || plan.forever;
  std::unique_ptr<song_source> source;
  int64_t end_ms = 0;  // where the song ends; 0: never
  std::string error;
  if (!overrides) {
    source = open_song_source(input, plan.settings, end_ms, error);
    if (!source) return fail(error);
    if (plan.verbose)
      board.message("kelvo: " + input + (source->through_component() ? ": decoding through the component"
                                                                      : ": playing through the library directly"));
  } else {
    if (plan.verbose) board.message("kelvo: " + input + ": playing through the library directly");
    psf_module* module = open_song(input, error);
    if (!module) return fail(error);
    const psf_metadata* md = module->metadata;
    int length = md->length_ms, fade = md->fade_ms;
    if (plan.forever) {
      length = fade = 0;
    } else {
      if (plan.has_length) length = plan.length_ms;
      if (plan.has_fade) fade = plan.fade_ms;
    }
    end_ms = length > 0 ? int64_t(length) + std::max(0, fade) : 0;
    source = library_song_source(input, module, length, fade);
  }
  source = with_silence_rules(std::move(source), plan.playback.silence);
  double scale = song_gain_scale(input, plan.playback.gain);
  if (plan.seek_ms > 0 && !source->seek(plan.seek_ms, error)) return fail(input + ": " + error);
  if (end_ms == 0 && plan.seconds < 0)
    return fail(input + (plan.settings.play_forever && !overrides ? ": play forever is on in the settings: give --seconds"
                                                         : ": the song never ends (length 0): give --seconds"));

  // The first block before the output is made: after a seek past the end there is none.
  std::vector<int16_t> samples;
  size_t n = source->next(samples);
  if (n == 0 && plan.seek_ms > 0) {
    char at[48];
    std::snprintf(at, sizeof at, "%d.%03d s", plan.seek_ms / 1000, plan.seek_ms % 1000);
    return fail(input + ": --seek " + at + " is past the end of the song");
  }
  audio_writer out;
  if (!out.open(job.output, job.format, &error)) return fail(error);
  uint64_t limit = plan.seconds >= 0 ? uint64_t(std::llround(plan.seconds * 44100)) : UINT64_MAX;
  double total_s = plan.seconds >= 0 ? plan.seconds : double(end_ms - plan.seek_ms) / 1000.0;
  uint64_t written = 0, blocks = 0;
  while (n > 0 && written < limit) {
    uint64_t take = std::min<uint64_t>(n, limit - written);
    apply_gain(samples.data(), size_t(take) * 2, scale);
    if (!out.write(samples.data(), take)) return fail(job.output + ": write failed");
    written += take;
    if (++blocks % 64 == 0) board.update(index, written / 44100.0, total_s);
    if (written < limit) n = source->next(samples);
  }
  source.reset();
  if (!out.close(&error)) return fail(error);
  char done[64];
  std::snprintf(done, sizeof done, "done, %.1f s", written / 44100.0);
  board.finish(index, done);
  return true;
}

// Output paths for the inputs; false with a message when they cannot be chosen.
bool plan_outputs(const render_options& o, std::vector<render_job>& jobs, std::string* error) {
  auto refuse = [&](const std::string& why) {
    *error = why;
    return false;
  };
  bool several = o.inputs.size() > 1;
  struct stat st {};
  bool exists = !o.output.empty() && o.output != "-" && stat(o.output.c_str(), &st) == 0;
  bool to_dir = !o.output.empty() && (o.output.back() == '/' || (exists && S_ISDIR(st.st_mode)) || several);
  if (several && o.output == "-") return refuse("several files cannot go to standard output");
  if (to_dir && exists && !S_ISDIR(st.st_mode)) return refuse(o.output + ": not a directory");
  if (to_dir && !exists && mkdir(o.output.c_str(), 0777) != 0) return refuse(o.output + ": cannot make the directory");
  std::string dir = to_dir ? o.output + (o.output.back() == '/' ? "" : "/") : "";
  std::set<std::string> taken;
  for (const std::string& input : o.inputs) {
    render_job j{input, "", audio_format::wav};
    if (!o.format.empty()) j.format = o.format == "flac" ? audio_format::flac : audio_format::wav;
    if (!o.output.empty() && !to_dir) {
      j.output = o.output;
      if (o.format.empty() && ends_with_flac(o.output)) j.format = audio_format::flac;
    } else {
      j.output = dir + output_name(input, j.format);
    }
    if (!taken.insert(j.output).second) return refuse("two files would be written to " + j.output);
    jobs.push_back(j);
  }
  return true;
}

int run_render(const render_options& o) {
  render_plan plan;
  plan.seconds = o.seconds;
  plan.forever = o.forever;
  plan.verbose = o.verbose;
  plan.has_length = !o.length.empty();
  plan.has_fade = !o.fade.empty();
  if (!o.seek.empty() && !parse_time_option(o.seek, plan.seek_ms)) return command_fail("--seek: not a time: " + o.seek);
  if (plan.has_length && !parse_time_option(o.length, plan.length_ms))
    return command_fail("--length: not a time: " + o.length);
  if (plan.has_fade && !parse_time_option(o.fade, plan.fade_ms)) return command_fail("--fade: not a time: " + o.fade);
  if (o.forever && o.seconds < 0) return command_fail("--forever needs --seconds");
  std::vector<render_job> jobs;
  std::string error;
  if (!plan_outputs(o, jobs, &error)) return command_fail(error);

  component_host host;
  std::vector<std::string> warnings;
  if (!component_host_start(host, &error, &warnings)) return command_fail(error);
  for (const std::string& w : warnings) std::fprintf(stderr, "kelvo: warning: %s\n", w.c_str());
  plan.settings = read_decode_settings(host);
  if (!resolve_playback_rules(host, o.playback, false, plan.playback, &error)) return command_fail(error);
  silence_settings_override silence(host, plan.playback);  // the decoder follows the options
  register_loaders_once();

  std::vector<std::string> names;
  for (const render_job& j : jobs) names.push_back(file_name(j.input));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  {
    progress_board board(names, isatty(STDERR_FILENO) != 0);
    auto worker = [&] {
      for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        bool ok = false;
        try {
          ok = render_one(plan, jobs[i], i, board);
        } catch (const std::exception& e) {
          board.message("kelvo: " + jobs[i].input + ": " + e.what());
          board.finish(i, "failed");
        }
        if (!ok) failed = true;
      }
    };
    unsigned n = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    n = unsigned(std::min<size_t>(n, jobs.size()));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; t++) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
  }
  return failed ? 1 : 0;
}

command_registration reg("render", [](CLI::App& app) {
  auto o = std::make_shared<render_options>();
  app.description(
      "Render songs to 44100 Hz stereo 16-bit WAV (or FLAC) files, decoded as the player decodes them\n"
      "(its settings give the default length, fade and play forever). Several files are converted in parallel.");
  app.add_option("file", o->inputs, "PSF, MiniPSF or PSF2 files")->required();
  app.add_option("-o,--output", o->output,
                 "output file ('-': standard output) for one song, or a directory (given with a trailing '/', or for "
                 "several songs); default: each song's name with .wav in the current directory");
  app.add_option("--format", o->format, "wav or flac (default: wav, or flac when OUT ends in .flac)")
      ->check(CLI::IsMember({"wav", "flac"}));
  app.add_option("-j,--jobs", o->jobs, "songs converted at once (default: one per core)")->check(CLI::Range(1u, 1024u));
  app.add_option("--seconds", o->seconds, "stop after S seconds of output")->check(CLI::NonNegativeNumber);
  app.add_option("--seek", o->seek, "start at time T (e.g. 1:30 or 90.5), seeking through the decoder");
  app.add_option("--length", o->length, "play length T before the fade, overriding the tags (0: no end); the library plays the song");
  app.add_option("--fade", o->fade, "fade length T, overriding the tags; the library plays the song");
  app.add_flag("--forever", o->forever, "never end by length (use with --seconds); the library plays the song");
  add_playback_options(app, o->playback);
  app.add_flag("-v,--verbose", o->verbose, "say for each file whether the component or the library plays it");
  return [o] { return run_render(*o); };
});

}  // namespace
