// The host's helper functions: text comparison and conversion, and the deliberate crash.
#pragma once
#include <cstddef>
#include <string>

// Case-insensitive comparison of UTF-8 texts (simple per-character case mapping; bytes that
// are not valid UTF-8 compare as themselves). <0, 0, >0 like strcmp.
int stricmp_utf8(const char* a, const char* b);
// The same over the first len bytes of each (SIZE_MAX: up to the NUL).
int stricmp_utf8_ex(const char* a, size_t len_a, const char* b, size_t len_b);
// Compares text with prefix over the prefix's characters (at most count of them): 0 when
// text begins with prefix, case ignored.
int stricmp_utf8_partial(const char* text, const char* prefix, size_t count = ~size_t(0));

// ASCII-only case-insensitive equality and prefix test.
bool string_ascii_iequal(const char* a, const char* b);
bool string_ascii_istarts_with(const char* text, const char* prefix);

// Text in the system's ANSI code page (Windows-1252 here) to UTF-8. Bytes the code page
// leaves undefined map to the control characters of the same value.
std::string string_utf8_from_ansi(const char* text);

// Deliberate crash on an internal error.
[[noreturn]] void uBugCheck();
