// kelvo render: songs to WAV, FLAC, Ogg Vorbis, Opus or MP3 files with their tags. Files the
// component takes are decoded through it as the player decodes them, asking for a decode that
// ends (so play forever never applies); other files are played by the library directly with
// the same rules. Folders and playlists give their songs; several are converted at once.
// Nothing is ever written over an input, over an existing file unasked, or left half-written.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/command.h"
#include "app/errors.h"
#include "app/input_list.h"
#include "app/playback_rules.h"
#include "app/render_output.h"
#include "app/render_write_behind.h"
#include "app/render_names.h"
#include "app/song_open.h"
#include "module/psf_module.h"
#include "psf/psf_container.h"
#include "platform/core/component_host.h"

namespace {

struct render_options {
  std::vector<std::string> inputs;
  std::string output, format, name;
  double quality = -1;
  double seconds = -1;  // stop after this much output; < 0: at the song's end
  std::string seek, length, fade;
  bool forever = false, verbose = false, force = false, allow_missing_libs = false, json = false;
  unsigned jobs = 0;  // 0: one per core
  playback_option_texts playback;
};

// What every file is rendered with.
struct render_plan {
  double seconds = -1, quality = -1;
  int seek_ms = 0, length_ms = 0, fade_ms = 0;
  bool has_length = false, has_fade = false, forever = false, verbose = false, force = false;
  bool allow_missing_libs = false, json = false;
  decode_settings settings;  // the host's, as the component has them
  playback_rules playback;   // gain (off unless asked) and silence rules
  bool write_behind = false;  // files are written on a second thread (write_behind)
};

struct render_job {
  std::string input, output;
  audio_format format = audio_format::wav;
  std::string refused;  // set: the file is not rendered, for this one-line reason
};

struct render_result {
  bool ok = false, interrupted = false;
  uint64_t frames = 0;
  std::string error;
};

// The signal that asks us to stop (0: none). Workers look between blocks.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int signo) { g_stop = signo; }

void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;  // no SA_RESTART: a blocked write returns at once
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, reported as one
}

