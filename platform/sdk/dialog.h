// Dialogs: resources as data, a dialog procedure that receives messages, and the calls the
// procedure makes on its window. The host owns the windows and presents them (scripted or on
// a terminal); a window handle is the host's window object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sdk/cfg_var.h"
#include "platform/sdk/service.h"

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using INT_PTR = intptr_t;

// Styles (the window system's values).
constexpr uint32_t WS_POPUP = 0x80000000u, WS_CHILD = 0x40000000u, WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_CAPTION = 0x00C00000u, WS_BORDER = 0x00800000u, WS_SYSMENU = 0x00080000u;
constexpr uint32_t WS_GROUP = 0x00020000u, WS_TABSTOP = 0x00010000u;
constexpr uint32_t DS_SETFONT = 0x40u, DS_MODALFRAME = 0x80u, DS_CONTROL = 0x400u;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x80u;
constexpr uint32_t BS_PUSHBUTTON = 0x0u, BS_DEFPUSHBUTTON = 0x1u, BS_AUTOCHECKBOX = 0x3u,
                   BS_GROUPBOX = 0x7u;
constexpr uint32_t SS_LEFT = 0x0u, SS_RIGHT = 0x2u;
constexpr uint32_t ES_LEFT = 0x0u, ES_AUTOHSCROLL = 0x80u;

// Control ids: the two standard buttons, and the id of controls that need none.
constexpr int IDOK = 1, IDCANCEL = 2, IDC_STATIC = -1;

enum class control_class { button, edit, label };

// One control: position and size in dialog units (a quarter of the font's average character
// width, an eighth of its height).
struct dialog_control {
  control_class kind;
  int id;
  const char* text;
  uint32_t style;
  int x, y, cx, cy;
};

struct dialog_resource {
  int id;
  uint32_t style, ex_style;
  int x, y, cx, cy;
  const char* caption;  // null: none
  const char* font;
  int font_points;
  const dialog_control* controls;
  size_t control_count;
};

// The kind of button a button control's style makes.
inline uint32_t button_type(uint32_t style) { return style & 0xFu; }

// Messages to a dialog procedure.
constexpr unsigned WM_DESTROY = 0x0002, WM_CLOSE = 0x0010, WM_INITDIALOG = 0x0110,
                   WM_COMMAND = 0x0111;
// WM_COMMAND notifications (high word of wparam; the low word is the control id).
constexpr unsigned BN_CLICKED = 0, EN_CHANGE = 0x0300;
constexpr unsigned BST_UNCHECKED = 0, BST_CHECKED = 1;

constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high) {
  return WPARAM((low & 0xFFFFu) | (uint32_t(high & 0xFFFFu) << 16));
}
constexpr unsigned LOWORD(WPARAM w) { return unsigned(w & 0xFFFFu); }
constexpr unsigned HIWORD(WPARAM w) { return unsigned((w >> 16) & 0xFFFFu); }

struct rect_t {
  int32_t left, top, right, bottom;
};

// A window the host made from a resource. Changes the procedure makes through these calls
// send it no notification; only the user's (or the host's script's) edits and clicks do.
class dialog_window {
 public:
  virtual bool set_item_text(int id, const char* text) = 0;
  virtual bool get_item_text(int id, std::string& out) const = 0;
  virtual void set_caption(const char* text) = 0;
  virtual std::string get_caption() const = 0;
  virtual unsigned get_check(int id) const = 0;
  virtual bool set_check(int id, unsigned state) = 0;
  virtual void end_dialog(INT_PTR result) = 0;
  // Screen coordinates.
  virtual void get_placement(window_placement& out) const = 0;
  virtual void set_placement(const window_placement& placement) = 0;
  virtual LPARAM get_user_data() const = 0;
  virtual void set_user_data(LPARAM value) = 0;

 protected:
  ~dialog_window() = default;
};
using HWND = dialog_window*;

// Returns non-zero when it handled the message.
using DLGPROC = INT_PTR (*)(HWND wnd, unsigned msg, WPARAM wp, LPARAM lp);

// The host's window system.
class dialog_api : public service_base {
  KELVO_SERVICE_CLASS(dialog_api, {0x6E0F2C71u, 0x3B8A, 0x4D52, {0x9C, 0x1E, 0x57, 0xA4, 0x2B, 0x90, 0xD3, 0x6F}})

 public:
  // A modeless window (a child when parent is one); WM_INITDIALOG(param) before it returns.
  virtual HWND create_dialog(const dialog_resource& resource, HWND parent, DLGPROC proc,
                             LPARAM param) = 0;
  // Shows the dialog until it ends; its result, or -1 when it cannot be shown.
  virtual INT_PTR dialog_box(const dialog_resource& resource, HWND parent, DLGPROC proc,
                             LPARAM param) = 0;
  // WM_DESTROY, then the window is gone.
  virtual void destroy_window(HWND wnd) = 0;
  // Whether the rectangle meets one of the host's present monitors.
  virtual bool rect_on_monitor(const rect_t& rect) = 0;
  virtual HWND get_main_window() = 0;
};

// UTF-8 text of a control or of the window itself.
bool uSetDlgItemText(HWND wnd, int id, const char* text);
bool uGetDlgItemText(HWND wnd, int id, std::string& out);
bool uSetWindowText(HWND wnd, const char* text);
bool uGetWindowText(HWND wnd, std::string& out);
bool CheckDlgButton(HWND wnd, int id, unsigned state);
unsigned IsDlgButtonChecked(HWND wnd, int id);
bool EndDialog(HWND wnd, INT_PTR result);
bool GetWindowPlacement(HWND wnd, window_placement* out);
bool SetWindowPlacement(HWND wnd, const window_placement* placement);
LPARAM GetWindowUserData(HWND wnd);
void SetWindowUserData(HWND wnd, LPARAM value);

// Through the host's dialog_api; null, -1 or false when the host has none.
HWND uCreateDialog(const dialog_resource& resource, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR uDialogBox(const dialog_resource& resource, HWND parent, DLGPROC proc, LPARAM param);
bool DestroyWindow(HWND wnd);
bool MonitorFromRect(const rect_t& rect);
namespace core_api {
HWND get_main_window();
}
