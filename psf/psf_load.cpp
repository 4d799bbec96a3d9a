// PSF1 program loading: the PS-X EXE header, the text, and the "_lib" chain.
#include "psf/psf_load.h"

#include <cstdlib>
#include <cstring>

#include "cpu/psx_instance.h"
#include "hw/psx_counters.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"

namespace {

constexpr uint32_t exe_header_size = 76;   // bytes of the header that are used
constexpr uint32_t exe_text_offset = 2048;  // the text starts after the whole header page
constexpr uint32_t default_sp = 0x801FFF00;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Leading decimal integer, as an ASCII-to-integer conversion reads it (no overflow: capped).
long leading_integer(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    if (v < 100000000) v = v * 10 + (*s - '0');
  }
  return negative ? -v : v;
}

}  // namespace

char* psf_resolve_library_path(const char* referring_path, const char* value) {
  const char* cut = nullptr;
  for (const char* p = referring_path; *p; ++p) {
    if (*p == '\\' || *p == '/' || *p == '|') cut = p;
  }
  size_t dir = cut ? size_t(cut - referring_path) + 1 : 0;
  size_t len = std::strlen(value);
  char* out = static_cast<char*>(std::malloc(dir + len + 1));
  if (!out) return nullptr;
  std::memcpy(out, referring_path, dir);
  std::memcpy(out + dir, value, len + 1);
  return out;
}

psf_metadata* psf_load_library(psx_instance* psx, const char* path, const psf_io_ops* ops) {
  void* handle = ops->open(path, "rb");
  if (!handle) return nullptr;
  psf_metadata* md = psf_load(path, handle, psx, ops, psf_load_library_mode);
  ops->close(handle);
  return md;
}

psf_metadata* psf_load(const char* path, void* handle, psx_instance* psx, const psf_io_ops* ops,
                       psf_load_mode mode) {
  // 1. The whole file, parsed, with its program.
  size_t image_size = 0;
  uint8_t* image = psf_read_all(ops, handle, &image_size);
  if (!image) return nullptr;
  uint8_t* program = nullptr;
  uint64_t program_size = 0;
  psf_tag_table* tags = psf_parse(image, image_size, &program, &program_size);
  if (!tags) {
    std::free(image);
    return nullptr;
  }

  // 2. Header (zero-padded) and text length.
  uint8_t header[exe_header_size] = {};
  if (program) std::memcpy(header, program, program_size < exe_header_size ? size_t(program_size) : exe_header_size);
  uint64_t text_size = program_size > exe_text_offset ? program_size - exe_text_offset : 0;

  // 3-4. Metadata and refresh rate.
  psf_metadata* md = psf_derive_metadata(tags);
  if (!md) {
    std::free(image);
    std::free(program);
    return nullptr;
  }
  if (md->tags->refresh[0] != '\0') {
    // A negative rate would make a refresh interval of zero clocks; only positive ones apply.
    long hz = leading_integer(md->tags->refresh);
    if (hz > 0) psx_set_refresh(psx, uint32_t(hz));
  }

  // 5. Start registers, in both modes.
  psx->cpu.pc = le32(header + 0x10);
  psx->cpu.gpr[28] = le32(header + 0x14);
  uint32_t sp = le32(header + 0x30);
  psx->cpu.gpr[29] = sp ? sp : default_sp;

  // 6. The "_lib" library goes under this file's text; its registers win.
  if (mode == psf_load_main && md->tags->lib[0] != '\0') {
    char* lib_path = psf_resolve_library_path(path, md->tags->lib);
    if (lib_path) {
      psf_free_metadata(psf_load_library(psx, lib_path, ops));
      std::free(lib_path);
    }
  }

  // 7-8. This file's text, then the buffers go.
  if (text_size > 0) {
    psx_write_block(psx, le32(header + 0x18), program + exe_text_offset, int32_t(text_size));
  }
  std::free(image);
  std::free(program);

  // 9. Numbered libraries over it, each keeping the start registers as they were.
  if (mode == psf_load_main) {
    const char* numbered[] = {md->tags->lib2, md->tags->lib3, md->tags->lib4, md->tags->lib5,
                              md->tags->lib6, md->tags->lib7, md->tags->lib8, md->tags->lib9};
    for (const char* value : numbered) {
      if (value[0] == '\0') break;
      uint32_t pc = psx->cpu.pc, gp = psx->cpu.gpr[28], saved_sp = psx->cpu.gpr[29];
      char* lib_path = psf_resolve_library_path(path, value);
      if (!lib_path) continue;
      psf_metadata* lib = psf_load_library(psx, lib_path, ops);
      if (lib) {
        psf_free_metadata(lib);
        psx->cpu.pc = pc;
        psx->cpu.gpr[28] = gp;
        psx->cpu.gpr[29] = saved_sp;
      }
      std::free(lib_path);
    }
  }
  return md;
}
