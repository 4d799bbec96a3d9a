// Decoders: the input_entry service opens a path for reading information, decoding or
// writing tags; the three roles are separate objects.
#pragma once
#include <cstdint>
#include <string>

#include "platform/sdk/abort_callback.h"
#include "platform/sdk/audio_chunk.h"
#include "platform/sdk/file_info.h"
#include "platform/sdk/filesystem.h"
#include "platform/sdk/service.h"

enum t_input_open_reason {
  input_open_info_read,
  input_open_decode,
  input_open_info_write,
};

// Decode flag: the host wants a decode that ends (no looping, no endless play).
constexpr unsigned input_flag_no_looping = 2;

class input_info_reader : public service_base {
 public:
  virtual uint32_t get_subsong_count() = 0;
  virtual uint32_t get_subsong(uint32_t index) = 0;
  virtual void get_info(uint32_t subsong, file_info& info, abort_callback& abort) = 0;
  virtual t_filestats get_file_stats(abort_callback& abort) = 0;
};

class input_decoder : public input_info_reader {
 public:
  virtual void initialize(uint32_t subsong, unsigned flags, abort_callback& abort) = 0;
  // False at the end of the stream; otherwise chunk holds the next block.
  virtual bool run(audio_chunk& chunk, abort_callback& abort) = 0;
  virtual void seek(double seconds, abort_callback& abort) = 0;
  virtual bool can_seek() = 0;
  virtual bool get_dynamic_info(file_info& info, double& timestamp_delta) = 0;
  virtual bool get_dynamic_info_track(file_info& info, double& timestamp_delta) = 0;
  virtual void on_idle(abort_callback& abort) = 0;
};

class input_info_writer : public input_info_reader {
 public:
  virtual void set_info(uint32_t subsong, const file_info& info, abort_callback& abort) = 0;
  virtual void commit(abort_callback& abort) = 0;
};

class input_entry : public service_base {
  KELVO_SERVICE_CLASS(input_entry, {0xA70161E3u, 0x1D23, 0x4169, {0xAB, 0x4B, 0xDA, 0xFE, 0x71, 0x25, 0x3C, 0xBB}})

 public:
  virtual bool is_our_content_type(const char* type) = 0;
  // extension: the path's text after its last dot, without the dot.
  virtual bool is_our_path(const char* path, const char* extension) = 0;
  // hint: an already open file for path, or empty.
  virtual void open_for_decoding(service_ptr_t<input_decoder>& out, service_ptr_t<file> hint,
                                 const char* path, abort_callback& abort) = 0;
  virtual void open_for_info_read(service_ptr_t<input_info_reader>& out, service_ptr_t<file> hint,
                                  const char* path, abort_callback& abort) = 0;
  virtual void open_for_info_write(service_ptr_t<input_info_writer>& out,
                                   service_ptr_t<file> hint, const char* path,
                                   abort_callback& abort) = 0;
};

// Adapts an input class T to the interface I (one of the three roles). T provides:
// open(hint, path, reason, abort), get_subsong_count(), get_subsong(i),
// get_info(subsong, info, abort), get_file_stats(abort), decode_initialize(subsong, flags,
// abort), decode_run(chunk, abort), decode_seek(seconds, abort), decode_can_seek(),
// decode_get_dynamic_info(info, delta), decode_get_dynamic_info_track(info, delta),
// decode_on_idle(abort), retag_set_info(subsong, info, abort), retag_commit(abort),
// and the static g_is_our_content_type(type) and g_is_our_path(path, extension).
template <class I, class T>
class input_wrapper_singletrack_t : public I {
 public:
  void open(service_ptr_t<file> hint, const char* path, t_input_open_reason reason,
            abort_callback& abort) {
    input_.open(hint, path, reason, abort);
  }
  uint32_t get_subsong_count() override { return input_.get_subsong_count(); }
  uint32_t get_subsong(uint32_t index) override { return input_.get_subsong(index); }
  void get_info(uint32_t subsong, file_info& info, abort_callback& abort) override {
    input_.get_info(subsong, info, abort);
  }
  t_filestats get_file_stats(abort_callback& abort) override {
    return input_.get_file_stats(abort);
  }
  // Role-specific calls; only those of I are reachable through the interface.
  void initialize(uint32_t subsong, unsigned flags, abort_callback& abort) {
    input_.decode_initialize(subsong, flags, abort);
  }
  bool run(audio_chunk& chunk, abort_callback& abort) { return input_.decode_run(chunk, abort); }
  void seek(double seconds, abort_callback& abort) { input_.decode_seek(seconds, abort); }
  bool can_seek() { return input_.decode_can_seek(); }
  bool get_dynamic_info(file_info& info, double& delta) {
    return input_.decode_get_dynamic_info(info, delta);
  }
  bool get_dynamic_info_track(file_info& info, double& delta) {
    return input_.decode_get_dynamic_info_track(info, delta);
  }
  void on_idle(abort_callback& abort) { input_.decode_on_idle(abort); }
  void set_info(uint32_t subsong, const file_info& info, abort_callback& abort) {
    input_.retag_set_info(subsong, info, abort);
  }
  void commit(abort_callback& abort) { input_.retag_commit(abort); }

