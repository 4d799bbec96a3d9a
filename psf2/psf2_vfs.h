// The decompressed files of a PSF2 song and its library, looked up by path.
#pragma once
#include <cstdint>
#include <string>

struct psf2_vfs_file {
  psf2_vfs_file* next;  // following file in lookup order, or null
  uint32_t size;        // bytes in data
  uint8_t* data;        // owned copy of the file's bytes
  char* path;           // owned copy of the full path, e.g. "/snd/x.bd"
};

struct psf2_vfs {
  psf2_vfs_file* first;   // first file ever added; lookups start here
  psf2_vfs_file* anchor;  // every later file is inserted right behind it; never moves
  uint32_t file_count;    // files held, bounded by psf2_max_files
  uint64_t byte_count;    // data bytes held, bounded by psf2_max_bytes
};

// Reserved-area directory layout.
constexpr uint32_t psf2_dir_entry_size = 48;
constexpr uint32_t psf2_name_size = 36;
constexpr uint32_t psf2_scratch_size = 0x1000000;  // largest file: 16 MiB
constexpr uint32_t psf2_max_path = 4095;           // characters of a path
// Bounds that keep a hostile (e.g. self-referring) tree finite.
constexpr uint32_t psf2_max_depth = 32;          // directory levels below the root
constexpr uint32_t psf2_max_entries = 65536;     // directory entries visited by one scan
constexpr uint32_t psf2_max_files = 16384;       // files in one vfs
constexpr uint64_t psf2_max_bytes = 0x4000000;   // 64 MiB of file data in one vfs

psf2_vfs* psf2_vfs_new();
// Releases every file's path and data, then the vfs; null is ignored.
void psf2_vfs_free(psf2_vfs* vfs);
// Copies path and the first size bytes of bytes into a new file. False when out of memory
// or when the vfs is full (file or byte bound); nothing is added then.
bool psf2_vfs_add(psf2_vfs* vfs, const char* path, const uint8_t* bytes, uint32_t size);
// First file in lookup order whose path equals path, ignoring ASCII case.
bool psf2_vfs_find(const psf2_vfs* vfs, const char* path, const uint8_t** data, uint32_t* size);

// Reads the directory at byte position dir of the reserved area (area, area_size) and
// everything below it into vfs; prefix is that directory's path ("" for the root).
void psf2_scan_directory(psf2_vfs* vfs, const char* prefix, const uint8_t* area,
                         uint32_t area_size, uint32_t dir);

// The library's path: the song's directory (up to its last '/' or '\'), '/', the tag value.
std::string psf2_resolve_library_path(const char* song_path, const char* lib);
