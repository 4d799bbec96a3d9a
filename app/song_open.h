// Opening a song from the command line: the library's stdio file operations, with warnings
// about libraries that a file names but that cannot be opened.
#pragma once
#include <string>
#include <vector>

struct psf_module;

// Every "_lib"/"_libN" value of the file at path that names a file that cannot be opened,
// as resolved paths. Empty when the file cannot be read or has no such tags.
std::vector<std::string> missing_libraries(const std::string& path);

// Fills the loader registry the first time it is called.
void register_loaders_once();

// Opens the song through the loader registry; null with a one-line reason in error.
psf_module* open_song(const std::string& path, std::string& error);

// Milliseconds from a time text given on the command line; false when the text is not one.
bool parse_time_option(const std::string& text, int& ms);
