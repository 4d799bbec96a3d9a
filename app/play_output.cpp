/*
 * Feeds a PulseAudio playback stream from the ring and works out which song frame is being heard.
 * The server's write callback runs fill on the main loop's thread, which pulls runs, notes each in
 * heard_ under its running frame number and writes them out; position later sets those numbers
 * against the stream's latency. Calls from other threads lock the main loop around the state they
 * share with the callbacks, apart from the atomic starving_. open has to succeed first, since
 * apart from kick the other methods use what it made without a check.
 */
#include "app/play_output.h"

#include <chrono>
#include <thread>

namespace {
constexpr uint32_t rate = 44100;
// What the server keeps queued: enough to ride over a busy machine, small enough that pause
// and seek answer at once.
constexpr uint32_t target_ms = 400;
constexpr auto connect_limit = std::chrono::seconds(4);

class loop_lock {
 public:
  // Not for use on the main loop's own thread: libpulse calls the callbacks there with this lock
  // already held, which is why fill does without it.
  loop_lock(const pulse_api* pa, pa_threaded_mainloop* l) : pa_(pa), l_(l) { pa_->threaded_mainloop_lock(l_); }
  ~loop_lock() { pa_->threaded_mainloop_unlock(l_); }
  loop_lock(const loop_lock&) = delete;
  loop_lock& operator=(const loop_lock&) = delete;

 private:
  const pulse_api* pa_;
  pa_threaded_mainloop* l_;
};

// A request carries on without its handle, so the reference can be dropped at once; null means the
// request could not be made.
void forget(const pulse_api* pa, pa_operation* op) {
  if (op) pa->operation_unref(op);
}
}  // namespace

pulse_output::~pulse_output() {
  // The thread is stopped first, with the lock not held, so that no callback runs while the stream
  // and context are released. A pointer is still null when open failed before making it, so a
  // half-finished open is cleaned up too.
  if (loop_) pa_->threaded_mainloop_stop(loop_);
  if (stream_) {
    pa_->stream_disconnect(stream_);
    pa_->stream_unref(stream_);
  }
  if (context_) {
    pa_->context_disconnect(context_);
    pa_->context_unref(context_);
  }
  if (loop_) pa_->threaded_mainloop_free(loop_);
}

void pulse_output::context_state(pa_context*, void* self) {
  auto* o = static_cast<pulse_output*>(self);
  o->pa_->threaded_mainloop_signal(o->loop_, 0);
}

void pulse_output::stream_state(pa_stream*, void* self) {
  auto* o = static_cast<pulse_output*>(self);
  o->pa_->threaded_mainloop_signal(o->loop_, 0);
}

void pulse_output::stream_write(pa_stream*, size_t bytes, void* self) { static_cast<pulse_output*>(self)->fill(bytes); }

void pulse_output::drain_done(pa_stream*, int success, void* self) {
  auto* o = static_cast<pulse_output*>(self);
  // A drain cut short by a flush does not count.
  if (success && o->draining_) o->drained_ = true;
}

