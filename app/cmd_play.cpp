// kelvo play FILE|DIR|PLAYLIST...: plays songs one after another on the desktop's sound
// server, decoded as the player decodes them (its settings give the default length, fade
// and play forever). A decoding thread keeps about a second ahead of the device; the next
// song follows in the same stream, with no gap.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/command.h"
#include "app/playback_rules.h"
#include "app/input_list.h"
#include "app/json_out.h"
#include "app/play_output.h"
#include "app/play_ring.h"
#include "app/play_terminal.h"
#include "app/song_open.h"
#include "platform/core/component_host.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"

namespace {

constexpr uint64_t rate = 44100;

struct play_options {
  std::vector<std::string> inputs;
  std::string seek;
  bool shuffle = false, repeat = false, json = false;
  playback_option_texts playback;
};

// What is known of one song of the play order; filled when the song is opened.
struct song_entry {
  std::string path, title, game, artist;
  int64_t end_ms = 0;  // 0: no end
  bool opened = false;
};

// Where the decoder is asked to go: song of the order and milliseconds into it. Each
// request has a new generation; blocks of older ones are dropped.
struct play_request {
  uint64_t gen = 0;
  size_t song = 0;
  int64_t ms = 0;
};

// What the decoding thread and the control loop share, under lock.
struct play_shared {
  std::mutex lock;
  std::condition_variable wake;
  play_request request;
  bool stop = false;
  bool failures = false;
  std::vector<song_entry> songs;
  std::vector<std::string> messages;  // whole lines for standard error
  bool repeat = false;
};

// ---- the list ---------------------------------------------------------------------------

// The song after index in the order; songs.size() when the list is over.
size_t following(size_t index, size_t count, bool repeat) {
  if (index + 1 < count) return index + 1;
  return repeat ? 0 : count;
}

// ---- the decoding thread ----------------------------------------------------------------

// Post-processing of decoded blocks (such as a gain) goes here: it may change the samples
// or shorten them (frames); returning false ends the song early.
bool process_block(std::vector<int16_t>& samples, size_t& frames, size_t song) {
  (void)samples;
  (void)frames;
  (void)song;
  return true;
}

class decoding_thread {
 public:
  decoding_thread(play_shared& shared, play_ring& ring, pulse_output& out, decode_settings settings,
                  const playback_rules& rules)
      : shared_(shared), ring_(ring), out_(out), settings_(settings), rules_(rules), thread_([this] { run(); }) {}
  ~decoding_thread() {
    {
      std::lock_guard<std::mutex> l(shared_.lock);
      shared_.stop = true;
    }
    shared_.wake.notify_all();
    ring_.close();
    thread_.join();
  }

 private:
  void say(const std::string& line) {
    std::lock_guard<std::mutex> l(shared_.lock);
    shared_.messages.push_back(line);
  }

  // Opens song index of the order at ms, or the first song after it that opens; false when
  // none does before the list ends.
  bool open_from(size_t index, int64_t ms) {
    size_t count = shared_.songs.size();
    for (size_t tries = 0; index < count && tries < count; tries++) {
      std::string path, error;
      {
        std::lock_guard<std::mutex> l(shared_.lock);
        path = shared_.songs[index].path;
      }
      int64_t end_ms = 0;
      source_ = with_silence_rules(open_song_source(path, settings_, end_ms, error), rules_.silence);
      scale_ = song_gain_scale(path, rules_.gain);
      if (source_ && ms > 0 && !source_->seek(int(std::min<int64_t>(ms, INT32_MAX)), error)) {
        source_.reset();
        error = path + ": " + error;
      }
      if (source_) {
        song_entry e;
        e.path = path;
        if (psf_metadata* md = psf_get_metadata(path.c_str(), &psf_stdio_ops)) {
          e.title = md->title ? md->title : "";
          e.game = md->game ? md->game : "";
          e.artist = md->artist ? md->artist : "";
          psf_free_metadata(md);
        }
        e.end_ms = end_ms;
        e.opened = true;
        {
          std::lock_guard<std::mutex> l(shared_.lock);
          shared_.songs[index] = e;
        }
        place_ = {index, uint64_t(std::max<int64_t>(0, ms)) * 441 / 10};
        return true;
      }
      say("kelvo: " + error);
      {
        std::lock_guard<std::mutex> l(shared_.lock);
        shared_.failures = true;
      }
      index = following(index, count, shared_.repeat);
      ms = 0;
    }
    return false;
  }

