/*
 * Builds the bytes of a PSF container from a reserved area, a program and tags, and reads tags
 * from a text file. pack_container works on its own copy of the tags, marking them as UTF-8 before
 * checking them, because the mark can add a line that counts towards the limits. It then
 * compresses the program and lays header, reserved area, packed program and tag section end to
 * end. Reading a tags file only parses it; the limits are applied when the container is built.
 * Failures travel as text, with an empty string meaning success.
 */
#include "app/pack_container.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

namespace {

// Lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void put_word(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool pack_split_tag(const std::string& text, pack_tag& tag) {
  // Later "=" signs belong to the value: "a=b=c" gives key "a" and value "b=c". Without one, tag
  // is left untouched.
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
    // Skipped lines count too, so the number in an error matches the line in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    pack_tag tag;
    if (!pack_split_tag(line, tag)) {
      error = path + ":" + std::to_string(number) + ": not a key=value line";
      return false;
    }
    // Appends to what the caller passed in; after a bad line, the tags read before it remain.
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
      // The cast keeps UTF-8 bytes from 0x80 up from looking negative, and so like control
      // characters, where char is signed.
      if (c == '=' || static_cast<unsigned char>(c) < 0x20)
        return "tag key \"" + t.key + "\" holds \"=\" or a control character";
    }
    for (char c : t.value) {
      if (c == '\n' || c == '\r' || c == '\0') return "value of tag \"" + t.key + "\" holds a line break or NUL";
    }
    // The 1 is the "="; the line's newline is not counted. A 5-byte key with a 249-byte value
    // makes 255 and passes, one byte more is refused.
    size_t line = t.key.size() + 1 + t.value.size();
    if (line > pack_max_tag_line)
      return "tag line \"" + t.key + "=...\" is " + std::to_string(line) + " characters, over 255";
  }
  return "";
}

namespace {
// Whether text is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // n is the number of continuation bytes, with 4 marking a bad lead. 0xC0 and 0xC1 could only
    // begin overlong forms, and leads above 0xF4 lie past the last code point.
    size_t n = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 4;
    if (n == 4 || (n > 0 && i + n >= text.size())) return false;  // bad lead, or cut short
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. C3 A9 starts
    // as 3, then 3 << 6 | 0x29 gives 0xE9.
    uint32_t c = n == 0 ? b : b & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      const auto x = static_cast<unsigned char>(text[i + k]);
      if ((x & 0xC0) != 0x80) return false;
      c = c << 6 | (x & 0x3F);
    }
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}
}  // namespace

std::string pack_mark_utf8(std::vector<pack_tag>& tags) {
  bool ascii = true, marked = false;
  for (const pack_tag& t : tags) {
    for (const std::string* s : {&t.key, &t.value}) {
      if (!valid_utf8(*s)) return "tag \"" + t.key + "\" is not valid UTF-8";
      for (char c : *s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    marked = marked || t.key == "utf8";
  }
  // Inserted last, so refused text leaves the tags unchanged. With 32 tags already present this
  // makes 33, which pack_check_tags then refuses.
  if (!ascii && !marked) tags.insert(tags.begin(), pack_tag{"utf8", "1"});
  return "";
}

std::string pack_tag_section(const std::vector<pack_tag>& tags) {
  if (tags.empty()) return "";
  // No newline follows the marker, so the first key comes directly after the bracket.
  std::string text = "[TAG]";
  for (const pack_tag& t : tags) text += t.key + "=" + t.value + "\n";
  return text;
}

bool pack_container(uint8_t version, const std::vector<uint8_t>& reserved,
                    const std::vector<uint8_t>& program, const std::vector<pack_tag>& tags,
                    std::vector<uint8_t>& out, std::string& error) {
  std::vector<pack_tag> marked = tags;
  error = pack_mark_utf8(marked);
  if (error.empty()) error = pack_check_tags(marked);
  if (!error.empty()) return false;
  if (reserved.size() > 0xFFFFFFFFu || program.size() > 0xFFFFFFFFu) {
    error = "reserved area or program too large for a container";
    return false;
  }
  std::vector<uint8_t> packed;
  if (!program.empty()) {
    // packed_size goes in as the buffer's worst-case capacity and comes back as the bytes used, to
    // which the second resize trims.
    uLongf packed_size = compressBound(uLong(program.size()));
    packed.resize(packed_size);
    if (compress2(packed.data(), &packed_size, program.data(), uLong(program.size()), Z_BEST_COMPRESSION) != Z_OK) {
      error = "zlib could not compress the program";
      return false;
    }
    packed.resize(packed_size);
  }
  uint32_t crc = uint32_t(crc32(0L, packed.data(), uInt(packed.size())));
  std::string section = pack_tag_section(marked);
  // out is first written here, so a failed call leaves it as it was. The 16 bytes are the
  // signature with version and three words.
  out.assign(16 + reserved.size() + packed.size() + section.size(), 0);
  uint8_t* p = out.data();
  std::memcpy(p, "PSF", 3);
  p[3] = version;
  put_word(p + 4, uint32_t(reserved.size()));
  put_word(p + 8, uint32_t(packed.size()));
  put_word(p + 12, crc);
  p += 16;
  // The emptiness tests matter because an empty vector may hand memcpy a null pointer, which is
  // not allowed even for zero bytes.
  if (!reserved.empty()) std::memcpy(p, reserved.data(), reserved.size());
  p += reserved.size();
  if (!packed.empty()) std::memcpy(p, packed.data(), packed.size());
  p += packed.size();
  if (!section.empty()) std::memcpy(p, section.data(), section.size());
  return true;
}
