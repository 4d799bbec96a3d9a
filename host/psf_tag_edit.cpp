#include "host/psf_tag_edit.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sdk/exceptions.h"
#include "platform/sdk/shared.h"
#include "psf/psf_container.h"
#include "psf/psf_time.h"

namespace {
constexpr size_t text_limit = psf_tag_text_size - 1;  // what the reader keeps of a key or value

bool iequal(const char* a, const char* b) { return stricmp_utf8(a, b) == 0; }

// One line as it stands in the file; end is its line end ("" for a last line without one).
struct raw_line {
  std::string key, value, end;
  bool has_equals = true;
  tag_field field;     // by the key alone: an edit of the field replaces lines the reader skips too
  bool read = true;    // the reader takes the line (its key and value are not empty)
};

struct section {
  bool tagged = false;  // begins with "[TAG]"
  std::vector<raw_line> seen;
  std::string unseen;  // the text after the lines the reader reads
};

// The key and value as the reader's table holds them: cut at a NUL and at 255 characters.
std::string as_read(const std::string& s) {
  return s.substr(0, std::min(s.find('\0'), text_limit));
}

section split_section(const std::string& text) {
  section s;
  if (text.size() < 5 || text.compare(0, 5, "[TAG]") != 0) return s;
  s.tagged = true;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + 5;
  const size_t size = text.size() - 5;
  psf_tag_line lines[psf_tag_slots];
  size_t rest = 0;
  const size_t count = psf_split_tag_lines(p, size, lines, psf_tag_slots, &rest);
  for (size_t i = 0; i < count; ++i) {
    const psf_tag_line& l = lines[i];
    auto slice = [&](size_t b, size_t e) { return std::string(reinterpret_cast<const char*>(p) + b, e - b); };
    raw_line r;
    r.key = slice(l.key_begin, l.key_end);
    r.value = slice(l.value_begin, l.value_end);
    r.end = slice(l.value_end, l.end);
    r.has_equals = l.value_begin > l.key_end;
    r.field = tag_field_of(as_read(r.key).c_str(), "x");
    r.read = tag_field_of(as_read(r.key).c_str(), as_read(r.value).c_str()).kind != tag_field_kind::none;
    s.seen.push_back(std::move(r));
  }
  s.unseen = text.substr(5 + rest);
  return s;
}

bool same_field(const tag_field& a, const tag_field& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == tag_field_kind::meta) return iequal(a.name.c_str(), b.name.c_str());
  if (a.kind == tag_field_kind::info || a.kind == tag_field_kind::replaygain)
    return string_ascii_iequal(a.name.c_str(), b.name.c_str());
  return true;
}

// Whole text one decimal integer as a C conversion reads it; the empty text counts too.
bool is_integer_text(const char* s) {
  if (!*s) return true;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  if (*s == '+' || *s == '-') s++;
  if (*s < '0' || *s > '9') return false;
  while (*s >= '0' && *s <= '9') s++;
  return *s == 0;
}

