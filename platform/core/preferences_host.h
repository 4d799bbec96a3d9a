// The host's preferences window for one page: the page's instance in a frame that has the
// host's buttons (OK, Cancel, Apply, Reset). Scripted use goes through page_window().
#pragma once
#include <cstdint>

#include "platform/core/dialog_host.h"
#include "platform/sdk/preferences_page.h"

// The registered page with this GUID, or empty.
service_ptr_t<preferences_page_v3> preferences_page_find(const GUID& guid);

class preferences_window {
 public:
  // Instantiates the page inside the host's main window.
  explicit preferences_window(service_ptr_t<preferences_page_v3> page);
  ~preferences_window();
  preferences_window(const preferences_window&) = delete;
  preferences_window& operator=(const preferences_window&) = delete;

  preferences_page_v3& page() { return *page_; }
  preferences_page_instance& instance() { return *instance_; }
  // The instance's window as the host made it; null when it made none.
  host_window* page_window();
  uint32_t state() { return instance_->get_state(); }
  bool changed() { return (state() & preferences_state_changed) != 0; }
  // How many times the page said its state may have changed.
  unsigned state_notifications() const;
  void apply() { instance_->apply(); }
  void reset() { instance_->reset(); }

 private:
  class callback;
  service_ptr_t<preferences_page_v3> page_;
  service_ptr_t<callback> callback_;
  service_ptr_t<preferences_page_instance> instance_;
};
