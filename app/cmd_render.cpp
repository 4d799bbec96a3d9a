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
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "app/command.h"
#include "app/render_output.h"
#include "app/song_open.h"
#include "module/psf_module.h"
#include "platform/core/audio_chunk_impl.h"
#include "platform/core/component_host.h"
#include "platform/core/input_helpers.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "spu/spu.h"

namespace {

constexpr GUID play_forever_guid = {0xA18393A9u, 0xA816, 0x4565, {0xB4, 0xE2, 0xF4, 0x07, 0xDE, 0xDD, 0x93, 0x7F}};
constexpr GUID default_length_guid = {0x03A97779u, 0xC731, 0x447D, {0x94, 0xEF, 0x1C, 0x80, 0xC9, 0xA0, 0x60, 0x6B}};
constexpr GUID default_fade_guid = {0x01448061u, 0x6F56, 0x488B, {0xBB, 0x3C, 0x51, 0x0A, 0x61, 0xFE, 0x72, 0xA8}};

struct render_options {
  std::vector<std::string> inputs;
  std::string output, format;
  double seconds = -1;  // stop after this much output; < 0: at the song's end
  std::string seek, length, fade;
  bool forever = false, verbose = false;
  unsigned jobs = 0;  // 0: one per core
};

// What every file is rendered with.
struct render_plan {
  double seconds = -1;
  int seek_ms = 0, length_ms = 0, fade_ms = 0;
  bool has_length = false, has_fade = false, forever = false, verbose = false;
  // The host's settings, as the component has them.
  bool play_forever = false;
  int32_t default_length = 170000, default_fade = 10000;
};

struct render_job {
  std::string input, output;
  audio_format format;
};

int32_t setting(component_host& host, const GUID& guid, int32_t fallback) {
  cfg_var* var = host.find_setting(guid);
  std::vector<uint8_t> d = var ? var->get_data() : std::vector<uint8_t>();
  if (d.size() != 4) return fallback;
  return int32_t(uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24);
}

// Blocks of one song, from the component's decoder or from the library.
class song_source {
 public:
  virtual ~song_source() = default;
  // Frames of the next block, its samples interleaved left/right in samples; 0 at the end.
  virtual size_t next(std::vector<int16_t>& samples) = 0;
};

// The decoder's floats are its 16-bit samples scaled by 2^-15. Scaling back by 2^15 is exact
// in float, and the product is an integer, so truncation gives the sample itself; anything
// else is clamped to -32768..32767 (NaN to -32768).
void to_int16(const audio_sample* in, size_t count, int16_t* out) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128 scale = _mm_set1_ps(32768.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  for (; i + 8 <= count; i += 8) {
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i), scale), lo), hi);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale), lo), hi);
    const __m128i s = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), s);
  }
#endif
  for (; i < count; i++) {
    const float v = in[i] * 32768.0f;
    out[i] = !(v > -32768.0f) ? int16_t(-32768) : v < 32767.0f ? int16_t(v) : int16_t(32767);
  }
}

class decoder_source final : public song_source {
 public:
  explicit decoder_source(service_ptr_t<input_decoder> d) : decoder_(std::move(d)) {}
  size_t next(std::vector<int16_t>& samples) override {
    if (!decoder_->run(chunk_, abort_)) return 0;
    if (chunk_.get_channels() != 2 || chunk_.get_sample_rate() != 44100)
      throw exception_io_data("the decoder gave a block that is not 44100 Hz stereo");
    size_t frames = chunk_.get_sample_count();
    samples.resize(frames * 2);
    const audio_sample* in = chunk_.get_data();
    to_int16(in, frames * 2, samples.data());
    return frames;
  }
  void seek(int ms) { decoder_->seek(ms / 1000.0, abort_); }

 private:
  service_ptr_t<input_decoder> decoder_;
  audio_chunk_impl chunk_;
  abort_callback_dummy abort_;
};

class library_source final : public song_source {
 public:
  explicit library_source(psf_module* m) : module_(m) {}
  ~library_source() override { psf_close_module(module_, ended_); }
  size_t next(std::vector<int16_t>& samples) override {
    int16_t* block = nullptr;
    uint32_t n = ended_ ? 0 : module_->render(&module_->instance, &block);
    if (n == 0) {
      ended_ = true;
      return 0;
    }
    samples.assign(block, block + size_t(n) * 2);
    return n;
  }
  psf_module* module() { return module_; }

