// PSF2 module open: song and library trees into one vfs, then the module image into a
// freshly reset machine.
#include "psf2/psf2_open.h"

#include <cstdlib>
#include <string>

#include "cpu/psx_instance.h"
#include "module/psf_module.h"
#include "psf/psf_container.h"
#include "psf/psf_load.h"
#include "psf/psf_loader.h"
#include "psf/psf_time.h"
#include "psf2/irx_load.h"
#include "psf2/psf2_vfs.h"
#include "spu/spu.h"

namespace {

// The reserved area of a parsed image, never reaching past the image.
void scan_reserved(psf2_vfs* vfs, const psf_tag_table* tags, size_t image_size) {
  size_t room = image_size > psf_header_size ? image_size - psf_header_size : 0;
  uint32_t size = tags->reserved_size < room ? tags->reserved_size : static_cast<uint32_t>(room);
  if (tags->reserved && size) psf2_scan_directory(vfs, "", tags->reserved, size, 0);
}

// Adds the library's tree; a library that cannot be opened, read or parsed adds nothing.
void scan_library(psf2_vfs* vfs, const char* path, const char* lib, const psf_io_ops* ops) {
  std::string lib_path = psf2_resolve_library_path(path, lib);
  void* handle = ops->open(lib_path.c_str(), "rb");
  if (!handle) handle = psf_open_library(ops, path, lib, nullptr);  // other spellings of the name
  if (!handle) return;
  size_t size = 0;
  uint8_t* image = psf_read_all(ops, handle, &size);
  ops->close(handle);
  if (!image) return;
  psf_tag_table* tags = psf_parse(image, size, nullptr, nullptr);  // its program is dropped
  if (tags) scan_reserved(vfs, tags, size);
  std::free(tags);
  std::free(image);
}

// The song's tree (and its library's), or null when the file is no program-less PSF.
psf2_vfs* read_tree(void* handle, const char* path, const psf_io_ops* ops, psf_tag_table** tags) {
  size_t size = 0;
  uint8_t* image = psf_read_all(ops, handle, &size);
  if (!image) return nullptr;
  uint8_t* program = nullptr;
  uint64_t program_size = 0;
  *tags = psf_parse(image, size, &program, &program_size);
  psf2_vfs* vfs = nullptr;
  if (*tags && program_size == 0 && (vfs = psf2_vfs_new())) {
    scan_reserved(vfs, *tags, size);
    if ((*tags)->lib[0]) scan_library(vfs, path, (*tags)->lib, ops);
  } else {
    std::free(*tags);
    *tags = nullptr;
  }
  std::free(program);
  std::free(image);
  return vfs;
}

}  // namespace

psf_module* psf2_open(void* handle, const char* path, const psf_io_ops* ops) {
  auto* module = static_cast<psf_module*>(std::calloc(1, sizeof(psf_module)));
  if (!module) return nullptr;
  uint32_t irx_load_base = irx_first_load_base;
  psf_tag_table* tags = nullptr;
  psf2_vfs* vfs = read_tree(handle, path, ops, &tags);
  const uint8_t* irx = nullptr;
  uint32_t irx_size = 0;
  if (!vfs || !psf2_vfs_find(vfs, "/psf2.irx", &irx, &irx_size)) {
    psf2_vfs_free(vfs);
    std::free(tags);
    std::free(module);
    return nullptr;
  }

  psx_instance* psx = &module->instance;
  psx_memory_init(psx);
  psx_reset(psx, 2);
  uint32_t pc = irx_load(psx, irx, irx_size, &irx_load_base);
  psf_metadata* metadata = pc == irx_load_failed || !psx->spu ? nullptr : psf_derive_metadata(tags);
  if (!metadata) {
    psx_destroy(psx);
    psf2_vfs_free(vfs);
    std::free(tags);
    std::free(module);
    return nullptr;
  }
  psx->cpu.pc = pc;
  psx->cpu.gpr[29] = psf2_start_sp;
  psx->cpu.gpr[31] = psf2_start_ra;
  psx->cpu.gpr[4] = psf2_start_argc;
  psx->cpu.gpr[5] = psf2_start_argv;
  psx_write_block(psx, psf2_start_argv, psf2_start_argv_text, sizeof psf2_start_argv_text);

  // A negative length or fade counts as 0, for the end and for the total alike.
  const uint32_t length = psf_unsigned_ms(metadata->length_ms);
  const uint32_t fade = psf_unsigned_ms(metadata->fade_ms);
  spu_set_length(psx->spu, length, fade);
  metadata->total_ms = psf_total_ms(int32_t(length), int32_t(fade));
  metadata->sample_rate = 44100;
  module->vfs = vfs;
  module->metadata = metadata;
  psf_module_set_operations(module);
  return module;
}
