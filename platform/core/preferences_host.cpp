/*
 * Finds a registered preferences page by GUID and hosts its instance in the main window. The page
 * receives a callback object that counts its state notices, which state_notifications reports.
 */
#include "platform/core/preferences_host.h"

class preferences_window::callback : public preferences_page_callback {
 public:
  void on_state_changed() override { count++; }
  unsigned count = 0;
};

service_ptr_t<preferences_page_v3> preferences_page_find(const GUID& guid) {
  service_enum_t<preferences_page_v3> e;
  service_ptr_t<preferences_page_v3> page;
  while (e.next(page))
    if (page->get_guid() == guid) return page;
  return {};
}

preferences_window::preferences_window(service_ptr_t<preferences_page_v3> page)
    : page_(std::move(page)), callback_(service_new<callback>()) {
  // callback_ is already built here, so the page can report changes while it is being
  // instantiated.
  instance_ = page_->instantiate(dialog_host::get().main_window(), callback_);
}

preferences_window::~preferences_window() { instance_.release(); }

host_window* preferences_window::page_window() {
  return static_cast<host_window*>(instance_->get_wnd());
}

unsigned preferences_window::state_notifications() const { return callback_->count; }
