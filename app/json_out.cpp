/*
 * Makes JSON values and prints documents, with a side path for texts that are not valid UTF-8. For
 * those, add stores the finished literal and returns a placeholder to put in the document; after
 * json_dump, fill on the same object swaps the literals in. The order matters, because the dump
 * itself would replace the invalid bytes.
 */
#include "app/json_out.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

json json_text_or_null(const char* text) {
  if (!text || !text[0]) return nullptr;
  return text;
}

json json_text_or_null(const std::string& text) {
  if (text.empty()) return nullptr;
  return text;
}

json json_float(float f) {
  if (!std::isfinite(f)) return nullptr;
  char text[32];
  // Nine significant digits are enough to restore any float, so the loop ends with an exact text.
  // 0.9f already reads back from "0.9" at one digit.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, double(f));
    if (std::strtof(text, nullptr) == f) break;
  }
  return std::strtod(text, nullptr);
}

json json_number(double d) {
  if (!std::isfinite(d)) return nullptr;
  return d;
}

// The replace handler matters: by default the library throws on a string that is not UTF-8.
std::string json_dump(const json& doc) { return doc.dump(2, ' ', false, json::error_handler_t::replace); }

void json_print(const json& doc) { std::printf("%s\n", json_dump(doc).c_str()); }

const char* const gpr_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
const char* const cop0_names[32] = {"r0",  "r1",  "r2",  "r3",     "r4",    "r5",  "r6",   "r7",
                                    "r8",  "r9",  "r10", "r11",    "Status", "Cause", "EPC", "PRId",
                                    "r16", "r17", "r18", "r19",    "r20",   "r21", "r22",  "r23",
                                    "r24", "r25", "r26", "r27",    "r28",   "r29", "r30",  "r31"};

// names must hold at least count entries; the ordered JSON type keeps them in register order.
json json_registers(const uint32_t* regs, const char* const* names, size_t count) {
  json out = json::object();
  for (size_t i = 0; i < count; ++i) out[names[i]] = regs[i];
  return out;
}

namespace {
// Length of the well-formed UTF-8 sequence at p (no overlong forms, no surrogates, at most
// U+10FFFF), or 0 when the bytes there are not one.
size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const size_t left = size_t(end - p);
  const unsigned char b = p[0];
  // The length is tested before the byte is read, so a sequence cut off at the end of the text
  // fails without reading past it.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && p[i] >= lo && p[i] <= hi;
  };
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  // The narrower second-byte ranges shut out bad forms: after E0 and F0 overlong ones, after ED
  // the surrogates, after F4 values beyond U+10FFFF.
  if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b >= 0xE1 && b <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}
}  // namespace

std::string json_exact_literal(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  auto end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    const size_t n = utf8_sequence(p, end);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += char(b);
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || n == 0) {
      out += "\\u00";
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    ++p;
  }
  return out + "\"";
}

// Placeholders are "\u0001" + index; no tag text can hold that byte unescaped in a dump.
std::string json_exact_texts::add(std::string_view text) {
  literals.push_back(json_exact_literal(text));
  return "\x01" + std::to_string(literals.size() - 1);
}

std::string json_exact_texts::fill(const std::string& dumped) const {
  static const std::string marker = "\"\\u0001";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = dumped.find(marker, from)) != std::string::npos;) {
    // Only the index digits stand between the marker and the closing quote, so the next quote ends
    // the placeholder.
    size_t close = dumped.find('"', at + marker.size());
    out.append(dumped, from, at - from);
    out += literals.at(std::stoul(dumped.substr(at + marker.size(), close - at - marker.size())));
    // Skips the placeholder's closing quote, since the literal brings both of its own.
    from = close + 1;
  }
  return out.append(dumped, from, std::string::npos);
}
