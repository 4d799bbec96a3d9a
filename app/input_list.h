// The songs that command-line arguments name: files, folders (walked recursively) and
// playlists (.m3u/.m3u8), in order.
#pragma once
#include <string>
#include <vector>

struct input_song {
  std::string path;      // to open: as given, or joined to the folder or playlist it came from
  std::string base;      // the folder given as an argument ("" for a file named or listed)
  std::string relative;  // path below base, or the file name when base is ""
};

// An argument or playlist entry that gives no song; message is one line without "kelvo: ",
// such as "x.psflib: is a library, not a song".
struct input_problem {
  std::string path;
  std::string message;
};

struct input_list {
  std::vector<input_song> songs;
  std::vector<input_problem> problems;
};

// Files named are taken whatever their extension (a library is refused). A folder gives its
// song files (.psf .minipsf .psf2 .minipsf2, any case) at any depth, names sorted bytewise in
// each folder; libraries and other files are skipped, symbolic links to folders are not
// followed. A playlist gives its entries in order: blank lines and lines starting with '#'
// are skipped, relative entries are read against the playlist's folder, a '\' is read as '/'
// when the entry is not found as written, and entries may be folders or further playlists.
input_list expand_inputs(const std::vector<std::string>& args);

// By extension, ignoring ASCII case.
bool is_library_name(const std::string& path);   // .psflib .psf2lib
bool is_playlist_name(const std::string& path);  // .m3u .m3u8
bool is_song_name(const std::string& path);      // .psf .minipsf .psf2 .minipsf2
