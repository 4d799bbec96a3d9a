/*
 * Runs a dialog window as a keyboard form on a curses screen and reports whether the terminal kept
 * giving keys. terminal_run_form sets up the screen and hands a form_session the window and the
 * form; the session loops over draw, getch and handle until the window has ended or a host button
 * says so. The session keeps only focus, cursor, selection, scroll and message, while texts and
 * check marks are read from the window at each redraw and changed through its click and type_text.
 * Each redraw starts from an empty screen and picks the natural layout, the compact one or a "too
 * small" notice, and that choice decides which keys handle accepts next.
 */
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
constexpr const char* short_help_line = "Tab:move Spc:toggle Enter:OK Esc:cancel";

// Dialog units to cells, rounded.
int to_col(int dlu) { return (dlu * 2 + 3) / 6; }
// Eight units make a row and halves round up: 11 units give 15 / 8 = 1, 12 give 16 / 8 = 2. to_col
// does the same with three units to a column, so 50 units give 103 / 6 = 17.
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
// A tab stop alone is not enough: group boxes and labels are left out even when they carry the
// style, since handle has nothing to do for them.
bool is_focusable(const dialog_control& c) {
  return (c.style & WS_TABSTOP) && !is_group(c) && c.kind != control_class::label;
}

// Text clipped to the screen.
void put(int row, int col, const std::string& text, attr_t attr = A_NORMAL) {
  // Callers may pass positions outside the screen. One byte counts as one cell here, in the
  // clipping as in the width sums of both layouts.
  if (row < 0 || row >= LINES) return;
  std::string s = text;
  // Text that starts left of the screen loses its hidden part: "[ OK ]" at column -3 is drawn as
  // "K ]" at column 0.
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
  // Each cell is tested by itself, so a frame partly off the screen still shows the edges that are
  // on it. Only the edges are written; whatever was drawn inside stays.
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

// The state of one run of a form. focus_ lists everything Tab can reach, window controls and host
// buttons in one ring, and current_ is a position in that list, not a control index.
class form_session {
 public:
  // Window and form are held by reference and must outlive the session.
  form_session(host_window& w, const terminal_form& form) : w_(w), form_(form) {
    const auto& controls = w_.controls();
    for (size_t i = 0; i < controls.size(); i++)
      if (is_focusable(*controls[i].resource)) focus_.push_back(int(i));
    // Host buttons follow the controls in Tab order. They are stored as negative numbers to tell
    // them from control indexes: button 0 is -1, button 2 is -3, and -1 - value gives the index
    // back.
    for (size_t i = 0; i < form_.buttons.size(); i++) focus_.push_back(-1 - int(i));
    // The form begins in its first text box, else at its first control.
    for (size_t i = 0; i < focus_.size(); i++)
      if (focus_[i] >= 0 && controls[size_t(focus_[i])].resource->kind == control_class::edit) {
        current_ = i;
        break;
      }
    // The first field gets the same treatment as one reached by Tab, so its text starts selected.
    enter_field();
  }

  // False when the terminal stopped giving keys (closed, or failing on every read).
  bool run() {
    int errors = 0;
    for (;;) {
      // Tested before drawing, so a window that has already ended is not painted again. A dialog's
      // own buttons end it through ended(), host buttons through done_.
      if (w_.ended() || done_) return true;
      draw();
      int key = getch();
      if (key == ERR) {
        // A read interrupted by a signal is retried; a terminal that keeps failing ends the form.
        if (!isatty(STDIN_FILENO) || ++errors > 100) return false;
        continue;
      }
      // Any real key clears the count, so only an unbroken run of failures, the 101st in a row,
      // ends the form.
      errors = 0;
      handle(key);
    }
  }

 private:
  // Null when a host button has the focus or nothing can take it. The drawing code compares this
  // address with that of each control to find the focused one.
  const host_window::control* focused_control() const {
    if (focus_.empty() || focus_[current_] < 0) return nullptr;
    return &w_.controls()[size_t(focus_[current_])];
  }
  const terminal_button* focused_button() const {
    if (focus_.empty() || focus_[current_] >= 0) return nullptr;
    return &form_.buttons[size_t(-1 - focus_[current_])];
  }

  // Puts the cursor after the last character and selects the text, if the field is a text box with
  // something in it. With "abc" the cursor is 3 and the next typed character replaces all three.
  void enter_field() {
    const host_window::control* c = focused_control();
    cursor_ = c ? c->text.size() : 0;
    selected_ = c && c->resource->kind == control_class::edit && !c->text.empty();
  }

  void move_focus(int step) {
    if (focus_.empty()) return;
    // The size is added before the unsigned arithmetic so that a step of -1 cannot go below zero:
    // with 4 entries, from 0, (0 + 4 + 3) % 4 = 3, the last one.
    current_ = (current_ + focus_.size() + size_t(step + int(focus_.size()))) % focus_.size();
    enter_field();
  }

  // The form's check refuses the typed values: its reason is shown and nothing is pressed.
  bool refused() {
    // Without a check nothing is refused. An empty answer leaves message_ empty, which is what
    // lets the press go on.
    if (!form_.check) return false;
    message_ = form_.check(w_);
    return !message_.empty();
  }

  // The check comes before on_button, so a refused press never reaches the host. When on_button
  // returns false, or is not set, the form stays open.
  void press_host(const terminal_button& b) {
    if (b.confirms && refused()) return;
    if (form_.on_button && form_.on_button(b.id)) done_ = true;
  }

  // Only IDOK is held back by the check; a check box or another button goes straight to the
  // window.
  void click(int id) {
    if (id == IDOK && refused()) return;
    w_.click(id);
  }

  // The window's own default button wins over the host's, and plain IDOK is the last resort. The
  // first match ends the search, so one Enter makes one press.
  void press_default() {
    for (const auto& c : w_.controls())
      if (is_push(*c.resource) && button_type(c.resource->style) == BS_DEFPUSHBUTTON) {
        click(c.resource->id);
        return;
      }
    for (const terminal_button& b : form_.buttons)
      if (b.is_default) return press_host(b);
    click(IDOK);
  }

  // A host cancel button takes the place of IDCANCEL: the window then gets no click, and on_button
  // decides whether the form ends.
  void cancel() {
    for (const terminal_button& b : form_.buttons)
      if (b.is_cancel) return press_host(b);
    w_.click(IDCANCEL);
  }

  // Works on a copy of the text and passes the result to the window only if it differs, so moving
  // the cursor or pressing Backspace at the start sends nothing.
  void edit(const host_window::control& c, int key) {
    std::string text = c.text;
    cursor_ = std::min(cursor_, text.size());  // the procedure may have rewritten the text
    if (key == KEY_LEFT || key == KEY_RIGHT || key == KEY_HOME || key == KEY_END) {
      // Moving the cursor drops the selection but keeps the text, so the next character is
      // inserted instead of replacing everything.
      selected_ = false;
      if (key == KEY_LEFT && cursor_ > 0) cursor_--;
      if (key == KEY_RIGHT && cursor_ < text.size()) cursor_++;
      if (key == KEY_HOME) cursor_ = 0;
      if (key == KEY_END) cursor_ = text.size();
      return;
    }
    // Terminals differ in what the Backspace key sends, so the curses key, DEL (127) and BS (8)
    // are all taken.
    if (key == KEY_BACKSPACE || key == 127 || key == 8) {
      if (selected_) {
        text.clear();
        cursor_ = 0;
      } else if (cursor_ > 0) {
        // The cursor steps back first, then the character under it goes: in "abc" with the cursor
        // at 3, index 2 is erased and the cursor stays at 2.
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
      // The selection is always the whole text, so replacing it means clearing it and inserting at
      // 0.
      if (selected_) {
        text.clear();
        cursor_ = 0;
      }
      text.insert(cursor_++, 1, char(key));
    } else {
      // Other keys leave both text and selection as they were.
      return;
    }
    selected_ = false;
    if (text != c.text) w_.type_text(c.resource->id, text);
  }

  // The order of the tests matters: cancelling comes before the too_small_ test so that it works
  // when no field is shown, and Space is tried as a press before it can reach edit as a character.
  void handle(int key) {
    const host_window::control* c = focused_control();
    const terminal_button* b = focused_button();
    // A resize only needs the redraw that run does next. Returning before the message is cleared
    // keeps a refusal's reason on the screen.
    if (key == KEY_RESIZE) return;
    message_.clear();
    if (key == key_escape || key == key_interrupt) return cancel();
    if (too_small_) return;  // nothing shown to act on
    if (key == '\t' || key == KEY_DOWN) return move_focus(1);
    if (key == KEY_BTAB || key == KEY_UP) return move_focus(-1);
    // With nonl in force the Enter key arrives as a carriage return; the newline and the keypad's
    // Enter count as well.
    if (key == '\n' || key == '\r' || key == KEY_ENTER) {
      if (b) return press_host(*b);
      if (c && is_push(*c->resource)) {
        click(c->resource->id);
        return;
      }
      return press_default();
    }
    // In a text box neither of these tests holds, so Space falls through to edit and is typed.
    if (key == ' ' && b) return press_host(*b);
    if (key == ' ' && c && c->resource->kind == control_class::button) {
      click(c->resource->id);
      return;
    }
    if (c && c->resource->kind == control_class::edit) edit(*c, key);
  }

  // The host's buttons in a row, each followed by a space.
  size_t host_buttons_width() const {
    size_t n = 0;
    // The 5 is "[ " and " ]" plus the space after the button: "OK" takes 7 columns.
    for (const terminal_button& b : form_.buttons) n += std::strlen(b.text) + 5;
    return n;
  }

  // The status line: a refusal's reason first, else the form's own line.
  std::string status_text() const {
    if (!message_.empty()) return message_;
    return form_.status ? form_.status() : std::string();
  }

  // The long text needs 63 columns and the short one 39, so a 60-column terminal gets the short
  // one.
  void draw_help() { put(LINES - 1, 0, COLS >= int(std::strlen(help_line)) ? help_line : short_help_line, A_DIM); }

  // An edit box's text, scrolled so that the cursor stays in view.
  void draw_edit(const host_window::control& c, int row, int col, int width, bool focused, int& cursor_row,
                 int& cursor_col) {
    size_t pos = focused ? std::min(cursor_, c.text.size()) : 0;
    // The last cell is kept for a cursor standing after the text: with width 10 and cursor 12, the
    // text is shown from index 3 and the cursor lands in the tenth cell. An unfocused box shows
    // its beginning.
    size_t first = pos >= size_t(width) ? pos - size_t(width) + 1 : 0;
    std::string shown = c.text.substr(std::min(first, c.text.size()));
    if (int(shown.size()) > width) shown.resize(size_t(width));
    // Padding with spaces makes the underline mark the box's full width, even when it is empty.
    shown.resize(size_t(width), ' ');
    put(row, col, shown, A_UNDERLINE | (focused && selected_ ? A_REVERSE : A_NORMAL));
    if (focused) cursor_row = row, cursor_col = col + int(pos - first);
  }

  // Both forms add four characters, so being the default does not change a button's width.
  std::string push_label(const host_window::control& c) const {
    bool is_default = button_type(c.resource->style) == BS_DEFPUSHBUTTON;
    return (is_default ? "< " : "[ ") + c.text + (is_default ? " >" : " ]");
  }

  // The window's natural layout needs this many columns and rows inside the frame.
  void natural_size(int& cols, int& rows) const {
    const auto& controls = w_.controls();
    // Starts from the host's buttons, so the columns suffice for them even when the window has no
    // controls. A control ending at unit 90 asks for 30 + 2 = 32 columns.
    cols = 1 + int(host_buttons_width());
    rows = 1;
    for (const auto& c : controls) {
      cols = std::max(cols, to_col(c.resource->x + c.resource->cx) + 2);
      rows = std::max(rows, (is_group(*c.resource) ? to_row(c.resource->y + c.resource->cy)
                                                   : middle_row(*c.resource)) + 2);
    }
    // Controls placed below the window's own height do not make the form taller. The two rows
    // added next are a blank one and the host's buttons.
    rows = std::min(std::max(to_row(w_.resource().cy), 1), rows);
    if (!form_.buttons.empty()) rows += 2;
  }

  void draw() {
    erase();
    // Reset at every draw, since the terminal may have grown; only draw_too_small sets it again.
    too_small_ = false;
    int natural_cols = 0, natural_rows = 0;
    natural_size(natural_cols, natural_rows);
    // Frame (2 rows), status line and help line around the window.
    if (natural_cols > COLS - 2 || natural_rows + 4 > LINES) return draw_compact();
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
    // The window's place is in pixels, in the scale terminal_monitor reports, so dividing by the
    // cell size gives cells. The 1 leaves room for the frame.
    int left = rect.left / terminal_cell_width + 1;
    int top = rect.top / terminal_cell_height + 1;
    // Keeps both side borders on the screen: with 80 columns and a width of 40, left is at most 39
    // and the right border falls in column 79.
    left = std::max(1, std::min(left, COLS - cols - 1));
    top = std::max(1, std::min(top, LINES - inner_rows - 2));
    frame(top - 1, left - 1, top + inner_rows, left + cols);
    std::string title = form_.title.empty() ? w_.get_caption() : form_.title;
    if (!title.empty()) put(top - 1, left + 1, " " + title + " ", A_BOLD);

    // Stays -1 unless a focused item is drawn; the cursor is then not moved at the end.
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
        // Centred in the control's box: a 6-column label in 17 columns starts 5 in. A label wider
        // than its box starts at the box's left edge.
        int at = col + std::max(0, (width - int(label.size())) / 2);
        put(row, at, label, hl | (is_default ? A_BOLD : A_NORMAL));
        if (focused) cursor_row = row, cursor_col = at + 2;
      } else if (d.kind == control_class::label) {
        int at = (d.style & SS_RIGHT) ? col + width - int(c.text.size()) : col;
        // A right-aligned text longer than its box would start before it; the limit keeps it from
        // running over the left border.
        put(row, std::max(at, left), c.text);
      } else if (d.kind == control_class::edit) {
        draw_edit(c, row, col, width, focused, cursor_row, cursor_col);
      }
    }
    if (!form_.buttons.empty()) {
      int brow = top + rows + 1;
      // Aligned to the right. The width includes the space after the last button, which leaves one
      // free column before the border.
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
    put(top + inner_rows + 1, left, status_text(), message_.empty() ? A_NORMAL : A_BOLD);
    draw_help();
    // Done after all the drawing, because each put moves the cursor, and before refresh, which
    // shows it where it was left.
    if (cursor_row >= 0 && cursor_row < LINES && cursor_col >= 0 && cursor_col < COLS)
      move(cursor_row, cursor_col);
    refresh();
  }

  // One piece of the compact layout: a control, a host button (-1 - index) or plain text.
  struct cell {
    // The width is kept apart from the text because check marks and edit boxes reserve room here
    // but take their content from the control when drawn.
    int line = 0, col = 0, width = 0;
    std::string text;
    int control = -1000;  // control index, -1 - host button index, or -1000 for text
    bool edit = false;
  };

  // Pieces flowed into lines of width columns: a piece that does not fit on the current
  // line starts the next; a text longer than a line is broken at spaces.
  struct flow {
    explicit flow(int w) : width(w) {}
    int width, line = 0, col = 0;
    std::vector<cell> cells;
    // Indent is the column where continuation lines start. False means the piece does not fit even
    // on a line of its own and was not stored; callers combine these answers to decide whether the
    // layout is usable.
    bool add(cell c, int indent) {
      if (col > 0) col++;  // the space before it
      if (c.control == -1000) {
        // Text: as much as fits on this line, broken at a space, the rest on the next.
        while (c.width > width - col) {
          size_t room = size_t(std::max(width - col, 0));
          // The search includes the position just past the room, so a word that ends exactly at
          // the edge stays: "The terminal is too small" in 20 columns breaks at 19, leaving
          // "small" for the next line.
          size_t cut = c.text.rfind(' ', room);
          if (cut == std::string::npos || cut == 0) {
            // With no space to break at and something already on the line, the text is tried again
            // on a fresh line.
            if (col > indent) {
              line++, col = indent;
              continue;
            }
            cut = room;
          }
          cells.push_back({line, col, int(cut), c.text.substr(0, cut)});
          c.text = c.text.substr(std::min(c.text.size(), cut + 1));
          c.width = int(c.text.size());
          line++, col = indent;
        }
      } else if (c.width > width - col && col > indent) {
        // A control or button is never split; it moves to the next line whole.
        line++, col = indent;
      }
      if (c.width > width - col) return false;
      c.line = line, c.col = col;
      col += c.width;
      cells.push_back(c);
      return true;
    }
    void new_line() {
      // Does nothing on an empty line, so repeated calls leave no gaps. After a final call, line
      // is the number of lines used, which draw_compact relies on.
      if (col > 0) line++, col = 0;
    }
  };

  // One row of the window's controls per line, its push buttons and the host's below.
  void draw_compact() {
    const auto& controls = w_.controls();
    const int cols = COLS - 2;
    std::vector<size_t> order;
    // Push buttons are kept out of the body, since they go in a flow of their own that does not
    // scroll.
    for (size_t i = 0; i < controls.size(); i++)
      if (!is_push(*controls[i].resource)) order.push_back(i);
    // Values are doubled so that the middle, y + cy / 2, stays a whole number until it is turned
    // into a row.
    auto row_of = [&](size_t i) {
      const dialog_control& d = *controls[i].resource;
      return is_group(d) ? 2 * d.y : 2 * d.y + d.cy;  // a group's title comes before its contents
    };
    // Group boxes are sections, one after the other (by their place); a control belongs to
    // the group box around its middle, and controls outside any come first.
    std::vector<size_t> groups;
    for (size_t i = 0; i < controls.size(); i++)
      if (is_group(*controls[i].resource)) groups.push_back(i);
    std::stable_sort(groups.begin(), groups.end(), [&](size_t a, size_t b) {
      const dialog_control &x = *controls[a].resource, &y = *controls[b].resource;
      return x.y != y.y ? x.y < y.y : x.x < y.x;
    });
    // Gives the position of the first box in sorted order that holds the control's middle, or -1,
    // which sorts before every group. With x 10 and cx 40 the doubled middle is 60, inside a box
    // from 5 to 105 because 10 < 60 < 210.
    auto section = [&](size_t i) {
      const dialog_control& d = *controls[i].resource;
      for (size_t g = 0; g < groups.size(); g++) {
        if (groups[g] == i) return int(g);
        const dialog_control& box = *controls[groups[g]].resource;
        int mx = 2 * d.x + d.cx, my = 2 * d.y + d.cy;
        if (mx > 2 * box.x && mx < 2 * (box.x + box.cx) && my > 2 * box.y && my < 2 * (box.y + box.cy)) return int(g);
      }
      return -1;
    };
    // Sorted by section, then group title, then row, then x. Rows are compared after rounding to
    // cells, so controls a few units apart in height still share a line and are ordered from left
    // to right.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      int sa = section(a), sb = section(b);
      if (sa != sb) return sa < sb;
      if (is_group(*controls[a].resource) != is_group(*controls[b].resource)) return is_group(*controls[a].resource);
      int ra = to_row(row_of(a) / 2), rb = to_row(row_of(b) / 2);
      if (ra != rb) return ra < rb;
      return controls[a].resource->x < controls[b].resource->x;
    });
    flow body(std::max(cols, 1));
    bool fits = cols > 0;
    int last_row = -1;
    for (size_t i : order) {
      const host_window::control& c = controls[i];
      const dialog_control& d = *c.resource;
      int row = to_row(row_of(i) / 2);
      if (row != last_row || is_group(d)) body.new_line();
      last_row = is_group(d) ? -1 : row;
      if (is_check(d)) {
        // The mark and its caption are two pieces, so that a long caption can wrap. The indent of
        // 4 is the mark and a space, which lines the wrapped text up under the caption when the
        // mark starts the line.
        fits &= body.add({0, 0, 3, "", int(i)}, 4);
        fits &= body.add({0, 0, int(c.text.size()), c.text}, 4);
      } else if (d.kind == control_class::edit) {
        // Boxes are cut to 10 columns at most to save room; draw_edit scrolls longer text inside
        // them.
        fits &= body.add({0, 0, std::min(std::max(to_col(d.cx), 1), 10), "", int(i), true}, 2);
      } else if (!c.text.empty()) {
        fits &= body.add({0, 0, int(c.text.size()), c.text}, 2);
      }
      if (is_group(d)) body.new_line();
    }
    // Closes the last line so that body.line counts it.
    body.new_line();
    flow buttons(std::max(cols, 1));
    for (size_t i = 0; i < controls.size(); i++)
      if (is_push(*controls[i].resource))
        fits &= buttons.add({0, 0, int(push_label(controls[i]).size()), push_label(controls[i]), int(i)}, 0);
    for (size_t i = 0; i < form_.buttons.size(); i++) {
      std::string label = std::string("[ ") + form_.buttons[i].text + " ]";
      fits &= buttons.add({0, 0, int(label.size()), label, -1 - int(i)}, 0);
    }
    buttons.new_line();
    // Lines of the body on the screen: all, or (scrolled to the focus) what leaves room for
    // the frame, the blank line and buttons, the status and help lines.
    const int shown = std::min(body.line, LINES - 4 - 1 - buttons.line);
    // At least two body lines must be visible, or the whole body if it is shorter. With 24 lines
    // and one line of buttons there is room for 18.
    if (!fits || shown < std::min(body.line, 2)) return draw_too_small(body.line + buttons.line + 5);
    for (const cell& k : body.cells)
      if (k.control >= 0 && focused_control() == &controls[size_t(k.control)]) {
        if (k.line < scroll_) scroll_ = k.line;
        if (k.line >= scroll_ + shown) scroll_ = k.line - shown + 1;
      }
    // The terminal may have grown since the last draw; this pulls the start back so that no empty
    // lines follow the body.
    scroll_ = std::max(0, std::min(scroll_, body.line - shown));
    const int inner = shown + 1 + buttons.line;

    const int top = 1, left = 1;
    frame(0, 0, inner + 1, cols + 1);
    std::string title = form_.title.empty() ? w_.get_caption() : form_.title;
    if (!title.empty()) put(0, 2, " " + title + " ", A_BOLD);
    int cursor_row = -1, cursor_col = -1;
    auto draw_cell = [&](const cell& k, int row) {
      int col = left + k.col;
      // Plain text must be tested first, as -1000 would also pass for a host button below.
      if (k.control <= -1000) return put(row, col, k.text);
      if (k.control < 0) {
        const terminal_button& b = form_.buttons[size_t(-1 - k.control)];
        bool focused = focused_button() == &b;
        put(row, col, k.text, (focused ? A_REVERSE : A_NORMAL) | (b.is_default ? A_BOLD : A_NORMAL));
        if (focused) cursor_row = row, cursor_col = col + 2;
        return;
      }
      const host_window::control& c = controls[size_t(k.control)];
      bool focused = focused_control() == &c;
      if (k.edit) return draw_edit(c, row, col, k.width, focused, cursor_row, cursor_col);
      if (is_check(*c.resource)) {
        put(row, col, c.check == BST_CHECKED ? "[x]" : "[ ]", focused ? A_REVERSE : A_NORMAL);
        if (focused) cursor_row = row, cursor_col = col + 1;
        return;
      }
      bool is_default = button_type(c.resource->style) == BS_DEFPUSHBUTTON;
      put(row, col, k.text, (focused ? A_REVERSE : A_NORMAL) | (is_default ? A_BOLD : A_NORMAL));
      if (focused) cursor_row = row, cursor_col = col + 2;
    };
    for (const cell& k : body.cells)
      if (k.line >= scroll_ && k.line < scroll_ + shown) draw_cell(k, top + k.line - scroll_);
    // The marks sit on the right border. Scrolling happens only with two or more lines shown, so
    // they never fall on the same cell.
    if (scroll_ > 0) put(top, cols + 1, "^");
    if (scroll_ + shown < body.line) put(top + shown - 1, cols + 1, "v");
    // Buttons are drawn whatever the scroll position, below one blank line.
    for (const cell& k : buttons.cells) draw_cell(k, top + shown + 1 + k.line);
    put(inner + 2, 0, status_text(), message_.empty() ? A_NORMAL : A_BOLD);
    draw_help();
    if (cursor_row >= 0 && cursor_row < LINES && cursor_col >= 0 && cursor_col < COLS) move(cursor_row, cursor_col);
    refresh();
  }

  void draw_too_small(int rows_needed) {
    too_small_ = true;
    erase();
    // The notice is wrapped with the same flow; lines that do not fit on the screen are dropped by
    // put.
    flow text(std::max(COLS, 1));
    std::string says = "The terminal is too small for this dialog (" + std::to_string(COLS) + "x" +
                           std::to_string(LINES) + "; it needs " + std::to_string(rows_needed) +
                           " lines). Enlarge it, or press Esc to cancel.";
    text.add({0, 0, int(says.size()), says}, 0);
    for (const cell& k : text.cells) put(k.line, k.col, k.text);
    refresh();
  }

  host_window& w_;
  const terminal_form& form_;
  std::string message_;     // why the typed values were refused, until the next key
  bool too_small_ = false;  // the last draw found no room for the dialog
  int scroll_ = 0;          // first body line shown by the compact layout
  std::vector<int> focus_;  // control index, or -1 - host button index
  // A position in focus_; it means nothing while focus_ is empty, which is why the users test that
  // first.
  size_t current_ = 0;
  // An index into the focused box's text. The window may shorten that text by itself, so edit and
  // draw_edit limit it before use.
  size_t cursor_ = 0;
  bool selected_ = false;
  bool done_ = false;
};
}  // namespace

