// Dialogs on a terminal (ncurses): the window's controls drawn from its resource as a form.
// Tab and Shift-Tab move between controls, Space toggles a check box or presses a button,
// Enter presses the focused button or else the default one, Esc (or Ctrl-C) cancels; typing
// edits the focused text box (its text is selected when the focus arrives, so typing
// replaces it).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/core/dialog_host.h"

// Cells on a terminal, in screen pixels: 3 x 8 dialog units.
constexpr int terminal_cell_width = 3 * dialog_unit_pixels;
constexpr int terminal_cell_height = 8 * dialog_unit_pixels;

// Whether standard input and output are a terminal.
bool terminal_available();
// The terminal's screen as the host's one monitor (pixels).
rect_t terminal_monitor();

// A button of the host's own, drawn below the window.
struct terminal_button {
  int id;
  const char* text;
  bool is_default;  // Enter
  bool is_cancel;   // Esc
  bool confirms = false;  // takes the typed values: checked first (terminal_form::check)
};

// Asked before the typed values are taken (OK, or a confirming host button): the reason to
// refuse them, shown in the dialog ("Length: \"abc\" is not a time ..."), or empty to go on.
using terminal_check = std::function<std::string(host_window& window)>;

struct terminal_form {
  std::string title;  // drawn in the frame; empty: the window's caption
  std::vector<terminal_button> buttons;
  // A host button was pressed; true ends the form.
  std::function<bool(int id)> on_button;
  // A line under the frame (for example the page's state), asked for at every redraw.
  std::function<std::string()> status;
  terminal_check check;
};

// Shows the window until it ends (a modal dialog) or on_button says so. False when the
// terminal cannot be used or stops giving keys. A window wider or taller than the terminal
// is laid out one row of controls per line with its buttons at the bottom; when even that
// does not fit, the form says the terminal is too small (Esc still cancels).
bool terminal_run_form(host_window& window, const terminal_form& form);

// The presenter for modal dialogs; sets *failed (when given) if the terminal could not show
// the dialog, which then ends as cancelled. check (when given) is asked before OK.
dialog_presenter terminal_presenter(bool* failed, terminal_check check = {});
