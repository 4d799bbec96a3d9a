// Time texts: the library's lenient parser and the host's strict parser and formatter.
#include "psf/psf_time.h"

#include <cstdio>
#include <cstring>

namespace {

// Integer fields saturate here, far beyond any int32 millisecond value, so that every sum
// below stays inside int64.
constexpr int64_t field_limit = int64_t(1) << 40;

int64_t clamp_field(int64_t v) {
  return v > field_limit ? field_limit : v < -field_limit ? -field_limit : v;
}

int32_t clamp_ms(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// ASCII-to-integer: leading white space, optional sign, decimal digits up to the first
// non-digit; no digits give 0. Saturates at +-field_limit instead of overflowing.
int64_t read_integer(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > field_limit) v = field_limit;
  }
  return negative ? -v : v;
}

// The text after a decimal separator as milliseconds: leading white space and a sign as
// read_integer takes them, then the first three digits as tenths, hundredths, thousandths.
int64_t read_fraction(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  int64_t unit = 100;
  for (; *p >= '0' && *p <= '9' && unit > 0; ++p, unit /= 10) v += (*p - '0') * unit;
  return negative ? -v : v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ':' || c == '.' || c == ',' ; }

// Value of the digit text s[begin, end), saturated.
int64_t digits_value(const char* s, size_t begin, size_t end) {
  int64_t v = 0;
  for (size_t i = begin; i < end; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > field_limit) v = field_limit;
  }
  return v;
}

// The digit run that ends at end (exclusive): its value, and whether it began at the first
// character (then no separator is left of it). *end becomes the separator's position.
int64_t field_before(const char* s, size_t* end, bool* at_start) {
  if (*end == 0) {
    *at_start = true;
    return 0;
  }
  size_t q = *end - 1;
  while (q > 0 && is_digit(s[q])) --q;
  if (is_digit(s[q])) {
    *at_start = true;
    return digits_value(s, 0, *end);
  }
  *at_start = false;
  int64_t v = digits_value(s, q + 1, *end);
  *end = q;
  return v;
}

}  // namespace

int32_t psf_parse_time(const char* text) {
  char buf[100];
  std::strncpy(buf, text ? text : "", 99);
  buf[99] = 0;
  const size_t n = std::strlen(buf);
  int64_t ms = 0;
  int colons = 0;
  for (size_t i = n + 1; i-- > 0;) {
    const char c = buf[i];
    if (c == '.' || c == ',') {
      ms = read_fraction(buf + i + 1);
      buf[i] = 0;
    } else if (c == ':') {
      if (colons == 0) ms += 1000 * read_integer(buf + i + 1);
      // A leading colon reads its minutes from the colon itself: 0.
      else if (colons == 1 && i > 0) ms += 60000 * read_integer(buf + i + 1);
      buf[i] = 0;
      ++colons;
    } else if (i == 0) {
      static const int64_t scale[] = {1000, 60000, 3600000};
      if (colons < 3) ms += scale[colons] * read_integer(buf);
    }
    ms = clamp_field(ms);
  }
  return clamp_ms(ms);
}

int32_t parse_time_text(const char* text) {
  if (!text || !*text) return time_error;
  for (const char* p = text; *p; ++p)
    if (!is_digit(*p) && !is_separator(*p)) return time_error;
  const char* s = text;  // read only: fields are delimited by indices, not by cutting
  size_t end = std::strlen(s);
  int64_t ms = 0;

  size_t p = end - 1;
  while (p > 0 && is_digit(s[p])) --p;
  if (s[p] == '.' || s[p] == ',') {
    size_t digits = end - (p + 1);
    if (digits > 3) digits = 3;
    int64_t fraction = digits_value(s, p + 1, p + 1 + digits);
    ms += digits == 1 ? fraction * 100 : digits == 2 ? fraction * 10 : fraction;
    end = p;
  }
  static const int64_t scale[] = {1000, 60000, 3600000};
  for (int field = 0; field < 3; ++field) {
    bool at_start = false;
    int64_t v = field_before(s, &end, &at_start);
    // A fourth field to the left makes the hours read from a separator: they count 0.
    if (field < 2 || at_start) ms += scale[field] * v;
    if (at_start) break;
  }
  return ms > INT32_MAX ? time_error : int32_t(ms);
}

void format_time_text(int32_t ms, char* out) {
  if (ms < 0) ms = 0;
  char fraction[8] = "";
  if (ms % 1000 != 0) {
    std::snprintf(fraction, sizeof fraction, ".%3.3d", int(ms % 1000));
    for (size_t i = std::strlen(fraction); fraction[i - 1] == '0'; --i) fraction[i - 1] = 0;
  }
  const int h = ms / 3600000, m = ms % 3600000 / 60000, s = ms % 60000 / 1000;
  // At most 13 characters for any int32 value; the wider work buffer only keeps the
  // compiler's truncation analysis quiet.
  char text[40];
  if (h != 0)
    std::snprintf(text, sizeof text, "%d:%2.2d:%2.2d%s", h, m, s, fraction);
  else if (m != 0)
    std::snprintf(text, sizeof text, "%d:%2.2d%s", m, s, fraction);
  else
    std::snprintf(text, sizeof text, "%d%s", s, fraction);
  std::strncpy(out, text, time_text_size - 1);
  out[time_text_size - 1] = 0;
}
