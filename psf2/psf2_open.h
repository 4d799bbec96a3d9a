// Opening a PSF2 song: its file tree, the module image "/psf2.irx" and the machine it runs on.
#pragma once

struct psf_module;
struct psf_io_ops;

// Start state of the song's program.
constexpr unsigned psf2_start_sp = 0x801FFFF0;
constexpr unsigned psf2_start_ra = 0x80000000;  // trap 0: the CPU idles there after start returns
constexpr unsigned psf2_start_argc = 2;
constexpr unsigned psf2_start_argv = 0x80000004;
constexpr char psf2_start_argv_text[] = "kelvo:/psf2.irx";

// Loader-registry open function for "PSF" 0x02. The caller owns and closes handle. Null when
// the file does not parse, carries a program, lacks "/psf2.irx" or its image fails to load.
// A "_lib" library that cannot be opened or parsed is left out.
psf_module* psf2_open(void* handle, const char* path, const psf_io_ops* ops);
