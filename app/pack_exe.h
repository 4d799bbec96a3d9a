// PS-X EXE images: the 2048-byte header and the checks a packed program must pass.
// Header-only so that the song build tool can write the same headers.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

constexpr uint32_t exe_header_size = 0x800;
constexpr uint32_t exe_pc = 0x10;          // initial PC
constexpr uint32_t exe_gp = 0x14;          // initial GP
constexpr uint32_t exe_text_address = 0x18;
constexpr uint32_t exe_text_size = 0x1C;
constexpr uint32_t exe_sp = 0x30;          // initial SP; 0 lets the loader choose
constexpr uint32_t exe_marker = 0x4C;      // free identification text
constexpr uint32_t exe_ram_size = 0x200000;
constexpr uint64_t exe_max_program = 0x2000000;  // 32 MiB: what a reader inflates at most

struct exe_registers {
  uint32_t load_address;
  uint32_t pc;
  uint32_t gp;
  uint32_t sp;
};

inline uint32_t exe_word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void exe_put_word(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// A whole image: header for the registers, then text loaded at regs.load_address.
inline std::vector<uint8_t> exe_build(const exe_registers& regs, const std::vector<uint8_t>& text) {
  std::vector<uint8_t> image(exe_header_size + text.size(), 0);
  std::memcpy(image.data(), "PS-X EXE", 8);
  exe_put_word(&image[exe_pc], regs.pc);
  exe_put_word(&image[exe_gp], regs.gp);
  exe_put_word(&image[exe_text_address], regs.load_address);
  exe_put_word(&image[exe_text_size], uint32_t(text.size()));
  exe_put_word(&image[exe_sp], regs.sp);
  const char marker[] = "Kelvo";
  std::memcpy(&image[exe_marker], marker, sizeof marker);
  std::copy(text.begin(), text.end(), image.begin() + exe_header_size);
  return image;
}

// Offset into main RAM of an address in kuseg, kseg0 or kseg1, or -1 when it is elsewhere.
inline int64_t exe_ram_offset(uint32_t address) {
  uint32_t segment = address >> 29;
  if (segment != 0 && segment != 4 && segment != 5) return -1;
  uint32_t physical = address & 0x1FFFFFFF;
  return physical < exe_ram_size ? int64_t(physical) : -1;
}

// Why an image cannot be packed as a PlayStation program, or "" when it can.
inline std::string exe_check(const std::vector<uint8_t>& image) {
  if (image.size() < exe_header_size || std::memcmp(image.data(), "PS-X EXE", 8) != 0)
    return "not a PS-X EXE (no \"PS-X EXE\" header of 2048 bytes); give --load-address for a raw binary";
  if (image.size() > exe_max_program)
    return "program is " + std::to_string(image.size()) + " bytes, over the 32 MiB a PSF can hold";
  uint64_t text = image.size() - exe_header_size;
  if (text < exe_word(&image[exe_text_size]))
    return "EXE text is " + std::to_string(text) + " bytes, shorter than the " +
           std::to_string(exe_word(&image[exe_text_size])) + " its header gives";
  uint32_t address = exe_word(&image[exe_text_address]);
  int64_t offset = exe_ram_offset(address);
  if (offset < 0 || uint64_t(offset) + text > exe_ram_size) {
    char where[16];
    std::snprintf(where, sizeof where, "0x%08X", address);
    return "EXE text of " + std::to_string(text) + " bytes at " + where + " does not fit in the 2 MB RAM";
  }
  return "";
}
