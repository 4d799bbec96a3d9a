// Writing PSF containers: header, reserved area, zlib-compressed program, CRC and "[TAG]" lines.
// The core of `kelvo pack`, shared by every container version.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct pack_tag {
  std::string key;
  std::string value;
};

constexpr size_t pack_max_tag_line = 255;  // characters of "key=value"; the reader's slots hold 255
constexpr size_t pack_max_tag_lines = 32;  // the reader keeps the first 32 lines only

// Splits "key=value" at the first "="; false when there is none.
bool pack_split_tag(const std::string& text, pack_tag& tag);

// Reads a tags file: one "key=value" per line; empty lines and lines starting with "#" are
// skipped, a trailing CR is dropped. False with a one-line reason in error.
bool pack_read_tags_file(const std::string& path, std::vector<pack_tag>& tags, std::string& error);

// Why these tags would not read back as written, or "" when they would.
std::string pack_check_tags(const std::vector<pack_tag>& tags);

// Tags in UTF-8 other than ASCII get a first line "utf8=1" unless they have one; text that is
// not valid UTF-8 is refused: the reason, or "" when the tags are fine.
std::string pack_mark_utf8(std::vector<pack_tag>& tags);

// "[TAG]" followed by "key=value\n" for every tag; empty when there are no tags.
std::string pack_tag_section(const std::vector<pack_tag>& tags);

// A whole container image. The program is compressed at zlib's best level (nothing stored when
// it is empty: N = 0); the CRC covers the compressed bytes. False with a reason in error.
bool pack_container(uint8_t version, const std::vector<uint8_t>& reserved,
                    const std::vector<uint8_t>& program, const std::vector<pack_tag>& tags,
                    std::vector<uint8_t>& out, std::string& error);
