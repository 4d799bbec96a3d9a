// Preferences pages: the host lists the registered pages in its preferences window and, for
// the page shown, creates an instance whose window lives inside the host's.
#pragma once
#include <cstdint>
#include <string>

#include "platform/sdk/dialog.h"
#include "platform/sdk/guid.h"
#include "platform/sdk/service.h"

// What an instance reports of its state (bits).
constexpr uint32_t preferences_state_changed = 1;
constexpr uint32_t preferences_state_needs_restart = 2;
constexpr uint32_t preferences_state_needs_restart_playback = 4;
constexpr uint32_t preferences_state_resettable = 8;

// The host's side: asks the instance for its state again.
class preferences_page_callback : public service_base {
 public:
  virtual void on_state_changed() = 0;
};

class preferences_page_instance : public service_base {
 public:
  virtual uint32_t get_state() = 0;
  virtual HWND get_wnd() = 0;
  virtual void apply() = 0;
  virtual void reset() = 0;
};

class preferences_page_v3 : public service_base {
  KELVO_SERVICE_CLASS(preferences_page_v3, {0x2A5E8D14u, 0x7C39, 0x4F0B, {0xA6, 0x52, 0x1D, 0xE8, 0x04, 0x9B, 0x7F, 0x33}})

 public:
  virtual const char* get_name() = 0;
  virtual GUID get_guid() = 0;
  virtual GUID get_parent_guid() = 0;
  virtual double get_sort_priority() { return 0; }
  // The host's help address for this page.
  virtual bool get_help_url(std::string& out) {
    out = preferences_page_default_help_url(get_name(), get_guid());
    return true;
  }
  virtual service_ptr_t<preferences_page_instance> instantiate(
      HWND parent, service_ptr_t<preferences_page_callback> callback) = 0;

  static std::string preferences_page_default_help_url(const char* name, const GUID& guid) {
    return "kelvo-help:preferences/" + guid_to_text(guid) + "/" + name;
  }
};

// Registers page class T (a preferences_page_v3) once.
template <class T>
class preferences_page_factory_t {
 public:
  preferences_page_factory_t() = default;

 private:
  service_factory_single_t<T> factory_;
};
