// kelvo replaygain FILE|DIR...: measures each song's loudness (EBU R128) over exactly what the
// component's decoder plays, and writes the ReplayGain fields through the component's tag
// writer. Songs are measured in parallel; the writes happen one file after another.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/command.h"
#include "app/errors.h"
#include "app/gain.h"
#include "app/input_list.h"
#include "app/json_out.h"
#include "app/render_output.h"
#include "platform/core/audio_chunk_impl.h"
#include "platform/core/component_host.h"
#include "platform/core/input_helpers.h"
#include "platform/core/metadb_impl.h"
#include "platform/sdk/shared.h"

namespace {
namespace fs = std::filesystem;

// Each song gets one song_measure slot, which collects its group, its meter and figures, or an
// error. run_replaygain fills in the groups, lets measure_all decode the songs on worker threads,
// and calls measure_albums once those threads have joined, because album loudness is computed from
// the finished meters. The meters are freed only after that. Figures then go to the printed lines
// or the JSON array; without --json or --dry-run they also go to replaygain_filter, which the
// host's update service applies to each record.
struct replaygain_options {
  std::vector<std::string> inputs;
  unsigned jobs = 0;  // 0: one per core
  bool dry_run = false, json = false;
  std::string album = "folder";
};

// An empty error means the song was measured, and later steps test that before using the figures.
// The album fields count only while in_album is true.
struct song_measure {
  std::string path, group;  // group: the album it belongs to ("" for none)
  std::string error;        // why it was not measured
  loudness_meter meter;
  double lufs = -HUGE_VAL, peak = 0;
  double album_lufs = -HUGE_VAL, album_peak = 0;
  bool in_album = false;
};

// The path is made absolute and normalised so that "a/x.psf" and "./a/y.psf" share a group. Links
// are not resolved. If the absolute path cannot be formed, the result is "", which means no album.
std::string folder_of(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec).lexically_normal();
  return p.parent_path().string();
}

// Decodes the song as the player does (a decode that ends) into the meter.
void measure(song_measure& s, size_t index, progress_board& board) {
  service_ptr_t<input_entry> entry = input_find_entry(s.path.c_str());
  if (!entry.is_valid()) throw exception_io_data("not a file the player component plays");
  abort_callback_dummy abort;
  service_ptr_t<input_decoder> decoder;
  entry->open_for_decoding(decoder, {}, s.path.c_str(), abort);
  file_info_impl info;
  decoder->get_info(0, info, abort);
  decoder->initialize(0, input_flag_no_looping, abort);
  // The length gives both the progress total and the cut-off below: 180 s allows 180 * 44100 +
  // 88200 = 8026200 frames, and a length of 0 leaves two seconds.
  double total_s = info.get_length();
  // A song without a length never ends; stop soon after where its duration says it would.
  uint64_t limit = uint64_t(std::max(0.0, total_s) * 44100.0) + 2 * 44100;
  if (!loudness_meter_init(s.meter)) throw std::runtime_error("the loudness meter cannot start");
  audio_chunk_impl chunk;
  uint64_t blocks = 0;
  while (decoder->run(chunk, abort)) {
    // The meter is handed only samples and a count, and the limit and progress assume 44100 frames
    // a second, so another format would give wrong figures.
    if (chunk.get_channels() != 2 || chunk.get_sample_rate() != 44100)
      throw exception_io_data("the decoder gave a block that is not 44100 Hz stereo");
    if (!loudness_meter_add(s.meter, chunk.get_data(), chunk.get_sample_count()))
      throw std::runtime_error("the loudness meter failed");
    if (s.meter.frames > limit) throw exception_io_data("the song does not end (it has no length)");
    if (++blocks % 64 == 0) board.update(index, double(s.meter.frames) / 44100.0, total_s);
  }
  s.lufs = loudness_meter_lufs(s.meter);
  s.peak = loudness_meter_peak(s.meter);
  // Throwing here sets the song's error, which keeps a non-finite loudness out of the album, the
  // JSON figures and the tags.
  if (!std::isfinite(s.lufs)) throw exception_io_data("silent throughout: there is no loudness to measure");
}

// Workers share only the counter and the board; each index is claimed once, so no two threads
// touch the same song. All threads have joined on return.
void measure_all(std::vector<song_measure>& songs, unsigned jobs) {
  std::vector<std::string> names;
  for (const song_measure& s : songs) names.push_back(fs::path(s.path).filename().string());
  std::atomic<size_t> next{0};
  progress_board board(names, isatty(STDERR_FILENO) != 0);
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < songs.size();) {
      // An exception leaving a thread's function would end the whole program. Caught here, it
      // costs one song and the worker takes the next.
      try {
        measure(songs[i], i, board);
        char done[64];
        std::snprintf(done, sizeof done, "%.2f LUFS", songs[i].lufs);
        board.finish(i, done);
      } catch (const std::exception& e) {
        // A file that cannot be read or is no PSF is worded as every command words it.
        std::string problem = file_problem(songs[i].path);
        songs[i].error = problem.empty() ? e.what() : problem;
        board.finish(i, "failed");
      }
    }
  };
  // hardware_concurrency may return 0, hence the floor of one. The count is then capped by the
  // songs: 8 cores and 3 songs give 3 workers, two new threads and the calling one.
  unsigned n = jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
  n = unsigned(std::min<size_t>(n, songs.size()));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n; t++) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
}

