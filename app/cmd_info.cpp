// kelvo info FILE... [--json]: what the player shows for each file, read through the
// component: every meta field with all its values, every info field, the duration.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/errors.h"
#include "app/json_out.h"
#include "app/song_open.h"
#include "platform/core/component_host.h"
#include "platform/core/input_helpers.h"
#include "platform/sdk/file_info.h"
#include "platform/sdk/filesystem.h"
#include "platform/sdk/shared.h"
#include "psf/psf_container.h"
#include "psf/psf_load.h"
#include "psf/psf_loader.h"
#include "psf/psf_time.h"

namespace {
// One line per text line; other control bytes escaped.
std::vector<std::string> display_lines(const std::string& text) {
  // Starts with one empty line, so the result is never empty and print_field can read lines[0]
  // even for an empty value.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // A CR LF pair is one line break, and the extra i++ skips its LF. A CR alone falls through to
    // the escapes and shows as \x0d.
    if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.emplace_back();
      i++;
    } else if (b == '\n') {
      lines.emplace_back();
    } else if (b < 0x20 || b == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", b);
      lines.back() += esc;
    } else {
      // Bytes from 0x80 up arrive here unchanged, so UTF-8 text stays whole.
      lines.back() += char(b);
    }
  }
  return lines;
}

void print_field(const std::string& name, const std::string& value) {
  std::vector<std::string> lines = display_lines(value);
  std::printf("    %s: %s\n", name.c_str(), lines[0].c_str());
  // Further lines are indented by the width of the name plus two for ": ", which puts them under
  // the first. For "title" that is 4 + 5 + 2 = 11 columns.
  for (size_t i = 1; i < lines.size(); i++)
    std::printf("    %*s  %s\n", int(name.size()), "", lines[i].c_str());
}

void print_text(const std::string& path, const file_info& info) {
  std::printf("%s\n  meta:\n", path.c_str());
  // A meta field can hold several values; each is printed as a field of its own with the name
  // repeated.
  for (size_t i = 0; i < info.meta_get_count(); i++)
    for (size_t v = 0; v < info.meta_enum_value_count(i); v++)
      print_field(info.meta_enum_name(i), info.meta_enum_value(i, v));
  std::printf("  info:\n");
  for (size_t i = 0; i < info.info_get_count(); i++)
    print_field(info.info_enum_name(i), info.info_enum_value(i));
  replaygain_info rg = info.get_replaygain();
  if (rg.is_track_gain_present()) std::printf("    replaygain_track_gain: %+.2f dB\n", rg.m_track_gain);
  if (rg.is_track_peak_present()) std::printf("    replaygain_track_peak: %.6f\n", rg.m_track_peak);
  if (rg.is_album_gain_present()) std::printf("    replaygain_album_gain: %+.2f dB\n", rg.m_album_gain);
  if (rg.is_album_peak_present()) std::printf("    replaygain_album_peak: %.6f\n", rg.m_album_peak);
  double seconds = info.get_length();
  char text[time_text_size] = "?";
  // The range is tested before the cast, since a double that does not fit int32_t has no defined
  // result. 12.5 s gives 12500 ms; a negative length, or one of about 24.8 days or more, leaves
  // the "?" in place.
  if (seconds >= 0 && seconds * 1000.0 < 2147483647.0) format_time_text(int32_t(seconds * 1000.0 + 0.5), text);
  std::printf("  duration: %.3f s (%s)\n", seconds, text);
}

nlohmann::ordered_json to_json(const std::string& path, const file_info& info,
                               const std::vector<missing_library>& missing) {
  nlohmann::ordered_json j;
  j["path"] = path;
  j["meta"] = nlohmann::ordered_json::object();
  for (size_t i = 0; i < info.meta_get_count(); i++) {
    auto values = nlohmann::ordered_json::array();
    // The values go in an array even when there is only one, so a reader of the JSON meets a
    // single shape.
    for (size_t v = 0; v < info.meta_enum_value_count(i); v++) values.push_back(info.meta_enum_value(i, v));
    j["meta"][info.meta_enum_name(i)] = values;
  }
  j["info"] = nlohmann::ordered_json::object();
  for (size_t i = 0; i < info.info_get_count(); i++) j["info"][info.info_enum_name(i)] = info.info_enum_value(i);
  replaygain_info rg = info.get_replaygain();
  j["replaygain"] = nlohmann::ordered_json::object();
  // Absent values are null; present ones shortest-exact (0.9, not 0.8999999761581421).
  j["replaygain"]["replaygain_track_gain"] = rg.is_track_gain_present() ? json_float(rg.m_track_gain) : json();
  j["replaygain"]["replaygain_track_peak"] = rg.is_track_peak_present() ? json_float(rg.m_track_peak) : json();
  j["replaygain"]["replaygain_album_gain"] = rg.is_album_gain_present() ? json_float(rg.m_album_gain) : json();
  j["replaygain"]["replaygain_album_peak"] = rg.is_album_peak_present() ? json_float(rg.m_album_peak) : json();
  j["duration"] = info.get_length();
  j["missing_libraries"] = nlohmann::ordered_json::array();
  for (const missing_library& m : missing)
    j["missing_libraries"].push_back({{"key", m.key}, {"value", m.value}, {"path", m.path}});
  return j;
}

// Starts the component once, then reads the files one after the other. A file that cannot be read
// is reported and the loop goes on, so the exit status can tell of a failure although other files
// were shown.
int run_info(const std::vector<std::string>& files, bool json) {
  component_host host;
  std::string error;
  std::vector<std::string> warnings;
  if (!component_host_start(host, &error, &warnings)) return command_fail(error);
  for (const std::string& w : warnings) std::fprintf(stderr, "kelvo: warning: %s\n", w.c_str());
  int status = 0;
  auto all = nlohmann::ordered_json::array();
  for (const std::string& path : files) {
    // A fresh record for each file, so no field of the previous one can show up in this one.
    file_info_impl info;
    try {
      abort_callback_dummy abort;
      input_read_info(path.c_str(), info, abort);
    } catch (const std::exception& e) {
      std::string problem = component_problem(path, e.what());
      status = report_problem(path, problem);
      // The failed file keeps its place in the array, with "error" instead of the fields.
      if (json) all.push_back({{"path", path}, {"error", problem}});
      continue;
    }
    // Missing libraries are only a warning and leave the status alone. The text goes to stderr, so
    // the JSON on stdout can still be parsed; there the same list appears under
    // "missing_libraries".
    std::vector<missing_library> missing = missing_libraries(path);
    if (!missing.empty())
      std::fprintf(stderr, "kelvo: warning: %s: %s\n", path.c_str(), missing_library_text(missing).c_str());
    if (json) all.push_back(to_json(path, info, missing));
    else print_text(path, info);
  }
  // Printed once after the loop, because the output is a single array and not one document per
  // file.
  if (json) json_print(all);
  return status;
}

command_registration info_command("info", [](CLI::App& app) {
  app.description("Show what the player shows for each file, read through the component");
  // The options are bound to these objects and filled after this function has returned, so they
  // are shared with the returned function, which keeps them alive until it runs.
  auto files = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  add_files(app, *files, "PSF, MiniPSF or PSF2 files");
  add_json_flag(app, *json, "one JSON array: per file its meta and info fields, replay gain and duration");
  return [files, json] { return run_info(*files, *json); };
});
}  // namespace
