// Opening a song from the command line: the library's stdio file operations, with warnings
// about libraries that a file names but that cannot be opened.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sdk/guid.h"

struct psf_module;
class component_host;

// A library tag whose file cannot be found.
struct missing_library {
  std::string key;    // "_lib", "_lib2" .. "_lib9"
  std::string value;  // as the tag gives it
  std::string path;   // resolved against the song's folder
};
// The library tags of the file at path whose files cannot be found (as written, with '\' as
// a separator, or in another case), in the order the loader follows them. Empty when the
// file cannot be read or has no such tags.
std::vector<missing_library> missing_libraries(const std::string& path);
// "missing library: PATH[, PATH...]", the one wording of this failure and warning.
std::string missing_library_text(const std::vector<missing_library>& missing);

// Fills the loader registry the first time it is called.
void register_loaders_once();

// Opens the song through the loader registry; null with a one-line reason in error.
psf_module* open_song(const std::string& path, std::string& error);

// Milliseconds from a time text given on the command line; false when the text is not one.
bool parse_time_option(const std::string& text, int& ms);

// The player's settings that decide how long a song plays.
struct decode_settings {
  bool play_forever = false;
  bool no_looping = false;  // a decode that must end (a conversion): play forever does not apply
  int32_t default_length = 170000, default_fade = 10000;  // ms
};

// The settings as the loaded component has them (initial values where it has none).
decode_settings read_decode_settings(component_host& host);
// One of the loaded component's integer settings by GUID; fallback where it has none.
int32_t read_int_setting(component_host& host, const GUID& guid, int32_t fallback);

// Blocks of one song, from the component's decoder or from the library.
class song_source {
 public:
  virtual ~song_source() = default;
  // Frames of the next block, its samples interleaved left/right in samples; 0 at the end.
  virtual size_t next(std::vector<int16_t>& samples) = 0;
  // The following blocks start at ms from the song's start; a target at or before the
  // current position reopens the song. False with a reason when the song cannot be reopened.
  virtual bool seek(int ms, std::string& error) = 0;
  // True when the component decodes the song, false when the library plays it directly.
  virtual bool through_component() const = 0;
};

// The library playing an opened module (owned) with this length and fade (ms, 0: no end).
std::unique_ptr<song_source> library_song_source(const std::string& path, psf_module* module, int length_ms,
                                                 int fade_ms);

// Opens the song as the player decodes it: through the component when one of its decoders
// takes the path, otherwise through the library with the same end rules. end_ms: where the
// song ends (0: never). Null with a one-line reason.
std::unique_ptr<song_source> open_song_source(const std::string& path, const decode_settings& settings,
                                              int64_t& end_ms, std::string& error);
