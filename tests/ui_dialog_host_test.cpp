// The host's window system with a dialog procedure of the test's own (no component): the
// messages it receives, the calls it makes, and modal dialogs ending in each way.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/core/dialog_host.h"

namespace {
// Drives the host's window system with one small dialog and compares the log its procedure writes.
// The procedure adds an entry to g_seen for every message it handles, and the tests act as the
// user and then compare the log, so a missing, extra or misplaced message fails. A plain window is
// made with create and ended with destroy, while run_modal needs a presenter to play the user. The
// host is shared by the tests, so the fixture clears the log and flag before each one and removes
// the presenter afterwards.
constexpr int box = 10, check = 11, label = 12;

constexpr dialog_control controls[] = {
    {control_class::button, IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 0, 40, 14},
    {control_class::edit, box, "", ES_AUTOHSCROLL | WS_TABSTOP, 0, 20, 40, 12},
    {control_class::button, check, "Tick", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 40, 40, 10},
    {control_class::label, label, "Label", SS_LEFT, 0, 60, 40, 8},
};
// The id 7 is what find_window looks up later. Position 10,20 and size 100 by 80 are dialog units,
// which the tests multiply by dialog_unit_pixels.
constexpr dialog_resource resource = {7, WS_POPUP | WS_CAPTION, 0, 10, 20, 100, 80, "Test",
                                      "Tahoma", 8, controls, std::size(controls)};

// What the procedure saw, in order ("init", "command 10 768", "close", "destroy").
std::vector<std::string> g_seen;
// Chooses how WM_CLOSE is answered: true ends the dialog with 300, false returns 0 and leaves the
// close to the host's default handling.
bool g_handle_close = false;

INT_PTR test_proc(HWND wnd, unsigned msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      g_seen.push_back("init " + std::to_string(lp));
      uSetDlgItemText(wnd, box, "start");  // no notification for the procedure's own change
      // Checked from the start, so the first click in a test must turn it off.
      CheckDlgButton(wnd, check, BST_CHECKED);
      return 1;
    case WM_COMMAND:
      // The low word is the control's id and the high word its notification: 768 is an edit box's
      // change, 0 a button's click.
      g_seen.push_back("command " + std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)));
      // 100 and 200 differ from the button ids 1 and 2, so a result can only match if it came
      // through EndDialog.
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(wnd, LOWORD(wp) == IDOK ? 100 : 200);
      return 1;
    case WM_CLOSE:
      g_seen.push_back("close");
      if (g_handle_close) EndDialog(wnd, 300);
      return g_handle_close ? 1 : 0;
    case WM_DESTROY:
      g_seen.push_back("destroy");
      return 1;
    default:
      return 0;
  }
}

class DialogWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_handle_close = false;
  }
  // The host outlives the test, so a presenter left in place would act on a later test's dialogs.
  void TearDown() override { dialog_host::get().set_presenter(nullptr); }
};

