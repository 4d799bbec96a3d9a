// Each input is the program of a valid PSF (a PS-X EXE whose text is the input, loaded and
// started at 0x80010000), rendered for a few calls. A render call that takes longer than the
// host-time budget is a finding: no program may hold the player inside one call.
//   KELVO_FUZZ_BUDGET_MS   the budget per render call (default 1000 in these sanitizer builds)
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "fuzz/fuzz_memory_io.h"
#include "module/psf_module.h"
#include "psf/psf_loader.h"

namespace {

constexpr size_t max_program = 0x10000;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// "PSF" version 1 around a PS-X EXE of the given text, with a length tag.
std::vector<uint8_t> wrap(const uint8_t* text, size_t size) {
  std::vector<uint8_t> exe(2048 + ((size + 3) & ~size_t(3)), 0);
  const char id[] = "PS-X EXE";
  for (int i = 0; i < 8; ++i) exe[i] = uint8_t(id[i]);
  put32(exe, 0x10, 0x80010000);
  put32(exe, 0x18, 0x80010000);
  put32(exe, 0x1C, uint32_t(exe.size() - 2048));
  std::copy(text, text + size, exe.begin() + 2048);
  uLongf zn = compressBound(uLong(exe.size()));
  std::vector<uint8_t> z(zn);
  if (compress2(z.data(), &zn, exe.data(), uLong(exe.size()), 1) != Z_OK) return {};
  z.resize(zn);
  std::vector<uint8_t> f(16, 0);
  f[0] = 'P', f[1] = 'S', f[2] = 'F', f[3] = 1;
  put32(f, 8, uint32_t(z.size()));
  put32(f, 12, uint32_t(crc32(0, z.data(), uInt(z.size()))));
  f.insert(f.end(), z.begin(), z.end());
  const char tags[] = "[TAG]length=60\nfade=0\n";
  f.insert(f.end(), tags, tags + sizeof tags - 1);
  return f;
}

double budget_ms() {
  const char* v = std::getenv("KELVO_FUZZ_BUDGET_MS");
  const double ms = v ? std::atof(v) : 0;
  return ms > 0 ? ms : 1000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, [] { psf_register_default_loaders(); });
  static const double budget = budget_ms();
  if (size == 0 || size > max_program) return 0;
  const std::vector<uint8_t> file = wrap(data, size);
  if (file.empty()) return 0;
  fuzz_io::set_file(file.data(), file.size());
  psf_module* module = psf_open(&fuzz_io::memory_ops, "song.psf");
  if (!module) return 0;
  bool ended = false;
  for (int i = 0; i < 6 && !ended; ++i) {
    int16_t* block = nullptr;
    const auto start = std::chrono::steady_clock::now();
    ended = module->render(&module->instance, &block) == 0;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > budget) {
      std::fprintf(stderr, "fuzz_budget: render call %d took %.1f ms (budget %.1f ms)\n", i, ms, budget);
      std::abort();
    }
  }
  psf_close_module(module, ended);
  return 0;
}