  void run() {
    uint64_t gen = 0;
    bool pending = false;
    play_request request;
    std::vector<int16_t> samples;
    for (;;) {
      {
        std::unique_lock<std::mutex> l(shared_.lock);
        // With nothing to decode, wait for a request (a seek or a previous song after the end).
        shared_.wake.wait(l, [&] { return shared_.stop || shared_.request.gen != gen || source_ || pending; });
        if (shared_.stop) return;
        if (shared_.request.gen != gen) {
          request = shared_.request;
          gen = request.gen;
          pending = true;
        }
      }
      if (pending) {
        pending = false;
        source_.reset();
        if (!open_from(request.song, request.ms)) ring_.finish(gen);
        continue;
      }
      size_t frames = source_->next(samples);
      if (frames > 0 && !process_block(samples, frames, place_.song)) frames = 0;
      apply_gain(samples.data(), frames * 2, scale_);
      if (frames == 0) {
        // The song has ended: the next one follows in the same stream.
        source_.reset();
        size_t next = following(place_.song, shared_.songs.size(), shared_.repeat);
        if (!open_from(next, 0)) ring_.finish(gen);
        continue;
      }
      if (!ring_.push(samples.data(), frames, place_, gen)) continue;  // stale, or stopping
      place_.frame += frames;
      out_.kick();
    }
  }

  play_shared& shared_;
  play_ring& ring_;
  pulse_output& out_;
  decode_settings settings_;
  playback_rules rules_;
  double scale_ = 1;  // the ReplayGain of the song being decoded
  std::unique_ptr<song_source> source_;
  play_place place_;
  std::thread thread_;
};

// ---- the control loop -------------------------------------------------------------------

class control {
 public:
  control(play_shared& shared, play_ring& ring, pulse_output& out, const play_options& o, int status_fd)
      : shared_(shared), ring_(ring), out_(out), o_(o), status_fd_(status_fd) {}

