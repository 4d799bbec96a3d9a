/*
 * Opens a song and hands out its samples as 16-bit stereo blocks, from a host decoder where an
 * input entry takes the path and straight from the PSF library otherwise. open_song_source picks
 * the way and works out when the song ends, with an end_ms of 0 for no set end. open_song is the
 * library's way in and turns a failure into one line; library_source uses it again to seek
 * backwards. missing_libraries checks separately which library files a song names but cannot open.
 */
#include "app/song_open.h"

#include "app/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "module/psf_module.h"
#include "module/psf_render.h"
#include "platform/core/audio_chunk_impl.h"
#include "host/psf_setting_ids.h"
#include "platform/core/component_host.h"
#include "platform/core/input_helpers.h"
#include "psf/psf_container.h"
#include "psf/psf_load.h"
#include "psf/psf_loader.h"
#include "psf/psf_time.h"
#include "spu/spu.h"

namespace {

// Reads a regular file as far as a PSF's header says it reaches; false for directories,
// unreadable files and (errno EFBIG) a tag section over psf_tag_section_limit.
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  void* handle = psf_stdio_ops.open(path.c_str(), "rb");
  if (!handle) return false;
  size_t size = 0;
  uint8_t* image = psf_read_all(&psf_stdio_ops, handle, &size);
  // Closing may change errno, and open_song reads it to tell EFBIG from other failures.
  const int error = errno;
  psf_stdio_ops.close(handle);
  if (!image) {
    errno = error;
    return false;
  }
  out.assign(image, image + size);
  std::free(image);
  return true;
}


// A setting counts only when it is stored as exactly 4 bytes, lowest first: 10 27 00 00 is 10000.
// One that is missing or of another size gives the fallback.
int32_t setting(component_host& host, const GUID& guid, int32_t fallback) {
  cfg_var* var = host.find_setting(guid);
  std::vector<uint8_t> d = var ? var->get_data() : std::vector<uint8_t>();
  if (d.size() != 4) return fallback;
  return int32_t(uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24);
}

// The decoder's floats are its 16-bit samples scaled by 2^-15. Scaling back by 2^15 is exact
// in float, and the product is an integer, so truncation gives the sample itself; anything
// else is clamped to -32768..32767 (NaN to -32768).
void to_int16(const audio_sample* in, size_t count, int16_t* out) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128 scale = _mm_set1_ps(32768.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  for (; i + 8 <= count; i += 8) {
    // The order of operands matters: _mm_max_ps returns its second one when either is NaN, so NaN
    // becomes lo here, as in the loop below.
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i), scale), lo), hi);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale), lo), hi);
    const __m128i s = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), s);
  }
#endif
  for (; i < count; i++) {
    const float v = in[i] * 32768.0f;
    // The negated comparison sends NaN, which fails the test, to -32768 too. An input of 0.5
    // becomes 16384.0 and gives 16384; 1.0 becomes 32768.0 and is cut to 32767.
    out[i] = !(v > -32768.0f) ? int16_t(-32768) : v < 32767.0f ? int16_t(v) : int16_t(32767);
  }
}

class decoder_source final : public song_source {
 public:
  explicit decoder_source(service_ptr_t<input_decoder> d) : decoder_(std::move(d)) {}
  // Returns 0 at the end of the song; a block of another rate or channel count raises an exception
  // instead, so callers have to expect both.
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
  bool seek(int ms, std::string& error) override {
    try {
      decoder_->seek(ms / 1000.0, abort_);  // the decoder reopens the song for a backward seek
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
  }
  bool through_component() const override { return true; }

 private:
  service_ptr_t<input_decoder> decoder_;
  audio_chunk_impl chunk_;
  abort_callback_dummy abort_;
};

// Plays an opened module and owns it: the destructor closes it, and seek may replace it by a newly
// opened one, for which path_ is kept.
class library_source final : public song_source {
 public:
  library_source(std::string path, psf_module* m, int length_ms, int fade_ms)
      : path_(std::move(path)), module_(m), length_(std::max(0, length_ms)), fade_(std::max(0, fade_ms)) {
    apply_length();
    if (module_ && psf_filter_thread_wanted()) psf_render_filter_thread(&module_->instance);
  }
  ~library_source() override { psf_close_module(module_, ended_); }
  size_t next(std::vector<int16_t>& samples) override {
    int16_t* block = nullptr;
    uint32_t n = ended_ || !module_ ? 0 : module_->render(&module_->instance, &block);
    if (n == 0) {
      ended_ = true;
      return 0;
    }
    samples.assign(block, block + size_t(n) * 2);
    return n;
  }
  bool seek(int ms, std::string& error) override {
    uint32_t target = uint32_t(std::max(0, ms));
    if (!ended_ && module_ && module_->seek(&module_->instance, target) == 1) return true;
    // At or before the current position, or past the end: open the song again and run forward.
    psf_close_module(module_, ended_);
    ended_ = false;
    module_ = open_song(path_, error);
    if (!module_) return false;
    // Length and fade were set on the old module's SPU, so the new one needs them again before it
    // runs forward.
    apply_length();
    module_->seek(&module_->instance, target);
    return true;
  }
  bool through_component() const override { return false; }

 private:
  void apply_length() {
    if (module_->instance.spu) spu_set_length(module_->instance.spu, uint32_t(length_), uint32_t(fade_));
  }
  std::string path_;
  psf_module* module_;
  int length_, fade_;
  bool ended_ = false;
};

}  // namespace

int32_t read_int_setting(component_host& host, const GUID& guid, int32_t fallback) {
  return setting(host, guid, fallback);
}

