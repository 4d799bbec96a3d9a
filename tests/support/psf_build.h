// Builds small PSF files for tests: a PS-X EXE image, the container and its tag section.
#pragma once
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_psf {

// Assembles a playable file image in memory from the inside out. exe_image lays a program's words
// behind a 2048-byte header, container compresses that image and puts its own 16-byte header, the
// reserved bytes and the tags around it, and write_file stores the result, for example in
// temp_dir's folder. put32 writes the 32-bit fields and does not grow the vector, so the buffer
// must have its full header size first.
struct exe {
  uint32_t pc = 0x80010000, gp = 0, text_address = 0x80010000, sp = 0;
  std::vector<uint32_t> words;  // the text
};

// The lowest byte goes first: 0x80010000 is stored as 00 00 01 80.
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline std::vector<uint8_t> exe_image(const exe& e) {
  std::vector<uint8_t> b(2048 + e.words.size() * 4, 0);
  const char id[] = "PS-X EXE";
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(id[i]);
  put32(b, 0x10, e.pc);
  put32(b, 0x14, e.gp);
  put32(b, 0x18, e.text_address);
  put32(b, 0x1C, uint32_t(e.words.size() * 4));
  put32(b, 0x30, e.sp);
  for (size_t i = 0; i < e.words.size(); ++i) put32(b, 2048 + i * 4, e.words[i]);
  return b;
}

// The container: "PSF" + version, reserved area, compressed program, optional tags.
inline std::vector<uint8_t> container(const std::vector<uint8_t>& program, const std::string& tags,
                                      uint8_t version = 1, const std::vector<uint8_t>& reserved = {}) {
  std::vector<uint8_t> z;
  if (!program.empty()) {
    // compressBound gives the worst case; compress2 puts the real length in zn, and the second
    // resize drops the unused tail.
    uLongf zn = compressBound(uLong(program.size()));
    z.resize(zn);
    compress2(z.data(), &zn, program.data(), uLong(program.size()), 9);
    z.resize(zn);
  }
  std::vector<uint8_t> f(16, 0);
  f[0] = 'P', f[1] = 'S', f[2] = 'F', f[3] = version;
  put32(f, 4, uint32_t(reserved.size()));
  put32(f, 8, uint32_t(z.size()));
  // The checksum covers the compressed bytes, not the program itself.
  put32(f, 12, z.empty() ? 0 : uint32_t(crc32(0, z.data(), uInt(z.size()))));
  f.insert(f.end(), reserved.begin(), reserved.end());
  f.insert(f.end(), z.begin(), z.end());
  if (!tags.empty()) {
    const char tag[] = "[TAG]";
    // Five characters only, so the array's closing zero stays out of the file.
    f.insert(f.end(), tag, tag + 5);
    f.insert(f.end(), tags.begin(), tags.end());
  }
  return f;
}

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A fresh, empty temporary folder for one test.
inline std::filesystem::path temp_dir(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("kelvo-test-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace test_psf
