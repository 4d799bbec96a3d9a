// PSF2 reserved-area directory reader and the in-memory file list it fills.
#include "psf2/psf2_vfs.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

psf2_vfs* psf2_vfs_new() { return new (std::nothrow) psf2_vfs{}; }

void psf2_vfs_free(psf2_vfs* vfs) {
  if (!vfs) return;
  psf2_vfs_file* f = vfs->first;
  while (f) {
    psf2_vfs_file* next = f->next;
    std::free(f->data);
    std::free(f->path);
    delete f;
    f = next;
  }
  delete vfs;
}

bool psf2_vfs_add(psf2_vfs* vfs, const char* path, const uint8_t* bytes, uint32_t size) {
  if (vfs->file_count >= psf2_max_files || size > psf2_max_bytes - vfs->byte_count) return false;
  psf2_vfs_file* f = new (std::nothrow) psf2_vfs_file{};
  if (!f) return false;
  size_t path_length = std::strlen(path);
  f->path = static_cast<char*>(std::malloc(path_length + 1));
  f->data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!f->path || !f->data) {
    std::free(f->path);
    std::free(f->data);
    delete f;
    return false;
  }
  std::memcpy(f->path, path, path_length + 1);
  if (size) std::memcpy(f->data, bytes, size);
  f->size = size;
  if (!vfs->first) {
    vfs->first = f;
    vfs->anchor = f;
  } else {
    f->next = vfs->anchor->next;
    vfs->anchor->next = f;
  }
  vfs->file_count += 1;
  vfs->byte_count += size;
  return true;
}

static char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

static bool paths_equal(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
    if (*a == 0) return true;
  }
}

bool psf2_vfs_find(const psf2_vfs* vfs, const char* path, const uint8_t** data, uint32_t* size) {
  for (const psf2_vfs_file* f = vfs->first; f; f = f->next) {
    if (paths_equal(f->path, path)) {
      *data = f->data;
      *size = f->size;
      return true;
    }
  }
  return false;
}

namespace {

struct scan_state {
  psf2_vfs* vfs;
  const uint8_t* area;
  uint32_t area_size;
  uint8_t* scratch;    // psf2_scratch_size bytes, shared by every directory of the scan
  uint32_t entries;    // directory entries visited so far
  uint64_t inflated;   // bytes inflated so far
  bool stop;           // a bound was reached: the whole scan ends
};

uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Inflates one file into the scratch buffer and adds it. False when the directory must
// stop: a table or block outside the area, a zlib error, a size above the scratch buffer.
bool scan_file(scan_state& s, const std::string& path, uint32_t offset, uint32_t size,
               uint32_t block_size) {
  if (size > psf2_scratch_size) return false;
  uint32_t blocks = size == 0 ? 0 : (size - 1) / block_size + 1;
  if (offset > s.area_size || (s.area_size - offset) / 4 < blocks) return false;
  uint32_t data = offset + 4 * blocks;  // fits: the table lies inside the area
  uint32_t written = 0;
  for (uint32_t k = 0; k < blocks; ++k) {
    uint32_t length = read_u32(s.area + offset + 4 * k);
    if (length > s.area_size - data) return false;
    uLongf out = psf2_scratch_size - written;
    if (uncompress(s.scratch + written, &out, s.area + data, length) != Z_OK) return false;
    written += static_cast<uint32_t>(out);
    data += length;
    s.inflated += out;
    if (s.inflated > psf2_max_bytes) {
      s.stop = true;
      return false;
    }
  }
  // A file that inflates short is padded with zeros up to its declared size.
  if (written < size) std::memset(s.scratch + written, 0, size - written);
  if (!psf2_vfs_add(s.vfs, path.c_str(), s.scratch, size)) s.stop = true;
  return !s.stop;
}

void scan_dir(scan_state& s, const std::string& prefix, uint32_t dir, uint32_t depth) {
  if (dir > s.area_size || s.area_size - dir < 4) return;
  int32_t count = static_cast<int32_t>(read_u32(s.area + dir));
  // Entries that do not fit in the area end the directory.
  uint32_t fit = (s.area_size - dir - 4) / psf2_dir_entry_size;
  for (int32_t i = 0; i < count && static_cast<uint32_t>(i) < fit; ++i) {
    if (s.stop) return;
    if (++s.entries > psf2_max_entries) {
      s.stop = true;
      return;
    }
    const uint8_t* e = s.area + dir + 4 + static_cast<uint32_t>(i) * psf2_dir_entry_size;
    const void* nul = std::memchr(e, 0, psf2_name_size);
    if (!nul) continue;  // unterminated name: entry skipped
    std::string path = prefix + "/" + reinterpret_cast<const char*>(e);
    if (path.size() > psf2_max_path) continue;
    uint32_t offset = read_u32(e + 36), size = read_u32(e + 40), block_size = read_u32(e + 44);
    if (block_size == 0) {
      if (depth < psf2_max_depth) scan_dir(s, path, offset, depth + 1);
    } else if (!scan_file(s, path, offset, size, block_size)) {
      return;
    }
  }
}

}  // namespace

void psf2_scan_directory(psf2_vfs* vfs, const char* prefix, const uint8_t* area,
                         uint32_t area_size, uint32_t dir) {
  uint8_t* scratch = static_cast<uint8_t*>(std::calloc(psf2_scratch_size, 1));
  if (!scratch) return;
  scan_state s{vfs, area, area_size, scratch, 0, 0, false};
  scan_dir(s, prefix, dir, 0);
  std::free(scratch);
}

std::string psf2_resolve_library_path(const char* song_path, const char* lib) {
  std::string song(song_path);
  size_t sep = song.find_last_of("/\\");
  if (sep == std::string::npos) return lib;
  return song.substr(0, sep) + "/" + lib;
}