 private:
  T input_;
};

template <class T>
class input_entry_impl_t : public input_entry {
 public:
  bool is_our_content_type(const char* type) override { return T::g_is_our_content_type(type); }
  bool is_our_path(const char* path, const char* extension) override {
    return T::g_is_our_path(path, extension);
  }
  void open_for_decoding(service_ptr_t<input_decoder>& out, service_ptr_t<file> hint,
                         const char* path, abort_callback& abort) override {
    out = open_as<input_decoder>(hint, path, input_open_decode, abort);
  }
  void open_for_info_read(service_ptr_t<input_info_reader>& out, service_ptr_t<file> hint,
                          const char* path, abort_callback& abort) override {
    out = open_as<input_info_reader>(hint, path, input_open_info_read, abort);
  }
  void open_for_info_write(service_ptr_t<input_info_writer>& out, service_ptr_t<file> hint,
                           const char* path, abort_callback& abort) override {
    out = open_as<input_info_writer>(hint, path, input_open_info_write, abort);
  }

 private:
  template <class I>
  static service_ptr_t<I> open_as(service_ptr_t<file> hint, const char* path,
                                  t_input_open_reason reason, abort_callback& abort) {
    auto* object = new service_impl_t<input_wrapper_singletrack_t<I, T>>();
    service_ptr_t<I> holder(object);  // released (and deleted) if open throws
    object->open(hint, path, reason, abort);
    return holder;
  }
};

// Registers input class T as a decoder.
template <class T>
class input_singletrack_factory_t {
 public:
  input_singletrack_factory_t() = default;

 private:
  service_factory_single_t<input_entry_impl_t<T>> factory_;
};

// File types offered in the host's open dialog.
class input_file_type : public service_base {
  KELVO_SERVICE_CLASS(input_file_type, {0xFE3AE403u, 0xA4CF, 0x4B34, {0xA1, 0x72, 0x0C, 0xB3, 0x3F, 0x99, 0x5A, 0xB0}})

 public:
  virtual unsigned get_count() = 0;
  virtual bool get_name(unsigned index, std::string& out) = 0;
  virtual bool get_mask(unsigned index, std::string& out) = 0;
  virtual bool is_associatable(unsigned index) = 0;
};

class input_file_type_simple : public input_file_type {
 public:
  input_file_type_simple(const char* name, const char* mask, bool associatable)
      : name_(name), mask_(mask), associatable_(associatable) {}
  unsigned get_count() override { return 1; }
  bool get_name(unsigned index, std::string& out) override {
    if (index != 0) return false;
    out = name_;
    return true;
  }
  bool get_mask(unsigned index, std::string& out) override {
    if (index != 0) return false;
    out = mask_;
    return true;
  }
  bool is_associatable(unsigned index) override { return index == 0 && associatable_; }

 private:
  const char* name_;
  const char* mask_;
  bool associatable_;
};

// Registers one file type: name, mask, and whether files of it may be associated with the host.
class input_file_type_impl {
 public:
  input_file_type_impl(const char* name, const char* mask, bool associatable)
      : factory_(name, mask, associatable) {}

 private:
  service_factory_single_t<input_file_type_simple> factory_;
};
