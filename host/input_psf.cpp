#include "host/input_psf.h"

#include "host/host_io.h"
#include "host/psf_tags.h"
#include "platform/sdk/shared.h"
#include "psf/psf_container.h"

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

input_psf::~input_psf() = default;

bool input_psf::g_is_our_path(const char* path, const char* extension) {
  return string_ascii_iequal(extension, "psf") || string_ascii_iequal(extension, "minipsf");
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
  throw exception_io_data("decoding is not available in this build");
}

bool input_psf::decode_run(audio_chunk& chunk, abort_callback& abort) {
  abort.check();
  return false;
}

void input_psf::decode_seek(double seconds, abort_callback& abort) {
  if (!module_) throw exception_io_data("nothing is being decoded");
}

void input_psf::retag_set_info(uint32_t subsong, const file_info& info, abort_callback& abort) {
  if (subsong != 0) throw exception_io_data("no such track");
  info_.copy(info);
  as_data_error([&] { psf_tag_writer(path_.c_str(), info_, abort); });
}
