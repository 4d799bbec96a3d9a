// File operations through which the library reaches every file, and the loader registry.
#pragma once
#include <cstddef>
#include <cstdint>

struct psf_module;

// Five stdio-like operations, and an optional folder listing. Handles are opaque non-null
// pointers.
struct psf_io_ops {
  void* (*open)(const char* path, const char* mode);                  // null on failure
  size_t (*read)(void* buffer, size_t size, size_t count, void* handle);  // whole items read
  int (*seek)(void* handle, int32_t offset, int origin);  // 0 start, 1 current, 2 end; 0 = ok
  int (*close)(void* handle);                             // 0
  int32_t (*tell)(void* handle);                          // position, -1 on failure
  // Calls each with every name in folder ("" is the current folder; "." and ".." need not
  // come); 0 when the folder was read. Null when the files cannot be listed: library names
  // are then only matched as written.
  int (*list)(const char* folder, void (*each)(const char* name, void* user), void* user);
};

// C stdio implementation (command-line host, tests).
extern const psf_io_ops psf_stdio_ops;

using psf_open_function = psf_module* (*)(void* handle, const char* path, const psf_io_ops* ops);

struct psf_loader_entry {
  const uint8_t* magic;   // null in the terminating entry
  uint32_t magic_length;
  uint32_t offset;        // file position of the magic
  psf_open_function open;
};

// Registers magic (4 bytes at offset 0, kept by pointer: it must outlive the process's
// probes) at the head of the list. Registrations after the first probe are never seen.
void psf_register_loader(const uint8_t* magic, psf_open_function open);
// Registers the built-in loaders (PSF1 first). Repeated calls register nothing more.
void psf_register_default_loaders();

// The open function whose magic matches the file, or null (also for a null handle).
psf_open_function psf_probe(void* handle, const psf_io_ops* ops);
// Opens path, finds its loader and lets it build the module; the handle is always closed.
psf_module* psf_open(const psf_io_ops* ops, const char* path);
// The whole file in a new std::calloc'd buffer (never null on success, even when empty);
// its size in *size when size is given. Null when the size cannot be found or allocated, and
// (errno EFBIG) for a PSF whose bytes after 16 + R + N exceed psf_tag_section_limit.
// A PSF's tag section may be at most this long (the "[TAG]" marker included).
constexpr size_t psf_tag_section_limit = 1 << 20;
uint8_t* psf_read_all(const psf_io_ops* ops, void* handle, size_t* size);
