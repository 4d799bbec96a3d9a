// The host's window system for component dialogs. Windows are made from the component's
// resources and keep each control's text and check state; what the user does (typing,
// clicking, closing) is done through host_window by a presenter: a script (tests and
// command-line options) or the terminal form.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sdk/dialog.h"

// Screen pixels per dialog unit, horizontally and vertically.
constexpr int dialog_unit_pixels = 2;

class host_window final : public dialog_window {
 public:
  struct control {
    const dialog_control* resource;
    std::string text;
    unsigned check = BST_UNCHECKED;
  };

  host_window(const dialog_resource& resource, host_window* parent, DLGPROC proc);

  // The calls a dialog procedure makes.
  bool set_item_text(int id, const char* text) override;
  bool get_item_text(int id, std::string& out) const override;
  void set_caption(const char* text) override { caption_ = text; }
  std::string get_caption() const override { return caption_; }
  unsigned get_check(int id) const override;
  bool set_check(int id, unsigned state) override;
  void end_dialog(INT_PTR result) override;
  void get_placement(window_placement& out) const override;
  void set_placement(const window_placement& placement) override;
  LPARAM get_user_data() const override { return user_data_; }
  void set_user_data(LPARAM value) override { user_data_ = value; }

  // What the user does. Each sends the procedure what the window system would.
  bool type_text(int id, const std::string& text);  // replaces the text; EN_CHANGE
  bool click(int id);  // an automatic check box toggles first; BN_CLICKED
  void close();        // WM_CLOSE; left to the default handling it is a click on Cancel
  void move_to(int32_t left, int32_t top);

  INT_PTR send(unsigned msg, WPARAM wp, LPARAM lp);
  const dialog_resource& resource() const { return resource_; }
  const std::vector<control>& controls() const { return controls_; }
  const control* find(int id) const;
  rect_t rect() const { return rect_; }
  bool ended() const { return ended_; }
  INT_PTR result() const { return result_; }

 private:
  control* find_mutable(int id);

  const dialog_resource& resource_;
  DLGPROC proc_;
  std::vector<control> controls_;
  std::string caption_;
  rect_t rect_;
  LPARAM user_data_ = 0;
  bool ended_ = false;
  INT_PTR result_ = 0;
};

// Runs while a modal dialog is shown; returning without ending it closes it.
using dialog_presenter = std::function<void(host_window&)>;

class dialog_host {
 public:
  static dialog_host& get();

  // Null: modal dialogs cannot be shown (dialog_box answers -1).
  void set_presenter(dialog_presenter presenter) { presenter_ = std::move(presenter); }
  void set_monitors(std::vector<rect_t> monitors) { monitors_ = std::move(monitors); }
  const std::vector<rect_t>& monitors() const { return monitors_; }
  bool rect_on_monitor(const rect_t& rect) const;

  host_window* main_window() { return &main_; }
  host_window* create(const dialog_resource& resource, HWND parent, DLGPROC proc, LPARAM param);
  INT_PTR run_modal(const dialog_resource& resource, HWND parent, DLGPROC proc, LPARAM param);
  // What the last modal dialog ended with (-1 before any, or when it could not be shown).
  INT_PTR last_result() const { return last_result_; }
  void destroy(HWND wnd);
  // Windows that exist (the main window aside), oldest first.
  std::vector<host_window*> windows() const;
  // The newest window made from resource id, or null.
  host_window* find_window(int resource_id) const;

 private:
  dialog_host();

  dialog_presenter presenter_;
  std::vector<rect_t> monitors_;
  host_window main_;
  std::vector<std::unique_ptr<host_window>> windows_;
  INT_PTR last_result_ = -1;
};

// A script for the next modal dialogs: types texts (control id, text) and then clicks
// button_id. Fields left out of texts keep what the dialog put in them.
dialog_presenter dialog_script(std::vector<std::pair<int, std::string>> texts, int button_id);
