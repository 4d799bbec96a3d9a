// The blocks decoded ahead of the sound device, about a second of them, each marked with the
// song it belongs to and its place in that song.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// Where frames come from: a song of the list and a frame number in that song.
struct play_place {
  size_t song = 0;        // index into the play order
  uint64_t frame = 0;     // 44100 Hz frames from the song's start
};

// Frames handed out in one run, all from one song.
struct play_run {
  play_place from;
  size_t frames = 0;
};

class play_ring {
 public:
  explicit play_ring(size_t capacity_frames) : capacity_(capacity_frames) {}

  // Appends frames of interleaved left/right samples decoded for command generation gen;
  // waits while the ring is full. False, without appending, when the ring has been reset to
  // another generation (the block is stale) or closed.
  bool push(const int16_t* samples, size_t frames, play_place from, uint64_t gen);
  // Copies up to max_frames into out and tells which runs they were; never waits.
  size_t pull(int16_t* out, size_t max_frames, std::vector<play_run>& runs);
  // Drops everything held; from now on only blocks of generation gen are taken.
  void reset(uint64_t gen);
  // From now on every push returns false at once (the player is stopping).
  void close();
  // Marks the end of the whole list for generation gen: nothing more will be pushed.
  void finish(uint64_t gen);
  bool finished_and_empty();
  size_t held();

 private:
  struct block {
    std::vector<int16_t> samples;
    play_place from;
    size_t used = 0;  // frames already pulled
  };
  std::mutex lock_;
  std::condition_variable space_;
  std::deque<block> blocks_;
  size_t capacity_, held_ = 0;
  uint64_t gen_ = 0;
  bool finished_ = false, closed_ = false;
};
