// kelvo length --detect FILE|DIR...: each song run on its own thread, one line (or one JSON
// object) per song, and with --write the suggestions stored as the length editor stores them.
#include "app/cmd_length_detect.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/command.h"
#include "app/errors.h"
#include "app/input_list.h"
#include "app/json_out.h"
#include "app/render_output.h"
#include "app/song_open.h"
#include "module/psf_module.h"
#include "platform/core/component_host.h"
#include "platform/core/contextmenu_host.h"
#include "platform/core/dialog_host.h"
#include "platform/core/metadb_impl.h"
#include "platform/sdk/filesystem.h"
#include "psf/psf_time.h"

namespace {
// The same item and box ids as in app/cmd_length.cpp; write_suggestions uses them to store results
// through the component's own editor.
constexpr GUID edit_length_item = {0x38C3F939u, 0xE936, 0x49E9, {0xB4, 0xC1, 0x03, 0x95, 0xCB, 0x19, 0xF2, 0x25}};
constexpr int length_box = 1003, fade_box = 1004;

// One per input song, at the same index. When error is set, report keeps its initial values and
// must not be read as a result.
struct song_result {
  std::string path;
  std::string error;  // the song could not be opened
  detect_report report;
  double seconds = 0;  // wall-clock time of the detection
};

std::string time_text(uint64_t ms) {
  char text[time_text_size];
  // Clamped before the cast, as a larger count would not fit int32_t: 3000000000 ms becomes
  // 2147483647, about 24.8 days.
  format_time_text(int32_t(std::min<uint64_t>(ms, 0x7FFFFFFF)), text);
  return text;
}

std::string describe(const song_result& s, const detect_options& o) {
  const detect_report& r = s.report;
  // snprintf cuts a longer text to fit. The path is joined on afterwards, outside the buffer, so a
  // long path is never cut.
  char line[512];
  switch (r.kind) {
    case detect_kind::loop:
      std::snprintf(line, sizeof line, "loops from %s (frame %llu), pass %s (%llu frames); length %s, fade %s",
                    time_text(detect_frames_ms(r.loop_start)).c_str(), (unsigned long long)r.loop_start,
                    time_text(detect_frames_ms(r.loop_length)).c_str(), (unsigned long long)r.loop_length,
                    time_text(r.length_ms).c_str(), time_text(r.fade_ms).c_str());
      break;
    case detect_kind::end:
      std::snprintf(line, sizeof line, "ends at %s (frame %llu); length %s, fade 0",
                    time_text(detect_frames_ms(r.end)).c_str(), (unsigned long long)r.end,
                    time_text(r.length_ms).c_str());
      break;
    default:
      std::snprintf(line, sizeof line, "undetermined: %s (ran %s of at most %s)", r.reason.c_str(),
                    time_text(detect_frames_ms(r.frames_run)).c_str(), time_text(o.max_ms).c_str());
  }
  return s.path + ": " + line;
}

nlohmann::ordered_json to_json(const song_result& s) {
  const detect_report& r = s.report;
  nlohmann::ordered_json j;
  j["path"] = s.path;
  // A song that did not open has only "path" and "error"; a reader has to test for "error" before
  // asking for "result".
  if (!s.error.empty()) {
    j["error"] = s.error;
    return j;
  }
  j["result"] = detect_kind_name(r.kind);
  if (r.kind == detect_kind::loop) {
    j["loop_start_ms"] = detect_frames_ms(r.loop_start);
    j["loop_start_frame"] = r.loop_start;
    j["loop_length_ms"] = detect_frames_ms(r.loop_length);
    j["loop_length_frames"] = r.loop_length;
    j["passes"] = std::round(r.passes * 100) / 100;
    j["agreement"] = std::round(r.agreement * 1000) / 1000;
  } else if (r.kind == detect_kind::end) {
    j["end_ms"] = detect_frames_ms(r.end);
    j["end_frame"] = r.end;
  } else {
    j["reason"] = r.reason;
  }
  // Length and fade are suggestions and exist only for a loop or an end. An undetermined song has
  // a "reason" instead, but still its confidence and run time.
  if (r.kind != detect_kind::undetermined) {
    j["length_ms"] = r.length_ms;
    j["fade_ms"] = r.fade_ms;
    j["length"] = time_text(r.length_ms);
    j["fade"] = time_text(r.fade_ms);
  }
  j["confidence"] = std::round(r.confidence * 1000) / 1000;
  j["emulated_ms"] = detect_frames_ms(r.frames_run);
  j["seconds"] = std::round(s.seconds * 1000) / 1000;
  return j;
}

// Runs on a worker thread, so apart from its own result it touches only the shared board, under
// its own index. The time is taken from before the song is opened until after it is closed.
song_result detect_one(const std::string& path, const detect_options& o, progress_board& board, size_t index) {
  song_result s;
  s.path = path;
  auto started = std::chrono::steady_clock::now();
  psf_module* module = open_song(path, s.error);
  if (!module) return s;
  const double total_s = o.max_ms / 1000.0;
  // Called with the frames run so far; at 44100 frames a second, 441000 frames show as 10 s of the
  // allowed total.
  s.report = length_detect(module, o, [&](uint64_t frames) { board.update(index, frames / 44100.0, total_s); });
  psf_close_module(module, module->instance.spu == nullptr);
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  board.finish(index, detect_kind_name(s.report.kind));
  return s;
}

// Each song on its own: the length editor's item over a selection of that one file, its boxes
// filled with the suggestion and OK pressed; the host then saves the record.
int write_suggestions(const std::vector<song_result>& results) {
  component_host host;
  std::string error;
  std::vector<std::string> warnings;
  if (!component_host_start(host, &error, &warnings)) return command_fail(error);
  for (const std::string& w : warnings) std::fprintf(stderr, "kelvo: warning: %s\n", w.c_str());
  // Declared after the host, so the presenter is cleared before the host goes away, on the early
  // returns too.
  struct presenter_reset {
    ~presenter_reset() { dialog_host::get().set_presenter(nullptr); }
  } reset;
  contextmenu_entry entry = contextmenu_find(edit_length_item);
  if (!entry.item) return command_fail("the component has no length editor");
  abort_callback_dummy abort;
  int status = 0;
  for (const song_result& s : results) {
    // Nothing is written for a song that failed or stayed undetermined; its stored length and fade
    // remain as they were.
    if (!s.error.empty() || s.report.kind == detect_kind::undetermined) continue;
    metadb_handle_ptr item = metadb_store_get().handle_create(s.path);
    try {
      metadb_store_get().load_info(item, abort);
    } catch (const std::exception&) {
      // No cached record: the update reports the file.
    }
    // The editor applies one pair of texts to its whole selection, so each song needs a selection
    // of its own to get its own values.
    metadb_handle_list selection;
    selection.push_back(item);
    if (!contextmenu_displayed(entry, selection, nullptr)) {
      status = command_fail(s.path + ": the length editor is not offered for this file; nothing was written");
      continue;
    }
    // Set again for every song and before the item runs, since the script carries that song's
    // texts.
    dialog_host::get().set_presenter(dialog_script(
        {{length_box, time_text(s.report.length_ms)}, {fade_box, time_text(s.report.fade_ms)}}, IDOK));
    contextmenu_run(entry, selection);
    // Collected inside the loop, so each failure is reported with the song that was just edited,
    // and the next song is still tried.
    for (const metadb_store::failure& f : metadb_store_get().take_failures())
      status = command_fail(f.path + ": " + f.message);
  }
  if (!host.save_settings(&error)) return command_fail(error);
  return status;
}

}  // namespace

