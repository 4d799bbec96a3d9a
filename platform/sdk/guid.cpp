/*
 * Converts GUIDs to and from text, with the first three fields written most significant digit
 * first and Data4 in byte order.
 */
#include "platform/sdk/guid.h"

#include <cstdio>

std::string guid_to_text(const GUID& g) {
  // Room for the 38 characters of the braced form and the terminating null.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool guid_from_text(const std::string& text, GUID* out) {
  std::string t = text;
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) return false;
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < t.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return false;
      i++;
      continue;
    }
    // The groups between dashes have even lengths, so a pair never straddles a dash and i + 1 is
    // at most 35.
    int hi = hex_digit(t[i]), lo = hex_digit(t[i + 1]);
    if (hi < 0 || lo < 0 || n >= 16) return false;
    bytes[n++] = uint8_t(hi * 16 + lo);
    i += 2;
  }
  if (n != 16) return false;
  // out is written only once the whole text has parsed. A18393A9 arrives as the bytes A1 83 93 A9
  // and becomes 0xA18393A9.
  out->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  out->Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  out->Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; i++) out->Data4[i] = bytes[8 + i];
  return true;
}