  // Plays until the list is over or the listener quits; the exit code.
  int run(bool keys) {
    for (;;) {
      if (play_stop_signal) {
        finish_song("quit");
        return 128 + play_stop_signal;
      }
      std::string error;
      if (out_.gone(error)) {
        clear();
        std::fprintf(stderr, "kelvo: %s\n", error.c_str());
        return 1;
      }
      flush_messages();
      for (play_key k; keys && (k = play_read_key()) != play_key::none;) {
        if (k == play_key::quit) {
          finish_song("quit");
          return failures() ? 1 : 0;
        }
        if (!act(k)) {
          finish_song("skipped");
          return failures() ? 1 : 0;
        }
      }
      follow();
      if (stalled()) {
        clear();
        std::fprintf(stderr, "kelvo: the sound server stopped playing\n");
        return 1;
      }
      if (ring_.finished_and_empty()) {
        out_.start_drain();
        if (out_.drained()) {
          finish_song("ended");
          flush_messages();
          return failures() ? 1 : 0;
        }
      }
      draw();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }

  // True when the server has taken nothing for a while although there is sound to play: a
  // server that hangs must not hang the player.
  bool stalled() {
    auto now = std::chrono::steady_clock::now();
    bool waiting = ring_.held() > 0 || ring_.finished_and_empty();
    if (paused_ || !waiting || heard_.frame != watched_.frame || heard_.song != watched_.song) {
      watched_ = heard_;
      watched_since_ = now;
      return false;
    }
    return now - watched_since_ > std::chrono::seconds(6);
  }

  // The first request: the first song at --seek.
  void begin(int64_t seek_ms) { request(0, seek_ms); }

 private:
  bool failures() {
    std::lock_guard<std::mutex> l(shared_.lock);
    return shared_.failures;
  }

  song_entry entry(size_t song) {
    std::lock_guard<std::mutex> l(shared_.lock);
    return song < shared_.songs.size() ? shared_.songs[song] : song_entry{};
  }

  void request(size_t song, int64_t ms, bool skip = false) {
    skipping_ = skip;
    uint64_t gen;
    {
      std::lock_guard<std::mutex> l(shared_.lock);
      gen = shared_.request.gen + 1;
      shared_.request = {gen, song, ms};
    }
    out_.restart({song, uint64_t(std::max<int64_t>(0, ms)) * 441 / 10}, gen);
    shared_.wake.notify_all();
  }

  // False when the listener asked for the song after the last one.
  bool act(play_key k) {
    size_t count = shared_.songs.size();
    int64_t now_ms = int64_t(heard_.frame * 10 / 441);
    int64_t step = 0;
    switch (k) {
      case play_key::pause:
        paused_ = !paused_;
        out_.set_paused(paused_);
        return true;
      case play_key::next: {
        size_t n = following(heard_.song, count, o_.repeat);
        if (n == count) return false;
        request(n, 0, true);
        return true;
      }
      case play_key::previous:
        request(heard_.song > 0 ? heard_.song - 1 : (o_.repeat ? count - 1 : 0), 0, true);
        return true;
      case play_key::back5: step = -5000; break;
      case play_key::forward5: step = 5000; break;
      case play_key::back60: step = -60000; break;
      case play_key::forward60: step = 60000; break;
      default: return true;
    }
    int64_t target = std::max<int64_t>(0, now_ms + step);
    int64_t end = entry(heard_.song).end_ms;
    if (end > 0 && target >= end) {
      size_t n = following(heard_.song, count, o_.repeat);
      if (n == count) return false;
      request(n, 0, true);
    } else {
      request(heard_.song, target);
    }
    return true;
  }

  // Takes in what is being heard: a new song ends the one before and starts.
  void follow() {
    std::vector<size_t> entered;
    play_place now = out_.position(entered);
    for (size_t s : entered) {
      if (started_ && s == current_) continue;
      finish_song(skipping_ ? "skipped" : "ended");
      start_song(s);
      skipping_ = false;
    }
    if (started_ && now.song == current_) heard_ = now;
  }

  void start_song(size_t s) {
    started_ = true;
    current_ = s;
    heard_ = {s, 0};
    if (!o_.json) return;
    song_entry e = entry(s);
    json j;
    j["event"] = "started";
    j["song"] = s + 1;
    j["songs"] = shared_.songs.size();
    j["path"] = e.path;
    j["title"] = json_text_or_null(e.title);
    j["game"] = json_text_or_null(e.game);
    j["artist"] = json_text_or_null(e.artist);
    j["total_ms"] = e.end_ms;  // 0: the song has no end
    line(j);
  }

  void finish_song(const char* how) {
    if (!started_) return;
    started_ = false;
    if (!o_.json) return;
    song_entry e = entry(current_);
    json j;
    j["event"] = "ended";
    j["song"] = current_ + 1;
    j["path"] = e.path;
    j["how"] = how;  // "ended", "skipped" or "quit"
    j["position_ms"] = heard_.frame * 10 / 441;
    line(j);
  }

  // One JSON line on stdout.
  void line(const json& j) {
    clear();
    std::fprintf(stdout, "%s\n", j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    std::fflush(stdout);
  }

  void flush_messages() {
    std::vector<std::string> m;
    {
      std::lock_guard<std::mutex> l(shared_.lock);
      m.swap(shared_.messages);
    }
    if (m.empty()) return;
    clear();
    for (const std::string& s : m) std::fprintf(stderr, "%s\n", s.c_str());
    std::fflush(stderr);
  }

  void clear() {
    if (status_fd_ >= 0) play_status_clear(status_fd_);
  }

  void draw() {
    if (status_fd_ < 0 || !started_) return;
    song_entry e = entry(current_);
    play_status s;
    s.song = current_ + 1;
    s.songs = shared_.songs.size();
    s.title = e.title.empty() ? std::filesystem::path(e.path).filename().string() : e.title;
    s.game = e.game;
    s.artist = e.artist;
    s.elapsed_s = double(heard_.frame) / double(rate);
    s.total_s = double(e.end_ms) / 1000.0;
    s.paused = paused_;
    s.forever = e.opened && e.end_ms == 0;
    play_status_draw(status_fd_, s);
  }

  play_shared& shared_;
  play_ring& ring_;
  pulse_output& out_;
  const play_options& o_;
  int status_fd_;
  play_place heard_, watched_;
  std::chrono::steady_clock::time_point watched_since_ = std::chrono::steady_clock::now();
  size_t current_ = 0;
  bool started_ = false, paused_ = false, skipping_ = false;
};

int run_play(const play_options& o) {
  int seek_ms = 0;
  if (!o.seek.empty() && !parse_time_option(o.seek, seek_ms)) return command_fail("--seek: not a time: " + o.seek);
  play_shared shared;
  shared.repeat = o.repeat;
  input_list list = expand_inputs(o.inputs);
  for (const input_problem& p : list.problems) {
    command_fail(p.message);
    shared.failures = true;
  }
  for (const input_song& song : list.songs) shared.songs.push_back({song.path, "", "", "", 0, false});
  if (shared.songs.empty()) return shared.failures ? 1 : command_fail("no songs found in " + o.inputs.front());
  if (o.shuffle) std::shuffle(shared.songs.begin(), shared.songs.end(), std::mt19937(std::random_device{}()));

  // The sound server first, so that without one the failure comes at once.
  play_ring ring{size_t(rate)};  // about a second
  pulse_output out(ring);
  std::string error;
  if (!out.open(error)) return command_fail(error);

  component_host host;
  std::vector<std::string> warnings;
  if (!component_host_start(host, &error, &warnings)) return command_fail(error);
  for (const std::string& w : warnings) std::fprintf(stderr, "kelvo: warning: %s\n", w.c_str());
  decode_settings settings = read_decode_settings(host);
  playback_rules rules;
  if (!resolve_playback_rules(host, o.playback, true, rules, &error)) return command_fail(error);
  silence_settings_override silence(host, rules);  // the decoder follows the options
  register_loaders_once();

  bool keys = isatty(STDIN_FILENO) != 0;
  int status_fd = !keys ? -1 : (isatty(STDOUT_FILENO) && !o.json) ? STDOUT_FILENO : isatty(STDERR_FILENO) ? STDERR_FILENO : -1;
  if (!play_terminal_enter(keys)) keys = false;
  int code;
  {
    control c(shared, ring, out, o, status_fd);
    c.begin(seek_ms);
    decoding_thread decoder(shared, ring, out, settings, rules);
    code = c.run(keys);
    if (status_fd >= 0) play_status_clear(status_fd);
  }
  play_terminal_leave();
  return code;
}

command_registration reg("play", [](CLI::App& app) {
  auto o = std::make_shared<play_options>();
  app.description(
      "Play songs on the desktop's sound server (PulseAudio or PipeWire), decoded as the player decodes them\n"
      "(its settings give the default length, fade and play forever), one after another with no gap.\n"
      "Keys on a terminal: space pause/resume, left/right 5 s back/forward, down/up 60 s, n/p next/previous song, q quit.");
  add_files(app, o->inputs, "PSF, MiniPSF or PSF2 files, folders (walked in sorted order) or .m3u/.m3u8 playlists");
  app.add_flag("--shuffle", o->shuffle, "play the songs in a random order");
  app.add_flag("--repeat", o->repeat, "start the list again after the last song");
  app.add_option("--seek", o->seek, "start the first song at time T (e.g. 1:30 or 90.5)")->check(time_text());
  add_json_flag(app, o->json, "one JSON line on stdout per song started and ended");
  add_playback_options(app, o->playback);
  return [o] { return run_play(*o); };
});

}  // namespace
