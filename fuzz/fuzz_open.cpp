// Arbitrary bytes as a song file through the loader registry and a bounded number of render
// calls: random programs run on the interpreter, the BIOS and the sound processor.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "module/psf_module.h"
#include "psf/psf_loader.h"

namespace {

// Every path opens the same bytes, so library tags load the input again.
const uint8_t* g_data;
size_t g_size;

struct memory_file {
  size_t pos;
};

void* mem_open(const char*, const char* mode) {
  if (!std::strchr(mode, 'r')) return nullptr;
  return new (std::nothrow) memory_file{0};
}
size_t mem_read(void* buffer, size_t size, size_t count, void* handle) {
  auto* f = static_cast<memory_file*>(handle);
  if (size == 0) return 0;
  size_t items = std::min(count, (g_size - std::min(f->pos, g_size)) / size);
  if (items) std::memcpy(buffer, g_data + f->pos, items * size);
  f->pos += items * size;
  return items;
}
int mem_seek(void* handle, int32_t offset, int origin) {
  auto* f = static_cast<memory_file*>(handle);
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(f->pos) : int64_t(g_size);
  int64_t to = base + offset;
  if (to < 0) return 1;
  f->pos = size_t(to);
  return 0;
}
int mem_close(void* handle) {
  delete static_cast<memory_file*>(handle);
  return 0;
}
int32_t mem_tell(void* handle) { return int32_t(static_cast<memory_file*>(handle)->pos); }

const psf_io_ops memory_ops = {mem_open, mem_read, mem_seek, mem_close, mem_tell, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, [] { psf_register_default_loaders(); });
  g_data = data;
  g_size = size;
  psf_module* module = psf_open(&memory_ops, "dir/song.psf");
  if (!module) return 0;
  bool ended = false;
  for (int i = 0; i < 8 && !ended; ++i) {
    int16_t* block = nullptr;
    ended = module->render(&module->instance, &block) == 0;
  }
  psf_close_module(module, ended);
  return 0;
}
