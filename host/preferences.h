// The preferences page "Kelvo PSF Decoder": the three settings on dialog 101.
#pragma once
#include <cstdint>

#include "platform/sdk/preferences_page.h"

// One open page, which owns its dialog window from constructor to destructor. It cannot be copied
// because the window's user data points back to this object.
class CMyPreferences : public preferences_page_instance {
 public:
  CMyPreferences(HWND parent, service_ptr_t<preferences_page_callback> callback);
  ~CMyPreferences() override;
  CMyPreferences(const CMyPreferences&) = delete;
  CMyPreferences& operator=(const CMyPreferences&) = delete;

  uint32_t get_state() override;
  HWND get_wnd() override { return wnd_; }
  void apply() override;
  void reset() override;

 private:
  // Static because the window system calls it without an object; it finds the object through the
  // window's user data.
  static INT_PTR dialog_proc(HWND wnd, unsigned msg, WPARAM wp, LPARAM lp);
  void on_init_dialog(HWND wnd);
  void on_command(unsigned id, unsigned code);
  bool has_changed();
  void on_changed();

  // Null if the dialog could not be created; apply and reset then do nothing.
  HWND wnd_ = nullptr;
  service_ptr_t<preferences_page_callback> callback_;
};

class preferences_page_myimpl : public preferences_page_v3 {
 public:
  const char* get_name() override { return "Kelvo PSF Decoder"; }
  GUID get_guid() override;
  GUID get_parent_guid() override;
  double get_sort_priority() override { return 0; }
  service_ptr_t<preferences_page_instance> instantiate(
      HWND parent, service_ptr_t<preferences_page_callback> callback) override;
};
