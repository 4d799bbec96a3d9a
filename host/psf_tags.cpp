#include "host/psf_tags.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "host/psf_settings.h"
#include "platform/sdk/filesystem.h"
#include "platform/sdk/shared.h"
#include "psf/psf_container.h"
#include "psf/psf_time.h"

namespace {
bool iequal(const char* a, const char* b) { return stricmp_utf8(a, b) == 0; }

// Whole text one decimal integer as a C conversion reads it (leading white space, sign,
// digits, nothing after); the empty text counts too.
bool is_integer_text(const char* s) {
  if (!*s) return true;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  if (*s == '+' || *s == '-') s++;
  if (*s < '0' || *s > '9') return false;
  while (*s >= '0' && *s <= '9') s++;
  return *s == 0;
}

// Leading decimal integer of an info value, clamped to the int32 range.
int32_t integer_value(const char* s) {
  long long v = std::strtoll(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

std::string time_text(const char* info_value) {
  char buf[time_text_size];
  format_time_text(integer_value(info_value), buf);
  return buf;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string gain_text(float gain) {
  std::string t = fixed(gain, 2);
  return (t[0] == '-' ? t : "+" + t) + " dB";
}

// One meta value as tag lines: split at CR LF, as long as the first CR of what remains is
// followed by LF; a non-empty rest after the last CR LF is a line of its own.
void add_value_lines(std::string& text, const std::string& name, std::string value) {
  bool split = false;
  for (;;) {
    size_t cr = value.find('\r');
    if (cr == std::string::npos || cr + 1 >= value.size() || value[cr + 1] != '\n') break;
    text += "\n" + name + "=" + value.substr(0, cr);
    value.erase(0, cr + 2);
    split = true;
  }
  if (!split || !value.empty()) text += "\n" + name + "=" + value;
}
}  // namespace

void psf_tag_reader(const psf_metadata* metadata, file_info& info) {
  const psf_tag_table* tags = metadata->tags;
  bool has_length = false;
  int32_t length = 0, fade = 0;
  bool utf8 = false;
  for (size_t i = 0; tags && i < psf_tag_slots; i++) {
    const char* key = tags->keys[i];
    const char* value = tags->values[i];
    if (!key[0] || !value[0]) continue;
    const char* name = key;
    if (iequal(name, "game")) name = "album";
    else if (iequal(name, "year")) name = "date";
    if (stricmp_utf8_partial(name, "replaygain_") == 0) {
      info.info_set_replaygain(name, value);
    } else if (iequal(name, "length")) {
      int32_t t = parse_time_text(value);
      if (t != time_error) {
        info.info_set_int("psf_length", t);
        length = t;
        has_length = true;
      }
    } else if (iequal(name, "fade")) {
      int32_t t = parse_time_text(value);
      if (t != time_error) {
        info.info_set_int("psf_fade", t);
        fade = t;
      }
    } else if (iequal(name, "utf8")) {
      utf8 = true;
    } else if (name[0] == '_') {
      info.info_set(name, value);
    } else {
      size_t index = info.meta_find(name);
      if (index != pfc_infinite && info.meta_enum_value_count(index) > 0) {
        std::string joined = std::string(info.meta_enum_value(index, 0)) + "\r\n" + value;
        info.meta_modify_value(index, 0, joined.c_str());
      } else {
        info.meta_add(name, value);
      }
    }
  }
  if (!utf8) {
    for (size_t i = 0; i < info.meta_get_count(); i++)
      for (size_t v = 0; v < info.meta_enum_value_count(i); v++)
        info.meta_modify_value(i, v, string_utf8_from_ansi(info.meta_enum_value(i, v)).c_str());
    for (size_t i = 0; i < info.info_get_count(); i++)
      if (info.info_enum_name(i)[0] == '_')
        info.info_set(info.info_enum_name(i), string_utf8_from_ansi(info.info_enum_value(i)).c_str());
  }
  if (!has_length) {  // negative stored values count as 0, as the decoder takes them
    length = std::max<int32_t>(cfg_default_length, 0);
    fade = std::max<int32_t>(cfg_default_fade, 0);
  }
  info.set_length((double(length) + double(fade)) / 1000.0);
  info.info_set("codec", "PSF");
  info.info_set_int("samplerate", 44100);
  info.info_set_int("channels", 2);
}

std::string psf_tag_section(const file_info& info) {
  std::string text = "[TAG]utf8=1";
  for (size_t i = 0; i < info.info_get_count(); i++) {
    const char* name = info.info_enum_name(i);
    if (name[0] == '_') text += std::string("\n") + name + "=" + info.info_enum_value(i);
  }
  for (size_t i = 0; i < info.meta_get_count(); i++) {
    const char* name = info.meta_enum_name(i);
    if (name[0] == '_' || string_ascii_iequal(name, "length") || string_ascii_iequal(name, "fade"))
      continue;
    if (info.meta_enum_value_count(i) == 0) continue;
    const char* value = info.meta_enum_value(i, 0);
    std::string written = name;
    if (string_ascii_iequal(name, "album")) written = "game";
    else if (string_ascii_iequal(name, "date") && is_integer_text(value)) written = "year";
    add_value_lines(text, written, value);
  }
  if (const char* length = info.info_get("psf_length")) {
    text += "\nlength=" + time_text(length);
    if (const char* fade = info.info_get("psf_fade")) text += "\nfade=" + time_text(fade);
  }
  replaygain_info rg = info.get_replaygain();
  if (rg.is_track_gain_present()) text += "\nreplaygain_track_gain=" + gain_text(rg.m_track_gain);
  if (rg.is_track_peak_present()) text += "\nreplaygain_track_peak=" + fixed(rg.m_track_peak, 6);
  if (rg.is_album_gain_present()) text += "\nreplaygain_album_gain=" + gain_text(rg.m_album_gain);
  if (rg.is_album_peak_present()) text += "\nreplaygain_album_peak=" + fixed(rg.m_album_peak, 6);
  if (text.size() == std::strlen("[TAG]utf8=1")) text += "\n";  // the first line ends all the same
  return text;
}

void psf_tag_writer(const char* path, const file_info& info, abort_callback& abort) {
  std::string section = psf_tag_section(info);
  service_ptr_t<file> source;
  filesystem::g_open(source, path, open_mode_write_existing, abort);
  uint8_t header[psf_header_size];
  if (source->read(header, sizeof header, abort) != sizeof header ||
      std::memcmp(header, "PSF\x01", 4) != 0)
    throw exception_io_data("not a PSF1 file; its tags are not rewritten");
  auto word = [&](int at) {
    return uint64_t(header[at]) | uint64_t(header[at + 1]) << 8 | uint64_t(header[at + 2]) << 16 |
           uint64_t(header[at + 3]) << 24;
  };
  const uint64_t keep = psf_header_size + word(4) + word(8);  // header, reserved area, program
  if (keep > source->get_size(abort))
    throw exception_io_data("the program area runs past the end of the file");

  // The new file is written beside the old one and then put in its place.
  std::string temp = std::string(path) + ".kelvo-tmp";
  service_ptr_t<file> target;
  filesystem::g_open(target, temp.c_str(), open_mode_write_new, abort);
  try {
    source->seek(0, abort);
    std::string buffer(1 << 16, '\0');
    for (uint64_t left = keep; left > 0;) {
      size_t n = left < buffer.size() ? size_t(left) : buffer.size();
      source->read_object(buffer.data(), n, abort);
      target->write(buffer.data(), n, abort);
      left -= n;
    }
    target->write(section.data(), section.size(), abort);
    target.release();
    source.release();
    filesystem::g_replace_file(temp.c_str(), path, abort);
  } catch (...) {
    target.release();
    try {
      abort_callback_dummy no_abort;
      filesystem::g_remove(temp.c_str(), no_abort);
    } catch (const std::exception&) {
    }
    throw;
  }
}
