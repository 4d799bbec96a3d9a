// The sound device: one playback stream on the desktop's sound server through libpulse's
// threaded main loop. The server asks for data and gets it straight from the ring; pause
// corks the stream, a seek flushes what the server holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/play_ring.h"
#include "app/pulse_api.h"

class pulse_output {
 public:
  explicit pulse_output(play_ring& ring) : ring_(ring) {}
  ~pulse_output();
  pulse_output(const pulse_output&) = delete;
  pulse_output& operator=(const pulse_output&) = delete;

  // Connects and opens the stream within a few seconds; false with a one-line reason.
  bool open(std::string& error);
  void set_paused(bool paused);
  // Drops what the ring and the server hold and takes only generation gen from the ring from
  // now on; the position reads at until new frames are heard.
  void restart(play_place at, uint64_t gen);
  // Writes what the ring holds when the server is waiting for data (after the ring ran dry).
  void kick();
  // What is being heard now; the songs whose frames began to be heard since the last call
  // are appended to entered, in order.
  play_place position(std::vector<size_t>& entered);
  // Plays out what the server holds; drained() is true once all of it has been heard.
  void start_drain();
  bool drained();
  // True once the server has gone away or the stream failed; why in error.
  bool gone(std::string& error);

 private:
  struct heard_run {
    uint64_t at;  // frames handed to the server before this run
    play_place from;
    size_t frames;
    bool entered;
  };
  static void context_state(pa_context* c, void* self);
  static void stream_state(pa_stream* s, void* self);
  static void stream_write(pa_stream* s, size_t bytes, void* self);
  static void drain_done(pa_stream* s, int success, void* self);
  // With the main loop locked.
  void fill(size_t bytes);
  bool wait_ready(bool stream, std::string& error);

  play_ring& ring_;
  const pulse_api* pa_ = nullptr;  // set by open
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::vector<int16_t> buffer_;
  std::vector<play_run> runs_;
  std::deque<heard_run> heard_;  // frames handed over and not yet known to be heard
  uint64_t handed_ = 0;          // frames handed to the server in all
  std::atomic<bool> starving_{false};
  bool draining_ = false, drained_ = false;
};
