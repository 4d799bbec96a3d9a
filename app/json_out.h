// What every --json output shares: one document on stdout, absent texts as null, numbers
// printed shortest-exact, tag texts byte for byte, register names.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

using json = nlohmann::ordered_json;

// Null for a null or empty text, else the text.
json json_text_or_null(const char* text);
json json_text_or_null(const std::string& text);

// The shortest decimal that reads back as f, as a double: 0.9f gives 0.9, not
// 0.8999999761581421. Non-finite values give null.
json json_float(float f);
// A double as nlohmann prints it (shortest round trip); non-finite values give null.
json json_number(double d);

// The document as text (two-space indent); bytes that are not UTF-8 become U+FFFD.
std::string json_dump(const json& doc);
// json_dump and a newline on stdout.
void json_print(const json& doc);

// Names of the R3000A's general registers by number ("zero", "at", "v0", ... "ra") and of
// the coprocessor-0 registers ("Status", "Cause", "EPC", "PRId"; "r0".."r31" elsewhere).
extern const char* const gpr_names[32];
extern const char* const cop0_names[32];
// {"zero": regs[0], "at": regs[1], ...} over names.
json json_registers(const uint32_t* regs, const char* const* names, size_t count);

// Texts that must reach the document byte for byte (tag values that are not UTF-8): each
// is added as a placeholder, and fill() puts the exact literal in its place after the
// dump. Well-formed UTF-8 is kept; each other byte becomes \u00XX (read as Latin-1).
struct json_exact_texts {
  std::vector<std::string> literals;
  std::string add(std::string_view text);
  std::string fill(const std::string& dumped) const;
};
// The JSON string literal (quotes included) of text under the rule above.
std::string json_exact_literal(std::string_view text);
