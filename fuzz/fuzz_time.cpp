// The time-text parsers and the formatter on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psf/psf_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL, as the callers see it
  (void)psf_parse_time(text.c_str());
  int ms = parse_time_text(text.c_str());
  if (ms != time_error && ms >= 0) {
    char out[16];
    format_time_text(ms, out);
    if (parse_time_text(out) != ms) std::abort();  // the formatter is the parser's inverse
  }
  return 0;
}