// The cores this process may run on (taskset or a container may hold it to fewer).
unsigned cores_allowed() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return unsigned(CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string file_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::mutex g_json_lock;

// The objects of --json in the songs' order: each is printed once those before it are.
struct json_queue {
  std::vector<std::string> lines;
  std::vector<bool> ready;
  size_t next = 0;
};

std::string json_line(const render_job& j, const render_result& r) {
  nlohmann::ordered_json o;
  o["input"] = j.input;
  o["output"] = j.output.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(j.output);
  o["format"] = j.output.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(audio_format_name(j.format));
  o["frames"] = r.frames;
  o["seconds"] = double(r.frames) / 44100.0;
  o["status"] = r.ok ? "ok" : r.interrupted ? "interrupted" : "failed";
  o["error"] = r.error.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.error);
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void print_json(const render_job& j, const render_result& r) { std::printf("%s\n", json_line(j, r).c_str()); }

void queue_json(json_queue& q, size_t index, const render_job& j, const render_result& r) {
  std::lock_guard<std::mutex> hold(g_json_lock);
  q.lines[index] = json_line(j, r);
  q.ready[index] = true;
  for (; q.next < q.lines.size() && q.ready[q.next]; q.next++) std::printf("%s\n", q.lines[q.next].c_str());
  std::fflush(stdout);
}

// Renders one file.
render_result render_one(const render_plan& plan, const render_job& job, size_t index, progress_board& board) {
  const std::string& input = job.input;
  render_result result;
  auto fail = [&](const std::string& message) {
    result.error = message;
    board.message("kelvo: " + message);
    board.finish(index, "failed");
    return result;
  };
  if (!job.refused.empty()) return fail(job.refused);
  std::vector<missing_library> missing = missing_libraries(input);
  if (!missing.empty()) {
    if (!plan.allow_missing_libs) return fail(input + ": " + missing_library_text(missing));
    board.message("kelvo: warning: " + input + ": " + missing_library_text(missing) + "; playing without it");
  }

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
  if (end_ms == 0 && plan.seconds < 0) return fail(input + ": the song never ends (its length is 0): give --seconds");

  // The first block before the output is made: after a seek past the end there is none.
  std::vector<int16_t> samples;
  size_t n = source->next(samples);
  if (n == 0 && plan.seek_ms > 0) {
    char at[48];
    std::snprintf(at, sizeof at, "%d.%03d s", plan.seek_ms / 1000, plan.seek_ms % 1000);
    return fail(input + ": --seek " + at + " is past the end of the song");
  }
  if (job.output != "-") {
    size_t slash = job.output.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_folders(job.output.substr(0, slash), &error))
      return fail(error);
  }
  audio_writer out;
  audio_tags tags = read_song_tags(input);
  if (scale != 1.0) tags.replaygain.clear();  // the gain is in the samples: no player may apply it again
  if (!out.open(job.output, job.format, plan.quality, tags, plan.force, &error)) return fail(error);
  uint64_t limit = plan.seconds >= 0 ? uint64_t(std::llround(plan.seconds * 44100)) : UINT64_MAX;
  double total_s = plan.seconds >= 0 ? plan.seconds : double(end_ms - plan.seek_ms) / 1000.0;
  uint64_t blocks = 0;
  // A file may be written on a second thread; a stream gets each block as it comes.
  std::optional<write_behind> behind;
  if (plan.write_behind && job.output != "-") behind.emplace(out);
  while (n > 0 && result.frames < limit && !g_stop) {
    size_t take = size_t(std::min<uint64_t>(n, limit - result.frames));
    // Every block passes here, from the song to the file: the place for stages between them.
    apply_gain(samples.data(), take * 2, scale);
    if (!(behind ? behind->put(samples.data(), take, &error) : out.write(samples.data(), take, &error))) {
      if (g_stop) break;
      return fail(error);
    }
    result.frames += take;
    if (++blocks % 32 == 0) board.update(index, double(result.frames) / 44100.0, total_s);
    if (result.frames < limit) n = source->next(samples);
  }
  source.reset();
  if (behind && !g_stop && !behind->finish(&error) && !g_stop) return fail(error);
  behind.reset();
  if (g_stop) {
    out.discard();
    result.interrupted = true;
    result.error = "interrupted";
    board.finish(index, "interrupted");
    return result;
  }
  if (!out.commit(&error)) return fail(error);
  board.update(index, double(result.frames) / 44100.0, total_s);
  board.finish(index, "done");
  if (plan.verbose && !plan.json) {
    char done[64];
    std::snprintf(done, sizeof done, ": %.1f s", double(result.frames) / 44100.0);
    board.message("kelvo: " + input + " -> " + (job.output == "-" ? "standard output" : job.output) + done);
  }
  result.ok = true;
  return result;
}

