#include "platform/core/terminal_dialog.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr int key_escape = 27;
constexpr int key_interrupt = 3;  // Ctrl-C, read as a key in raw mode
constexpr const char* help_line =
    "Tab: next field   Space: toggle/press   Enter: OK   Esc: cancel";

// Dialog units to cells, rounded.
int to_col(int dlu) { return (dlu * 2 + 3) / 6; }
int to_row(int dlu) { return (dlu + 4) / 8; }
// The row of a one-line control: where its vertical middle falls.
int middle_row(const dialog_control& c) { return (2 * c.y + c.cy + 8) / 16; }

bool is_group(const dialog_control& c) {
  return c.kind == control_class::button && button_type(c.style) == BS_GROUPBOX;
}
bool is_check(const dialog_control& c) {
  return c.kind == control_class::button && button_type(c.style) == BS_AUTOCHECKBOX;
}
bool is_push(const dialog_control& c) {
  uint32_t t = button_type(c.style);
  return c.kind == control_class::button && (t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON);
}
bool is_focusable(const dialog_control& c) {
  return (c.style & WS_TABSTOP) && !is_group(c) && c.kind != control_class::label;
}

// Text clipped to the screen.
void put(int row, int col, const std::string& text, attr_t attr = A_NORMAL) {
  if (row < 0 || row >= LINES) return;
  std::string s = text;
  if (col < 0) {
    if (size_t(-col) >= s.size()) return;
    s.erase(0, size_t(-col));
    col = 0;
  }
  if (col >= COLS) return;
  if (int(s.size()) > COLS - col) s.resize(size_t(COLS - col));
  attron(attr);
  mvaddnstr(row, col, s.c_str(), int(s.size()));
  attroff(attr);
}

// Plain characters, so that the form reads the same on every terminal and in captures.
void frame(int top, int left, int bottom, int right) {
  for (int c = left + 1; c < right; c++) {
    if (top >= 0 && top < LINES && c >= 0 && c < COLS) mvaddch(top, c, '-');
    if (bottom >= 0 && bottom < LINES && c >= 0 && c < COLS) mvaddch(bottom, c, '-');
  }
  for (int r = top + 1; r < bottom; r++) {
    if (r >= 0 && r < LINES && left >= 0 && left < COLS) mvaddch(r, left, '|');
    if (r >= 0 && r < LINES && right >= 0 && right < COLS) mvaddch(r, right, '|');
  }
  auto corner = [](int r, int c, chtype ch) {
    if (r >= 0 && r < LINES && c >= 0 && c < COLS) mvaddch(r, c, ch);
  };
  corner(top, left, '+');
  corner(top, right, '+');
  corner(bottom, left, '+');
  corner(bottom, right, '+');
}

class form_session {
 public:
  form_session(host_window& w, const terminal_form& form) : w_(w), form_(form) {
    const auto& controls = w_.controls();
    for (size_t i = 0; i < controls.size(); i++)
      if (is_focusable(*controls[i].resource)) focus_.push_back(int(i));
    for (size_t i = 0; i < form_.buttons.size(); i++) focus_.push_back(-1 - int(i));
    // The form begins in its first text box, else at its first control.
    for (size_t i = 0; i < focus_.size(); i++)
      if (focus_[i] >= 0 && controls[size_t(focus_[i])].resource->kind == control_class::edit) {
        current_ = i;
        break;
      }
    enter_field();
  }

  // False when the terminal stopped giving keys (closed, or failing on every read).
  bool run() {
    int errors = 0;
    for (;;) {
      if (w_.ended() || done_) return true;
      draw();
      int key = getch();
      if (key == ERR) {
        // A read interrupted by a signal is retried; a terminal that keeps failing ends the form.
        if (!isatty(STDIN_FILENO) || ++errors > 100) return false;
        continue;
      }
      errors = 0;
      handle(key);
    }
  }

 private:
  const host_window::control* focused_control() const {
    if (focus_.empty() || focus_[current_] < 0) return nullptr;
    return &w_.controls()[size_t(focus_[current_])];
  }
  const terminal_button* focused_button() const {
    if (focus_.empty() || focus_[current_] >= 0) return nullptr;
    return &form_.buttons[size_t(-1 - focus_[current_])];
  }

  void enter_field() {
    const host_window::control* c = focused_control();
    cursor_ = c ? c->text.size() : 0;
    selected_ = c && c->resource->kind == control_class::edit && !c->text.empty();
  }

