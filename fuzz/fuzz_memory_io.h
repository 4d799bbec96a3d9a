// File operations over one buffer in memory, for the fuzz targets that open songs: every
// path opens the same bytes, so library tags load the input again.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "psf/psf_loader.h"

namespace fuzz_io {

inline const uint8_t* g_data;
inline size_t g_size;

struct memory_file {
  size_t pos;
};

inline void* mem_open(const char*, const char* mode) {
  if (!std::strchr(mode, 'r')) return nullptr;
  return new (std::nothrow) memory_file{0};
}
inline size_t mem_read(void* buffer, size_t size, size_t count, void* handle) {
  auto* f = static_cast<memory_file*>(handle);
  if (size == 0) return 0;
  size_t items = std::min(count, (g_size - std::min(f->pos, g_size)) / size);
  if (items) std::memcpy(buffer, g_data + f->pos, items * size);
  f->pos += items * size;
  return items;
}
inline int mem_seek(void* handle, int32_t offset, int origin) {
  auto* f = static_cast<memory_file*>(handle);
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(f->pos) : int64_t(g_size);
  int64_t to = base + offset;
  if (to < 0) return 1;
  f->pos = size_t(to);
  return 0;
}
inline int mem_close(void* handle) {
  delete static_cast<memory_file*>(handle);
  return 0;
}
inline int32_t mem_tell(void* handle) { return int32_t(static_cast<memory_file*>(handle)->pos); }

inline const psf_io_ops memory_ops = {mem_open, mem_read, mem_seek, mem_close, mem_tell, nullptr};

// The ops read these bytes until the next call.
inline void set_file(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
}

}  // namespace fuzz_io