// The output of every song; false with one line when the choices cannot work at all.
// Per-file refusals (an input as output, an existing file) go into the job.
bool plan_outputs(const render_options& o, const std::vector<input_song>& songs, std::vector<render_job>& jobs,
                  std::string* error) {
  auto refuse = [&](const std::string& why) {
    *error = why;
    return false;
  };
  bool several = songs.size() > 1;
  struct stat st {};
  bool exists = !o.output.empty() && o.output != "-" && stat(o.output.c_str(), &st) == 0;
  bool to_dir = !o.output.empty() && o.output != "-" &&
                (o.output.back() == '/' || (exists && S_ISDIR(st.st_mode)) || several || !o.name.empty());
  if (several && o.output == "-") return refuse("several songs cannot go to standard output");
  if (o.output == "-" && !o.name.empty()) return refuse("--name makes file names: it cannot be used with -o -");
  if (o.output == "-" && o.json) return refuse("--json prints to standard output: it cannot be used with -o -");
  if (to_dir && exists && !S_ISDIR(st.st_mode)) return refuse(o.output + ": not a folder");

  audio_format chosen = audio_format::wav;
  bool given = !o.format.empty();
  if (given && !audio_format_from_name(o.format, chosen))
    return refuse("--format: unknown format " + o.format + " (wav, flac, ogg, opus or mp3)");
  if (!given && !to_dir && !o.output.empty() && o.output != "-" && !audio_format_from_path(o.output, chosen))
    return refuse(o.output + ": unknown output format (name it .wav .flac .ogg .oga .opus .mp3, or give --format)");
  std::string why;
  if (!audio_format_available(chosen, &why)) return refuse(why);
  quality_range q = audio_quality_range(chosen);
  if (o.quality >= 0 && q.high <= q.low) return refuse(std::string("--quality: ") + audio_format_name(chosen) + " has no quality setting");
  if (o.quality >= 0 && (o.quality < q.low || o.quality > q.high)) {
    char b[128];
    std::snprintf(b, sizeof b, "--quality: %g is outside %g-%g for %s", o.quality, q.low, q.high, audio_format_name(chosen));
    return refuse(b);
  }

  std::string dir = to_dir ? o.output + (o.output.back() == '/' ? "" : "/") : "";
  // The inputs by identity, so that no output lands on one (also through links).
  std::set<std::pair<dev_t, ino_t>> inputs;
  for (const input_song& s : songs)
    if (stat(s.path.c_str(), &st) == 0) inputs.insert({st.st_dev, st.st_ino});
  std::set<std::string> taken;
  for (const input_song& s : songs) {
    render_job j{s.path, "", chosen, ""};
    if (!o.output.empty() && !to_dir) {
      j.output = o.output;
    } else if (!o.name.empty()) {
      if (!expand_name_template(o.name, s.path, read_song_tags(s.path), &j.output, error)) return false;
      j.output = dir + j.output + audio_format_extension(chosen);
    } else {
      j.output = dir + replace_extension(s.relative, audio_format_extension(chosen));
    }
    if (!taken.insert(j.output).second) return refuse("two songs would be written to " + j.output);
    if (j.output != "-" && stat(j.output.c_str(), &st) == 0) {
      if (inputs.count({st.st_dev, st.st_ino})) j.refused = j.output + ": is one of the inputs";
      else if (S_ISDIR(st.st_mode)) j.refused = j.output + ": is a folder";
      else if (!o.force) j.refused = j.output + ": exists (give --force to replace it)";
    }
    jobs.push_back(j);
  }
  return true;
}

int run_render(const render_options& o) {
  render_plan plan;
  plan.seconds = o.seconds;
  plan.quality = o.quality;
  plan.forever = o.forever;
  plan.verbose = o.verbose;
  plan.force = o.force;
  plan.allow_missing_libs = o.allow_missing_libs;
  plan.json = o.json;
  plan.has_length = !o.length.empty();
  plan.has_fade = !o.fade.empty();
  if (!o.seek.empty() && !parse_time_option(o.seek, plan.seek_ms)) return command_fail("--seek: not a time: " + o.seek);
  if (plan.has_length && !parse_time_option(o.length, plan.length_ms))
    return command_fail("--length: not a time: " + o.length);
  if (plan.has_fade && !parse_time_option(o.fade, plan.fade_ms)) return command_fail("--fade: not a time: " + o.fade);
  if (o.forever && o.seconds < 0) return command_fail("--forever needs --seconds");
  std::string error;
  if (!o.name.empty() && !check_name_template(o.name, &error)) return command_fail(error);
  install_stop_handlers();

  input_list list = expand_inputs(o.inputs);
  bool failed = false;
  for (const input_problem& p : list.problems) {
    command_fail(p.message);
    if (o.json) print_json({p.path, "", audio_format::wav, ""}, {false, false, 0, p.message});
    failed = true;
  }
  if (list.songs.empty()) {
    if (!failed) return command_fail("no songs found in " + o.inputs.front());
    return 1;
  }

  component_host host;
  std::vector<std::string> warnings;
  if (!component_host_start(host, &error, &warnings)) return command_fail(error);
  for (const std::string& w : warnings) std::fprintf(stderr, "kelvo: warning: %s\n", w.c_str());
  plan.settings = read_decode_settings(host);
  plan.settings.no_looping = true;  // a conversion plays each song once
  if (!resolve_playback_rules(host, o.playback, false, plan.playback, &error)) return command_fail(error);
  silence_settings_override silence(host, plan.playback);  // the decoder follows the options
  register_loaders_once();

  std::vector<render_job> jobs;
  if (!plan_outputs(o, list.songs, jobs, &error)) return command_fail(error);

  std::vector<std::string> names;
  for (const render_job& j : jobs) names.push_back(file_name(j.input));
  std::atomic<size_t> next{0};
  std::atomic<bool> any_failed{false};
  json_queue queue{std::vector<std::string>(jobs.size()), std::vector<bool>(jobs.size(), false), 0};
  {
    progress_board board(names, isatty(STDERR_FILENO) != 0);
    auto worker = [&] {
      for (size_t i; !g_stop && (i = next.fetch_add(1)) < jobs.size();) {
        render_result r;
        try {
          r = render_one(plan, jobs[i], i, board);
        } catch (const std::exception& e) {
          r.error = jobs[i].input + ": " + e.what();
          board.message("kelvo: " + r.error);
          board.finish(i, "failed");
        }
        if (!r.ok && !r.interrupted) any_failed = true;
        if (o.json) queue_json(queue, i, jobs[i], r);
      }
    };
    unsigned n = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    n = unsigned(std::min<size_t>(n, jobs.size()));
    // Songs side by side keep the cores busy: none takes a second thread for its filters.
    if (n > 1) setenv("KELVO_FILTER_THREAD", "0", 1);
    // Nor a second thread for its file, unless a second core is there for it.
    plan.write_behind = n == 1 && cores_allowed() > 1;
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; t++) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
  }
  if (g_stop) {
    report_failure("", failure::interrupted);
    return 128 + int(g_stop);  // 130 for Ctrl-C (exit_interrupted), 143 for SIGTERM
  }
  return failed || any_failed ? 1 : 0;
}

