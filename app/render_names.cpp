/*
 * Builds the paths that rendered songs are written to and makes the folders they need. A name
 * template is checked first, then expanded piece by piece: text is cleaned of separators as it
 * goes in, and each finished path component is trimmed and cut at the end. Nothing is kept between
 * calls; failures come back as false with one line in error.
 */
#include "app/render_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr size_t max_component = 200;  // bytes of one file or folder name

const char* const fields[] = {"title", "artist", "game", "album", "year", "date",
                              "genre", "track",  "comment", "copyright", "name"};

bool known_field(const std::string& f) {
  for (const char* k : fields)
    if (f == k) return true;
  return false;
}

// The last dot ends the name: "x/a.b.psf" gives "a.b". A name whose only dot comes first, such as
// ".psf", stays whole.
std::string stem(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string field_text(const std::string& field, const std::string& song_path, const audio_tags& t) {
  if (field == "name") return stem(song_path);
  if (field == "title") return t.title.empty() ? stem(song_path) : t.title;
  const std::string* v = field == "artist"                       ? &t.artist
                         : field == "game" || field == "album"   ? &t.album
                         : field == "year" || field == "date"    ? &t.date
                         : field == "genre"                      ? &t.genre
                         : field == "track"                      ? &t.track
                         : field == "comment"                    ? &t.comment
                                                                 : &t.copyright;
  return v->empty() ? "unknown" : *v;
}

// A field's text with nothing in it that could make or leave a folder.
std::string safe_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole.
    bool bad = u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
    out += bad ? '_' : c;
  }
  return out;
}

// Trimming the dots also disarms "..", which becomes empty and then "_".
std::string safe_component(std::string c) {
  size_t a = c.find_first_not_of(" ."), b = c.find_last_not_of(" .");
  c = a == std::string::npos ? "" : c.substr(a, b - a + 1);
  if (c.size() > max_component) {
    // Steps back while the first byte dropped is a continuation byte: a character on bytes 199 to
    // 201 moves the cut from 200 to 199.
    size_t cut = max_component;
    while (cut > 0 && (static_cast<unsigned char>(c[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    c.resize(cut);
  }
  return c.empty() ? "_" : c;
}

}  // namespace

std::string replace_extension(const std::string& path, const std::string& extension) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  // A dot in a folder name or at the start of the file name is no extension: "a.b/song" gets the
  // new one appended.
  if (dot == std::string::npos || dot <= name_start) return path + extension;
  return path.substr(0, dot) + extension;
}

bool make_folders(const std::string& folder, std::string* error) {
  for (size_t at = 1; at <= folder.size(); at++) {
    // Tries each prefix that ends before a '/', then the whole: "a/b" gives "a" and "a/b".
    // Starting at 1 skips the root's '/'.
    if (at < folder.size() && folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    struct stat st {};
    if (stat(part.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      *error = part + ": not a folder";
      return false;
    }
    // EEXIST is fine: someone else may have made the folder since the stat.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = part + ": cannot create folder: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool check_name_template(const std::string& t, std::string* error) {
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] != '{') continue;
    size_t close = t.find('}', i);
    if (close == std::string::npos) {
      *error = "--name: a '{' without its '}' in " + t;
      return false;
    }
    std::string f = t.substr(i + 1, close - i - 1);
    if (!known_field(f)) {
      *error = "--name: unknown field {" + f + "}";
      return false;
    }
    i = close;
  }
  return true;
}

bool expand_name_template(const std::string& t, const std::string& song_path, const audio_tags& tags,
                          std::string* out, std::string* error) {
  // After this check every '{' below has its '}' and names a known field.
  if (!check_name_template(t, error)) return false;
  // The template's own '/' separate folders; a field's text never does.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] == '{') {
      size_t close = t.find('}', i);
      parts.back() += safe_text(field_text(t.substr(i + 1, close - i - 1), song_path, tags));
      i = close;
    } else if (t[i] == '/') {
      parts.emplace_back();
    } else {
      parts.back() += safe_text(std::string(1, t[i]));
    }
  }
  out->clear();
  for (const std::string& p : parts) {
    if (p.empty()) continue;  // "//" and a leading '/': nothing
    *out += (out->empty() ? "" : "/") + safe_component(p);
  }
  // An empty template, or one of slashes only, still gives a usable name.
  if (out->empty()) *out = "_";
  return true;
}
