/*
 * Turns C-style file calls on an opaque handle into operations on the host's file objects,
 * gathered in the host_io_ops table. host_open makes the heap cell that the other handle functions
 * cast back to, and host_close frees it. Host exceptions are caught around the file system calls
 * and become each function's own failure value, so callers must check results.
 */
#include "host/host_io.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sdk/filesystem.h"

namespace {
// The handle: the host's file reference.
struct host_io_cell {
  service_ptr_t<file> f;
};

// These calls cannot be cancelled.
abort_callback_dummy g_no_abort;

void* host_open(const char* path, const char* mode) {
  if (!path || !mode || !*mode) return nullptr;
  bool r = std::strchr(mode, 'r'), w = std::strchr(mode, 'w'), b = std::strchr(mode, 'b');
  if (!b) return nullptr;
  t_open_mode open_mode;
  if (r) open_mode = w ? open_mode_write_existing : open_mode_read;
  else if (w) open_mode = open_mode_write_existing;
  else return nullptr;
  try {
    // If g_open throws, the unique_ptr frees the cell; only a successful open hands ownership to
    // the caller, who gives it back through host_close.
    auto cell = std::make_unique<host_io_cell>();
    filesystem::g_open(cell->f, path, open_mode, g_no_abort);
    return cell.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

size_t host_read(void* buffer, size_t size, size_t count, void* handle) {
  // The division keeps size * count from wrapping. The result counts whole items: 10 bytes read
  // with size 4 give 2.
  if (!handle || size == 0 || count > SIZE_MAX / size) return 0;
  try {
    return static_cast<host_io_cell*>(handle)->f->read(buffer, size * count, g_no_abort) / size;
  } catch (const std::exception&) {
    return 0;
  }
}

int host_seek(void* handle, int32_t offset, int origin) {
  if (!handle || origin < 0 || origin > 2) return 1;
  try {
    static_cast<host_io_cell*>(handle)->f->seek_ex(int64_t(offset), t_seek_mode(origin), g_no_abort);
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

int host_close(void* handle) {
  delete static_cast<host_io_cell*>(handle);
  return 0;
}

int32_t host_tell(void* handle) {
  if (!handle) return -1;
  try {
    return int32_t(uint32_t(static_cast<host_io_cell*>(handle)->f->get_position(g_no_abort)));
  } catch (const std::exception&) {
    return -1;
  }
}
int host_list(const char* folder, void (*each)(const char* name, void* user), void* user) {
  if (!folder) return 1;
  // Names are collected before the first callback, so a listing that throws returns 1 without
  // having reported any.
  std::vector<std::string> names;
  try {
    filesystem::g_list_directory(folder, names, g_no_abort);
  } catch (const std::exception&) {
    return 1;
  }
  for (const std::string& n : names) each(n.c_str(), user);
  return 0;
}
}  // namespace

const psf_io_ops host_io_ops = {host_open, host_read, host_seek, host_close, host_tell, host_list};
