// The decoder: opens PSF files for reading information, writing tags and decoding.
#pragma once
#include <cstdint>
#include <string>

#include "host/psf_silence.h"
#include "platform/sdk/input.h"

struct psf_io_ops;
struct psf_module;

class input_psf {
 public:
  input_psf() = default;
  ~input_psf();
  input_psf(const input_psf&) = delete;
  input_psf& operator=(const input_psf&) = delete;

  void open(service_ptr_t<file> hint, const char* path, t_input_open_reason reason,
            abort_callback& abort);
  uint32_t get_subsong_count() { return 1; }
  uint32_t get_subsong(uint32_t index) { return 0; }
  void get_info(uint32_t subsong, file_info& info, abort_callback& abort);
  t_filestats get_file_stats(abort_callback& abort) { return stats_; }

  void decode_initialize(uint32_t subsong, unsigned flags, abort_callback& abort);
  bool decode_run(audio_chunk& chunk, abort_callback& abort);
  void decode_seek(double seconds, abort_callback& abort);
  bool decode_can_seek() { return true; }
  bool decode_get_dynamic_info(file_info& info, double& delta) { return false; }
  bool decode_get_dynamic_info_track(file_info& info, double& delta) { return false; }
  void decode_on_idle(abort_callback& abort) {}

  void retag_set_info(uint32_t subsong, const file_info& info, abort_callback& abort);
  void retag_commit(abort_callback& abort) {}

  static bool g_is_our_content_type(const char* type) { return false; }
  static bool g_is_our_path(const char* path, const char* extension);

 private:
  static constexpr size_t path_buffer_size = 32768;
  // Opens the module from the stored path and values and chooses its end; clears finished.
  void open_module();
  void close_module();

  psf_module* module_ = nullptr;
  bool finished_ = false;
  std::string path_buffer_;  // the path the module was opened from, below path_buffer_size
  const psf_io_ops* ops_ = nullptr;
  bool play_forever_ = false;
  int32_t default_length_ = 0, default_fade_ = 0;
  const int16_t* block_ = nullptr;
  silence_state silence_;  // the silence rules, copied from the settings at initialisation
  std::string path_;
  t_filestats stats_;
  file_info_impl info_;
};
