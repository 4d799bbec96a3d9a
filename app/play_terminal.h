// The player on a terminal: keys read raw without echo, a status line redrawn in place, and
// the terminal put back as it was on every way out (normal exit, Ctrl-C, a crash signal).
#pragma once
#include <csignal>
#include <cstdint>
#include <string>

enum class play_key { none, pause, back5, forward5, back60, forward60, next, previous, quit };

// Stop requests from SIGINT, SIGTERM and SIGHUP (the signal number; 0: none). A second one
// ends the process at once.
extern volatile std::sig_atomic_t play_stop_signal;

// Handlers for the stop signals (always) and, when raw is true, raw mode on standard input
// with the terminal restored at exit and on crash signals. False when raw mode failed.
bool play_terminal_enter(bool raw);
// Puts the terminal back (also done at exit).
void play_terminal_leave();
// The next key waiting on standard input, without waiting.
play_key play_read_key();

// What the status line shows.
struct play_status {
  size_t song = 0, songs = 0;  // song counts from 1
  std::string title, game, artist;
  double elapsed_s = 0, total_s = 0;  // total 0: no end
  bool paused = false, forever = false;
};

// The status line as text fitting width columns.
std::string play_status_text(const play_status& s, unsigned width);

// The line on the terminal at fd: drawn over the previous one, or cleared before other output.
void play_status_draw(int fd, const play_status& s);
void play_status_clear(int fd);
