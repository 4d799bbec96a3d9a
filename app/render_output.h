// What kelvo render writes: 44100 Hz stereo 16-bit sound files, and the progress lines
// shown on a terminal while several files are converted at once.
#pragma once
#include <sndfile.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

enum class audio_format { wav, flac };

// One output file; path "-" is standard output (a pipe gets the whole file at close, since
// a WAV header is rewritten at the end).
class audio_writer {
 public:
  audio_writer() = default;
  ~audio_writer();
  audio_writer(const audio_writer&) = delete;
  audio_writer& operator=(const audio_writer&) = delete;

  // False with a one-line reason.
  bool open(const std::string& path, audio_format format, std::string* error);
  // frames of interleaved left/right samples; false when the write failed.
  bool write(const int16_t* samples, uint64_t frames);
  // Completes the file; false when that failed.
  bool close(std::string* error);
  // Drops an incomplete file (nothing for standard output).
  void discard();

 private:
  struct memory_sink {
    std::vector<uint8_t> bytes;
    sf_count_t pos = 0;
  };
  static SF_VIRTUAL_IO memory_io();

  std::string path_;
  SNDFILE* out_ = nullptr;
  bool to_pipe_ = false;
  memory_sink sink_;
  SF_VIRTUAL_IO io_{};
};

// One line per file on the terminal, redrawn in place; messages that arrive meanwhile are
// kept and printed below the lines at the end. Without a terminal, messages go straight to
// standard error and no line is drawn.
class progress_board {
 public:
  progress_board(const std::vector<std::string>& names, bool terminal);
  // Prints the kept messages.
  ~progress_board();
  progress_board(const progress_board&) = delete;
  progress_board& operator=(const progress_board&) = delete;

  // done_s of total_s seconds (total_s <= 0: unknown).
  void update(size_t index, double done_s, double total_s);
  void finish(size_t index, const std::string& text);
  // One whole line for standard error ("kelvo: " already in it).
  void message(const std::string& line);

 private:
  void draw(size_t index, const std::string& text);  // with lock_ held

  std::mutex lock_;
  std::vector<std::string> names_;
  bool terminal_;
  std::vector<std::string> kept_;
};
