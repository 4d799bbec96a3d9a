// kelvo render: songs to 44100 Hz stereo 16-bit WAV (or FLAC).
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <cstdio>
#include <string>

#include "app/command.h"
#include "app/song_open.h"
#include "module/psf_module.h"
#include "psf/psf_container.h"
#include "spu/spu.h"

namespace {

constexpr int default_length_ms = 170000;  // 2:50, the player's default
constexpr int default_fade_ms = 10000;

struct render_options {
  std::string input;
  std::string output;
  double seconds = -1;  // stop after this much output; < 0: at the song's end
  std::string seek, length, fade;
  bool forever = false;
};

std::string default_output(const std::string& input) {
  std::string name = input.substr(input.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + ".wav";
}

bool ends_with(const std::string& s, const char* suffix) {
  std::string x(suffix);
  if (s.size() < x.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - x.size() + i])) != x[i]) return false;
  }
  return true;
}

// An in-memory file for libsndfile: WAV cannot be written to a pipe (its header is rewritten
// at the end), so a pipe gets the whole file once it is complete.
struct memory_sink {
  std::vector<uint8_t> bytes;
  sf_count_t pos = 0;
};

SF_VIRTUAL_IO memory_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* u) { return sf_count_t(static_cast<memory_sink*>(u)->bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void* u) {
    auto* m = static_cast<memory_sink*>(u);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : sf_count_t(m->bytes.size());
    m->pos = std::max<sf_count_t>(0, base + offset);
    return m->pos;
  };
  io.read = [](void* ptr, sf_count_t count, void* u) {
    auto* m = static_cast<memory_sink*>(u);
    sf_count_t avail = std::max<sf_count_t>(0, sf_count_t(m->bytes.size()) - m->pos);
    sf_count_t n = std::min(count, avail);
    if (n > 0) std::memcpy(ptr, m->bytes.data() + m->pos, size_t(n));
    m->pos += n;
    return n;
  };
  io.write = [](const void* ptr, sf_count_t count, void* u) {
    auto* m = static_cast<memory_sink*>(u);
    if (size_t(m->pos + count) > m->bytes.size()) m->bytes.resize(size_t(m->pos + count));
    std::memcpy(m->bytes.data() + m->pos, ptr, size_t(count));
    m->pos += count;
    return count;
  };
  io.tell = [](void* u) { return static_cast<memory_sink*>(u)->pos; };
  return io;
}

void progress(double done_s, double total_s) {
  const int width = 40;
  double f = total_s > 0 ? std::min(1.0, done_s / total_s) : 0;
  int fill = int(f * width);
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %6.1f s", fill, "########################################",
               width - fill, "", int(f * 100), done_s);
}

int run_render(const render_options& o) {
  int seek_ms = 0, length_ms = 0, fade_ms = 0;
  if (!o.seek.empty() && !parse_time_option(o.seek, seek_ms)) return command_fail("--seek: not a time: " + o.seek);
  if (!o.length.empty() && !parse_time_option(o.length, length_ms))
    return command_fail("--length: not a time: " + o.length);
  if (!o.fade.empty() && !parse_time_option(o.fade, fade_ms)) return command_fail("--fade: not a time: " + o.fade);
  if (o.forever && o.seconds < 0) return command_fail("--forever needs --seconds");

  for (const std::string& lib : missing_libraries(o.input))
    std::fprintf(stderr, "kelvo: warning: library %s cannot be opened; playing without it\n", lib.c_str());

  std::string error;
  psf_module* module = open_song(o.input, error);
  if (!module) return command_fail(error);

  // The song's end: forever, the overrides, the song's own tags, or the player's defaults.
  const psf_metadata* md = module->metadata;
  int length = md->length_ms, fade = md->fade_ms;
  if (o.forever) {
    length = 0;
    fade = 0;
  } else if (!o.length.empty() || !o.fade.empty()) {
    if (!o.length.empty()) length = length_ms;
    if (!o.fade.empty()) fade = fade_ms;
  } else if (md->total_ms == 0) {
    length = default_length_ms;
    fade = default_fade_ms;
  }
  if (length <= 0 && o.seconds < 0) {
    psf_close_module(module, false);
    return command_fail("the song never ends (length 0): give --seconds");
  }
  spu_set_length(module->instance.spu, uint32_t(length), uint32_t(fade));
  if (seek_ms > 0) module->seek(&module->instance, uint32_t(seek_ms));

  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = (ends_with(o.output, ".flac") ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  bool to_stdout = o.output == "-";
  bool to_pipe = to_stdout && lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0;
  memory_sink sink;
  SF_VIRTUAL_IO io = memory_io();
  SNDFILE* out = to_pipe     ? sf_open_virtual(&io, SFM_WRITE, &info, &sink)
                 : to_stdout ? sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, 0)
                             : sf_open(o.output.c_str(), SFM_WRITE, &info);
  if (!out) {
    psf_close_module(module, false);
    return command_fail(o.output + ": cannot write: " + sf_strerror(nullptr));
  }

  uint64_t limit = o.seconds >= 0 ? uint64_t(std::llround(o.seconds * 44100)) : UINT64_MAX;
  double total_s = o.seconds >= 0 ? o.seconds : (length + fade - seek_ms) / 1000.0;
  bool show = isatty(STDERR_FILENO) != 0;
  uint64_t written = 0, blocks = 0;
  bool ended = false;
  while (written < limit) {
    int16_t* block = nullptr;
    uint32_t n = module->render(&module->instance, &block);
    if (n == 0) {
      ended = true;
      break;
    }
    uint64_t take = std::min<uint64_t>(n, limit - written);
    if (sf_writef_short(out, block, sf_count_t(take)) != sf_count_t(take)) {
      sf_close(out);
      psf_close_module(module, false);
      return command_fail(o.output + ": write failed");
    }
    written += take;
    if (show && ++blocks % 64 == 0) progress(written / 44100.0, total_s);
  }
  if (show) {
    progress(written / 44100.0, written / 44100.0);
    std::fputc('\n', stderr);
  }
  if (sf_close(out) != 0) {
    psf_close_module(module, ended);
    return command_fail(o.output + ": write failed");
  }
  psf_close_module(module, ended);
  if (to_pipe && std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), stdout) != sink.bytes.size())
    return command_fail("standard output: write failed");
  return 0;
}

command_registration reg("render", [](CLI::App& app) {
  auto o = std::make_shared<render_options>();
  app.description("Render a song to a 44100 Hz stereo 16-bit WAV file (FLAC when OUT ends in .flac)");
  app.add_option("file", o->input, "PSF or MiniPSF file")->required();
  app.add_option("-o,--output", o->output, "output file, '-' for standard output (default: FILE's name with .wav)");
  app.add_option("--seconds", o->seconds, "stop after S seconds of output")->check(CLI::NonNegativeNumber);
  app.add_option("--seek", o->seek, "start at time T (e.g. 1:30 or 90.5)");
  app.add_option("--length", o->length, "play length T before the fade, overriding the tags (0: no end)");
  app.add_option("--fade", o->fade, "fade length T, overriding the tags");
  app.add_flag("--forever", o->forever, "never end by length (use with --seconds)");
  return [o] {
    if (o->output.empty()) o->output = default_output(o->input);
    return run_render(*o);
  };
});

}  // namespace
