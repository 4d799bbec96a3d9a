// 128-bit identifiers of service classes, settings and pages, in the usual 8-4-4-4-12 form.
#pragma once
#include <cstdint>
#include <string>

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; i++)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// "{A18393A9-A816-4565-B4E2-F407DEDD937F}" (upper-case hex, braces).
std::string guid_to_text(const GUID& guid);
// Accepts the form above, braces optional, either letter case. False on anything else.
bool guid_from_text(const std::string& text, GUID* out);