// Album figures over every measured song of a group, taken as one programme.
void measure_albums(std::vector<song_measure>& songs) {
  // The groups hold pointers into songs, so the vector must not be resized while they are in use.
  // Failed songs and those with an empty group are left out.
  std::map<std::string, std::vector<song_measure*>> groups;
  for (song_measure& s : songs)
    if (s.error.empty() && !s.group.empty()) groups[s.group].push_back(&s);
  for (auto& [name, members] : groups) {
    std::vector<const loudness_meter*> meters;
    double peak = 0;
    for (song_measure* s : members) {
      meters.push_back(&s->meter);
      peak = std::max(peak, s->peak);
    }
    // This is computed from the members' meters, not by averaging their loudness values, so the
    // meters must still be allocated.
    double lufs = loudness_meters_lufs(meters);
    for (song_measure* s : members) {
      s->album_lufs = lufs;
      s->album_peak = peak;
      s->in_album = std::isfinite(lufs);
    }
  }
}

// The record's figures: rounded as the tag writer writes them.
replaygain_info figures(const song_measure& s) {
  replaygain_info rg;
  rg.m_track_gain = float(std::round(replaygain_gain_for(s.lufs) * 100) / 100);
  rg.m_track_peak = float(std::round(s.peak * 1e6) / 1e6);
  // Without an album the album fields keep their defaults, which apply_filter recognises through
  // is_album_gain_present.
  if (s.in_album) {
    rg.m_album_gain = float(std::round(replaygain_gain_for(s.album_lufs) * 100) / 100);
    rg.m_album_peak = float(std::round(s.album_peak * 1e6) / 1e6);
  }
  return rg;
}

// Sets the measured items; a record that already holds them is not rewritten.
class replaygain_filter : public file_info_filter {
 public:
  explicit replaygain_filter(std::map<std::string, replaygain_info> by_path) : by_path_(std::move(by_path)) {}
  bool apply_filter(metadb_handle_ptr location, t_filestats stats, file_info& info) override {
    auto it = by_path_.find(location->get_path());
    if (it == by_path_.end()) return false;
    // Starting from the record's own values keeps what was not measured: with --album none, an
    // existing album gain stays.
    replaygain_info rg = info.get_replaygain(), old = rg;
    const replaygain_info& n = it->second;
    rg.m_track_gain = n.m_track_gain;
    rg.m_track_peak = n.m_track_peak;
    if (n.is_album_gain_present()) {
      rg.m_album_gain = n.m_album_gain;
      rg.m_album_peak = n.m_album_peak;
    }
    // Comparing text ignores differences too small to be written: a stored -6.238 and a new -6.24
    // both read "-6.24", so the file is left alone.
    if (written_text(rg) == written_text(old)) return false;
    info.set_replaygain(rg);
    return true;
  }

 private:
  // The four items as the tag writer writes them.
  static std::string written_text(const replaygain_info& rg) {
    char text[128];
    std::snprintf(text, sizeof text, "%+.2f %.6f %+.2f %.6f", rg.m_track_gain, rg.m_track_peak, rg.m_album_gain,
                  rg.m_album_peak);
    return text;
  }
  std::map<std::string, replaygain_info> by_path_;
};

// v with the given decimals, as the nearest double to that decimal text.
double rounded(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return std::strtod(text, nullptr);
}

json song_json(const song_measure& s) {
  json j;
  j["path"] = s.path;
  if (!s.error.empty()) {
    j["error"] = s.error;
    return j;
  }
  // Rounding starts from the doubles, not from the floats in figures: -6.24 held as a float would
  // widen to about -6.2399998 in the JSON.
  j["loudness"] = rounded(s.lufs, 2);
  j["replaygain_track_gain"] = rounded(replaygain_gain_for(s.lufs), 2);
  j["replaygain_track_peak"] = rounded(s.peak, 6);
  if (s.in_album) {
    j["album"] = s.group;
    j["album_loudness"] = rounded(s.album_lufs, 2);
    j["replaygain_album_gain"] = rounded(replaygain_gain_for(s.album_lufs), 2);
    j["replaygain_album_peak"] = rounded(s.album_peak, 6);
  }
  return j;
}

