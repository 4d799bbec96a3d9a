// Hand-built PSF2 reserved areas and ELF module images for the PSF2 tests.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace psf2_test {

using bytes = std::vector<uint8_t>;

inline void put_u32(bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void put_u16(bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void append_u32(bytes& b, uint32_t v) { put_u32(b, b.size(), v); }

inline bytes zlib_block(const bytes& data) {
  uLongf n = compressBound(data.size());
  bytes out(n);
  compress(out.data(), &n, data.data(), data.size());
  out.resize(n);
  return out;
}

inline bytes pattern(size_t n, uint32_t seed) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 7 + seed + (i >> 8)) & 0xFF);
  return b;
}

// Reserved-area builder: directories are written as a count and 48-byte entries whose
// offsets are patched once the child's position is known.
struct area {
  bytes b;

  // Starts a directory of count entries here; returns its position.
  size_t dir(int32_t count) {
    size_t at = b.size();
    append_u32(b, uint32_t(count));
    b.resize(b.size() + 48 * size_t(count > 0 ? count : 0));
    return at;
  }
  // Fills entry i of the directory at dir. name is copied raw (up to 36 bytes).
  void entry(size_t dir, int i, const std::string& name, uint32_t offset, uint32_t size,
             uint32_t block_size) {
    size_t e = dir + 4 + 48 * size_t(i);
    std::memset(&b[e], 0, 36);
    std::memcpy(&b[e], name.data(), name.size() < 36 ? name.size() : 36);
    put_u32(b, e + 36, offset);
    put_u32(b, e + 40, size);
    put_u32(b, e + 44, block_size);
  }
  // Appends a file's block table and the given compressed blocks; returns its offset.
  size_t blocks(const std::vector<bytes>& zblocks) {
    size_t at = b.size();
    for (const bytes& z : zblocks) append_u32(b, uint32_t(z.size()));
    for (const bytes& z : zblocks) b.insert(b.end(), z.begin(), z.end());
    return at;
  }
  // Appends data split into blocks of block_size; returns the table's offset.
  size_t file(const bytes& data, uint32_t block_size) {
    std::vector<bytes> z;
    for (size_t at = 0; at < data.size(); at += block_size) {
      size_t n = data.size() - at < block_size ? data.size() - at : block_size;
      z.push_back(zlib_block(bytes(data.begin() + long(at), data.begin() + long(at + n))));
    }
    return blocks(z);
  }
  // Adds a file entry i of directory dir holding data.
  void add_file(size_t dir, int i, const std::string& name, const bytes& data,
                uint32_t block_size = 0x20000) {
    size_t off = file(data, block_size);
    entry(dir, i, name, uint32_t(off), uint32_t(data.size()), block_size);
  }
};

}  // namespace psf2_test

namespace psf2_test {

// A minimal ELF image: 52-byte header, section data, then the section header table.
struct elf_section {
  uint32_t type;
  uint32_t address;
  bytes data;         // program data or relocation entries
  uint32_t size = 0;  // used instead of data.size() for type 8
};

inline bytes rel(std::initializer_list<std::pair<uint32_t, uint32_t>> entries) {
  bytes b;
  for (auto [offset, info] : entries) {
    append_u32(b, offset);
    append_u32(b, info);
  }
  return b;
}

inline bytes words(std::initializer_list<uint32_t> ws) {
  bytes b;
  for (uint32_t w : ws) append_u32(b, w);
  return b;
}

inline bytes elf_image(uint32_t entry, const std::vector<elf_section>& sections) {
  bytes img(52, 0);
  img[0] = 0x7F;
  img[1] = 'E';
  img[2] = 'L';
  img[3] = 'F';
  put_u32(img, 24, entry);
  std::vector<uint32_t> offsets;
  for (const elf_section& s : sections) {
    offsets.push_back(uint32_t(img.size()));
    if (s.type != 8) img.insert(img.end(), s.data.begin(), s.data.end());
  }
  while (img.size() % 4) img.push_back(0);
  uint32_t shoff = uint32_t(img.size());
  put_u32(img, 32, shoff);
  put_u16(img, 46, 40);
  put_u16(img, 48, uint32_t(sections.size()));
  for (size_t i = 0; i < sections.size(); ++i) {
    const elf_section& s = sections[i];
    size_t h = shoff + 40 * i;
    img.resize(h + 40, 0);
    put_u32(img, h + 4, s.type);
    put_u32(img, h + 12, s.address);
    put_u32(img, h + 16, offsets[i]);
    put_u32(img, h + 20, s.type == 8 ? s.size : uint32_t(s.data.size()));
  }
  return img;
}

}  // namespace psf2_test