 private:
  psf_module* module_;
  bool ended_ = false;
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

  int32_t song_length = 0, song_total = 0;
  if (psf_metadata* md = psf_get_metadata(input.c_str(), &psf_stdio_ops)) {
    song_length = md->length_ms;
    song_total = md->total_ms;
    psf_free_metadata(md);
  }
  // Overrides of the song's times are the library's business: the player has none.
  bool overrides = plan.has_length || plan.has_fade || plan.forever;
  service_ptr_t<input_entry> entry = overrides ? service_ptr_t<input_entry>() : input_find_entry(input.c_str());
  std::unique_ptr<song_source> source;
  int64_t end_ms = 0;  // where the song ends; 0: never
  if (entry.is_valid()) {
    if (plan.verbose) board.message("kelvo: " + input + ": decoding through the component");
    abort_callback_dummy abort;
    service_ptr_t<input_decoder> decoder;
    try {
      entry->open_for_decoding(decoder, {}, input.c_str(), abort);
      decoder->initialize(0, 0, abort);
    } catch (const std::exception& e) {
      // The library says better why a file does not open.
      std::string why;
      if (psf_module* m = open_song(input, why)) {
        psf_close_module(m, false);
        why = input + ": " + e.what();
      }
      return fail(why);
    }
    auto d = std::make_unique<decoder_source>(decoder);
    if (plan.seek_ms > 0) d->seek(plan.seek_ms);
    source = std::move(d);
    // The decoder's end rules.
    if (plan.play_forever) end_ms = 0;
    else if (song_total == 0) end_ms = plan.default_length > 0 ? int64_t(plan.default_length) + std::max(0, plan.default_fade) : 0;
    else end_ms = song_length > 0 ? song_total : 0;
  } else {
    if (plan.verbose) board.message("kelvo: " + input + ": playing through the library directly");
    std::string error;
    psf_module* module = open_song(input, error);
    if (!module) return fail(error);
    auto l = std::make_unique<library_source>(module);
    const psf_metadata* md = module->metadata;
    int length = md->length_ms, fade = md->fade_ms;
    if (plan.forever || (!overrides && plan.play_forever)) {
      length = fade = 0;
    } else if (overrides) {
      if (plan.has_length) length = plan.length_ms;
      if (plan.has_fade) fade = plan.fade_ms;
    } else if (md->total_ms == 0) {
      length = std::max(0, plan.default_length);
      fade = std::max(0, plan.default_fade);
    }
    if (module->instance.spu) spu_set_length(module->instance.spu, uint32_t(std::max(0, length)), uint32_t(std::max(0, fade)));
    end_ms = length > 0 ? int64_t(length) + std::max(0, fade) : 0;
    if (plan.seek_ms > 0) module->seek(&module->instance, uint32_t(plan.seek_ms));
    source = std::move(l);
  }
  if (end_ms == 0 && plan.seconds < 0)
    return fail(input + (plan.play_forever && !overrides ? ": play forever is on in the settings: give --seconds"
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
  std::string error;
  if (!out.open(job.output, job.format, &error)) return fail(error);
  uint64_t limit = plan.seconds >= 0 ? uint64_t(std::llround(plan.seconds * 44100)) : UINT64_MAX;
  double total_s = plan.seconds >= 0 ? plan.seconds : double(end_ms - plan.seek_ms) / 1000.0;
  uint64_t written = 0, blocks = 0;
  while (n > 0 && written < limit) {
    uint64_t take = std::min<uint64_t>(n, limit - written);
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
  plan.play_forever = setting(host, play_forever_guid, 0) != 0;
  plan.default_length = setting(host, default_length_guid, plan.default_length);
  plan.default_fade = setting(host, default_fade_guid, plan.default_fade);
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
  app.add_flag("-v,--verbose", o->verbose, "say for each file whether the component or the library plays it");
  return [o] { return run_render(*o); };
});

}  // namespace