void print_song(const song_measure& s) {
  replaygain_info rg = figures(s);
  std::printf("%s: %.2f LUFS, track gain %+.2f dB, peak %.6f", s.path.c_str(), s.lufs, rg.m_track_gain,
              rg.m_track_peak);
  if (s.in_album) std::printf("; album gain %+.2f dB, peak %.6f", rg.m_album_gain, rg.m_album_peak);
  std::printf("\n");
}

int run_replaygain(const replaygain_options& o) {
  input_list list = expand_inputs(o.inputs);
  int status = 0;
  // A bad input sets the exit status but does not stop the remaining songs from being measured.
  for (const input_problem& p : list.problems) status = command_fail(p.message);
  std::vector<std::string> paths;
  for (const input_song& s : list.songs) paths.push_back(s.path);
  if (paths.empty()) return status ? status : command_fail("no song files to measure");

  component_host host;
  std::string error;
  std::vector<std::string> warnings;
  if (!component_host_start(host, &error, &warnings)) return command_fail(error);
  for (const std::string& w : warnings) std::fprintf(stderr, "kelvo: warning: %s\n", w.c_str());

  // Sized once and not resized afterwards, since workers and album groups refer to its elements.
  std::vector<song_measure> songs(paths.size());
  for (size_t i = 0; i < paths.size(); i++) {
    songs[i].path = paths[i];
    if (o.album == "folder") songs[i].group = folder_of(paths[i]);
    else if (o.album == "all") songs[i].group = "all";
  }
  // Songs are grouped by the exact text of the first album value, so equal tags in different
  // folders form one album. A song without the tag keeps an empty group and gets no album figures.
  if (o.album == "tag") {
    for (song_measure& s : songs) {
      file_info_impl info;
      abort_callback_dummy abort;
      try {
        input_read_info(s.path.c_str(), info, abort);
        if (const char* album = info.meta_get("album", 0)) s.group = album;
      } catch (const std::exception&) {
        // Reported when it is measured.
      }
    }
  }
  measure_all(songs, o.jobs);
  measure_albums(songs);

  std::map<std::string, replaygain_info> to_write;
  for (const song_measure& s : songs) {
    if (!s.error.empty()) {
      status = command_fail(s.path + ": " + s.error);
      continue;
    }
    if (!o.json) print_song(s);
    to_write[s.path] = figures(s);
  }
  // Failed songs appear here too, with path and error only, in input order.
  if (o.json) {
    auto all = json::array();
    for (const song_measure& s : songs) all.push_back(song_json(s));
    json_print(all);
  }
  // Nothing below needs the meters, as to_write holds plain figures.
  for (song_measure& s : songs) loudness_meter_free(s.meter);
  if (o.dry_run || o.json || to_write.empty()) return status;

  // As the player's own scanner does: the update service saves each changed record through
  // the component's tag writer, which keeps every other line of the file.
  metadb_handle_list items;
  for (const auto& [path, rg] : to_write) items.push_back(metadb_store_get().handle_create(path));
  service_ptr_t<metadb_io_v2> io = standard_api_get<metadb_io_v2>();
  if (!io) return command_fail("the host has no metadata update service");
  // No callback is passed; failures are read from the store straight afterwards, which relies on
  // the saves being finished when this call returns.
  io->update_info_async(items, service_new<replaygain_filter>(to_write), nullptr, 0, {});
  for (const metadb_store::failure& f : metadb_store_get().take_failures())
    status = command_fail(f.path + ": " + f.message);
  return status;
}

command_registration replaygain_command("replaygain", [](CLI::App& app) {
  app.description(
      "Measure each song's loudness (EBU R128, ReplayGain 2.0 reference -18 LUFS) over what the player plays\n"
      "(length and fade, the settings' defaults for untagged songs) and write replaygain_track_gain/_peak and\n"
      "replaygain_album_gain/_peak through the component, which changes nothing else in the files");
  // The parser fills these fields after this setup function has returned; the returned callback
  // shares ownership and so keeps them alive.
  auto o = std::make_shared<replaygain_options>();
  app.add_option("FILE", o->inputs, "song files, folders (their song files at any depth) or playlists")
      ->required()->type_name("");
  app.add_option("-j,--jobs", o->jobs, "songs measured at once (default: one per core)")->check(CLI::Range(1u, 1024u));
  // run_replaygain compares these words exactly; "none" matches no branch there, so every group
  // stays empty.
  app.add_option("--album", o->album,
                 "which songs form an album: folder (those of one folder, the default), tag (those with one album "
                 "tag), all (every song given), none (no album gain)")
      ->transform(choice({"folder", "tag", "all", "none"}));
  app.add_flag("-n,--dry-run", o->dry_run, "print the figures, write nothing");
  app.add_flag("--json", o->json, "print the figures as one JSON array, write nothing");
  return [o] { return run_replaygain(*o); };
});

}  // namespace
