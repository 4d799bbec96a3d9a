/*
 * Opens the sound library at run time and fills a table with its functions. The first call does
 * the work and keeps its outcome, the table or a failure text, and every later call hands out that
 * same outcome.
 */
#include "app/pulse_api.h"

#include <dlfcn.h>

#include <mutex>

namespace {
// The runtime name of the library the headers describe (API version 12 and on).
constexpr const char* library = "libpulse.so.0";

pulse_api api;
const pulse_api* loaded = nullptr;
std::string failure;

void load() {
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    failure = std::string("cannot load the sound client (") + library + "): " + (why ? why : "not found");
    return;
  }
  // Filled as a local first: a missing function returns early, and loaded then stays null.
  pulse_api a{};
#define KELVO_PULSE_LOOKUP(name)                                                         \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, "pa_" #name));                  \
  if (!a.name) {                                                                         \
    failure = std::string("the sound client (") + library + ") has no pa_" #name;        \
    dlclose(lib);                                                                        \
    return;                                                                              \
  }
  KELVO_PULSE_FUNCTIONS(KELVO_PULSE_LOOKUP)
#undef KELVO_PULSE_LOOKUP
  api = a;  // the library stays open for the process
  loaded = &api;
}
}  // namespace

const pulse_api* pulse_api_load(std::string& error) {
  static std::once_flag once;
  // A failed load counts as done too, so later calls repeat its reason without another try.
  std::call_once(once, load);
  if (!loaded) error = failure;
  return loaded;
}
