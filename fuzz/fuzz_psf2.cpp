// Arbitrary bytes as a PSF2 reserved area, then every file found, and the bytes themselves,
// as a module image.
#include <cstdint>
#include <memory>
#include <new>

#include "cpu/psx_instance.h"
#include "psf2/irx_load.h"
#include "psf2/psf2_vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  psf2_vfs* vfs = psf2_vfs_new();
  if (!vfs) return 0;
  psf2_scan_directory(vfs, "", data, uint32_t(size), 0);
  static psx_instance* psx = new (std::nothrow) psx_instance{};
  if (psx) {
    psx_memory_init(psx);
    for (const psf2_vfs_file* f = vfs->first; f; f = f->next) {
      uint32_t base = irx_first_load_base;
      irx_load(psx, f->data, f->size, &base);
    }
    uint32_t base = irx_first_load_base;
    irx_load(psx, data, uint32_t(size), &base);
  }
  psf2_vfs_free(vfs);
  return 0;
}
