// What the host does with a path through the registered decoders.
#pragma once
#include <string>

#include "platform/sdk/file_info.h"
#include "platform/sdk/input.h"

// The text after the last dot of the path's file name ("" when there is none).
std::string path_extension(const std::string& path);
// The first decoder that accepts the path; empty when none does.
service_ptr_t<input_entry> input_find_entry(const char* path);
// Reads track 0's information; host exceptions on failure (exception_io_data when no
// decoder accepts the path).
void input_read_info(const char* path, file_info& info, abort_callback& abort);
// Opens for writing, lets edit change the record read from the file, and writes it back.
template <class F>
void input_edit_info(const char* path, abort_callback& abort, F&& edit);
// The same through a decoder already chosen.
service_ptr_t<input_info_writer> input_open_writer(const char* path, abort_callback& abort);

template <class F>
void input_edit_info(const char* path, abort_callback& abort, F&& edit) {
  service_ptr_t<input_info_writer> writer = input_open_writer(path, abort);
  file_info_impl info;
  writer->get_info(0, info, abort);
  edit(info);
  writer->set_info(0, info, abort);
  writer->commit(abort);
}
