#include "host/input_psf.h"

#include <algorithm>
#include <cmath>

#include "host/host_io.h"
#include "host/psf_settings.h"
#include "host/psf_tags.h"
#include "module/psf_module.h"
#include "module/psf_render.h"
#include "platform/sdk/shared.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "spu/spu.h"

namespace {
// Every failure reaches the host as exception_io_data; cancellation stays what it is.
template <class F>
void as_data_error(F&& f) {
  try {
    f();
  } catch (const exception_aborted&) {
    throw;
  } catch (const exception_io_data&) {
    throw;
  } catch (const std::exception& e) {
    throw exception_io_data(e.what());
  }
}
}  // namespace

input_psf::~input_psf() {
  info_.reset();
  path_.clear();
  close_module();
}

void input_psf::close_module() {
  psf_close_module(module_, finished_);
  module_ = nullptr;
  block_ = nullptr;
}

void input_psf::open_module() {
  module_ = psf_open(ops_, path_buffer_.c_str());
  if (!module_) throw exception_io_data("the song cannot be played");
  // A negative setting (a damaged settings file) counts as 0.
  auto ms = [](int32_t v) { return v > 0 ? uint32_t(v) : 0u; };
  if (module_->instance.spu) {
    if (play_forever_)
      spu_set_length(module_->instance.spu, 0, 0);
    else if (module_->metadata && module_->metadata->total_ms == 0)
      spu_set_length(module_->instance.spu, ms(default_length_), ms(default_fade_));
    // Otherwise the song's own length and fade, set when the module opened.
    if (psf_filter_thread_wanted()) psf_render_filter_thread(&module_->instance);
  }
  finished_ = false;
}

bool input_psf::g_is_our_path(const char* path, const char* extension) {
  for (const char* ours : {"psf", "minipsf", "psf2", "minipsf2"})
    if (string_ascii_iequal(extension, ours)) return true;
  return false;
}

void input_psf::open(service_ptr_t<file> hint, const char* path, t_input_open_reason reason,
                     abort_callback& abort) {
  as_data_error([&] {
    if (std::string(path).size() >= path_buffer_size)
      throw exception_io_data("the path is too long");
    service_ptr_t<file> f = hint;
    if (f.is_valid()) {
      f->seek(0, abort);
    } else {
      filesystem::g_open(f, path, reason == input_open_info_write ? open_mode_write_existing
                                                                   : open_mode_read, abort);
    }
    stats_ = f->get_stats(abort);
    f.release();
    psf_metadata* metadata = psf_get_metadata(path, &host_io_ops);
    if (!metadata) throw exception_io_data("not a valid PSF file");
    path_ = path;
    info_.reset();
    psf_tag_reader(metadata, info_);
    psf_free_metadata(metadata);
  });
}

void input_psf::get_info(uint32_t subsong, file_info& info, abort_callback& abort) {
  if (subsong != 0) throw exception_io_data("no such track");
  info.copy(info_);
}

void input_psf::decode_initialize(uint32_t subsong, unsigned flags, abort_callback& abort) {
  if (subsong != 0) throw exception_io_data("no such track");
  as_data_error([&] {
    play_forever_ = (flags & input_flag_no_looping) ? false : cfg_play_forever.get_value() != 0;
    close_module();
    // The values a reopen for seeking uses, whatever the settings become meanwhile.
    path_buffer_ = path_;
    ops_ = &host_io_ops;
    default_length_ = cfg_default_length;
    default_fade_ = cfg_default_fade;
    silence_rules rules;
    rules.skip_start = cfg_skip_silence != 0;
    rules.end_frames = cfg_silence_end != 0 ? silence_frames_for_ms(cfg_silence_end_length) : 0;
    rules.threshold = std::clamp<int32_t>(cfg_silence_threshold, 0, silence_threshold_max);
    silence_start(silence_, rules);
    open_module();
  });
}

bool input_psf::decode_run(audio_chunk& chunk, abort_callback& abort) {
  for (;;) {
    abort.check();
    // A stream the silence rule ended keeps its module running; closing it stops it.
    if (!module_ || finished_ || silence_.ended) return false;
    int16_t* block = nullptr;
    uint32_t frames = module_->render(&module_->instance, &block);
    block_ = block;
    if (frames == 0 || !block) {
      finished_ = true;
      return false;
    }
    size_t first = 0, count = frames;
    if (silence_rules_active(silence_.rules)) {
      // Ended by the rule: what comes before its last silent frame is delivered, then nothing.
      count = silence_filter(silence_, block, frames, &first);
      if (count == 0) continue;  // a block of skipped leading silence, or the end
    }
    chunk.set_data_fixedpoint_int16(block + first * 2, count * 4, 44100, 2,
                                    audio_chunk_channels::channel_config_stereo);
    return true;
  }
}

void input_psf::decode_seek(double seconds, abort_callback& abort) {
  // Rounded to the nearest millisecond. Times past the last frame number the sound processor
  // can count (about 27 hours) are clamped to it rather than wrapping to an early frame.
  constexpr double max_ms = 4294967294.0 * 10 / 441;
  double t = std::floor(seconds * 1000.0 + 0.5);
  uint32_t ms = t > 0.0 ? uint32_t(std::min(t, max_ms)) : 0u;  // also NaN to 0
  if (!module_) throw exception_io_data("nothing is being decoded");
  silence_after_seek(silence_);
  as_data_error([&] {
    if (module_->seek(&module_->instance, ms) == 1) return;
    // At or before the current position: start the song again and run forward to it.
    close_module();
    open_module();
    module_->seek(&module_->instance, ms);
  });
}

void input_psf::retag_set_info(uint32_t subsong, const file_info& info, abort_callback& abort) {
  if (subsong != 0) throw exception_io_data("no such track");
  // What the file held when opened: only the fields the caller changed from it are written.
  file_info_impl base(info_);
  info_.copy(info);
  as_data_error([&] { psf_tag_writer(path_.c_str(), base, info_, abort); });
}
