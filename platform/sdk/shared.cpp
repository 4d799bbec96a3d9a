#include "platform/sdk/shared.h"

#include <iconv.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Next character of [p, end): its folded value, or the byte itself offset past the code
// space when the bytes are not valid UTF-8 (so malformed text still orders consistently).
int64_t next_folded(const char*& p, const char* end) {
  utf8proc_int32_t c = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(p),
                                        end - p, &c);
  if (n <= 0) {
    int64_t b = 0x110000 + int64_t(static_cast<unsigned char>(*p));
    p++;
    return b;
  }
  p += n;
  return utf8proc_tolower(c);
}

size_t bounded_length(const char* s, size_t len) {
  return len == ~size_t(0) ? std::strlen(s) : strnlen(s, len);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

int stricmp_utf8_ex(const char* a, size_t len_a, const char* b, size_t len_b) {
  const char* pa = a;
  const char* ea = a + bounded_length(a, len_a);
  const char* pb = b;
  const char* eb = b + bounded_length(b, len_b);
  while (pa < ea && pb < eb) {
    int64_t ca = next_folded(pa, ea), cb = next_folded(pb, eb);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (pa < ea) return 1;
  if (pb < eb) return -1;
  return 0;
}

int stricmp_utf8(const char* a, const char* b) {
  return stricmp_utf8_ex(a, ~size_t(0), b, ~size_t(0));
}

int stricmp_utf8_partial(const char* text, const char* prefix, size_t count) {
  const char* pt = text;
  const char* et = text + std::strlen(text);
  const char* pp = prefix;
  const char* ep = prefix + std::strlen(prefix);
  for (size_t i = 0; i < count && pp < ep; i++) {
    if (pt >= et) return -1;
    int64_t ct = next_folded(pt, et), cp = next_folded(pp, ep);
    if (ct != cp) return ct < cp ? -1 : 1;
  }
  return 0;
}

bool string_ascii_iequal(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  return *a == *b;
}

bool string_ascii_istarts_with(const char* text, const char* prefix) {
  for (; *prefix; text++, prefix++)
    if (!*text || ascii_lower(*text) != ascii_lower(*prefix)) return false;
  return true;
}

std::string string_utf8_from_ansi(const char* text) {
  std::string out;
  size_t left = std::strlen(text);
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter: Latin-1 is the nearest stand-in.
    for (size_t i = 0; i < left; i++) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        out += char(c);
      } else {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  char* in = const_cast<char*>(text);
  char buffer[256];
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &in, &left, &dst, &room);
    out.append(buffer, size_t(dst - buffer));
    if (r == size_t(-1) && errno == EILSEQ) {
      // An undefined byte (0x81, 0x8D, 0x8F, 0x90, 0x9D): the C1 control of that value.
      unsigned char c = static_cast<unsigned char>(*in);
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
      in++;
      left--;
    } else if (r == size_t(-1) && errno != E2BIG) {
      break;  // cannot happen for a single-byte code page; stop rather than loop
    }
  }
  iconv_close(cd);
  return out;
}

void uBugCheck() { std::abort(); }