decode_settings read_decode_settings(component_host& host) {
  decode_settings s;
  s.play_forever = setting(host, play_forever_guid, 0) != 0;
  s.default_length = setting(host, default_length_guid, s.default_length);
  s.default_fade = setting(host, default_fade_guid, s.default_fade);
  return s;
}

std::unique_ptr<song_source> library_song_source(const std::string& path, psf_module* module, int length_ms,
                                                 int fade_ms) {
  return std::make_unique<library_source>(path, module, length_ms, fade_ms);
}

std::unique_ptr<song_source> open_song_source(const std::string& path, const decode_settings& settings,
                                              int64_t& end_ms, std::string& error) {
  // Without metadata both stay 0, and a total of 0 selects the default length: 170000 with a fade
  // of 10000 gives an end_ms of 180000, unless play_forever applies.
  int32_t song_length = 0, song_total = 0;
  if (psf_metadata* md = psf_get_metadata(path.c_str(), &psf_stdio_ops)) {
    song_length = md->length_ms;
    song_total = md->total_ms;
    psf_free_metadata(md);
  }
  service_ptr_t<input_entry> entry = input_find_entry(path.c_str());
  if (entry.is_valid()) {
    abort_callback_dummy abort;
    service_ptr_t<input_decoder> decoder;
    try {
      entry->open_for_decoding(decoder, {}, path.c_str(), abort);
      decoder->initialize(0, settings.no_looping ? input_flag_no_looping : 0, abort);
    } catch (const std::exception& e) {
      // The library says better why a file does not open.
      if (psf_module* m = open_song(path, error)) {
        // Opened only to learn the cause: if the library fails too, its own message stays in
        // error; if it succeeds, the decoder's text is used.
        psf_close_module(m, false);
        error = path + ": " + e.what();
      }
      return nullptr;
    }
    // The decoder's end rules.
    if (settings.play_forever && !settings.no_looping) end_ms = 0;
    else if (song_total == 0) end_ms = settings.default_length > 0 ? int64_t(settings.default_length) + std::max(0, settings.default_fade) : 0;
    else end_ms = song_length > 0 ? song_total : 0;
    return std::make_unique<decoder_source>(decoder);
  }
  psf_module* module = open_song(path, error);
  if (!module) return nullptr;
  const psf_metadata* md = module->metadata;
  int length = md->length_ms, fade = md->fade_ms;
  if (settings.play_forever && !settings.no_looping) {
    length = fade = 0;
  } else if (md->total_ms == 0) {
    length = std::max(0, settings.default_length);
    fade = std::max(0, settings.default_fade);
  }
  // Added in 64 bits, as two large int lengths could overflow 32. A length of 0 gives 0 even when
  // a fade is set.
  end_ms = length > 0 ? int64_t(length) + std::max(0, fade) : 0;
  // The source takes over the module and closes it in its destructor.
  return library_song_source(path, module, length, fade);
}

void register_loaders_once() {
  static std::once_flag once;
  // A second thread arriving here waits until the loaders are registered, so its psf_open does not
  // run without them.
  std::call_once(once, [] { psf_register_default_loaders(); });
}

// An empty result also comes from a file that cannot be read or parsed, so it does not prove the
// song complete.
std::vector<missing_library> missing_libraries(const std::string& path) {
  std::vector<missing_library> missing;
  std::vector<uint8_t> image;
  if (!read_file(path, image)) return missing;
  psf_tag_table* tags = psf_parse(image.data(), image.size(), nullptr, nullptr);
  if (!tags) return missing;
  for (int n = 1; n <= 9; ++n) {
    const char* value = psf_tag_lib(tags, n);
    if (value[0] == '\0') {
      // With _lib2 and _lib4 set but _lib3 empty, _lib4 is not looked at, whereas an empty _lib
      // does not keep _lib2 from being checked.
      if (n > 1) break;  // numbered libraries stop at the first empty one
      continue;
    }
    void* handle = psf_open_library(&psf_stdio_ops, path.c_str(), value, nullptr);
    if (handle) {
      psf_stdio_ops.close(handle);
    } else {
      char* resolved = psf_resolve_library_path(path.c_str(), value);
      missing.push_back({n == 1 ? "_lib" : "_lib" + std::to_string(n), value, resolved ? resolved : value});
      std::free(resolved);
    }
  }
  std::free(tags);
  return missing;
}

std::string missing_library_text(const std::vector<missing_library>& missing) {
  std::string names;
  for (const missing_library& m : missing) names += (names.empty() ? "" : ", ") + m.path;
  return failure_text(failure::missing_library, names);
}

// Returns the module, which the caller must close with psf_close_module, or null with error set;
// error is left alone on success. After psf_open has failed the file is read again to find the
// cause: first whether it can be read, then whether its container has a problem, and if neither
// explains it, the program is named.
psf_module* open_song(const std::string& path, std::string& error) {
  std::string problem = open_problem(path);
  if (!problem.empty()) {
    error = path + ": " + problem;
    return nullptr;
  }
  register_loaders_once();
  psf_module* module = psf_open(&psf_stdio_ops, path.c_str());
  if (!module) {
    std::vector<uint8_t> image;
    if (!read_file(path, image)) {
      error = path + ": " + (errno == EFBIG ? failure_text(failure::not_psf, "the tag section is larger than 1 MiB")
                                            : failure_text(failure::cannot_read, std::strerror(errno ? errno : EIO)));
    } else {
      problem = container_problem(image.data(), image.size());
      error = path + ": " + (problem.empty() ? failure_text(failure::cannot_play, "the song's program does not load") : problem);
    }
  }
  return module;
}

// ms is written only on success, so a caller's default survives a text that does not parse.
bool parse_time_option(const std::string& text, int& ms) {
  int v = parse_time_text(text.c_str());
  if (v == time_error) return false;
  ms = v;
  return true;
}
