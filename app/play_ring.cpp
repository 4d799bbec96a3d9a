/*
 * A bounded queue between a decoding and a playing thread: push waits until its block fits, pull
 * copies from the front without waiting and wakes it. Each reset names a generation, and blocks
 * pushed for another one are refused, so nothing decoded before a seek gets in after it. One mutex
 * guards the changing state.
 */
#include "app/play_ring.h"

#include <algorithm>
#include <cstring>

bool play_ring::push(const int16_t* samples, size_t frames, play_place from, uint64_t gen) {
  std::unique_lock<std::mutex> l(lock_);
  // A block larger than the whole ring still goes in once the ring is empty.
  space_.wait(l, [&] { return closed_ || gen_ != gen || held_ == 0 || held_ + frames <= capacity_; });
  if (closed_ || gen_ != gen) return false;
  blocks_.push_back({std::vector<int16_t>(samples, samples + frames * 2), from, 0});
  held_ += frames;
  finished_ = false;
  return true;
}

size_t play_ring::pull(int16_t* out, size_t max_frames, std::vector<play_run>& runs) {
  std::lock_guard<std::mutex> l(lock_);
  size_t done = 0;
  while (done < max_frames && !blocks_.empty()) {
    block& b = blocks_.front();
    size_t left = b.samples.size() / 2 - b.used;
    size_t take = std::min(left, max_frames - done);
    std::memcpy(out + done * 2, b.samples.data() + b.used * 2, take * 4);
    // A block from frame 1000 with 200 frames used gives a run starting at 1200.
    runs.push_back({{b.from.song, b.from.frame + b.used}, take});
    b.used += take;
    done += take;
    if (b.used * 2 == b.samples.size()) blocks_.pop_front();
  }
  held_ -= done;
  if (done) space_.notify_all();
  return done;
}

void play_ring::reset(uint64_t gen) {
  std::lock_guard<std::mutex> l(lock_);
  blocks_.clear();
  held_ = 0;
  gen_ = gen;
  finished_ = false;
  space_.notify_all();
}

void play_ring::close() {
  std::lock_guard<std::mutex> l(lock_);
  closed_ = true;
  space_.notify_all();
}

void play_ring::finish(uint64_t gen) {
  std::lock_guard<std::mutex> l(lock_);
  // A late end mark from before a reset must not end the new generation.
  if (gen == gen_) finished_ = true;
}

bool play_ring::finished_and_empty() {
  std::lock_guard<std::mutex> l(lock_);
  return finished_ && held_ == 0;
}

size_t play_ring::held() {
  std::lock_guard<std::mutex> l(lock_);
  return held_;
}
