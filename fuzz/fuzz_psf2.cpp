// The PSF2 directory scan and the module image loader on arbitrary bytes: a 32-bit length,
// that many bytes of reserved area, then a module image.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "cpu/psx_instance.h"
#include "psf2/irx_load.h"
#include "psf2/psf2_vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 0x100000) return 0;
  uint32_t claimed = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  data += 4;
  size -= 4;
  uint32_t half = claimed < size ? claimed : uint32_t(size);
  psf2_vfs* vfs = psf2_vfs_new();
  if (vfs) {
    psf2_scan_directory(vfs, "", data, half, 0);
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    (void)psf2_vfs_find(vfs, "/psf2.irx", &bytes, &n);
    psf2_vfs_free(vfs);
  }
  static psx_instance* psx = [] {
    auto* p = static_cast<psx_instance*>(std::calloc(1, sizeof(psx_instance)));
    psx_memory_init(p);
    return p;
  }();
  uint32_t base = irx_first_load_base;
  (void)irx_load(psx, data + half, uint32_t(size - half), &base);
  return 0;
}