  void move_focus(int step) {
    if (focus_.empty()) return;
    current_ = (current_ + focus_.size() + size_t(step + int(focus_.size()))) % focus_.size();
    enter_field();
  }

  void press_host(const terminal_button& b) {
    if (form_.on_button && form_.on_button(b.id)) done_ = true;
  }

  void press_default() {
    for (const auto& c : w_.controls())
      if (is_push(*c.resource) && button_type(c.resource->style) == BS_DEFPUSHBUTTON) {
        w_.click(c.resource->id);
        return;
      }
    for (const terminal_button& b : form_.buttons)
      if (b.is_default) return press_host(b);
    w_.click(IDOK);
  }

  void cancel() {
    for (const terminal_button& b : form_.buttons)
      if (b.is_cancel) return press_host(b);
    w_.click(IDCANCEL);
  }

  void edit(const host_window::control& c, int key) {
    std::string text = c.text;
    cursor_ = std::min(cursor_, text.size());  // the procedure may have rewritten the text
    if (key == KEY_LEFT || key == KEY_RIGHT || key == KEY_HOME || key == KEY_END) {
      selected_ = false;
      if (key == KEY_LEFT && cursor_ > 0) cursor_--;
      if (key == KEY_RIGHT && cursor_ < text.size()) cursor_++;
      if (key == KEY_HOME) cursor_ = 0;
      if (key == KEY_END) cursor_ = text.size();
      return;
    }
    if (key == KEY_BACKSPACE || key == 127 || key == 8) {
      if (selected_) {
        text.clear();
        cursor_ = 0;
      } else if (cursor_ > 0) {
        text.erase(--cursor_, 1);
      }
    } else if (key == KEY_DC) {
      if (selected_) {
        text.clear();
        cursor_ = 0;
      } else if (cursor_ < text.size()) {
        text.erase(cursor_, 1);
      }
    } else if (key >= 32 && key < 127) {
      if (selected_) {
        text.clear();
        cursor_ = 0;
      }
      text.insert(cursor_++, 1, char(key));
    } else {
      return;
    }
    selected_ = false;
    if (text != c.text) w_.type_text(c.resource->id, text);
  }

  void handle(int key) {
    const host_window::control* c = focused_control();
    const terminal_button* b = focused_button();
    if (key == '\t' || key == KEY_DOWN) return move_focus(1);
    if (key == KEY_BTAB || key == KEY_UP) return move_focus(-1);
    if (key == key_escape || key == key_interrupt) return cancel();
    if (key == '\n' || key == '\r' || key == KEY_ENTER) {
      if (b) return press_host(*b);
      if (c && is_push(*c->resource)) {
        w_.click(c->resource->id);
        return;
      }
      return press_default();
    }
    if (key == KEY_RESIZE) return;
    if (key == ' ' && b) return press_host(*b);
    if (key == ' ' && c && c->resource->kind == control_class::button) {
      w_.click(c->resource->id);
      return;
    }
    if (c && c->resource->kind == control_class::edit) edit(*c, key);
  }

  // The host's buttons in a row, each followed by a space.
  size_t host_buttons_width() const {
    size_t n = 0;
    for (const terminal_button& b : form_.buttons) n += std::strlen(b.text) + 5;
    return n;
  }

