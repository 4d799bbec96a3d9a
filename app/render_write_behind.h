// A song's samples on their way into its file on a second thread: blocks are gathered into
// large chunks, and one chunk is encoded and written while the next one fills, so that the
// song renders on while the file takes its time. The file itself is only ever touched by one
// thread at a time; commit and discard stay with the caller, after finish or the destructor.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/render_output.h"

class write_behind {
 public:
  explicit write_behind(audio_writer& out);
  ~write_behind();  // waits for the chunk being written; what was not handed over is dropped
  write_behind(const write_behind&) = delete;
  write_behind& operator=(const write_behind&) = delete;

  // frames of interleaved left/right samples; false, with the one line of the first failed
  // write, once one has failed.
  bool put(const int16_t* samples, size_t frames, std::string* error);
  // Writes what is left and waits for it; false with the one line of the first failure.
  bool finish(std::string* error);

 private:
  static constexpr size_t chunk_frames = 1 << 18;  // 1 MiB of samples
  // Hands the filled chunk to the thread once it has written the last one.
  bool hand_over(std::string* error);
  void run();

  audio_writer& out_;
  std::vector<int16_t> filling_, writing_;
  size_t filled_ = 0;  // frames in filling_
  bool threaded_ = false;  // false: the thread could not start, chunks are written here
  std::mutex lock_;
  std::condition_variable wake_;
  bool pending_ = false;  // writing_ holds a chunk the thread has not finished
  size_t pending_frames_ = 0;
  bool quit_ = false, failed_ = false;
  std::string failure_;
  std::thread thread_;
};
