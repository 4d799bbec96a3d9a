#include "app/song_open.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "module/psf_module.h"
#include "psf/psf_container.h"
#include "psf/psf_load.h"
#include "psf/psf_loader.h"
#include "psf/psf_time.h"

#include <mutex>
#include <zlib.h>

namespace {

// Reads a whole regular file; false for directories and unreadable files.
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.resize(size_t(st.st_size));
  size_t n = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  out.resize(n);
  return true;
}

bool readable_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Why a PSF container failed to parse, in a few words.
std::string container_fault(const std::vector<uint8_t>& image) {
  if (image.size() < 16) return "truncated PSF header";
  uint64_t reserved = le32(&image[4]), program = le32(&image[8]);
  if (program != 0 && image.size() - 16 < reserved + program) return "truncated PSF file";
  if (program != 0 && crc32(0, &image[16 + reserved], uInt(program)) != le32(&image[12]))
    return "CRC mismatch in the program area";
  return "broken zlib stream in the program area";
}

}  // namespace

void register_loaders_once() {
  static std::once_flag once;
  std::call_once(once, [] { psf_register_default_loaders(); });
}

std::vector<std::string> missing_libraries(const std::string& path) {
  std::vector<std::string> missing;
  std::vector<uint8_t> image;
  if (!read_file(path, image)) return missing;
  psf_tag_table* tags = psf_parse(image.data(), image.size(), nullptr, nullptr);
  if (!tags) return missing;
  const char* libs[] = {tags->lib,  tags->lib2, tags->lib3, tags->lib4, tags->lib5,
                        tags->lib6, tags->lib7, tags->lib8, tags->lib9};
  for (size_t i = 0; i < 9; ++i) {
    if (libs[i][0] == '\0') {
      if (i > 0) break;  // numbered libraries stop at the first empty one
      continue;
    }
    char* resolved = psf_resolve_library_path(path.c_str(), libs[i]);
    if (resolved && !readable_file(resolved)) missing.emplace_back(resolved);
    std::free(resolved);
  }
  std::free(tags);
  return missing;
}

psf_module* open_song(const std::string& path, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = path + ": no such file";
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + ": is a directory";
    return nullptr;
  }
  register_loaders_once();
  psf_module* module = psf_open(&psf_stdio_ops, path.c_str());
  if (!module) {
    std::vector<uint8_t> image;
    if (!read_file(path, image)) {
      error = path + ": cannot be read";
    } else if (image.size() < 4 || std::memcmp(image.data(), "PSF", 3) != 0) {
      error = path + ": not a PSF file";
    } else if (image[3] != 1 && image[3] != 2) {
      error = path + ": unsupported PSF version byte " + std::to_string(image[3]);
    } else if (psf_tag_table* tags = psf_parse(image.data(), image.size(), nullptr, nullptr)) {
      std::free(tags);
      error = path + ": the song could not be opened";
    } else {
      error = path + ": " + container_fault(image);
    }
  }
  return module;
}

bool parse_time_option(const std::string& text, int& ms) {
  int v = parse_time_text(text.c_str());
  if (v == time_error) return false;
  ms = v;
  return true;
}
