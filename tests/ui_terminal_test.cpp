// The dialogs as a form on a real terminal: kelvo runs inside a detached tmux session, the
// test reads the screen and types keys, then checks what was stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host_fixture.h"

namespace {
using host_test::make_psf;
using host_test::read_file;
using host_test::tag_section;
using host_test::write_file;

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string output_of(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    socket = dir.file("tmux.sock");  // in the test's own folder, so that it goes with it
    // tmux ends its server when the last session closes. A test that starts kelvo again right
    // after it exited could reach the server while it shuts down ("server exited
    // unexpectedly"), so an idle session keeps one server up for the whole test.
    ASSERT_EQ(std::system(tmux("-f /dev/null new-session -d -s keep 'sleep 3600'").c_str()), 0);
  }
  void TearDown() override {
    if (!socket.empty()) std::system(tmux("kill-server >/dev/null 2>&1").c_str());
  }

  std::string tmux(const std::string& args) { return "tmux -S " + shell_quoted(socket) + " " + args; }

  // Starts kelvo with args in an 80 x 24 terminal (the usual size) of type term; its exit
  // status goes to the file rc.
  void start(const std::string& args, const std::string& term = "screen", int cols = 80, int rows = 24) {
    std::remove(dir.file("rc").c_str());
    std::string inner = "cd " + shell_quoted(dir.path) + " && env TERM=" + term + " XDG_CONFIG_HOME=" +
                        shell_quoted(dir.file("config")) + " " + KELVO_APP + " " + args +
                        " 2>err.txt; echo $? >rc";
    session = "ui" + std::to_string(++sessions);
    std::string cmd = tmux("-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -s " + session + " " + shell_quoted(inner));
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::string screen() { return output_of(tmux("capture-pane -p -t " + session + " 2>/dev/null")); }

  // Polls (at most about ten seconds) until the screen shows text and has stopped changing:
  // the form may still be drawing when the text first appears.
  std::string wait_for(const std::string& text) {
    std::string s, last;
    for (int i = 0; i < 200; i++) {
      s = screen();
      if (s.find(text) != std::string::npos && s == last) return s;
      last = s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the screen never showed \"" << text << "\":\n" << s;
    return s;
  }

  void keys(const std::string& names) { std::system(tmux("send-keys -t " + session + " " + names).c_str()); }
  void type(const std::string& text) { std::system(tmux("send-keys -t " + session + " -l " + shell_quoted(text)).c_str()); }

  // The program's exit status once it has ended (-1 when it does not end in ten seconds).
  int wait_exit() {
    for (int i = 0; i < 200; i++) {
      std::string rc = read_file(dir.file("rc"));
      if (!rc.empty() && rc.back() == '\n') return std::atoi(rc.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  std::string run_show() {
    return output_of("XDG_CONFIG_HOME=" + shell_quoted(dir.file("config")) + " " + KELVO_APP +
                     " prefs --show </dev/null");
  }

  host_test::temp_dir dir;
  std::string socket, session;
  int sessions = 0;
};

TEST_F(Terminal, LengthDialogIsEditedAndStored) {
  std::string a = dir.file("a.psf");
  write_file(a, make_psf(1, "[TAG]length=1:02.5\nfade=4"));
  start("length a.psf");
  std::string s = wait_for("Edit length");
  for (const char* shown : {"Length:", "1:02.5", "Fade:", "< OK >", "[ Cancel ]"})
    EXPECT_NE(s.find(shown), std::string::npos) << shown << " in\n" << s;

  // The form begins in the length box with its text selected: typing replaces it.
  type("3:00");
  keys("Tab");
  type("7");
  s = wait_for("3:00");
  EXPECT_EQ(s.find("1:02.5"), std::string::npos) << s;
  keys("Enter");
  ASSERT_EQ(wait_exit(), 0) << read_file(dir.file("err.txt"));
  EXPECT_EQ(tag_section(a), "[TAG]length=3:00\nfade=7");
  // Closing stored the window's placement.
  EXPECT_NE(read_file(dir.file("config/kelvo/settings")).find("{BC3A4F79-54EF-4202-9B86-D81297DAC217} 2C000000"),
            std::string::npos);

  // Escape cancels, and so do Ctrl-C and the Cancel button: nothing changes, exit 1.
  std::string before = read_file(a);
  for (const char* key : {"Escape", "C-c", "Tab Tab Tab Enter"}) {
    SCOPED_TRACE(key);
    start("length a.psf");
    wait_for("Edit length");
    type("9:99");
    keys(key);
    ASSERT_EQ(wait_exit(), 1) << read_file(dir.file("err.txt"));
    EXPECT_EQ(read_file(dir.file("err.txt")), "kelvo: cancelled\n");
    EXPECT_EQ(read_file(a), before);
  }
}

TEST_F(Terminal, RejectedTimeIsRefusedInTheDialog) {
  std::string a = dir.file("a.psf");
  write_file(a, make_psf(1, "[TAG]length=1:02.5\nfade=4"));
  std::string before = read_file(a);
  start("length a.psf");
  wait_for("Edit length");
  type("abc");
  keys("Enter");
  std::string s = wait_for("not a time");
  EXPECT_NE(s.find("Length: \"abc\" is not a time such as 1:30 or 90.5"), std::string::npos) << s;
  EXPECT_NE(s.find("< OK >"), std::string::npos) << s;  // still open
  EXPECT_EQ(read_file(a), before);
  // Corrected, it is taken.
  keys("BSpace BSpace BSpace");
  type("2:00");
  keys("Enter");
  ASSERT_EQ(wait_exit(), 0) << read_file(dir.file("err.txt"));
  EXPECT_NE(tag_section(a).find("length=2:00\nfade=4"), std::string::npos) << tag_section(a);

  // The preferences page neither applies nor keeps it.
  start("prefs");
  wait_for("Kelvo PSF Decoder");
  type("soon");
  keys("Tab Tab Tab Tab Enter");  // Apply
  s = wait_for("not a time");
  EXPECT_NE(s.find("Default length: \"soon\" is not a time"), std::string::npos) << s;
  keys("Escape");
  EXPECT_EQ(wait_exit(), 1);
  EXPECT_EQ(run_show(), "play-forever=off\ndefault-length=2:50\ndefault-fade=10\n" "skip-silence=off\nsilence-end=off\nsilence-length=5\nsilence-threshold=0\nreplaygain=off\npreamp=0\nclip-prevention=on\n");
}

// At 40 x 12 every control and button of both dialogs is on the screen; smaller, the form
// says it has no room, and Esc still cancels.
TEST_F(Terminal, SmallTerminals) {
  std::string a = dir.file("a.psf");
  write_file(a, make_psf(1, "[TAG]length=1:02.5\nfade=4"));
  start("length a.psf", "screen", 40, 12);
  std::string s = wait_for("Edit length");
  for (const char* shown : {"Length:", "1:02.5", "Fade:", "< OK >", "[ Cancel ]"})
    EXPECT_NE(s.find(shown), std::string::npos) << shown << " in\n" << s;
  type("3:00");
  keys("Enter");
  ASSERT_EQ(wait_exit(), 0) << read_file(dir.file("err.txt"));
  EXPECT_NE(tag_section(a).find("length=3:00\n"), std::string::npos) << tag_section(a);

  start("prefs", "screen", 40, 12);
  s = wait_for("Fade out for:");
  for (const char* shown : {"Force all songs", "[ ]", "Default length is:", "2:50", "m:s", "[ OK ]",
                            "[ Cancel ]", "[ Apply ]", "[ Reset ]"})
    EXPECT_NE(s.find(shown), std::string::npos) << shown << " in\n" << s;
  keys("Escape");
  EXPECT_EQ(wait_exit(), 1);

  start("length a.psf", "screen", 16, 5);
  s = wait_for("too small");
  keys("Escape");
  EXPECT_EQ(wait_exit(), 1);
  EXPECT_EQ(read_file(dir.file("err.txt")), "kelvo: cancelled\n");
}

TEST_F(Terminal, UnknownTerminalTypeIsRefusedAndNothingChanges) {
  std::string a = dir.file("a.psf");
  write_file(a, make_psf(1, "[TAG]length=1:00"));
  std::string before = read_file(a);
  start("length a.psf", "no-such-terminal");
  EXPECT_EQ(wait_exit(), 1);
  EXPECT_NE(read_file(dir.file("err.txt")).find("cannot use this terminal"), std::string::npos)
      << read_file(dir.file("err.txt"));
  EXPECT_EQ(read_file(a), before);
}

TEST_F(Terminal, PreferencesPageIsEditedAndApplied) {
  start("prefs");
  std::string s = wait_for("Kelvo PSF Decoder");
  for (const char* shown : {"Force all songs to play indefinitely", "[ ]", "Default length is:",
                            "2:50", "Fade out for:", "10", "m:s", "[ OK ]", "[ Apply ]", "[ Reset ]"})
    EXPECT_NE(s.find(shown), std::string::npos) << shown << " in\n" << s;

  type("3:00");  // into the default length box
  wait_for("Changed");
  keys("BTab Space");  // back to the check box, tick it
  wait_for("[x]");
  keys("Enter");  // OK: apply and close
  ASSERT_EQ(wait_exit(), 0) << read_file(dir.file("err.txt"));
  EXPECT_EQ(run_show(), "play-forever=on\ndefault-length=3:00\ndefault-fade=10\n" "skip-silence=off\nsilence-end=off\nsilence-length=5\nsilence-threshold=0\nreplaygain=off\npreamp=0\nclip-prevention=on\n");
}
}  // namespace
