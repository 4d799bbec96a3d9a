#include "host/preferences.h"

#include <string>

#include "host/dialog_resources.h"
#include "host/psf_settings.h"
#include "psf/psf_time.h"

namespace {
void set_time_text(HWND wnd, int id, int32_t ms) {
  char text[time_text_size];
  format_time_text(ms, text);
  uSetDlgItemText(wnd, id, text);
}

// The box's time, or time_error when its text is rejected.
int32_t box_time(HWND wnd, int id) {
  std::string text;
  uGetDlgItemText(wnd, id, text);
  return parse_time_text(text.c_str());
}

bool box_differs(HWND wnd, int id, int32_t stored) {
  int32_t t = box_time(wnd, id);
  return t != time_error && t != stored;
}

// Accepted text is stored; rejected text is replaced by the stored value.
void apply_box(HWND wnd, int id, cfg_int_t<int32_t>& setting) {
  int32_t t = box_time(wnd, id);
  if (t != time_error) setting = t;
  else set_time_text(wnd, id, setting);
}
}  // namespace

CMyPreferences::CMyPreferences(HWND parent, service_ptr_t<preferences_page_callback> callback)
    : callback_(std::move(callback)) {
  wnd_ = uCreateDialog(psf_config_dialog, parent, dialog_proc, reinterpret_cast<LPARAM>(this));
}

CMyPreferences::~CMyPreferences() {
  if (!wnd_) return;
  SetWindowUserData(wnd_, 0);
  DestroyWindow(wnd_);
}

INT_PTR CMyPreferences::dialog_proc(HWND wnd, unsigned msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowUserData(wnd, lp);
    reinterpret_cast<CMyPreferences*>(lp)->on_init_dialog(wnd);
    return 1;
  }
  auto* self = reinterpret_cast<CMyPreferences*>(GetWindowUserData(wnd));
  if (!self) return 0;
  if (msg == WM_COMMAND) {
    self->on_command(LOWORD(wp), HIWORD(wp));
    return 1;
  }
  return 0;
}

void CMyPreferences::on_init_dialog(HWND wnd) {
  wnd_ = wnd;
  CheckDlgButton(wnd, IDC_INDEFINITE, cfg_play_forever ? BST_CHECKED : BST_UNCHECKED);
  set_time_text(wnd, IDC_DLENGTH, cfg_default_length);
  set_time_text(wnd, IDC_DFADE, cfg_default_fade);
}

void CMyPreferences::on_command(unsigned id, unsigned code) {
  if ((id == IDC_INDEFINITE && code == BN_CLICKED) ||
      ((id == IDC_DLENGTH || id == IDC_DFADE) && code == EN_CHANGE))
    on_changed();
}

bool CMyPreferences::has_changed() {
  if (!wnd_) return false;
  bool forever = IsDlgButtonChecked(wnd_, IDC_INDEFINITE) == BST_CHECKED;
  return forever != (cfg_play_forever != 0) || box_differs(wnd_, IDC_DLENGTH, cfg_default_length) ||
         box_differs(wnd_, IDC_DFADE, cfg_default_fade);
}

uint32_t CMyPreferences::get_state() {
  uint32_t state = preferences_state_resettable;
  if (has_changed()) state |= preferences_state_changed;
  return state;
}

void CMyPreferences::apply() {
  if (!wnd_) return;  // no window: nothing was shown, so nothing is stored
  cfg_play_forever = IsDlgButtonChecked(wnd_, IDC_INDEFINITE) == BST_CHECKED ? 1 : 0;
  apply_box(wnd_, IDC_DLENGTH, cfg_default_length);
  apply_box(wnd_, IDC_DFADE, cfg_default_fade);
  on_changed();
}

void CMyPreferences::reset() {
  if (!wnd_) return;
  CheckDlgButton(wnd_, IDC_INDEFINITE, BST_UNCHECKED);
  set_time_text(wnd_, IDC_DLENGTH, default_length_initial);
  set_time_text(wnd_, IDC_DFADE, default_fade_initial);
  on_changed();
}

void CMyPreferences::on_changed() {
  if (callback_) callback_->on_state_changed();
}

GUID preferences_page_myimpl::get_guid() {
  return {0x05C803D9u, 0xB615, 0x48F9, {0x9B, 0x22, 0x73, 0xC3, 0x00, 0x52, 0xC0, 0xD8}};
}

GUID preferences_page_myimpl::get_parent_guid() {
  return {0xFC01B529u, 0x4BD7, 0x47CD, {0xBA, 0xF7, 0x2F, 0xB6, 0x32, 0xF0, 0xDB, 0xB6}};
}

service_ptr_t<preferences_page_instance> preferences_page_myimpl::instantiate(
    HWND parent, service_ptr_t<preferences_page_callback> callback) {
  return service_new<CMyPreferences>(parent, std::move(callback));
}
