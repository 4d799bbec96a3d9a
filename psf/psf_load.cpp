// PSF1 program loading: the PS-X EXE header, the text, and the "_lib" chain.
#include "psf/psf_load.h"

#include <cstdlib>
#include <cstring>
#include <string>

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

namespace {

char* copy_text(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

bool same_ignoring_case(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// The name in folder equal to want without regard to case (the bytewise smallest when several
// are); "" when there is none or the folder cannot be listed.
std::string match_in_folder(const psf_io_ops* ops, const std::string& folder, const std::string& want) {
  struct search {
    const std::string* want;
    std::string best;
  } s{&want, ""};
  auto each = [](const char* name, void* user) {
    auto* k = static_cast<search*>(user);
    if (same_ignoring_case(*k->want, name) && (k->best.empty() || k->best > name)) k->best = name;
  };
  if (ops->list(folder.c_str(), each, &s) != 0) return "";
  return s.best;
}

// The folder part of the referring path, its separator included ("" for none).
std::string referring_folder(const char* referring_path) {
  char* joined = psf_resolve_library_path(referring_path, "");
  std::string folder = joined ? joined : "";
  std::free(joined);
  return folder;
}

void* try_open(const psf_io_ops* ops, const std::string& path, char** opened_path) {
  void* handle = ops->open(path.c_str(), "rb");
  if (handle && opened_path) *opened_path = copy_text(path);
  return handle;
}

}  // namespace

void* psf_open_library(const psf_io_ops* ops, const char* referring_path, const char* value, char** opened_path) {
  if (opened_path) *opened_path = nullptr;
  std::string folder = referring_folder(referring_path);
  std::string written = folder + value;
  if (void* h = try_open(ops, written, opened_path)) return h;
  std::string slashed = value;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  if (slashed != value) {
    if (void* h = try_open(ops, folder + slashed, opened_path)) return h;
  }
  if (!ops->list || slashed.empty()) return nullptr;
  // One component at a time, each matched in the folder the previous ones found.
  std::string at = slashed[0] == '/' ? "/" : folder;
  size_t start = slashed[0] == '/' ? 1 : 0;
  while (start <= slashed.size()) {
    size_t end = slashed.find('/', start);
    if (end == std::string::npos) end = slashed.size();
    std::string part = slashed.substr(start, end - start);
    if (part == "." || part == "..") {
      at += part;
    } else if (!part.empty()) {
      std::string found = match_in_folder(ops, at, part);
      if (found.empty()) return nullptr;
      at += found;
    }
    if (end == slashed.size()) break;
    at += '/';
    start = end + 1;
  }
  return try_open(ops, at, opened_path);
}

psf_metadata* psf_load_library(psx_instance* psx, const char* path, const psf_io_ops* ops) {
  void* handle = ops->open(path, "rb");
  if (!handle) return nullptr;
  psf_metadata* md = psf_load(path, handle, psx, ops, psf_load_library_mode);
  ops->close(handle);
  return md;
}

namespace {

// The library a tag value names, loaded in library mode; null when it cannot be found or parsed.
psf_metadata* load_named_library(psx_instance* psx, const char* path, const char* value, const psf_io_ops* ops) {
  char* lib_path = nullptr;
  void* handle = psf_open_library(ops, path, value, &lib_path);
  if (!handle) return nullptr;
  psf_metadata* md = lib_path ? psf_load(lib_path, handle, psx, ops, psf_load_library_mode) : nullptr;
  ops->close(handle);
  std::free(lib_path);
  return md;
}

}  // namespace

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
  if (mode == psf_load_main && md->tags->lib[0] != '\0') psf_free_metadata(load_named_library(psx, path, md->tags->lib, ops));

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
      psf_metadata* lib = load_named_library(psx, path, value, ops);
      if (lib) {
        psf_free_metadata(lib);
        psx->cpu.pc = pc;
        psx->cpu.gpr[28] = gp;
        psx->cpu.gpr[29] = saved_sp;
      }
    }
  }
  return md;
}