int run_length_detect(const length_detect_options& options) {
  input_list inputs = expand_inputs(options.inputs);
  int status = 0;
  // A bad input is reported but does not stop the others; the status stays nonzero even if every
  // remaining song succeeds.
  for (const input_problem& p : inputs.problems) status = command_fail(p.message);
  if (inputs.songs.empty()) return status ? status : command_fail("no songs to detect");
  // Done once here, before the worker threads start to open songs.
  register_loaders_once();

  std::vector<std::string> names;
  for (const input_song& s : inputs.songs) names.push_back(s.path);
  // Sized in advance, so that each worker writes its own element without a lock and no element
  // moves while the threads run.
  std::vector<song_result> results(inputs.songs.size());
  {
    // The inner block ends the board's life before the report is printed.
    progress_board board(names, isatty(STDERR_FILENO) != 0);
    std::atomic<size_t> next{0};
    auto worker = [&] {
      // fetch_add hands out each index once. Songs of uneven length spread by themselves, as a
      // free worker takes the next one; an index past the end stops the worker.
      for (size_t i; (i = next.fetch_add(1)) < results.size();) {
        results[i] = detect_one(inputs.songs[i].path, options.detect, board, i);
        if (!results[i].error.empty()) board.message("kelvo: " + results[i].error);
      }
    };
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1.
    unsigned n = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    n = unsigned(std::min<size_t>(n, results.size()));
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread works too: 8 jobs for 3 songs give n = 3, that is
    // two new threads and this one.
    for (unsigned t = 1; t < n; ++t) threads.emplace_back(worker);
    worker();
    // Every thread must be joined before board and next leave scope and before the results are
    // read.
    for (std::thread& t : threads) t.join();
  }

  auto all = nlohmann::ordered_json::array();
  // Goes by input order, not by the order in which the songs finished. Without --json a failed
  // song has no line here, as its message was already shown through the board.
  for (const song_result& s : results) {
    if (!s.error.empty()) status = 1;
    if (options.json)
      all.push_back(to_json(s));
    else if (s.error.empty())
      std::printf("%s\n", describe(s, options.detect).c_str());
  }
  if (options.json) json_print(all);
  // Pushes the report out before writing starts, so that messages from the writing come after it.
  std::fflush(stdout);
  if (options.write && write_suggestions(results) != 0) status = 1;
  return status;
}

