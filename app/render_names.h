// Output names for kelvo render: extensions, folders made on the way, and names built from
// a song's tags with a template such as "{game}/{track} {title}".
#pragma once
#include <string>

#include "app/render_output.h"

// path with its file name's last extension (if any) replaced by extension (".flac").
std::string replace_extension(const std::string& path, const std::string& extension);

// Makes folder and the folders above it as needed; false with one line.
bool make_folders(const std::string& folder, std::string* error);

// False with one line when the template names an unknown field or has an unclosed '{'.
bool check_name_template(const std::string& name_template, std::string* error);

// The relative path (without extension) that the template gives for the song. Each field's
// text is made safe for a file name ('/', '\', control characters and :*?"<>| become '_');
// every path component is trimmed of spaces and dots at its ends, cut to 200 bytes, and a
// component that would be empty or start with '.' gets '_' instead. A field the song has no
// text for gives "unknown" ({title}: the song's file name). False with one line.
bool expand_name_template(const std::string& name_template, const std::string& song_path, const audio_tags& tags,
                          std::string* out, std::string* error);