bool terminal_available() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

rect_t terminal_monitor() {
  // Asks the system, not curses, so it works before a screen is set up. A failed call or a size of
  // zero gives 80 x 24.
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
  // newterm returns null when it cannot set up the terminal, where initscr would end the program.
  // No terminal mode has been changed by this code at that point.
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (!screen) return false;
  set_term(screen);
  // Curses waits this many milliseconds after an Esc to see whether it begins a function key's
  // sequence; its default wait would make cancelling feel slow.
  set_escdelay(25);
  // Raw: Ctrl-C cancels like Esc instead of killing the program with the terminal unrestored.
  raw();
  noecho();
  nonl();
  // Makes curses turn the sequences of arrows, Home, End and the like into the KEY_ values that
  // handle and edit compare with.
  keypad(stdscr, TRUE);
  curs_set(1);
  bool answered;
  {
    form_session session(window, form);
    answered = session.run();
  }
  // The terminal is restored first, and only then is the screen's memory freed.
  endwin();
  delscreen(screen);
  return answered;
}

// The check is copied into the presenter, but failed is kept as a pointer and must stay valid as
// long as the presenter is used. It is only ever set to true, so the caller clears it beforehand.
dialog_presenter terminal_presenter(bool* failed, terminal_check check) {
  return [failed, check](host_window& window) {
    terminal_form form;
    form.check = check;
    if (!terminal_run_form(window, form) && failed) *failed = true;
  };
}
