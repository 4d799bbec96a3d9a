// Arbitrary bytes as a song file through the loader registry and a bounded number of render
// calls: random programs run on the interpreter, the BIOS and the sound processor.
#include <cstdint>
#include <mutex>

#include "fuzz/fuzz_memory_io.h"
#include "module/psf_module.h"
#include "psf/psf_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, [] { psf_register_default_loaders(); });
  fuzz_io::set_file(data, size);
  psf_module* module = psf_open(&fuzz_io::memory_ops, "dir/song.psf");
  if (!module) return 0;
  bool ended = false;
  for (int i = 0; i < 8 && !ended; ++i) {
    int16_t* block = nullptr;
    ended = module->render(&module->instance, &block) == 0;
  }
  psf_close_module(module, ended);
  return 0;
}
