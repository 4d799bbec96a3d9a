// Writes a PSF1 program and its libraries into an instance and sets its start registers.
#pragma once

struct psx_instance;
struct psf_io_ops;
struct psf_metadata;

enum psf_load_mode { psf_load_main = 0, psf_load_library_mode = 1 };

// Loads the file behind handle (left open) into psx. Null when the file cannot be read or parsed.
psf_metadata* psf_load(const char* path, void* handle, psx_instance* psx, const psf_io_ops* ops,
                       psf_load_mode mode);
// Opens path "rb", loads it in library mode, closes it. Null when it cannot be opened or parsed.
psf_metadata* psf_load_library(psx_instance* psx, const char* path, const psf_io_ops* ops);
// A library tag value resolved against the referring file's folder; the caller frees it (free()).
char* psf_resolve_library_path(const char* referring_path, const char* value);
// Opens ("rb") the library that value names for the file at referring_path: the value as
// written; else with each '\' read as a folder separator; else, when ops can list folders,
// with each of its path components matched without regard to ASCII case in its folder.
// Null when none opens. When opened_path is given, the path opened goes there (free()).
void* psf_open_library(const psf_io_ops* ops, const char* referring_path, const char* value, char** opened_path);
