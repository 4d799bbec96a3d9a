// A freshly initialised and reset machine for tests, released with its blocks.
#pragma once
#include <memory>

#include "cpu/psx_instance.h"

struct psx_machine_deleter {
  void operator()(psx_instance* psx) const {
    psx_destroy(psx);
    delete psx;
  }
};
using psx_machine = std::unique_ptr<psx_instance, psx_machine_deleter>;

// kind 1 PSF1, 2 PSF2; kind 0 builds the memory map only (no reset, no owned blocks).
inline psx_machine make_psx(int kind = 1) {
  psx_machine psx(new psx_instance{});
  psx_memory_init(psx.get());
  if (kind != 0) psx_reset(psx.get(), kind);
  return psx;
}