int32_t integer_value(const char* s) {
  long long v = std::strtoll(s, nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

std::string time_text(int32_t ms) {
  char buf[time_text_size];
  format_time_text(ms, buf);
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

using line_list = std::vector<std::pair<std::string, std::string>>;

// One meta value as tag lines: split at every CR LF (the reader ends a line there); a
// non-empty rest after the last CR LF is a line of its own.
line_list value_lines(const std::string& name, std::string value) {
  line_list out;
  bool split = false;
  for (size_t crlf; (crlf = value.find("\r\n")) != std::string::npos;) {
    out.push_back({name, value.substr(0, crlf)});
    value.erase(0, crlf + 2);
    split = true;
  }
  if (!split || !value.empty()) out.push_back({name, value});
  return out;
}

// A field whose lines the edit replaces; group orders the fields new to the section.
struct change {
  tag_field field;
  line_list lines;  // empty: the field's lines go
  int group;
};

void compare_info(const file_info& base, const file_info& edited, std::vector<change>& out) {
  for (size_t i = 0; i < edited.info_get_count(); i++) {
    const char* name = edited.info_enum_name(i);
    if (name[0] != '_') continue;
    const char* before = base.info_get(name);
    if (!before || std::strcmp(before, edited.info_enum_value(i)) != 0)
      out.push_back({{tag_field_kind::info, name}, {{name, edited.info_enum_value(i)}}, 0});
  }
  for (size_t i = 0; i < base.info_get_count(); i++) {
    const char* name = base.info_enum_name(i);
    if (name[0] == '_' && !edited.info_exists(name)) out.push_back({{tag_field_kind::info, name}, {}, 0});
  }
}

// The name a meta field is written under, and whether the writer writes it at all.
bool meta_key(const char* name, const char* value, std::string* key) {
  if (name[0] == '_' || string_ascii_iequal(name, "length") || string_ascii_iequal(name, "fade"))
    return false;
  *key = name;
  if (string_ascii_iequal(name, "album")) *key = "game";
  else if (string_ascii_iequal(name, "date") && is_integer_text(value)) *key = "year";
  return tag_field_of(key->c_str(), "x").kind == tag_field_kind::meta;
}

const char* first_value(const file_info& info, const char* name) {
  size_t i = info.meta_find(name);
  return i != pfc_infinite && info.meta_enum_value_count(i) > 0 ? info.meta_enum_value(i, 0) : nullptr;
}

void compare_meta(const file_info& base, const file_info& edited, std::vector<change>& out) {
  for (size_t i = 0; i < edited.meta_get_count(); i++) {
    const char* name = edited.meta_enum_name(i);
    const char* value = first_value(edited, name);
    const char* before = first_value(base, name);
    std::string key;
    if (!meta_key(name, value ? value : "", &key)) continue;
    if (value && before && std::strcmp(value, before) == 0) continue;
    if (!value && !before) continue;
    out.push_back({tag_field_of(key.c_str(), "x"), value ? value_lines(key, value) : line_list{}, 1});
  }
  for (size_t i = 0; i < base.meta_get_count(); i++) {
    const char* name = base.meta_enum_name(i);
    const char* before = first_value(base, name);
    std::string key;
    if (before && !first_value(edited, name) && edited.meta_find(name) == pfc_infinite &&
        meta_key(name, before, &key))
      out.push_back({tag_field_of(key.c_str(), "x"), {}, 1});
  }
}

void compare_times(const file_info& base, const file_info& edited, std::vector<change>& out) {
  auto differs = [](const char* a, const char* b) {
    return (a == nullptr) != (b == nullptr) || (a && integer_value(a) != integer_value(b));
  };
  const char* length = edited.info_get("psf_length");
  const char* fade = edited.info_get("psf_fade");
  const bool length_changed = differs(base.info_get("psf_length"), length);
  if (length_changed)
    out.push_back({{tag_field_kind::length, ""}, length ? line_list{{"length", time_text(integer_value(length))}} : line_list{}, 2});
  // A length removed takes the fade with it; a fade without a length is otherwise kept.
  if (length_changed && !length)
    out.push_back({{tag_field_kind::fade, ""}, {}, 3});
  else if (differs(base.info_get("psf_fade"), fade))
    out.push_back({{tag_field_kind::fade, ""}, fade ? line_list{{"fade", time_text(integer_value(fade))}} : line_list{}, 3});
}

void compare_replaygain(const file_info& base, const file_info& edited, std::vector<change>& out) {
  const replaygain_info a = base.get_replaygain(), b = edited.get_replaygain();
  struct item {
    const char* name;
    float replaygain_info::*value;
    bool gain;
  } items[] = {{"replaygain_track_gain", &replaygain_info::m_track_gain, true},
               {"replaygain_track_peak", &replaygain_info::m_track_peak, false},
               {"replaygain_album_gain", &replaygain_info::m_album_gain, true},
               {"replaygain_album_peak", &replaygain_info::m_album_peak, false}};
  for (const item& it : items) {
    const float unset = it.gain ? replaygain_info::gain_invalid : replaygain_info::peak_invalid;
    const float v = b.*it.value;
    if (a.*it.value == v) continue;
    line_list lines;
    if (v != unset) lines.push_back({it.name, it.gain ? gain_text(v) : fixed(v, 6)});
    out.push_back({{tag_field_kind::replaygain, it.name}, lines, 4});
  }
}

// UTF-8 text in the ANSI code page (Windows-1252), when every character has a byte there.
bool ansi_from_utf8(const std::string& text, std::string* out) {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    for (int b = 1; b < 256; ++b) {
      char one[2] = {char(b), 0};
      t[size_t(b)] = string_utf8_from_ansi(one);
    }
    return t;
  }();
  out->clear();
  for (size_t i = 0; i < text.size();) {
    if (uint8_t(text[i]) < 0x80) {
      *out += text[i++];
      continue;
    }
    size_t b = 0x80;
    for (; b < 256; ++b)
      if (text.compare(i, table[b].size(), table[b]) == 0) break;
    if (b == 256) return false;
    *out += char(b);
    i += table[b].size();
  }
  return true;
}

[[noreturn]] void refuse(const std::string& why) { throw exception_io_data(why + "; the file is left as it was"); }

void check_line(const raw_line& l) {
  if (l.key.empty()) refuse("a tag line needs a name");
  if (l.key.find_first_of(std::string("=\r\n\0", 4)) != std::string::npos)
    refuse("the tag name \"" + l.key + "\" cannot be written");
  if (l.value.find_first_of(std::string("\n\0", 2)) != std::string::npos ||
      (!l.value.empty() && l.value.back() == '\r'))
    refuse("the value of \"" + l.key + "\" holds a line break the player would not read back");
  if (l.key.size() > text_limit) refuse("the tag name \"" + l.key.substr(0, 40) + "...\" is longer than 255 characters");
  if (l.value.size() > text_limit)
    refuse("the value of \"" + l.key + "\" is longer than 255 characters, more than the player reads");
}
}  // namespace

tag_field tag_field_of(const char* key, const char* value) {
  if (!key[0] || !value[0]) return {};
  if (iequal(key, "game")) return {tag_field_kind::meta, "album"};
  if (iequal(key, "year")) return {tag_field_kind::meta, "date"};
  if (stricmp_utf8_partial(key, "replaygain_") == 0) return {tag_field_kind::replaygain, key};
  if (iequal(key, "length")) return {tag_field_kind::length, key};
  if (iequal(key, "fade")) return {tag_field_kind::fade, key};
  if (iequal(key, "utf8")) return {tag_field_kind::utf8, key};
  if (key[0] == '_') return {tag_field_kind::info, key};
  return {tag_field_kind::meta, key};
}

std::string psf_tag_section_edit(const std::string& current, const file_info& base,
                                 const file_info& edited) {
  std::vector<change> changes;
  compare_info(base, edited, changes);
  compare_meta(base, edited, changes);
  compare_times(base, edited, changes);
  compare_replaygain(base, edited, changes);
  if (changes.empty()) return current;

  section s = split_section(current);
  const bool fresh = s.seen.empty() && s.unseen.empty();
  // A section keeps its form at the end: a last line with or without a line end.
  const bool bare_end = !fresh && s.unseen.empty() && s.seen.back().end.empty();
  const bool ended = !fresh && s.unseen.empty() && !bare_end;
  bool utf8 = fresh;
  for (const raw_line& l : s.seen) utf8 = utf8 || (l.read && l.field.kind == tag_field_kind::utf8);
  std::string style = "\n";  // the line end of new lines: the section's own
  for (const raw_line& l : s.seen) {
    if (l.end == "\r\n" || l.end == "\n") {
      style = l.end;
      break;
    }
  }

  std::vector<raw_line> lines = std::move(s.seen);
  std::vector<bool> written(lines.size(), false);
  std::vector<std::vector<raw_line>> appended(5);
  for (const change& c : changes) {
    std::vector<raw_line> fresh_lines;
    for (const auto& [key, value] : c.lines) fresh_lines.push_back({key, value, style, true, c.field});
    std::vector<size_t> at;
    for (size_t i = 0; i < lines.size(); ++i)
      if (!written[i] && same_field(lines[i].field, c.field)) at.push_back(i);
    if (at.empty()) {
      for (raw_line& l : fresh_lines) {
        l.end.clear();  // given where another line follows
        appended[size_t(c.group)].push_back(std::move(l));
      }
      continue;
    }
    if (!fresh_lines.empty()) fresh_lines.back().end = lines[at[0]].end;
    for (size_t k = at.size(); k-- > 1;) {
      lines.erase(lines.begin() + long(at[k]));
      written.erase(written.begin() + long(at[k]));
    }
    lines.erase(lines.begin() + long(at[0]));
    written.erase(written.begin() + long(at[0]));
    lines.insert(lines.begin() + long(at[0]), fresh_lines.begin(), fresh_lines.end());
    written.insert(written.begin() + long(at[0]), fresh_lines.size(), true);
  }
  // New lines go before a last line without "=": after it they would run into its key.
  size_t append_at = lines.size();
  if (append_at > 0 && !lines.back().has_equals) --append_at;
  for (auto& group : appended) {
    for (raw_line& l : group) {
      lines.insert(lines.begin() + long(append_at), std::move(l));
      written.insert(written.begin() + long(append_at), true);
      ++append_at;
    }
  }

  // New text goes in the section's own code page; one that cannot hold it is turned into
  // UTF-8, its kept text lines converted and its library names left as their bytes.
  if (!utf8) {
    bool fits = true;
    std::vector<raw_line> encoded = lines;
    for (size_t i = 0; i < lines.size() && fits; ++i)
      if (written[i])
        fits = ansi_from_utf8(lines[i].key, &encoded[i].key) && ansi_from_utf8(lines[i].value, &encoded[i].value);
    if (fits) {
      lines = std::move(encoded);
    } else {
      for (size_t i = 0; i < lines.size(); ++i)
        if (!written[i] && lines[i].field.kind == tag_field_kind::meta)
          lines[i].value = string_utf8_from_ansi(lines[i].value.c_str());
      lines.insert(lines.begin(), raw_line{"utf8", "1", style, true, {tag_field_kind::utf8, "utf8"}});
      written.insert(written.begin(), true);
    }
  } else if (fresh) {
    lines.insert(lines.begin(), raw_line{"utf8", "1", style, true, {tag_field_kind::utf8, "utf8"}});
    written.insert(written.begin(), true);
  }

  for (size_t i = 0; i < lines.size(); ++i)
    if (written[i]) check_line(lines[i]);
  if (lines.size() > psf_tag_slots)
    refuse("the edit needs " + std::to_string(lines.size()) + " tag lines; the player reads only " +
           std::to_string(psf_tag_slots));

  if (lines.empty() && s.unseen.empty()) return "[TAG]utf8=1\n";
  std::string text = "[TAG]";
  for (size_t i = 0; i < lines.size(); ++i) {
    raw_line& l = lines[i];
    if (l.end.empty() && (i + 1 < lines.size() || !s.unseen.empty())) l.end = style;
    if (i + 1 == lines.size() && bare_end) l.end.clear();
    if (i + 1 == lines.size() && ended && l.end.empty()) l.end = style;
    text += l.key + (l.has_equals ? "=" : "") + l.value + l.end;
  }
  text += s.unseen;
  return text;
}
