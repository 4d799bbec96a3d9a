/*
 * Gives dialog code free functions that accept a null window handle. Calls about an existing
 * window go straight to the window object, while creating, running and destroying dialogs, and the
 * monitor and main-window queries, look up the host's dialog_api afresh on each call.
 */
#include "platform/sdk/dialog.h"

bool uSetDlgItemText(HWND wnd, int id, const char* text) {
  // Null text becomes an empty string, so the window object is never handed a null pointer.
  return wnd && wnd->set_item_text(id, text ? text : "");
}

bool uGetDlgItemText(HWND wnd, int id, std::string& out) {
  // Cleared before the window is tested, so a null handle leaves no earlier text in out.
  out.clear();
  return wnd && wnd->get_item_text(id, out);
}

bool uSetWindowText(HWND wnd, const char* text) {
  if (!wnd) return false;
  wnd->set_caption(text ? text : "");
  return true;
}

bool uGetWindowText(HWND wnd, std::string& out) {
  out = wnd ? wnd->get_caption() : std::string();
  return wnd != nullptr;
}

bool CheckDlgButton(HWND wnd, int id, unsigned state) { return wnd && wnd->set_check(id, state); }

// A null handle reads as unchecked, so the result alone cannot tell the two apart.
unsigned IsDlgButtonChecked(HWND wnd, int id) { return wnd ? wnd->get_check(id) : BST_UNCHECKED; }

bool EndDialog(HWND wnd, INT_PTR result) {
  if (!wnd) return false;
  wnd->end_dialog(result);
  return true;
}

bool GetWindowPlacement(HWND wnd, window_placement* out) {
  if (!wnd || !out) return false;
  wnd->get_placement(*out);
  // Set after the window has filled the record, so the length is right whatever the window wrote
  // there.
  out->length = window_placement_size;
  return true;
}

bool SetWindowPlacement(HWND wnd, const window_placement* placement) {
  if (!wnd || !placement) return false;
  wnd->set_placement(*placement);
  return true;
}

// Zero means either a null handle or a stored zero.
LPARAM GetWindowUserData(HWND wnd) { return wnd ? wnd->get_user_data() : 0; }

void SetWindowUserData(HWND wnd, LPARAM value) {
  if (wnd) wnd->set_user_data(value);
}

HWND uCreateDialog(const dialog_resource& resource, HWND parent, DLGPROC proc, LPARAM param) {
  service_ptr_t<dialog_api> api = standard_api_get<dialog_api>();
  return api ? api->create_dialog(resource, parent, proc, param) : nullptr;
}

INT_PTR uDialogBox(const dialog_resource& resource, HWND parent, DLGPROC proc, LPARAM param) {
  service_ptr_t<dialog_api> api = standard_api_get<dialog_api>();
  return api ? api->dialog_box(resource, parent, proc, param) : -1;
}

bool DestroyWindow(HWND wnd) {
  service_ptr_t<dialog_api> api = standard_api_get<dialog_api>();
  if (!api || !wnd) return false;
  api->destroy_window(wnd);
  return true;
}

bool MonitorFromRect(const rect_t& rect) {
  service_ptr_t<dialog_api> api = standard_api_get<dialog_api>();
  return api && api->rect_on_monitor(rect);
}

HWND core_api::get_main_window() {
  service_ptr_t<dialog_api> api = standard_api_get<dialog_api>();
  return api ? api->get_main_window() : nullptr;
}