// Polls the state with the lock released between looks, so that a server that never
// answers costs a few seconds at most.
bool pulse_output::wait_ready(bool stream, std::string& error) {
  auto until = std::chrono::steady_clock::now() + connect_limit;
  for (;;) {
    {
      loop_lock l(pa_, loop_);
      if (stream) {
        pa_stream_state_t s = pa_->stream_get_state(stream_);
        if (s == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(s)) {
          error = std::string("the sound server refused the stream: ") + pa_->strerror(pa_->context_errno(context_));
          return false;
        }
      } else {
        pa_context_state_t s = pa_->context_get_state(context_);
        if (s == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(s)) {
          error = std::string("no sound server: ") + pa_->strerror(pa_->context_errno(context_));
          return false;
        }
      }
    }
    // Looked at only after the state, so a server that becomes ready at the last moment still
    // counts. The limit holds for one call; open waits twice, once for the context and once for
    // the stream.
    if (std::chrono::steady_clock::now() > until) {
      error = stream ? "the sound server does not open a stream" : "no sound server: it does not answer";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool pulse_output::open(std::string& error) {
  pa_ = pulse_api_load(error);
  if (!pa_) return false;
  loop_ = pa_->threaded_mainloop_new();
  // The early returns from here on free nothing: what was made stays in the members and the
  // destructor releases it.
  if (!loop_) {
    error = "cannot start the sound client";
    return false;
  }
  context_ = pa_->context_new(pa_->threaded_mainloop_get_api(loop_), "kelvo");
  if (!context_) {
    error = "cannot start the sound client";
    return false;
  }
  pa_->context_set_state_callback(context_, context_state, this);
  // Never start a server of our own: without one, fail at once.
  if (pa_->context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = std::string("no sound server: ") + pa_->strerror(pa_->context_errno(context_));
    return false;
  }
  // Until this call there is no second thread, so the context was set up without the lock;
  // afterwards it is needed.
  if (pa_->threaded_mainloop_start(loop_) < 0) {
    error = "cannot start the sound client";
    return false;
  }
  if (!wait_ready(false, error)) return false;
  {
    // The block ends before the last wait_ready: a lock held through its sleeps would keep the
    // loop's thread from finishing the connection.
    loop_lock l(pa_, loop_);
    pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
    stream_ = pa_->stream_new(context_, "kelvo play", &spec, nullptr);
    if (!stream_) {
      error = std::string("the sound server refused the stream: ") + pa_->strerror(pa_->context_errno(context_));
      return false;
    }
    pa_->stream_set_state_callback(stream_, stream_state, this);
    pa_->stream_set_write_callback(stream_, stream_write, this);
    pa_buffer_attr attr{};
    // uint32_t(-1) leaves a value to the server. Only tlength is chosen here: 400 ms at 44100
    // frames of 4 bytes each is 70560 bytes.
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_->usec_to_bytes(pa_usec_t(target_ms) * 1000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    // The timing flags keep the latency that position asks for up to date between the server's
    // reports.
    auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_->stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      error = std::string("the sound server refused the stream: ") + pa_->strerror(pa_->context_errno(context_));
      return false;
    }
  }
  return wait_ready(true, error);
}

void pulse_output::fill(size_t bytes) {
  // A frame is two 16-bit samples, 4 bytes, so a request for 70560 bytes asks the ring for 17640
  // frames.
  size_t want = bytes / 4;
  if (want == 0) return;
  buffer_.resize(want * 2);
  runs_.clear();
  size_t got = ring_.pull(buffer_.data(), want, runs_);
  // The server may not ask again for room it has already announced, so a short pull is remembered
  // and kick fills the rest later.
  starving_ = got < want;
  if (got == 0) return;
  for (const play_run& r : runs_) {
    if (!heard_.empty() && heard_.back().frames == 0) heard_.pop_back();  // a place holder after a restart
    // With handed_ at 1000, runs of 300 and 200 frames are entered at 1000 and 1300, and handed_
    // ends at 1500.
    heard_.push_back({handed_, r.from, r.frames, false});
    handed_ += r.frames;
  }
  // Without a free callback libpulse copies the data, so buffer_ can be reused by the next call.
  pa_->stream_write(stream_, buffer_.data(), got * 4, nullptr, 0, PA_SEEK_RELATIVE);
}

void pulse_output::kick() {
  if (!starving_ || !stream_) return;
  loop_lock l(pa_, loop_);
  if (pa_->stream_get_state(stream_) != PA_STREAM_READY) return;
  size_t room = pa_->stream_writable_size(stream_);
  // size_t(-1) is libpulse's error value here, not a size.
  if (room != size_t(-1) && room > 0) fill(room);
}

void pulse_output::set_paused(bool paused) {
  loop_lock l(pa_, loop_);
  forget(pa_, pa_->stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr));
}

void pulse_output::restart(play_place at, uint64_t gen) {
  loop_lock l(pa_, loop_);
  // Under the loop's lock no fill can slip in between the reset and the flush, so no frame of the
  // old generation is written after heard_ is cleared.
  ring_.reset(gen);
  draining_ = drained_ = false;
  forget(pa_, pa_->stream_flush(stream_, nullptr, nullptr));
  heard_.clear();
  // handed_ runs on across restarts. This entry has no frames, so position answers exactly at
  // until fill replaces it.
  heard_.push_back({handed_, at, 0, false});
  starving_ = true;
}

play_place pulse_output::position(std::vector<size_t>& entered) {
  loop_lock l(pa_, loop_);
  if (heard_.empty()) return {};
  pa_usec_t latency = 0;
  int negative = 0;
  // Used while the latency is unknown: played then equals the front entry's start.
  uint64_t waiting = handed_ - heard_.front().at;  // nothing known to be heard yet
  if (pa_->stream_get_latency(stream_, &latency, &negative) == 0)
    waiting = negative ? 0 : uint64_t(latency) * rate / 1000000;
  // With 44100 frames handed over and a latency of 400000 microseconds, 17640 are waiting and
  // 26460 have been played.
  uint64_t played = handed_ - std::min(waiting, handed_);
  // Runs wholly heard are dropped, but the last is kept so that a place can always be told.
  while (heard_.size() > 1 && heard_[1].at <= played) {
    // A run that began and ended between two calls is still reported. The flag belongs to the run,
    // so a song pulled in several runs is appended once for each.
    if (!heard_.front().entered && heard_.front().frames > 0) entered.push_back(heard_.front().from.song);
    heard_.pop_front();
  }
  heard_run& r = heard_.front();
  if (!r.entered && r.frames > 0 && r.at <= played) {
    r.entered = true;
    entered.push_back(r.from.song);
  }
  uint64_t into = played > r.at ? std::min<uint64_t>(played - r.at, r.frames) : 0;
  return {r.from.song, r.from.frame + into};
}

void pulse_output::start_drain() {
  loop_lock l(pa_, loop_);
  // A drain already asked for is not repeated until restart clears the flag.
  if (draining_) return;
  draining_ = true;
  drained_ = false;
  // Starts playback even when less than the server's start threshold was written.
  forget(pa_, pa_->stream_trigger(stream_, nullptr, nullptr));
  forget(pa_, pa_->stream_drain(stream_, drain_done, this));
}

bool pulse_output::drained() {
  loop_lock l(pa_, loop_);
  return drained_;
}

bool pulse_output::gone(std::string& error) {
  loop_lock l(pa_, loop_);
  if (!PA_CONTEXT_IS_GOOD(pa_->context_get_state(context_))) {
    error = std::string("the sound server went away: ") + pa_->strerror(pa_->context_errno(context_));
    return true;
  }
  if (!PA_STREAM_IS_GOOD(pa_->stream_get_state(stream_))) {
    error = "the sound server closed the stream";
    return true;
  }
  return false;
}
