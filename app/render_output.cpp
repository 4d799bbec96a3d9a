#include "app/render_output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

audio_writer::~audio_writer() { discard(); }

SF_VIRTUAL_IO audio_writer::memory_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* u) { return sf_count_t(static_cast<memory_sink*>(u)->bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void* u) {
    auto* m = static_cast<memory_sink*>(u);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : sf_count_t(m->bytes.size());
    m->pos = std::max<sf_count_t>(0, base + offset);
    return m->pos;
  };
  io.read = [](void* ptr, sf_count_t count, void* u) {
    auto* m = static_cast<memory_sink*>(u);
    sf_count_t avail = std::max<sf_count_t>(0, sf_count_t(m->bytes.size()) - m->pos);
    sf_count_t n = std::min(count, avail);
    if (n > 0) std::memcpy(ptr, m->bytes.data() + m->pos, size_t(n));
    m->pos += n;
    return n;
  };
  io.write = [](const void* ptr, sf_count_t count, void* u) {
    auto* m = static_cast<memory_sink*>(u);
    if (size_t(m->pos + count) > m->bytes.size()) m->bytes.resize(size_t(m->pos + count));
    std::memcpy(m->bytes.data() + m->pos, ptr, size_t(count));
    m->pos += count;
    return count;
  };
  io.tell = [](void* u) { return static_cast<memory_sink*>(u)->pos; };
  return io;
}

bool audio_writer::open(const std::string& path, audio_format format, std::string* error) {
  path_ = path;
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = (format == audio_format::flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  bool to_stdout = path == "-";
  to_pipe_ = to_stdout && lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0;
  io_ = memory_io();
  out_ = to_pipe_     ? sf_open_virtual(&io_, SFM_WRITE, &info, &sink_)
         : to_stdout ? sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, 0)
                     : sf_open(path.c_str(), SFM_WRITE, &info);
  if (!out_) *error = (to_stdout ? std::string("standard output") : path) + ": cannot write: " + sf_strerror(nullptr);
  return out_ != nullptr;
}

bool audio_writer::write(const int16_t* samples, uint64_t frames) {
  return sf_writef_short(out_, samples, sf_count_t(frames)) == sf_count_t(frames);
}

bool audio_writer::close(std::string* error) {
  int status = sf_close(out_);
  out_ = nullptr;
  std::string name = path_ == "-" ? "standard output" : path_;
  if (status != 0) {
    *error = name + ": write failed";
    if (path_ != "-") std::remove(path_.c_str());
    return false;
  }
  if (to_pipe_ && std::fwrite(sink_.bytes.data(), 1, sink_.bytes.size(), stdout) != sink_.bytes.size()) {
    *error = name + ": write failed";
    return false;
  }
  path_.clear();
  return true;
}

void audio_writer::discard() {
  if (!out_) return;
  sf_close(out_);
  out_ = nullptr;
  if (path_ != "-") std::remove(path_.c_str());
  path_.clear();
}

progress_board::progress_board(const std::vector<std::string>& names, bool terminal)
    : names_(names), terminal_(terminal) {
  if (!terminal_) return;
  for (const std::string& n : names_) std::fprintf(stderr, "%s: waiting\n", n.c_str());
  std::fflush(stderr);
}

progress_board::~progress_board() {
  std::lock_guard<std::mutex> hold(lock_);
  for (const std::string& line : kept_) std::fprintf(stderr, "%s\n", line.c_str());
}

void progress_board::draw(size_t index, const std::string& text) {
  // The cursor rests below the last line; line index is names_.size() - index lines up.
  size_t up = names_.size() - index;
  std::fprintf(stderr, "\x1b[%zuA\r\x1b[2K%s: %s\x1b[%zuB\r", up, names_[index].c_str(), text.c_str(), up);
  std::fflush(stderr);
}

void progress_board::update(size_t index, double done_s, double total_s) {
  if (!terminal_) return;
  const int width = 30;
  double f = total_s > 0 ? std::min(1.0, done_s / total_s) : 0;
  int fill = int(f * width);
  char text[96];
  std::snprintf(text, sizeof text, "[%.*s%*s] %3d%%  %6.1f s", fill, "##############################",
                width - fill, "", int(f * 100), done_s);
  std::lock_guard<std::mutex> hold(lock_);
  draw(index, text);
}

void progress_board::finish(size_t index, const std::string& text) {
  if (!terminal_) return;
  std::lock_guard<std::mutex> hold(lock_);
  draw(index, text);
}

void progress_board::message(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (terminal_) kept_.push_back(line);
  else std::fprintf(stderr, "%s\n", line.c_str());
}