command_registration reg("render", [](CLI::App& app) {
  auto o = std::make_shared<render_options>();
  app.description(
      "Render songs to sound files (WAV, FLAC, Ogg Vorbis, Opus or MP3) with their tags, decoded as the player\n"
      "decodes them, each played once (its settings give the default length and fade; play forever never\n"
      "applies). Folders are converted whole, recursively; several songs are converted in parallel.\n"
      "Existing files are never replaced unless --force is given, an input never, and an interrupted\n"
      "conversion leaves no file behind.");
  app.add_option("FILE", o->inputs, "songs (PSF, MiniPSF, PSF2), folders of songs, or .m3u/.m3u8 playlists")
      ->required()->type_name("");
  app.add_option("-o,--output", o->output,
                 "output file ('-': standard output, streamed) for one song, or a folder (given with a trailing "
                 "'/', or for several songs) under which each input folder's tree is mirrored; default: the "
                 "current folder");
  app.add_option("--format", o->format,
                 "wav, flac, ogg (Vorbis), opus or mp3, any case (default: from OUT's extension, else wav)");
  app.add_option("--quality", o->quality,
                 "FLAC: compression level 0-8 (default 5); Ogg Vorbis, Opus, MP3: quality 0-10, higher is better "
                 "(default 6)");
  app.add_flag("-f,--force", o->force, "replace output files that exist (never an input)");
  app.add_option("--name", o->name,
                 "name outputs from the tags, e.g. '{game}/{track} {title}'; fields: {title} {artist} {game} "
                 "{album} {year} {date} {genre} {track} {comment} {copyright} {name} (the song's file name)");
  app.add_option("-j,--jobs", o->jobs, "songs converted at once (default: one per core)")->check(CLI::Range(1u, 1024u));
  app.add_option("--seconds", o->seconds, "stop after T of output (e.g. 1:30 or 90.5)")->transform(time_seconds());
  app.add_option("--seek", o->seek, "start at time T (e.g. 1:30 or 90.5), seeking through the decoder")->check(time_text());
  app.add_option("--length", o->length, "play length T before the fade, overriding the tags (0: no end); the library plays the song")
      ->check(time_text());
  app.add_option("--fade", o->fade, "fade length T, overriding the tags; the library plays the song")->check(time_text());
  app.add_flag("--forever", o->forever, "never end by length (use with --seconds); the library plays the song");
  add_playback_options(app, o->playback);
  app.add_flag("--allow-missing-libs", o->allow_missing_libs,
               "play songs whose library files are missing without them (otherwise such a song fails)");
  app.add_flag("--json", o->json,
               "print one JSON object per song: input, output, format, frames, seconds, status, error");
  app.add_flag("-v,--verbose", o->verbose,
               "say what happens to each song, also when standard error is not a terminal");
  return [o] { return run_render(*o); };
});

}  // namespace
