// Time texts ('3:25', '1:02.5', '10') <-> signed 32-bit milliseconds.
#pragma once
#include <cstddef>
#include <cstdint>

// Returned by parse_time_text for rejected text (0xC0CAC01A as int32).
constexpr int32_t time_error = -1060454374;
constexpr size_t time_text_size = 16;  // buffer size format_time_text writes into

// The library's lenient parser for tag values: never fails; the digits after the decimal
// separator are a decimal fraction of which the first three count ('1.25' is 1250).
// Values beyond the int32 range saturate.
int32_t psf_parse_time(const char* text);

// The host's strict parser: only digits, ':', '.' and ','; time_error otherwise, and also
// when the value does not fit in int32 (null text included).
int32_t parse_time_text(const char* text);

// Inverse of parse_time_text into out[time_text_size]; negative ms is written as "0".
void format_time_text(int32_t ms, char* out);

// Milliseconds as the sound processor's end takes them: a negative time counts as 0.
inline uint32_t psf_unsigned_ms(int32_t ms) { return ms > 0 ? uint32_t(ms) : 0u; }
