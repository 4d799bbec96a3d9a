/*
 * Lets the user store a length and a fade in the records of the selected PSF items.
 * context_get_display decides whether the command appears; context_command fills the starting
 * values, runs the modal dialog and hands a length_info_filter to the host's asynchronous update,
 * which applies it to the items. Throughout, -1 means that a field is left alone, while 0 asks for
 * its removal.
 */
#include "host/length_editor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/dialog_resources.h"
#include "host/psf_settings.h"
#include "platform/sdk/shared.h"
#include "psf/psf_time.h"

namespace {
void set_time_text(HWND wnd, int id, int32_t ms) {
  char text[time_text_size];
  format_time_text(ms, text);
  uSetDlgItemText(wnd, id, text);
}

// Rejected text becomes -1, so context_command later leaves that field as it is.
int32_t box_value(HWND wnd, int id) {
  std::string text;
  uGetDlgItemText(wnd, id, text);
  int32_t t = parse_time_text(text.c_str());
  return t == time_error ? -1 : t;
}

void store_placement(HWND wnd) {
  window_placement placement;
  if (GetWindowPlacement(wnd, &placement)) cfg_editor_placement.set(placement);
}

// The saved rectangle is applied only when a monitor is found for it, so the dialog does not
// reopen out of sight after a screen has gone.
void restore_placement(HWND wnd) {
  window_placement placement;
  if (!cfg_editor_placement.get(&placement)) return;
  rect_t rect = {placement.left, placement.top, placement.right, placement.bottom};
  if (MonitorFromRect(rect)) SetWindowPlacement(wnd, &placement);
}

INT_PTR length_dialog_proc(HWND wnd, unsigned msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      // lp points to the length_values that length_dialog_run owns. It is kept as window data for
      // the OK handler, and stays valid because the dialog is modal.
      SetWindowUserData(wnd, lp);
      const auto* values = reinterpret_cast<const length_values*>(lp);
      bool none = values->length == -1 && values->fade == -1;
      uSetWindowText(wnd, none ? "Set length" : "Edit length");
      if (values->length != -1) set_time_text(wnd, IDC_LENGTH, values->length);
      if (values->fade != -1) set_time_text(wnd, IDC_FADE, values->fade);
      restore_placement(wnd);
      return 1;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK && HIWORD(wp) == BN_CLICKED) {
        auto* values = reinterpret_cast<length_values*>(GetWindowUserData(wnd));
        values->length = box_value(wnd, IDC_LENGTH);
        values->fade = box_value(wnd, IDC_FADE);
        EndDialog(wnd, IDOK);
        return 1;
      }
      if (LOWORD(wp) == IDCANCEL && HIWORD(wp) == BN_CLICKED) {
        EndDialog(wnd, IDCANCEL);
        return 1;
      }
      return 0;
    // Reached after OK and Cancel alike, while the window still exists, so the placement is
    // remembered either way.
    case WM_DESTROY:
      store_placement(wnd);
      return 1;
    default:
      return 0;
  }
}

// The leading decimal integer of an info value, within int32.
int32_t leading_integer(const char* text) {
  // Text with no leading number gives 0 and trailing text is ignored: "12abc" gives 12. A value
  // such as 3000000000 fits long long and is then clamped to 2147483647.
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

bool has_psf_extension(const char* path) {
  // Only the part after the last slash is searched, so a dot in a folder name is no extension:
  // "/a.psf/song" gives false.
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  for (const char* ours : {"psf", "minipsf", "psf2", "minipsf2"})
    if (stricmp_utf8(dot + 1, ours) == 0) return true;
  return false;
}

void set_or_remove(file_info& info, const char* name, int32_t ms) {
  if (ms != 0) info.info_set_int(name, ms);
  else info.info_remove(name);
}
}  // namespace

bool length_dialog_run(HWND parent, length_values& values) {
  // The dialog writes into this copy, which reaches the caller only on OK.
  length_values result = values;
  if (uDialogBox(psf_length_dialog, parent, length_dialog_proc,
                 reinterpret_cast<LPARAM>(&result)) != IDOK)
    return false;
  values = result;
  return true;
}

length_info_filter::length_info_filter(const metadb_handle_list& items, bool has_length,
                                       int32_t length, bool has_fade, int32_t fade)
    : m_has_length(has_length), m_has_fade(has_fade), m_length(length), m_fade(fade),
      m_handles(items) {
  // apply_filter searches this list by halving, so it must be sorted with the same comparison that
  // the search uses.
  std::sort(m_handles.begin(), m_handles.end(), metadb_handle_less);
}

bool length_info_filter::apply_filter(metadb_handle_ptr location, t_filestats stats,
                                      file_info& info) {
  // lower_bound gives the first handle not ordered before location, which may be a different item;
  // the pointer comparison confirms the match.
  auto it = std::lower_bound(m_handles.begin(), m_handles.end(), location, metadb_handle_less);
  if (it == m_handles.end() || it->get_ptr() != location.get_ptr()) return false;
  if (m_has_length) set_or_remove(info, "psf_length", m_length);
  if (m_has_fade) set_or_remove(info, "psf_fade", m_fade);
  return m_has_length || m_has_fade;
}

GUID context_psf::get_item_guid(unsigned index) {
  return {0x38C3F939u, 0xE936, 0x49E9, {0xB4, 0xC1, 0x03, 0x95, 0xCB, 0x19, 0xF2, 0x25}};
}

void context_psf::get_item_name(unsigned index, std::string& out) { out = "Edit length"; }

bool context_psf::get_item_description(unsigned index, std::string& out) {
  out = "Edits the length of the selected PSF file, or sets the length of all selected PSF files.";
  return true;
}

GUID context_psf::get_parent() {
  return {0xC24B5125u, 0xAD58, 0x4DFD, {0x99, 0x76, 0xFF, 0xBE, 0xBA, 0xAD, 0xC9, 0x79}};
}

bool context_psf::context_get_display(unsigned index, const metadb_handle_list& data,
                                      std::string& out, unsigned& flags, const GUID& caller) {
  // An empty selection has nothing to edit.
  if (index != 0 || data.empty()) return false;
  // One item that is missing or has another extension hides the command for the whole selection.
  for (const metadb_handle_ptr& item : data)
    if (!item || !has_psf_extension(item->get_path())) return false;
  out = data.size() == 1 ? "Edit length" : "Set length";
  return true;
}

void context_psf::context_command(unsigned index, const metadb_handle_list& data,
                                  const GUID& caller) {
  if (index != 0) uBugCheck();
  length_values values;
  file_info_impl info;  // the host copies its cached record under its metadata lock
  // With several items both values stay -1, so the boxes start empty and a box left empty changes
  // nothing. For a single item, emptying a box also keeps the stored field; a value of 0 is what
  // removes it.
  if (data.size() == 1 && data[0] && data[0]->get_info(info)) {
    if (const char* v = info.info_get("psf_length")) values.length = leading_integer(v);
    if (const char* v = info.info_get("psf_fade")) values.fade = leading_integer(v);
  }
  HWND main_window = core_api::get_main_window();
  if (!length_dialog_run(main_window, values)) return;
  // The -1 marks become flags here: length 180000 with fade -1 sets psf_length and leaves psf_fade
  // untouched. The filter keeps its own copy of the selection, since the update may run after this
  // function has returned.
  service_ptr_t<file_info_filter> filter = service_new<length_info_filter>(
      data, values.length != -1, values.length, values.fade != -1, values.fade);
  service_ptr_t<metadb_io_v2> io = standard_api_get<metadb_io_v2>();
  if (io) io->update_info_async(data, filter, main_window, 0, {});
}