TEST_F(DialogWindows, ProcedureCallsAndUserActions) {
  dialog_host& h = dialog_host::get();
  host_window* w = h.create(resource, h.main_window(), test_proc, 42);
  ASSERT_NE(w, nullptr);
  // The 42 given to create arrives as the lParam of WM_INITDIALOG. This being the sole entry also
  // shows that setting the box and the tick during init sent no command.
  EXPECT_EQ(g_seen, std::vector<std::string>{"init 42"});
  std::string text;
  EXPECT_TRUE(uGetDlgItemText(w, box, text));
  EXPECT_EQ(text, "start");
  EXPECT_EQ(IsDlgButtonChecked(w, check), BST_CHECKED);
  EXPECT_FALSE(uGetDlgItemText(w, 99, text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(CheckDlgButton(w, box, BST_CHECKED));  // not a button
  EXPECT_TRUE(uSetWindowText(w, "Caption \xC3\xA9"));
  EXPECT_TRUE(uGetWindowText(w, text));
  EXPECT_EQ(text, "Caption \xC3\xA9");

  // The user's edits notify; clicks on an automatic check box toggle it first.
  EXPECT_TRUE(w->type_text(box, "typed"));
  EXPECT_TRUE(w->click(check));
  EXPECT_EQ(IsDlgButtonChecked(w, check), BST_UNCHECKED);
  EXPECT_FALSE(w->type_text(check, "x"));
  EXPECT_FALSE(w->click(label));
  EXPECT_FALSE(w->click(99));
  // The refused actions above leave no entry: typing into a check box, clicking a label and using
  // an id that does not exist.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"init 42", "command 10 768", "command 11 0"}));

  // A pop-up sits at its resource position in the parent, in pixels.
  rect_t r = w->rect();
  EXPECT_EQ(r.left, 10 * dialog_unit_pixels);
  EXPECT_EQ(r.top, 20 * dialog_unit_pixels);
  EXPECT_EQ(r.right - r.left, 100 * dialog_unit_pixels);
  EXPECT_EQ(r.bottom - r.top, 80 * dialog_unit_pixels);
  window_placement p;
  ASSERT_TRUE(GetWindowPlacement(w, &p));
  // The size of the Win32 structure: three 4-byte numbers, two points and a rectangle, 12 + 16 +
  // 16 = 44.
  EXPECT_EQ(p.length, 44u);
  p.left = 5;
  p.top = 6;
  p.right = 50;
  p.bottom = 60;
  // p was filled by GetWindowPlacement and only its rectangle was changed, so its length and other
  // fields are still those the host gave.
  ASSERT_TRUE(SetWindowPlacement(w, &p));
  r = w->rect();
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.bottom, 60);

  h.destroy(w);
  EXPECT_EQ(g_seen.back(), "destroy");
  EXPECT_EQ(h.find_window(7), nullptr);
}

TEST_F(DialogWindows, ModalDialogEndsEachWay) {
  dialog_host& h = dialog_host::get();
  struct ending {
    const char* how;
    bool handle_close;
    dialog_presenter act;
    INT_PTR result;
    std::vector<std::string> seen;
  };
  // With default handling a close turns into a click on Cancel, hence "command 2 0" and the result
  // 200. A presenter that returns without ending the dialog gives the same log, because run_modal
  // then closes the window itself.
  const ending cases[] = {
      {"ok", false, [](host_window& w) { w.click(IDOK); }, 100, {"init 0", "command 1 0", "destroy"}},
      {"cancel", false, [](host_window& w) { w.click(IDCANCEL); }, 200, {"init 0", "command 2 0", "destroy"}},
      {"close, default handling", false, [](host_window& w) { w.close(); }, 200,
       {"init 0", "close", "command 2 0", "destroy"}},
      {"close, handled", true, [](host_window& w) { w.close(); }, 300, {"init 0", "close", "destroy"}},
      {"left open", false, [](host_window&) {}, 200, {"init 0", "close", "command 2 0", "destroy"}},
  };
  for (const ending& c : cases) {
    SCOPED_TRACE(c.how);
    g_seen.clear();
    g_handle_close = c.handle_close;
    h.set_presenter(c.act);
    EXPECT_EQ(h.run_modal(resource, h.main_window(), test_proc, 0), c.result);
    EXPECT_EQ(h.last_result(), c.result);
    EXPECT_EQ(g_seen, c.seen);
    EXPECT_EQ(h.find_window(7), nullptr);
  }
  h.set_presenter(nullptr);
  g_seen.clear();
  // With no presenter nobody could end the dialog, so run_modal returns -1 and the procedure is
  // not called even for init.
  EXPECT_EQ(h.run_modal(resource, h.main_window(), test_proc, 0), -1);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(DialogWindows, ScriptTypesThenClicks) {
  dialog_host& h = dialog_host::get();
  // The script types its entries in order and then clicks the button. The entry for 99 matches no
  // control and is passed over without stopping the script.
  h.set_presenter(dialog_script({{box, "1:00"}, {99, "ignored"}}, IDOK));
  EXPECT_EQ(h.run_modal(resource, h.main_window(), test_proc, 0), 100);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"init 0", "command 10 768", "command 1 0", "destroy"}));
}

TEST(DialogApi, NullWindowIsRefused) {
  std::string text = "x";
  EXPECT_FALSE(uSetDlgItemText(nullptr, 1, "a"));
  EXPECT_FALSE(uGetDlgItemText(nullptr, 1, text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(uSetWindowText(nullptr, "a"));
  EXPECT_FALSE(CheckDlgButton(nullptr, 1, BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(nullptr, 1), BST_UNCHECKED);
  EXPECT_FALSE(EndDialog(nullptr, 1));
  window_placement p;
  EXPECT_FALSE(GetWindowPlacement(nullptr, &p));
  EXPECT_FALSE(SetWindowPlacement(nullptr, &p));
}
}  // namespace
