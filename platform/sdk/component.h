// What a component tells the host about itself: its version and about text, and whether it
// is installed under its proper file name.
#pragma once
#include <string>

#include "platform/sdk/service.h"

class componentversion : public service_base {
  KELVO_SERVICE_CLASS(componentversion, {0x893EB793u, 0xB06D, 0x47CB, {0x89, 0xC4, 0xDF, 0x09, 0xE3, 0xC7, 0xBE, 0x19}})

 public:
  virtual std::string get_file_name() = 0;
  virtual std::string get_component_name() = 0;
  virtual std::string get_component_version() = 0;
  virtual std::string get_about_message() = 0;
};

class component_installation_validator : public service_base {
  KELVO_SERVICE_CLASS(component_installation_validator, {0x8C98B122u, 0x2DAF, 0x45DB, {0x92, 0xAE, 0xE8, 0xC6, 0x0C, 0x6F, 0x47, 0x18}})

 public:
  virtual bool is_installed_correctly() = 0;
};

// The shared-library file suffix of this platform.
#if defined(_WIN32)
#define KELVO_SHARED_LIBRARY_SUFFIX ".dll"
#elif defined(__APPLE__)
#define KELVO_SHARED_LIBRARY_SUFFIX ".dylib"
#else
#define KELVO_SHARED_LIBRARY_SUFFIX ".so"
#endif

// Correct when the file the host loaded this component from has exactly the expected name.
class component_installation_validator_filename : public component_installation_validator {
 public:
  explicit component_installation_validator_filename(const char* expected) : expected_(expected) {}
  bool is_installed_correctly() override { return core_api::get_my_file_name() == expected_; }

 private:
  const char* expected_;
};
