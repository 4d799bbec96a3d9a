#include "app/pack_container.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

namespace {

void put_word(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool pack_split_tag(const std::string& text, pack_tag& tag) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  tag.key = text.substr(0, eq);
  tag.value = text.substr(eq + 1);
  return true;
}

bool pack_read_tags_file(const std::string& path, std::vector<pack_tag>& tags, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open tags file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    pack_tag tag;
    if (!pack_split_tag(line, tag)) {
      error = path + ":" + std::to_string(number) + ": not a key=value line";
      return false;
    }
    tags.push_back(tag);
  }
  return true;
}

std::string pack_check_tags(const std::vector<pack_tag>& tags) {
  if (tags.size() > pack_max_tag_lines)
    return std::to_string(tags.size()) + " tag lines, more than the 32 a reader keeps";
  for (const pack_tag& t : tags) {
    if (t.key.empty()) return "tag with an empty key";
    for (char c : t.key) {
      if (c == '=' || static_cast<unsigned char>(c) < 0x20)
        return "tag key \"" + t.key + "\" holds \"=\" or a control character";
    }
    for (char c : t.value) {
      if (c == '\n' || c == '\r' || c == '\0') return "value of tag \"" + t.key + "\" holds a line break or NUL";
    }
    size_t line = t.key.size() + 1 + t.value.size();
    if (line > pack_max_tag_line)
      return "tag line \"" + t.key + "=...\" is " + std::to_string(line) + " characters, over 255";
  }
  return "";
}

std::string pack_tag_section(const std::vector<pack_tag>& tags) {
  if (tags.empty()) return "";
  std::string text = "[TAG]";
  for (const pack_tag& t : tags) text += t.key + "=" + t.value + "\n";
  return text;
}

bool pack_container(uint8_t version, const std::vector<uint8_t>& reserved,
                    const std::vector<uint8_t>& program, const std::vector<pack_tag>& tags,
                    std::vector<uint8_t>& out, std::string& error) {
  error = pack_check_tags(tags);
  if (!error.empty()) return false;
  if (reserved.size() > 0xFFFFFFFFu || program.size() > 0xFFFFFFFFu) {
    error = "reserved area or program too large for a container";
    return false;
  }
  std::vector<uint8_t> packed;
  if (!program.empty()) {
    uLongf packed_size = compressBound(uLong(program.size()));
    packed.resize(packed_size);
    if (compress2(packed.data(), &packed_size, program.data(), uLong(program.size()), Z_BEST_COMPRESSION) != Z_OK) {
      error = "zlib could not compress the program";
      return false;
    }
    packed.resize(packed_size);
  }
  uint32_t crc = uint32_t(crc32(0L, packed.data(), uInt(packed.size())));
  std::string section = pack_tag_section(tags);
  out.assign(16 + reserved.size() + packed.size() + section.size(), 0);
  uint8_t* p = out.data();
  std::memcpy(p, "PSF", 3);
  p[3] = version;
  put_word(p + 4, uint32_t(reserved.size()));
  put_word(p + 8, uint32_t(packed.size()));
  put_word(p + 12, crc);
  p += 16;
  if (!reserved.empty()) std::memcpy(p, reserved.data(), reserved.size());
  p += reserved.size();
  if (!packed.empty()) std::memcpy(p, packed.data(), packed.size());
  p += packed.size();
  if (!section.empty()) std::memcpy(p, section.data(), section.size());
  return true;
}
