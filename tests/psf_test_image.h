// Builds PSF container images for tests, independently of the parser under test.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>

namespace psf_test {

inline void put_le32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

inline std::string deflate_bytes(const std::string& raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  out.resize(size);
  return out;
}

inline uint32_t crc_of(const std::string& s) {
  return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// Header with explicit R, N and CRC fields, followed by body as given.
inline std::string raw_image(uint32_t r, uint32_t n, uint32_t crc, const std::string& body,
                             char version = 1) {
  std::string s = std::string("PSF") + version;
  put_le32(s, r);
  put_le32(s, n);
  put_le32(s, crc);
  return s + body;
}

// A well-formed image without tags: reserved area, then the compressed program (N = 0 when
// the program is empty).
inline std::string make_image(const std::string& program, const std::string& reserved = "",
                              char version = 1) {
  std::string compressed = program.empty() ? std::string() : deflate_bytes(program);
  return raw_image(uint32_t(reserved.size()), uint32_t(compressed.size()), crc_of(compressed),
                   reserved + compressed, version);
}

// image followed by a tag section holding text.
inline std::string with_tags(const std::string& image, const std::string& text) {
  return image + "[TAG]" + text;
}

inline const uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

}  // namespace psf_test
