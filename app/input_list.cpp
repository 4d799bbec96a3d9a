/*
 * Expands arguments into songs and problems, both collected in one expander. Each argument is
 * checked with stat and handed to take, which chooses between walking a folder, refusing a
 * library, reading a playlist and adding a song. Playlist entries come back to take one level
 * deeper, while a folder walk adds songs itself and so does not read playlists it finds. A path
 * that fails is recorded and the rest still run.
 */
#include "app/input_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Arguments are at depth 0, so playlists at depths 0 to 7 are read and one at depth 8 is refused.
constexpr int max_playlist_depth = 8;  // playlists listing playlists

std::string lower_extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "a.b/song" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// Without a slash, npos + 1 wraps round to 0 and the whole path is returned.
std::string file_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string parent_folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);  // with its '/'
}

struct expander {
  input_list out;
  std::vector<std::string> open_playlists;  // real paths of the playlists being read

  void problem(const std::string& path, const std::string& what) { out.problems.push_back({path, path + ": " + what}); }
  void cannot_open(const std::string& path, int error) { problem(path, std::string("cannot open: ") + std::strerror(error)); }

  // One argument or playlist entry, known to exist as st says.
  void take(const std::string& path, const struct stat& st, int depth) {
    // Tested before the names, so a folder called "x.m3u" is walked and not read as a playlist.
    if (S_ISDIR(st.st_mode)) return walk(path, path, "");
    if (is_library_name(path)) return problem(path, "is a library, not a song");
    if (is_playlist_name(path)) return playlist(path, depth);
    out.songs.push_back({path, "", file_name(path)});
  }

  void argument(const std::string& path, int depth) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return cannot_open(path, errno);
    take(path, st, depth);
  }

  // base: the folder argument; below: the path under it, "" or ending in '/'.
  void walk(const std::string& base, const std::string& folder, const std::string& below) {
    DIR* d = opendir(folder.c_str());
    if (!d) return cannot_open(folder, errno);
    // The names are gathered and the folder closed before any descent, so nested folders do not
    // hold directory handles open; sorting removes the file system's own order.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : names) {
      std::string path = prefix + name;
      struct stat st {};
      // lstat looks at the link itself, which is how links to folders can be told apart and
      // skipped. An entry that cannot be examined is passed over without a problem.
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        // A link to a file counts as that file; links to folders are not followed.
        if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      }
      if (S_ISDIR(st.st_mode)) {
        walk(base, path, below + name + "/");
      } else if (S_ISREG(st.st_mode) && is_song_name(name)) {
        // For base "music", below "a/" and name "b.psf" the relative path is "a/b.psf".
        out.songs.push_back({path, base, below + name});
      }
    }
  }

  void playlist(const std::string& path, int depth) {
    if (depth >= max_playlist_depth) return problem(path, "playlists nested too deeply");
    // The resolved path lets a playlist be recognised under another spelling or through a link.
    // realpath allocates the text, so it is freed after copying.
    char* real = realpath(path.c_str(), nullptr);
    std::string id = real ? real : path;
    std::free(real);
    // Only playlists still being read are compared, so listing one twice in a row is allowed,
    // while a chain leading back to an open one is stopped.
    if (std::find(open_playlists.begin(), open_playlists.end(), id) != open_playlists.end())
      return problem(path, "a playlist that lists itself");
    std::ifstream in(path, std::ios::binary);
    // The stream need not set errno, so EIO stands in when it is 0.
    if (!in) return cannot_open(path, errno ? errno : EIO);
    open_playlists.push_back(id);
    std::string folder = parent_folder(path);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
      if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // UTF-8 byte order mark
      first = false;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      std::string entry = line.substr(start);
      std::string resolved = entry[0] == '/' ? entry : folder + entry;
      struct stat st {};
      // The entry as written comes first, since a backslash is a legal character in a file name.
      // In a playlist under "list/", "sub\x.psf" is retried as "list/sub/x.psf".
      if (stat(resolved.c_str(), &st) != 0 && entry.find('\\') != std::string::npos) {
        std::string slashed = entry;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        std::string again = slashed[0] == '/' ? slashed : folder + slashed;
        if (stat(again.c_str(), &st) == 0) resolved = again;
      }
      // Asked again because st and errno must describe the path finally chosen, not the last one
      // tried.
      if (stat(resolved.c_str(), &st) != 0) {
        cannot_open(resolved, errno);
        continue;
      }
      take(resolved, st, depth + 1);
    }
    open_playlists.pop_back();
  }
};

}  // namespace

bool is_library_name(const std::string& path) {
  std::string e = lower_extension(path);
  return e == "psflib" || e == "psf2lib";
}

bool is_playlist_name(const std::string& path) {
  std::string e = lower_extension(path);
  return e == "m3u" || e == "m3u8";
}

bool is_song_name(const std::string& path) {
  std::string e = lower_extension(path);
  return e == "psf" || e == "minipsf" || e == "psf2" || e == "minipsf2";
}

input_list expand_inputs(const std::vector<std::string>& args) {
  expander x;
  for (const std::string& a : args) x.argument(a, 0);
  // A member is not moved implicitly on return, so without std::move both lists would be copied.
  return std::move(x.out);
}
