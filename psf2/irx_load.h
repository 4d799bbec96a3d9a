// Loader of a PSF2 song's ELF module image ("/psf2.irx") into an emulated machine.
#pragma once
#include <cstdint>

struct psx_instance;

constexpr uint32_t irx_first_load_base = 0x23F00;  // where the song's module is placed
constexpr uint32_t irx_load_failed = 0xFFFFFFFF;

// ELF relocation types accepted in REL sections (implicit addends).
constexpr uint32_t R_MIPS_32 = 2;
constexpr uint32_t R_MIPS_26 = 4;
constexpr uint32_t R_MIPS_HI16 = 5;
constexpr uint32_t R_MIPS_LO16 = 6;

// HI16 entries awaiting their LO16 partner; beyond this the oldest is left as placed.
constexpr uint32_t irx_max_pending_hi16 = 32;

// Places the image's program (type 1) and zero-filled (type 8) sections at
// *irx_load_base (first aligned up to 4) + section address, relocating by that base, and
// advances *irx_load_base by the total size placed. Returns the entry point as a kseg0
// address, or irx_load_failed when the image is no ELF image, a section header or the
// data of a program/relocation section lies outside the image, more than RAM's size would
// be placed, relocation sections hold more entries together than the image has room
// for, or a relocation type is not accepted (what was placed so far stays and
// *irx_load_base is not advanced).
uint32_t irx_load(psx_instance* psx, const uint8_t* image, uint32_t size, uint32_t* irx_load_base);
