/*
 * Switches the terminal to unbuffered, silent input, turns key presses into player commands and
 * draws a one-line status. play_terminal_enter saves the old settings and installs the handlers;
 * restore puts them back from play_terminal_leave, the exit hook, a crash handler or a second stop
 * signal, and does nothing unless raw_on is set. A first stop signal is only noted in
 * play_stop_signal, so the player has to keep looking at it.
 */
#include "app/play_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

volatile std::sig_atomic_t play_stop_signal = 0;

namespace {
termios saved{};
volatile std::sig_atomic_t raw_on = 0;
const int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Indexed by signal number; Linux numbers them 1 to 64.
struct sigaction previous[65];

// Only async-signal-safe calls: this also runs inside signal handlers.
void restore() {
  if (!raw_on) return;
  // Cleared before the work, so that a handler interrupting it does not start it again.
  raw_on = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  const char show[] = "\r\033[K\033[?25h";
  if (isatty(STDOUT_FILENO)) (void)!write(STDOUT_FILENO, show, sizeof show - 1);
  else if (isatty(STDERR_FILENO)) (void)!write(STDERR_FILENO, show, sizeof show - 1);
}

void on_crash(int sig) {
  restore();
  // The previous handler (the default, or a sanitizer's) takes the signal once this returns.
  sigaction(sig, &previous[sig], nullptr);
  // The signal is blocked while its handler runs, so this one stays pending until the return. It
  // is needed for a signal that was sent, which would not occur again by itself.
  raise(sig);
}

void on_stop(int sig) {
  if (play_stop_signal == 0) {
    play_stop_signal = sig;
    return;
  }
  restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

void install(int sig, void (*handler)(int)) {
  struct sigaction a {};
  a.sa_handler = handler;
  sigemptyset(&a.sa_mask);
  sigaction(sig, &a, &previous[sig]);
}

// Columns a UTF-8 text takes, one per character.
size_t columns(const std::string& s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: C3 A9 is one column.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first cols characters of s.
std::string cut(const std::string& s, size_t cols) {
  size_t n = 0, i = 0;
  for (; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == cols) break;
      n++;
    }
  }
  return s.substr(0, i);
}

std::string clock_text(double s) {
  long t = s > 0 ? long(s) : 0;
  char buf[32];
  // 3725 seconds give 1:02:05, 125 give 2:05; a negative value or NaN has become 0.
  if (t >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
  else std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
  return buf;
}

unsigned width_of(int fd) {
  winsize w{};
  if (ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  return 80;
}

void put(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}
}  // namespace

bool play_terminal_enter(bool raw) {
  for (int sig : stop_signals) install(sig, on_stop);
  // Writing to a closed pipe then fails with an error, which put handles, and does not kill the
  // process.
  signal(SIGPIPE, SIG_IGN);
  if (!raw) return true;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  for (int sig : crash_signals) install(sig, on_crash);
  std::atexit(restore);
  termios t = saved;
  // ISIG is left on, so Ctrl-C still arrives as SIGINT.
  t.c_lflag &= ~tcflag_t(ICANON | ECHO);
  // With both values 0 a read returns at once, even with nothing typed, as play_read_key needs.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  // Set before the mode changes, so a signal arriving just after the change still restores the
  // terminal.
  raw_on = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) {
    raw_on = 0;
    return false;
  }
  return true;
}

void play_terminal_leave() { restore(); }

play_key play_read_key() {
  unsigned char c;
  if (read(STDIN_FILENO, &c, 1) != 1) return play_key::none;
  switch (c) {
    case ' ': return play_key::pause;
    case 'n': case 'N': return play_key::next;
    case 'p': case 'P': return play_key::previous;
    case 'q': case 'Q': return play_key::quit;
    case 0x1B: break;
    default: return play_key::none;
  }
  // An arrow: ESC [ x or ESC O x, its bytes arriving together.
  unsigned char seq[2];
  pollfd p{STDIN_FILENO, POLLIN, 0};
  for (int i = 0; i < 2; i++) {
    // Each byte gets 20 ms, so a lone Escape costs a short wait and counts as no key.
    if (poll(&p, 1, 20) != 1 || read(STDIN_FILENO, &seq[i], 1) != 1) return play_key::none;
  }
  if (seq[0] != '[' && seq[0] != 'O') return play_key::none;
  switch (seq[1]) {
    case 'A': return play_key::forward60;
    case 'B': return play_key::back60;
    case 'C': return play_key::forward5;
    case 'D': return play_key::back5;
    default: return play_key::none;
  }
}

std::string play_status_text(const play_status& s, unsigned width) {
  std::string names;
  for (const std::string* part : {&s.title, &s.game, &s.artist}) {
    if (part->empty()) continue;
    if (!names.empty()) names += " - ";
    names += *part;
  }
  std::string left = "[" + std::to_string(s.song) + "/" + std::to_string(s.songs) + "] ";
  std::string right = "  " + clock_text(s.elapsed_s);
  if (s.total_s > 0) {
    right += " / " + clock_text(s.total_s);
    size_t bar = width >= 70 ? 20 : width >= 50 ? 10 : 0;
    if (bar) {
      // 30 of 120 seconds at width 80 fill 5 of 20 places; the clamp keeps bar - full from going
      // below zero.
      size_t full = size_t(std::lround(std::min(1.0, std::max(0.0, s.elapsed_s / s.total_s)) * double(bar)));
      right += " [" + std::string(full, '#') + std::string(bar - full, '-') + "]";
    }
  }
  if (s.forever) right += " forever";
  if (s.paused) right += " paused";
  // One column is left free so that the terminal never wraps the line.
  size_t room = width > 1 ? width - 1 : 0;
  size_t fixed = columns(left) + columns(right);
  // Without room for names, the numbers and times alone are cut to fit.
  if (fixed >= room) return cut(left + right, room);
  return left + cut(names, room - fixed) + right;
}

void play_status_draw(int fd, const play_status& s) {
  put(fd, "\r\033[?25l" + play_status_text(s, width_of(fd)) + "\033[K");
}

void play_status_clear(int fd) { put(fd, "\r\033[K"); }
