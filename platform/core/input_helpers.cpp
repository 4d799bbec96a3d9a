/*
 * Picks the decoder for a path and opens it to read or write track information. The first
 * registered entry that accepts the path and its extension is used; with none, reading and writing
 * both throw.
 */
#include "platform/core/input_helpers.h"

std::string path_extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: /a.b/song has no extension, while
  // /a.b/song.PSF gives PSF with its case kept.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

service_ptr_t<input_entry> input_find_entry(const char* path) {
  std::string extension = path_extension(path);
  service_enum_t<input_entry> e;
  service_ptr_t<input_entry> entry;
  while (e.next(entry))
    if (entry->is_our_path(path, extension.c_str())) return entry;
  return {};
}

namespace {
service_ptr_t<input_entry> require_entry(const char* path) {
  service_ptr_t<input_entry> entry = input_find_entry(path);
  if (!entry) throw exception_io_data("no decoder accepts files of this type");
  return entry;
}
}  // namespace

void input_read_info(const char* path, file_info& info, abort_callback& abort) {
  service_ptr_t<input_info_reader> reader;
  require_entry(path)->open_for_info_read(reader, {}, path, abort);
  // Only the first subsong is read, whatever else the file holds.
  reader->get_info(reader->get_subsong(0), info, abort);
}

service_ptr_t<input_info_writer> input_open_writer(const char* path, abort_callback& abort) {
  service_ptr_t<input_info_writer> writer;
  require_entry(path)->open_for_info_write(writer, {}, path, abort);
  return writer;
}
