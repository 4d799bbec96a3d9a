/*
 * Moves samples into an audio_writer through two chunk buffers: put fills one while run writes the
 * other on its thread, and hand_over swaps them. pending_ says who may use writing_: the thread
 * while it is true, the caller otherwise. A write that fails on the thread shows only at a later
 * hand_over or in finish, so only finish tells the fate of the last chunk. If no thread starts,
 * the caller writes the chunks itself.
 */
#include "app/render_write_behind.h"

#include <algorithm>
#include <cstring>
#include <system_error>

write_behind::write_behind(audio_writer& out) : out_(out), filling_(chunk_frames * 2), writing_(chunk_frames * 2) {
  try {
    thread_ = std::thread(&write_behind::run, this);
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;
  }
}

write_behind::~write_behind() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void write_behind::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [&] { return pending_ || quit_; });
    if (!pending_) return;  // quit with nothing waiting
    size_t frames = pending_frames_;
    hold.unlock();
    std::string why;
    // Written without the lock, so the caller can go on filling; writing_ stays put because
    // hand_over waits for pending_ to drop before it swaps.
    bool ok = out_.write(writing_.data(), frames, &why);
    hold.lock();
    if (!ok && !failed_) {
      failed_ = true;
      failure_ = why;
    }
    pending_ = false;
    wake_.notify_all();
  }
}

bool write_behind::hand_over(std::string* error) {
  if (!threaded_) {
    bool ok = out_.write(filling_.data(), filled_, error);
    filled_ = 0;
    return ok;
  }
  std::unique_lock<std::mutex> hold(lock_);
  wake_.wait(hold, [&] { return !pending_; });
  if (failed_) {
    if (error) *error = failure_;
    return false;
  }
  std::swap(filling_, writing_);
  pending_frames_ = filled_;
  pending_ = true;
  filled_ = 0;
  hold.unlock();
  wake_.notify_all();
  return true;
}

bool write_behind::put(const int16_t* samples, size_t frames, std::string* error) {
  while (frames > 0) {
    size_t take = std::min(frames, chunk_frames - filled_);
    std::memcpy(filling_.data() + filled_ * 2, samples, take * 4);
    filled_ += take;
    samples += take * 2;
    frames -= take;
    if (filled_ == chunk_frames && !hand_over(error)) return false;
  }
  return true;
}

bool write_behind::finish(std::string* error) {
  if (filled_ > 0 && !hand_over(error)) return false;
  if (!threaded_) return true;
  std::unique_lock<std::mutex> hold(lock_);
  wake_.wait(hold, [&] { return !pending_; });
  if (failed_ && error) *error = failure_;
  return !failed_;
}