namespace {
// Options that have a meaning only with --detect. --json is absent because the plain edit uses it
// too; a new detection option belongs in this list, or it would be silently ignored without
// --detect.
const char* const detect_only[] = {"--max", "--loops", "--write", "--jobs"};
}

void length_detect_add_options(CLI::App& app, length_detect_cli& cli) {
  app.add_flag("--detect", cli.on, "Run each song to find where it loops or ends, and suggest its length and fade");
  // Kept as text and parsed in length_detect_command, which can then report a bad time as a usage
  // error.
  app.add_option("--max", cli.max, "--detect: emulated time each song runs at most (default 15:00)")->type_name("T");
  app.add_option("--loops", cli.options.detect.loops, "--detect: passes of the loop in the suggested length (default 2)")
      ->check(CLI::Range(1u, 100u));
  app.add_flag("--write", cli.options.write, "--detect: store the suggested length and fade in each file");
  add_json_flag(app, cli.options.json,
                "one JSON array: per file its length and fade as stored (with --detect: a report per song)");
  app.add_option("-j,--jobs", cli.options.jobs, "--detect: songs run at once (default: one per core)")
      ->check(CLI::Range(1u, 1024u));
}

// Returns the first such option in list order, or an empty string when there is none.
std::string length_detect_stray_option(const CLI::App& app) {
  for (const char* o : detect_only)
    if (app.count(o)) return o;
  return "";
}

// fade_text is null when --fade was not given; the fade then keeps the value already in the
// detection options.
int length_detect_command(const length_detect_cli& cli, const std::vector<std::string>& files, bool has_length,
                          const std::string* fade_text) {
  if (has_length) return report_usage("length", "--length cannot be used with --detect (the length is what it finds)");
  length_detect_options o = cli.options;
  o.inputs = files;
  if (!cli.max.empty()) {
    int ms = parse_time_text(cli.max.c_str());
    if (ms == time_error) return report_usage("length", "--max: " + bad_time_text(cli.max));
    // The limit has to be above 0, while --fade below accepts 0. Both test time_error before the
    // cast to unsigned, which would turn a negative number into a huge time.
    if (ms <= 0) return report_usage("length", "--max: the time must be above 0");
    o.detect.max_ms = uint32_t(ms);
  }
  if (fade_text) {
    int ms = parse_time_text(fade_text->c_str());
    if (ms == time_error || ms < 0) return report_usage("length", "--fade: " + bad_time_text(*fade_text));
    o.detect.fade_ms = uint32_t(ms);
  }
  return run_length_detect(o);
}
