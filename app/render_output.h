// What kelvo render writes: 44100 Hz stereo sound files through libsndfile (WAV, FLAC, Ogg
// Vorbis, Opus, MP3) with the song's tags, always through a temporary that is renamed into
// place when complete; and the progress board shown on a terminal while songs are converted.
#pragma once
#include <sndfile.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

enum class audio_format { wav, flac, vorbis, opus, mp3 };

// "wav", "flac", "ogg"/"vorbis"/"oga", "opus", "mp3", any case; false for others.
bool audio_format_from_name(const std::string& name, audio_format& format);
// From the path's extension (.wav .flac .ogg .oga .opus .mp3, any case); false for others.
bool audio_format_from_path(const std::string& path, audio_format& format);
const char* audio_format_name(audio_format format);       // "wav", "flac", "vorbis", "opus", "mp3"
const char* audio_format_extension(audio_format format);  // ".wav", ".flac", ".ogg", ".opus", ".mp3"
// False with one line when the installed libsndfile cannot write the format.
bool audio_format_available(audio_format format, std::string* error);

// --quality: the FLAC compression level 0-8 (default 5), or the quality 0-10 of Vorbis, Opus
// and MP3, higher is better (default 6). WAV has none.
struct quality_range {
  double low, high, fallback;
};
quality_range audio_quality_range(audio_format format);

// Tags for the output, as UTF-8 texts (empty: absent).
struct audio_tags {
  std::string title, artist, album, date, comment, copyright, genre, track;
  // ("REPLAYGAIN_TRACK_GAIN", "-6.27 dB") and the other three, where the song has them.
  std::vector<std::pair<std::string, std::string>> replaygain;
};

// Tags of a song as the player reads them (through the component where it takes the file,
// otherwise from the file's tag section).
audio_tags read_song_tags(const std::string& path);

// One output file. A file path is written through a temporary in the same folder, renamed
// into place by commit; "-" is standard output, streamed as it is written (WAV with a header
// that gives no length, other formats as libsndfile writes them to a stream).
class audio_writer {
 public:
  audio_writer() = default;
  ~audio_writer();  // discards what was not committed
  audio_writer(const audio_writer&) = delete;
  audio_writer& operator=(const audio_writer&) = delete;

  // quality < 0: the format's default. replace: an existing file may be replaced at commit.
  // False with one line.
  bool open(const std::string& path, audio_format format, double quality, const audio_tags& tags, bool replace,
            std::string* error);
  // frames of interleaved left/right samples; false with one line.
  bool write(const int16_t* samples, size_t frames, std::string* error);
  // Completes the file and puts it under its name; false with one line (nothing is left then).
  bool commit(std::string* error);
  // Drops an incomplete file: no file stays under the name or as a temporary.
  void discard();

  // For the virtual file operations.
  struct sink {
    FILE* file = nullptr;
    bool seekable = true;
    sf_count_t written = 0;  // bytes written so far
    sf_count_t size = 0;     // a seekable file's length, buffered bytes included
    int error = 0;           // errno of the first failed write
    sf_count_t writeback = 0;  // bytes written when the disk was last asked to start on them
  };

 private:
  bool fail(std::string* error, const std::string& what);
  bool put_raw(const void* bytes, size_t size);
  bool write_resampled(const int16_t* samples, size_t frames);
  void start_writeback();

  std::string path_, temp_;
  std::vector<std::pair<std::string, std::string>> replaygain_;  // added to the file at commit
  audio_format format_ = audio_format::wav;
  bool to_stdout_ = false, raw_wav_ = false, replace_ = false;
  SNDFILE* out_ = nullptr;
  sink sink_;
  std::vector<char> buffer_;  // the file stream's buffer; outlives the stream
  SF_VIRTUAL_IO io_{};
  // Opus takes 48000 Hz: 44100 Hz input is resampled (state kept between blocks).
  std::vector<float> history_;  // recent input frames, interleaved
  uint64_t in_frames_ = 0, out_frames_ = 0;
  std::vector<float> resampled_;
  std::vector<uint8_t> raw_;  // a block as little-endian bytes, for a WAV stream
};

// One line for each running job and a summary line (files done of the total, audio time,
// times real time, time left), redrawn in place and never taller than the terminal. Messages
// are printed above it as they come. Without a terminal nothing is drawn and messages go
// straight to standard error.
class progress_board {
 public:
  progress_board(const std::vector<std::string>& names, bool terminal);
  ~progress_board();  // clears the board, leaving the summary
  progress_board(const progress_board&) = delete;
  progress_board& operator=(const progress_board&) = delete;

  // The job has done done_s of total_s seconds (total_s <= 0: unknown).
  void update(size_t index, double done_s, double total_s);
  void finish(size_t index, const std::string& text);
  // One whole line for standard error ("kelvo: " already in it).
  void message(const std::string& line);

 private:
  struct job {
    double done_s = 0, total_s = 0;
    bool running = false, finished = false;
  };
  void redraw(bool force);  // with lock_ held
  void clear();             // with lock_ held
  void put_line(const std::string& text);
  void erase_stale();

  std::mutex lock_;
  std::vector<std::string> names_;
  std::vector<job> jobs_;
  bool terminal_;
  size_t drawn_ = 0, stale_ = 0, finished_ = 0;  // stale_: old lines below the cursor
  double audio_done_s_ = 0;  // of finished jobs
  std::chrono::steady_clock::time_point start_, last_draw_;
};