  void draw() {
    erase();
    const dialog_resource& r = w_.resource();
    const auto& controls = w_.controls();
    // The frame shrinks to what the controls and the host's buttons need (a page is larger
    // than its controls), and to the screen.
    int needed_cols = 1 + int(host_buttons_width());
    int needed = 1;
    for (const auto& c : controls) {
      needed_cols = std::max(needed_cols, to_col(c.resource->x + c.resource->cx) + 2);
      needed = std::max(needed, (is_group(*c.resource) ? to_row(c.resource->y + c.resource->cy)
                                                       : middle_row(*c.resource)) + 2);
    }
    int cols = std::max(1, std::min({to_col(r.cx), needed_cols, COLS - 2}));
    int rows = std::min(std::max(to_row(r.cy), 1), needed);
    int inner_rows = rows + (form_.buttons.empty() ? 0 : 2);
    rect_t rect = w_.rect();
    int left = rect.left / terminal_cell_width + 1;
    int top = rect.top / terminal_cell_height + 1;
    left = std::max(1, std::min(left, COLS - cols - 1));
    top = std::max(1, std::min(top, LINES - inner_rows - 2));
    frame(top - 1, left - 1, top + inner_rows, left + cols);
    std::string title = form_.title.empty() ? w_.get_caption() : form_.title;
    if (!title.empty()) put(top - 1, left + 1, " " + title + " ", A_BOLD);

    int cursor_row = -1, cursor_col = -1;
    for (size_t i = 0; i < controls.size(); i++) {
      const host_window::control& c = controls[i];
      const dialog_control& d = *c.resource;
      bool focused = focused_control() == &c;
      attr_t hl = focused ? A_REVERSE : A_NORMAL;
      int col = left + to_col(d.x), width = std::max(to_col(d.cx), 1);
      int row = top + middle_row(d);
      if (is_group(d)) {
        int gtop = top + to_row(d.y), gbottom = top + to_row(d.y + d.cy);
        frame(gtop, col, gbottom, col + width);
        put(gtop, col + 1, " " + c.text + " ");
      } else if (is_check(d)) {
        put(row, col, c.check == BST_CHECKED ? "[x]" : "[ ]", hl);
        put(row, col + 4, c.text);
        if (focused) cursor_row = row, cursor_col = col + 1;
      } else if (is_push(d)) {
        bool is_default = button_type(d.style) == BS_DEFPUSHBUTTON;
        std::string label = (is_default ? "<" : "[") + std::string(" ") + c.text + " " +
                            (is_default ? ">" : "]");
        int at = col + std::max(0, (width - int(label.size())) / 2);
        put(row, at, label, hl | (is_default ? A_BOLD : A_NORMAL));
        if (focused) cursor_row = row, cursor_col = at + 2;
      } else if (d.kind == control_class::label) {
        int at = (d.style & SS_RIGHT) ? col + width - int(c.text.size()) : col;
        put(row, std::max(at, left), c.text);
      } else if (d.kind == control_class::edit) {
        // Scrolled so that the cursor stays in view.
        size_t pos = focused ? std::min(cursor_, c.text.size()) : 0;
        size_t first = pos >= size_t(width) ? pos - size_t(width) + 1 : 0;
        std::string shown = c.text.substr(std::min(first, c.text.size()));
        if (int(shown.size()) > width) shown.resize(size_t(width));
        shown.resize(size_t(width), ' ');
        put(row, col, shown, A_UNDERLINE | (focused && selected_ ? A_REVERSE : A_NORMAL));
        if (focused) cursor_row = row, cursor_col = col + int(pos - first);
      }
    }
    if (!form_.buttons.empty()) {
      int brow = top + rows + 1;
      int at = std::max(left, left + cols - int(host_buttons_width()));
      for (size_t i = 0; i < form_.buttons.size(); i++) {
        const terminal_button& b = form_.buttons[i];
        std::string label = std::string("[ ") + b.text + " ]";
        bool focused = focused_button() == &b;
        put(brow, at, label, (focused ? A_REVERSE : A_NORMAL) | (b.is_default ? A_BOLD : A_NORMAL));
        if (focused) cursor_row = brow, cursor_col = at + 2;
        at += int(label.size()) + 1;
      }
    }
    if (form_.status) put(top + inner_rows + 1, left, form_.status());
    put(LINES - 1, 0, help_line, A_DIM);
    if (cursor_row >= 0 && cursor_row < LINES && cursor_col >= 0 && cursor_col < COLS)
      move(cursor_row, cursor_col);
    refresh();
  }

  host_window& w_;
  const terminal_form& form_;
  std::vector<int> focus_;  // control index, or -1 - host button index
  size_t current_ = 0;
  size_t cursor_ = 0;
  bool selected_ = false;
  bool done_ = false;
};
}  // namespace

bool terminal_available() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

rect_t terminal_monitor() {
  struct winsize ws = {};
  int cols = 80, rows = 24;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  return {0, 0, cols * terminal_cell_width, rows * terminal_cell_height};
}

bool terminal_run_form(host_window& window, const terminal_form& form) {
  if (!terminal_available()) return false;
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (!screen) return false;
  set_term(screen);
  set_escdelay(25);
  // Raw: Ctrl-C cancels like Esc instead of killing the program with the terminal unrestored.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  curs_set(1);
  bool answered;
  {
    form_session session(window, form);
    answered = session.run();
  }
  endwin();
  delscreen(screen);
  return answered;
}

dialog_presenter terminal_presenter(bool* failed) {
  return [failed](host_window& window) {
    if (!terminal_run_form(window, terminal_form()) && failed) *failed = true;
  };
}
