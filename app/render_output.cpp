/*
 * Writes rendered 16-bit stereo audio to a file or standard output, reads the tags that go with
 * it, and draws the progress lines on the terminal. A writer goes through open, any number of
 * writes and commit; samples pass through libsndfile and its virtual callbacks into a stdio
 * stream, except for WAV on a pipe, which is written directly. A file grows under a temporary name
 * and takes its real one only in commit, and any failure goes through fail(), which discards it.
 * The progress board keeps its own state under a lock and redraws in place by counting the rows it
 * has drawn.
 */
#include "app/render_output.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/errors.h"
#include "app/render_replaygain.h"
#include "platform/core/input_helpers.h"
#include "platform/sdk/abort_callback.h"
#include "platform/sdk/file_info.h"
#include "platform/sdk/shared.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"

namespace {

struct format_row {
  audio_format format;
  const char* name;
  const char* extension;
  const char* title;  // for messages
  int sf_format;
};

// row_of() indexes this table by the enum's value, so the rows must stay in the order of
// audio_format.
const format_row formats[] = {
    {audio_format::wav, "wav", ".wav", "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {audio_format::flac, "flac", ".flac", "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {audio_format::vorbis, "vorbis", ".ogg", "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {audio_format::opus, "opus", ".opus", "Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {audio_format::mp3, "mp3", ".mp3", "MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

const format_row& row_of(audio_format f) { return formats[size_t(f)]; }

// ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// The permissions a new file gets (the process's umask applied), read once before any thread.
const mode_t new_file_mode = [] {
  // umask() can only be read by setting it, so the old mask is put back at once. A mask of 022
  // gives 0644.
  mode_t mask = umask(0);
  umask(mask);
  return mode_t(0666 & ~mask);
}();

// Virtual file operations over a stdio stream, which buffers the writes.
sf_count_t sink_length(void* u) {
  auto* s = static_cast<audio_writer::sink*>(u);
  // Known without a flush, so that the stream's buffer keeps writes large.
  return s->seekable ? s->size : s->written;
}
sf_count_t sink_seek(sf_count_t offset, int whence, void* u) {
  auto* s = static_cast<audio_writer::sink*>(u);
  // A pipe cannot move, so a seek succeeds only when it asks for the place the stream is already
  // at.
  if (!s->seekable) {
    bool here = (whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == s->written) ||
                (whence == SEEK_END && offset == 0);
    return here ? s->written : -1;
  }
  if (fseeko(s->file, off_t(offset), whence) != 0) return -1;
  return sf_count_t(ftello(s->file));
}
sf_count_t sink_read(void* ptr, sf_count_t count, void* u) {
  auto* s = static_cast<audio_writer::sink*>(u);
  if (!s->seekable || count <= 0) return 0;
  return sf_count_t(std::fread(ptr, 1, size_t(count), s->file));
}
sf_count_t sink_write(const void* ptr, sf_count_t count, void* u) {
  auto* s = static_cast<audio_writer::sink*>(u);
  if (count <= 0) return 0;
  size_t n = std::fwrite(ptr, 1, size_t(count), s->file);
  // Keeps the first error: libsndfile reports only a short count, and the message is made later
  // from this value.
  if (n != size_t(count) && !s->error) s->error = errno ? errno : EIO;
  s->written += sf_count_t(n);
  // The position can lie before the end when a header is rewritten, so size only ever grows.
  if (s->seekable) s->size = std::max(s->size, sf_count_t(ftello(s->file)));
  return sf_count_t(n);
}
sf_count_t sink_tell(void* u) {
  auto* s = static_cast<audio_writer::sink*>(u);
  return s->seekable ? sf_count_t(ftello(s->file)) : s->written;
}

// UTF-8 to Latin-1, as the MP3 writer stores its tags; other characters become '?'.
std::string latin1_from_utf8(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += char(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      // Two bytes make one code: C3 A9 gives 3 * 64 + 0x29 = 0xE9. Codes from 0x100 up have no
      // Latin-1 byte.
      unsigned v = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      out += v < 0x100 ? char(v) : '?';
      i += 2;
    } else {
      // One '?' for the whole character: its continuation bytes are skipped with it.
      out += '?';
      i += 1;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// 44100 to 48000 Hz (160 outputs for every 147 inputs): windowed sinc, 32 taps per phase.
constexpr int rs_up = 160, rs_down = 147, rs_half = 16;
// Row p holds the 32 weights for an output that lies p/160 of an input frame after the centre tap,
// j = 15.
struct resample_table {
  float w[rs_up][2 * rs_half];
  resample_table() {
    const double pi = 3.14159265358979323846, cutoff = 0.92;  // of the input's Nyquist frequency
    for (int p = 0; p < rs_up; p++) {
      double sum = 0;
      for (int j = 0; j < 2 * rs_half; j++) {
        double x = double(j - (rs_half - 1)) - double(p) / rs_up;  // input tap minus output time
        double s = x == 0 ? 1.0 : std::sin(pi * cutoff * x) / (pi * cutoff * x);
        // A Blackman window, which falls to zero 16 frames from the output's time, where the taps
        // end.
        double win = 0.42 + 0.5 * std::cos(pi * x / rs_half) + 0.08 * std::cos(2 * pi * x / rs_half);
        w[p][j] = float(s * win);
        sum += s * win;
      }
      // Each row is scaled to sum to 1, so a constant level comes out the same at every phase.
      for (int j = 0; j < 2 * rs_half; j++) w[p][j] = float(w[p][j] / sum);
    }
  }
};
const resample_table& resampler() {
  // Built on first use and then shared by every writer; initialising a function's static is
  // thread-safe.
  static const resample_table t;
  return t;
}

}  // namespace

// Takes "ogg" and "oga" for Vorbis in any letter case. On false, format is left as it was.
bool audio_format_from_name(const std::string& name, audio_format& format) {
  std::string n = lower(name);
  if (n == "ogg" || n == "oga") n = "vorbis";
  for (const format_row& r : formats) {
    if (n == r.name) {
      format = r.format;
      return true;
    }
  }
  return false;
}

bool audio_format_from_path(const std::string& path, audio_format& format) {
  size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder, not to the file name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = lower(path.substr(dot + 1));
  // "vorbis" names a format but is not taken as an extension, though the name lookup would accept
  // it.
  if (ext == "vorbis") return false;
  return audio_format_from_name(ext, format);
}

const char* audio_format_name(audio_format format) { return row_of(format).name; }
const char* audio_format_extension(audio_format format) { return row_of(format).extension; }

bool audio_format_available(audio_format format, std::string* error) {
  SF_INFO info{};
  // Opus does not take 44100 Hz, so its files are written at 48000 and write() resamples for them.
  info.samplerate = format == audio_format::opus ? 48000 : 44100;
  info.channels = 2;
  info.format = row_of(format).sf_format;
  if (sf_format_check(&info)) return true;
  *error = std::string("this libsndfile cannot write ") + row_of(format).title;
  return false;
}

quality_range audio_quality_range(audio_format format) {
  switch (format) {
    // Equal ends mean there is no level to set; open() then skips that step.
    case audio_format::wav: return {0, 0, 0};
    case audio_format::flac: return {0, 8, 5};
    default: return {0, 10, 6};
  }
}

namespace {
// The fields as players read them: gains in dB with two decimals, peaks with six.
std::vector<std::pair<std::string, std::string>> replaygain_fields(const replaygain_info& rg) {
  std::vector<std::pair<std::string, std::string>> out;
  char v[48];
  auto add = [&](const char* key, bool present, float value, bool gain) {
    if (!present) return;
    std::snprintf(v, sizeof v, gain ? "%.2f dB" : "%.6f", double(value));
    out.emplace_back(key, v);
  };
  add("REPLAYGAIN_TRACK_GAIN", rg.is_track_gain_present(), rg.m_track_gain, true);
  add("REPLAYGAIN_TRACK_PEAK", rg.is_track_peak_present(), rg.m_track_peak, false);
  add("REPLAYGAIN_ALBUM_GAIN", rg.is_album_gain_present(), rg.m_album_gain, true);
  add("REPLAYGAIN_ALBUM_PEAK", rg.is_album_peak_present(), rg.m_album_peak, false);
  return out;
}
}  // namespace

// Asks the component first, then lets the file's own tag section fill only the fields still empty.
// If neither can read the file, the tags come back empty.
audio_tags read_song_tags(const std::string& path) {
  audio_tags t;
  try {
    file_info_impl info;
    abort_callback_dummy abort;
    input_read_info(path.c_str(), info, abort);
    auto get = [&](const char* name) {
      const char* v = info.meta_get(name, 0);
      return std::string(v ? v : "");
    };
    t = {get("title"), get("artist"), get("album"), get("date"), get("comment"), get("copyright"), get("genre"),
         get("tracknumber"), {}};
    if (t.track.empty()) t.track = get("track");
    t.replaygain = replaygain_fields(info.get_replaygain());
  } catch (const std::exception&) {
    // Not a file the component takes: the tag section alone.
  }
  // What the component does not show, from the tag section itself.
  psf_metadata* md = psf_get_metadata(path.c_str(), &psf_stdio_ops);
  if (!md) return t;
  const psf_tag_table* tags = md->tags;
  auto raw = [&](const char* key) {
    // Keys match in any letter case and the first match wins. The value is returned as a copy, so
    // it outlives md.
    for (size_t i = 0; i < psf_tag_slots; i++)
      if (tags->keys[i][0] && strcasecmp(tags->keys[i], key) == 0) return std::string(tags->values[i]);
    return std::string();
  };
  // Any non-empty "utf8" tag marks the values as UTF-8 already; otherwise fill() converts them.
  bool utf8 = !raw("utf8").empty();
  auto fill = [&](std::string& field, const std::string& value) {
    if (field.empty() && !value.empty()) field = utf8 ? value : string_utf8_from_ansi(value.c_str());
  };
  // The tag lines as written: the named fields hold defaults ("n/a") for absent tags.
  fill(t.title, raw("title"));
  fill(t.artist, raw("artist"));
  fill(t.album, raw("game"));
  fill(t.date, raw("year"));
  fill(t.comment, raw("comment"));
  fill(t.copyright, raw("copyright"));
  fill(t.genre, raw("genre"));
  fill(t.track, raw("track"));
  // The tag section's gains are used only when the component gave none at all; the two sources are
  // not mixed.
  if (t.replaygain.empty()) {
    replaygain_info rg;
    for (const char* key : {"replaygain_track_gain", "replaygain_track_peak", "replaygain_album_gain",
                            "replaygain_album_peak"})
      rg.set_from_meta(key, raw(key).c_str());
    t.replaygain = replaygain_fields(rg);
  }
  psf_free_metadata(md);
  return t;
}

// A writer dropped before commit() leaves no temporary file behind. After a commit to a file there
// is nothing left to undo.
audio_writer::~audio_writer() { discard(); }

// Callers build what, often from errno, before this runs discard(). The path stays set through it.
bool audio_writer::fail(std::string* error, const std::string& what) {
  *error = (to_stdout_ ? std::string("standard output") : path_) + ": " + what;
  discard();
  return false;
}

bool audio_writer::open(const std::string& path, audio_format format, double quality, const audio_tags& tags,
                        bool replace, std::string* error) {
  // Must come before the fields below change: it needs the old to_stdout_ and sink_ to know which
  // file to close.
  discard();
  path_ = path;
  format_ = format;
  replace_ = replace;
  replaygain_ = tags.replaygain;
  to_stdout_ = path == "-";
  sink_ = sink{};
  if (to_stdout_) {
    sink_.file = stdout;
    // Only a seekable output answers lseek, which tells a redirected file from a pipe or terminal.
    sink_.seekable = lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0;
    struct stat st {};
    if (sink_.seekable && fstat(STDOUT_FILENO, &st) == 0) sink_.size = sf_count_t(st.st_size);
    raw_wav_ = !sink_.seekable && format == audio_format::wav;
  } else {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // In the target's own folder, so that the rename in commit() stays within one file system.
    std::string pattern = folder + "." + name + ".kelvo-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) return fail(error, failure_text(failure::cannot_write, std::strerror(errno)));
    // From here on discard() removes the file, so it is set before anything else can fail.
    temp_ = pattern;
    // mkstemp makes the file private to its owner; this gives it the permissions of an ordinary
    // new file.
    fchmod(fd, new_file_mode);
    sink_.file = fdopen(fd, "w+b");
    if (!sink_.file) {
      // No stream owns the descriptor yet, so discard() would not close it.
      close(fd);
      return fail(error, failure_text(failure::cannot_write, std::strerror(errno)));
    }
    buffer_.resize(1 << 20);  // few, large writes (glibc ignores a size given without a buffer)
    // Must precede any other use of the stream, and buffer_ must stay unchanged until the stream
    // is closed.
    std::setvbuf(sink_.file, buffer_.data(), _IOFBF, buffer_.size());
  }
  // The header's numbers are little-endian: 44 AC 00 00 is 44100 frames a second, and 10 B1 02 00
  // is 176400 bytes a second, 4 for each frame.
  if (raw_wav_) {
    // A stream's WAV header cannot be rewritten: the sizes say "unknown" (all ones).
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                     16,  0,   0,   0,   1,    0,    2,    0,    0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                     4,   0,   16,  0,   'd',  'a',  't',  'a',  0xFF, 0xFF, 0xFF, 0xFF};
    if (!put_raw(h, sizeof h)) return fail(error, failure_text(failure::cannot_write, std::strerror(sink_.error)));
    return true;
  }
  std::string why;
  if (!audio_format_available(format, &why)) return fail(error, why);
  SF_INFO info{};
  info.samplerate = format == audio_format::opus ? 48000 : 44100;
  info.channels = 2;
  info.format = row_of(format).sf_format;
  io_ = {sink_length, sink_seek, sink_read, sink_write, sink_tell};
  // libsndfile keeps the pointer to sink_, so the writer must not move in memory while out_ is
  // open.
  out_ = sf_open_virtual(&io_, SFM_WRITE, &info, &sink_);
  if (!out_) {
    // A write error from the sink tells more than libsndfile's refusal, so it is reported first.
    if (sink_.error) return fail(error, failure_text(failure::cannot_write, std::strerror(sink_.error)));
    return fail(error, std::string("cannot write ") + row_of(format).title +
                           (sink_.seekable ? "" : " to a stream") + " with this libsndfile");
  }
  if (format == audio_format::mp3) {
    int mode = SF_BITRATE_MODE_VARIABLE;
    sf_command(out_, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  }
  quality_range q = audio_quality_range(format);
  if (q.high > q.low) {
    // A negative quality means none was asked for. FLAC at 5 gives 5/8 = 0.625; Vorbis at 6 gives
    // 1 - 0.6 = 0.4, as its scale runs the other way.
    double v = std::clamp(quality < 0 ? q.fallback : quality, q.low, q.high);
    // libsndfile's level runs from 0 (FLAC: fastest; lossy: best) to 1.
    double level = format == audio_format::flac ? v / q.high : 1.0 - v / q.high;
    // Has to be set before the first samples: libsndfile refuses a new level once audio has been
    // written.
    sf_command(out_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  const std::pair<int, const std::string*> strings[] = {
      {SF_STR_TITLE, &tags.title},     {SF_STR_ARTIST, &tags.artist},       {SF_STR_ALBUM, &tags.album},
      {SF_STR_DATE, &tags.date},       {SF_STR_COMMENT, &tags.comment},     {SF_STR_COPYRIGHT, &tags.copyright},
      {SF_STR_GENRE, &tags.genre},     {SF_STR_TRACKNUMBER, &tags.track},
  };
  for (const auto& [id, value] : strings) {
    if (value->empty()) continue;
    std::string v = format == audio_format::mp3 ? latin1_from_utf8(*value) : *value;
    sf_set_string(out_, id, v.c_str());  // a format without the field refuses it: fine
  }
  std::string software = "kelvo";
  sf_set_string(out_, SF_STR_SOFTWARE, software.c_str());
  return true;
}

// Bypasses libsndfile, so it keeps the same count and first error as sink_write() does.
bool audio_writer::put_raw(const void* bytes, size_t size) {
  size_t n = std::fwrite(bytes, 1, size, sink_.file);
  if (n != size && !sink_.error) sink_.error = errno ? errno : EIO;
  sink_.written += sf_count_t(n);
  return n == size;
}

// Turns a block of any size into as many 48000 Hz frames as the input so far allows. Input that
// later outputs still need stays in history_, so block borders leave no trace in the sound.
bool audio_writer::write_resampled(const int16_t* samples, size_t frames) {
  const resample_table& t = resampler();
  for (size_t i = 0; i < frames * 2; i++) history_.push_back(float(samples[i]) / 32768.0f);
  in_frames_ += frames;
  // history_ holds input frames from first on; output k needs inputs up to k*147/160 + 16.
  uint64_t first = in_frames_ - history_.size() / 2;
  resampled_.clear();
  for (;;) {
    // Output k lies at input k * 147 / 160: output 2 is at 294 / 160, so centre 1 and phase 134.
    // Whole numbers keep the position from drifting.
    uint64_t pos = out_frames_ * rs_down;
    uint64_t center = pos / rs_up;
    int phase = int(pos % rs_up);
    // The taps run from centre - 15 to centre + 16; without the last one, the output waits for the
    // next block.
    if (center + rs_half >= in_frames_) break;
    float l = 0, r = 0;
    for (int j = 0; j < 2 * rs_half; j++) {
      int64_t n = int64_t(center) + j - (rs_half - 1);
      if (n < int64_t(first)) continue;  // before the start: silence
      size_t at = size_t(uint64_t(n) - first) * 2;
      l += t.w[phase][j] * history_[at];
      r += t.w[phase][j] * history_[at + 1];
    }
    resampled_.push_back(l);
    resampled_.push_back(r);
    out_frames_++;
  }
  // Keep only what later outputs can reach.
  uint64_t keep_from = (out_frames_ * rs_down) / rs_up;
  keep_from = keep_from > rs_half ? keep_from - rs_half : 0;
  if (keep_from > first) history_.erase(history_.begin(), history_.begin() + ptrdiff_t((keep_from - first) * 2));
  sf_count_t n = sf_count_t(resampled_.size() / 2);
  // A very short block may give no output yet, which is not a failure.
  return n == 0 || sf_writef_float(out_, resampled_.data(), n) == n;
}

// Takes frames pairs of interleaved left and right samples. A failed write discards the whole
// output, so the writer must be opened again before further use.
bool audio_writer::write(const int16_t* samples, size_t frames, std::string* error) {
  bool ok;
  if (raw_wav_) {
    raw_.resize(frames * 4);  // kept between blocks: no allocation per block
    for (size_t i = 0; i < frames * 2; i++) {
      // Low byte first, as WAV needs on any processor: -2 becomes FE FF.
      raw_[2 * i] = uint8_t(uint16_t(samples[i]));
      raw_[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
    ok = put_raw(raw_.data(), raw_.size()) && std::fflush(sink_.file) == 0;  // a stream gets each block
  } else if (format_ == audio_format::opus) {
    ok = write_resampled(samples, frames);
  } else {
    ok = sf_writef_short(out_, samples, sf_count_t(frames)) == sf_count_t(frames);
    // Sends on what libsndfile has handed over; an encoder may still hold back some samples.
    if (ok && to_stdout_ && !sink_.seekable) ok = std::fflush(sink_.file) == 0;
  }
  if (!ok && !sink_.error) sink_.error = errno ? errno : EIO;
  if (!ok) return fail(error, failure_text(failure::cannot_write, std::strerror(sink_.error)));
  start_writeback();
  return true;
}

// Every few megabytes the disk is asked to start on what the file holds, so that the sync at
// commit waits for the last stretch only, not for the whole file. Only a hint: commit's
// fsync reports any failure.
void audio_writer::start_writeback() {
#ifdef SYNC_FILE_RANGE_WRITE
  constexpr sf_count_t step = 8 << 20;
  // Counts from the last request, so one is made for about every 8 MiB written.
  if (to_stdout_ || !sink_.file || sink_.written - sink_.writeback < step) return;
  sink_.writeback = sink_.written;
  // A length of 0 means to the end of the file. Bytes still in stdio's buffer are not covered yet.
  sync_file_range(fileno(sink_.file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// The order matters: the encoder finishes, the data reaches the disk, the gain fields go in, and
// only then does the file get its name. Until that last step path_ is untouched.
bool audio_writer::commit(std::string* error) {
  if (format_ == audio_format::opus && out_) {
    // The last outputs, with silence after the end.
    uint64_t total = (in_frames_ * rs_up + rs_down - 1) / rs_down;
    // 64 samples, so 32 frames of silence a round: enough to bring the last real input past the
    // filter's 16 taps ahead.
    std::vector<int16_t> zeros(size_t(rs_half) * 4, 0);
    while (out_frames_ < total) {
      uint64_t before = out_frames_;
      if (!write_resampled(zeros.data(), zeros.size() / 2)) break;
      if (out_frames_ == before) break;
    }
  }
  // Closing still writes through the sink (last blocks, header sizes), so its result counts like
  // any write.
  int status = out_ ? sf_close(out_) : 0;
  // Cleared before any fail(), or discard() would close it a second time.
  out_ = nullptr;
  if (status != 0 || sink_.error) return fail(error, failure_text(failure::cannot_write, std::strerror(sink_.error ? sink_.error : EIO)));
  // Standard output belongs to the process, so it is flushed but not closed.
  if (to_stdout_) {
    if (std::fflush(stdout) != 0) return fail(error, failure_text(failure::cannot_write, std::strerror(errno)));
    path_.clear();
    return true;
  }
  bool ok = std::fflush(sink_.file) == 0 && fsync(fileno(sink_.file)) == 0;
  // Taken before fclose can change it. The file is closed even when the flush or sync failed.
  int err = errno;
  ok = std::fclose(sink_.file) == 0 && ok;
  sink_.file = nullptr;
  if (!ok) return fail(error, failure_text(failure::cannot_write, std::strerror(err ? err : EIO)));
  std::string why;
  // Works on the file by name, so it comes after the close, and before the rename so that no
  // reader finds the song without its gains.
  if (!add_replaygain_fields(temp_, format_, replaygain_, &why)) return fail(error, why);
  int r;
  if (replace_) {
    // Replaces an existing file in one step: others see either the old file or the new one.
    r = std::rename(temp_.c_str(), path_.c_str());
  } else {
    // Never over a file that appeared meanwhile.
    r = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    // Some kernels or file systems lack the flag. link() also refuses a name that exists, so the
    // rule holds there too; the temporary name is then removed.
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
      r = link(temp_.c_str(), path_.c_str());
      if (r == 0) unlink(temp_.c_str());
    }
  }
  if (r != 0) {
    int e = errno;
    return fail(error, e == EEXIST ? std::string("exists (give --force to replace it)")
                                   : failure_text(failure::cannot_write, std::strerror(e)));
  }
  // The temporary name no longer exists, so a later discard() must not try to remove it.
  temp_.clear();
  path_.clear();
  return true;
}

// The encoder closes first because it still writes through sink_.file. Each part is cleared once
// released, so calling this again does nothing more.
void audio_writer::discard() {
  if (out_) sf_close(out_);
  out_ = nullptr;
  if (sink_.file && !to_stdout_) std::fclose(sink_.file);
  sink_.file = nullptr;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  history_.clear();
  in_frames_ = out_frames_ = 0;
}

// ---- the progress board ----

namespace {

// Rounds to the nearest second: 59.6 gives "1:00" and 3661 gives "1:01:01". Negative or infinite
// times show as dashes.
std::string clock_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  auto s = uint64_t(seconds + 0.5);
  char b[32];
  if (s >= 3600) std::snprintf(b, sizeof b, "%llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                               (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
  else std::snprintf(b, sizeof b, "%llu:%02llu", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
  return b;
}

void terminal_size(size_t& rows, size_t& cols) {
  winsize w{};
  // These stay when standard error is no terminal or reports a size of zero.
  rows = 24;
  cols = 80;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_row > 0 && w.ws_col > 0) {
    rows = w.ws_row;
    cols = w.ws_col;
  }
}

// Cut to fit the line (counting UTF-8 characters), so that no line wraps.
std::string fit(const std::string& s, size_t cols) {
  size_t chars = 0, i = 0;
  for (; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Leaves the last column free: 80 columns hold 79 characters. It stops at a character's first
    // byte, so none is split.
    if (chars + 1 >= cols) break;
    chars++;
  }
  return s.substr(0, i);
}

}  // namespace

progress_board::progress_board(const std::vector<std::string>& names, bool terminal)
    : names_(names), jobs_(names.size()), terminal_(terminal) {
  start_ = last_draw_ = std::chrono::steady_clock::now();
}

// Draws once more whatever the time limit says, so that the final counts stay on the screen.
progress_board::~progress_board() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!terminal_) return;
  redraw(true);
  // The summary stays; the job lines are gone by now.
  std::fflush(stderr);
}

// To the board's first line without erasing: the lines are overwritten one by one (a
// terminal may keep a cleared screen in its history).
void progress_board::clear() {
  if (drawn_ == 0) return;
  std::fprintf(stderr, "\r\x1b[%zuA", drawn_);
  // The old rows are still visible; put_line() and erase_stale() use this count to overwrite or
  // wipe them.
  stale_ += drawn_;
  drawn_ = 0;
}

void progress_board::put_line(const std::string& text) {
  std::fprintf(stderr, "\r\x1b[2K%s\n", text.c_str());
  // A long message wraps over several rows.
  size_t rows, cols, chars = 0;
  terminal_size(rows, cols);
  for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  // Rounded up to whole rows: 200 characters on 80 columns take 3. An empty line still takes one.
  size_t used = chars == 0 ? 1 : (chars + cols - 1) / cols;
  stale_ = stale_ > used ? stale_ - used : 0;
}

// Wipes the old rows left below the new text, then moves back up to just under it. Five rows
// before and three now leave two to wipe.
void progress_board::erase_stale() {
  if (stale_ == 0) return;
  for (size_t i = 0; i < stale_; i++) std::fprintf(stderr, "\x1b[2K\n");
  std::fprintf(stderr, "\x1b[%zuA", stale_);
  stale_ = 0;
}

// Callers must hold lock_. Without force it draws at most about ten times a second, however often
// jobs report.
void progress_board::redraw(bool force) {
  auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  size_t rows, cols;
  terminal_size(rows, cols);
  clear();
  // Room for the summary and one blank row at the bottom.
  size_t room = rows > 2 ? rows - 2 : 0;
  // Finished files count as 1 and running ones by the share done. A job of unknown length adds its
  // audio but no share.
  double audio = audio_done_s_, fraction = double(finished_);
  std::vector<size_t> running;
  for (size_t i = 0; i < jobs_.size(); i++) {
    if (!jobs_[i].running) continue;
    running.push_back(i);
    audio += jobs_[i].done_s;
    if (jobs_[i].total_s > 0) fraction += std::min(1.0, jobs_[i].done_s / jobs_[i].total_s);
  }
  size_t shown = std::min(running.size(), room);
  for (size_t k = 0; k < shown; k++) {
    const job& j = jobs_[running[k]];
    char text[64];
    if (j.total_s > 0)
      std::snprintf(text, sizeof text, "%3d%%  %s / %s", int(std::min(1.0, j.done_s / j.total_s) * 100),
                    clock_text(j.done_s).c_str(), clock_text(j.total_s).c_str());
    else std::snprintf(text, sizeof text, "%s", clock_text(j.done_s).c_str());
    put_line(fit(names_[running[k]] + ": " + text, cols));
  }
  double elapsed = std::chrono::duration<double>(now - start_).count();
  double speed = elapsed > 0 ? audio / elapsed : 0;
  // Assumes the rest goes at the same pace per file: 2.5 of 10 files after 50 s leave 50 * 7.5 /
  // 2.5 = 150 s. With nothing done yet, -1 shows as dashes.
  double left = fraction > 0 ? elapsed * (double(jobs_.size()) - fraction) / fraction : -1;
  char summary[160];
  std::snprintf(summary, sizeof summary, "%zu/%zu files  %s audio  %.1fx real time  ETA %s", finished_, jobs_.size(),
                clock_text(audio).c_str(), speed, finished_ == jobs_.size() ? "0:00" : clock_text(left).c_str());
  // Jobs beyond the rows left are counted in the summary only.
  put_line(fit(summary, cols));
  erase_stale();
  // fit() kept each line to one row, so this is the number of rows clear() has to move up.
  drawn_ = shown + 1;
  std::fflush(stderr);
}

// Checks the index before locking, which works because jobs_ keeps its size from construction.
// Meant for a job not yet finished, as it marks the job running again.
void progress_board::update(size_t index, double done_s, double total_s) {
  if (!terminal_ || index >= jobs_.size()) return;
  std::lock_guard<std::mutex> hold(lock_);
  jobs_[index].running = true;
  jobs_[index].done_s = done_s;
  jobs_[index].total_s = total_s;
  redraw(false);
}

void progress_board::finish(size_t index, const std::string&) {
  if (!terminal_ || index >= jobs_.size()) return;
  std::lock_guard<std::mutex> hold(lock_);
  // A second call for the same job must not count its file and audio twice.
  if (jobs_[index].finished) return;
  jobs_[index].finished = true;
  jobs_[index].running = false;
  // The job no longer runs, so its seconds move to the total that redraw() starts from.
  audio_done_s_ += jobs_[index].done_s;
  finished_++;
  // The last job forces a draw, so the full count shows even within the time limit.
  redraw(finished_ == jobs_.size());
}

void progress_board::message(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!terminal_) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return;
  }
  clear();
  // Wipes the old board before the message goes in, so a wrapped message leaves no remains of it
  // beside its text.
  erase_stale();
  put_line(line);  // above the board, which is drawn again below it
  redraw(true);
}
