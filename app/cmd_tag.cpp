// kelvo tag FILE... [--set KEY=VALUE] [--add KEY=VALUE] [--remove KEY] [--length T] [--fade T]:
// edits each file's record as the player's properties dialog does (read the information,
// change it, write it back through the component's tag writer).
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/errors.h"
#include "app/json_out.h"
#include "platform/core/component_host.h"
#include "platform/core/metadb_impl.h"
#include "platform/sdk/file_info.h"
#include "platform/sdk/shared.h"
#include "psf/psf_time.h"

namespace {
// The edits as typed, not yet checked. The two flags tell an option that was not given from a time
// of 0, which removes the field.
struct tag_edits {
  std::vector<std::string> set, add, remove;
  std::string length, fade;
  bool has_length = false, has_fade = false;
};

// Which part of the record a name belongs to; it decides the calls used to set or remove it.
enum class field_kind { meta, info, replaygain };

struct key_value {
  std::string key, value;
};

// The record's name for a tag key: "game" is the album, "year" the date.
std::string record_name(const std::string& key) {
  // The comparison ignores case, so "GAME" becomes "album" as well. Other keys pass through as
  // typed.
  if (string_ascii_iequal(key.c_str(), "game")) return "album";
  if (string_ascii_iequal(key.c_str(), "year")) return "date";
  return key;
}

field_kind kind_of(const std::string& name) {
  // The name must already be translated by record_name. A leading underscore wins, so "_refresh"
  // is an info field, while "artist" falls through to meta.
  if (name[0] == '_') return field_kind::info;
  if (string_ascii_istarts_with(name.c_str(), "replaygain_")) return field_kind::replaygain;
  return field_kind::meta;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Checks a key; the empty string when it is acceptable, else the reason.
std::string check_key(const std::string& key) {
  if (key.empty()) return "empty key";
  // The '=' test matters for --remove, since split_pair has already cut its key at the first '='.
  if (has_line_break(key) || key.find('=') != std::string::npos) return "the key \"" + key + "\" cannot be a tag key";
  for (const char* own : {"length", "fade", "utf8"})
    if (string_ascii_iequal(key.c_str(), own))
      return "the key \"" + key + "\" is not edited directly (use --length and --fade)";
  return {};
}

// Splits at the first '=', so "comment=a=b" gives the key "comment" and the value "a=b". An empty
// value is accepted, an empty key is not. On success *error is left empty.
bool split_pair(const std::string& arg, key_value* out, std::string* error) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos) {
    *error = "\"" + arg + "\" is not KEY=VALUE";
    return false;
  }
  out->key = arg.substr(0, eq);
  out->value = arg.substr(eq + 1);
  *error = check_key(out->key);
  // Looked at only when the key passed, so the reason for a bad key is not replaced.
  if (error->empty() && has_line_break(out->value)) *error = "a value cannot hold a line break (use --add for another line)";
  return error->empty();
}

// -1: remove the field; otherwise the time in ms. False when the text is no time.
bool parse_time_option(const std::string& text, int32_t* out) {
  int32_t t = parse_time_text(text.c_str());
  // On failure *out keeps its old value.
  if (t == time_error) return false;
  *out = t;
  return true;
}

void set_time(file_info& info, const char* name, int32_t ms) {
  // A time of 0 removes the field instead of storing a zero.
  if (ms == 0) info.info_remove(name);
  else info.info_set_int(name, ms);
}

void clear_replaygain(file_info& info, const std::string& name) {
  // Works on a copy of all four items and writes the whole back, so clearing one leaves the other
  // three as they were. A name that matches none of them changes nothing.
  replaygain_info rg = info.get_replaygain();
  if (string_ascii_iequal(name.c_str(), "replaygain_track_gain")) rg.m_track_gain = replaygain_info::gain_invalid;
  if (string_ascii_iequal(name.c_str(), "replaygain_album_gain")) rg.m_album_gain = replaygain_info::gain_invalid;
  if (string_ascii_iequal(name.c_str(), "replaygain_track_peak")) rg.m_track_peak = replaygain_info::peak_invalid;
  if (string_ascii_iequal(name.c_str(), "replaygain_album_peak")) rg.m_album_peak = replaygain_info::peak_invalid;
  info.set_replaygain(rg);
}

// Applies the command's edits to each item's record.
class edit_filter : public file_info_filter {
 public:
  explicit edit_filter(std::function<void(file_info&)> edit) : edit_(std::move(edit)) {}
  bool apply_filter(metadb_handle_ptr location, t_filestats stats, file_info& info) override {
    edit_(info);
    return true;  // the tag writer itself leaves a file alone when nothing in it changes
  }

 private:
  // Holds run_tag's lambda, which refers to that function's local variables, so it must not be
  // called after run_tag returns.
  std::function<void(file_info&)> edit_;
};

// Checks every argument before the host starts, so a bad one ends the command with no file
// touched. The checked edits then go to the host as one function that is applied to each file's
// record, and the write failures are collected for the report and the exit code.
int run_tag(const std::vector<std::string>& files, const tag_edits& edits, bool as_json) {
  std::vector<key_value> sets, adds;
  std::string error;
  for (const std::string& arg : edits.set) {
    key_value kv;
    if (!split_pair(arg, &kv, &error)) return command_fail("--set: " + error);
    kv.key = record_name(kv.key);
    // A trial parse whose result is thrown away: it finds an unknown item or an unreadable value
    // now instead of during the update.
    replaygain_info probe;
    if (kind_of(kv.key) == field_kind::replaygain && !probe.set_from_meta(kv.key.c_str(), kv.value.c_str()))
      return command_fail("--set: \"" + arg + "\" is no replay-gain item and value");
    sets.push_back(kv);
  }
  for (const std::string& arg : edits.add) {
    key_value kv;
    if (!split_pair(arg, &kv, &error)) return command_fail("--add: " + error);
    kv.key = record_name(kv.key);
    // Info and replay-gain fields are refused because joining lines works on meta values.
    if (kind_of(kv.key) != field_kind::meta) return command_fail("--add: \"" + kv.key + "\" holds one value only (use --set)");
    adds.push_back(kv);
  }
  std::vector<std::string> removes;
  for (const std::string& key : edits.remove) {
    // A removal has no value to split off, so the key is checked directly, then translated like
    // the others: --remove game removes the album.
    std::string reason = check_key(key);
    if (!reason.empty()) return command_fail("--remove: " + reason);
    removes.push_back(record_name(key));
  }
  int32_t length = 0, fade = 0;
  // Parsed only when given; otherwise the 0 stays and set_time is not called for it.
  if (edits.has_length && !parse_time_option(edits.length, &length))
    return command_fail("--length: \"" + edits.length + "\" is not a time such as 3:25 or 1:02.5");
  if (edits.has_fade && !parse_time_option(edits.fade, &fade))
    return command_fail("--fade: \"" + edits.fade + "\" is not a time such as 10 or 0:08.5");
  if (sets.empty() && adds.empty() && removes.empty() && !edits.has_length && !edits.has_fade)
    return command_fail("nothing to change (use --set, --add, --remove, --length or --fade)");

  component_host host;
  std::vector<std::string> warnings;
  if (!component_host_start(host, &error, &warnings)) return command_fail(error);
  // Warnings go to stderr so that stdout holds nothing but the report.
  for (const std::string& w : warnings) std::fprintf(stderr, "kelvo: warning: %s\n", w.c_str());

  // The order lets options be combined: --remove comment --add comment=x replaces the old lines
  // with x, and --set artist=A --add artist=B ends as A and B on two lines.
  auto edit = [&](file_info& info) {
    for (const std::string& name : removes) {
      if (kind_of(name) == field_kind::info) info.info_remove(name.c_str());
      else if (kind_of(name) == field_kind::replaygain) clear_replaygain(info, name);
      else info.meta_remove_field(name.c_str());
    }
    for (const key_value& kv : sets) {
      if (kind_of(kv.key) == field_kind::info) info.info_set(kv.key.c_str(), kv.value.c_str());
      else if (kind_of(kv.key) == field_kind::replaygain) info.info_set_replaygain(kv.key.c_str(), kv.value.c_str());
      else info.meta_set(kv.key.c_str(), kv.value.c_str());
    }
    // Another line of the same key: joined to the first value by CR LF, as repeated lines read.
    for (const key_value& kv : adds) {
      // With no such field, or one without values, the first added line is simply set. Otherwise
      // only value 0 is extended: "A" plus "B" becomes "A", CR LF, "B", and a further --add
      // extends that result.
      size_t i = info.meta_find(kv.key.c_str());
      if (i != pfc_infinite && info.meta_enum_value_count(i) > 0)
        info.meta_modify_value(i, 0, (std::string(info.meta_enum_value(i, 0)) + "\r\n" + kv.value).c_str());
      else
        info.meta_set(kv.key.c_str(), kv.value.c_str());
    }
    // Written straight to the info part, because kind_of would take these names for meta fields.
    if (edits.has_length) set_time(info, "psf_length", length);
    if (edits.has_fade) set_time(info, "psf_fade", fade);
  };

  // As the properties dialog does: the host's update service applies the edit to every
  // item and saves each record through the component's tag writer.
  metadb_handle_list items;
  for (const std::string& path : files) items.push_back(metadb_store_get().handle_create(path));
  service_ptr_t<metadb_io_v2> io = standard_api_get<metadb_io_v2>();
  if (!io) return command_fail("the host has no metadata update service");
  // The failures are read right after this call and the edit refers to local variables, so the
  // code relies on the updates being finished when it returns.
  io->update_info_async(items, service_new<edit_filter>(edit), nullptr, 0, {});
  int status = 0;
  json report = json::array();
  // Also sets status, which becomes the exit code with or without JSON.
  std::vector<std::pair<std::string, std::string>> failed = report_write_failures(&status);
  if (as_json) {
    for (const std::string& path : files) {
      // A file counts as written unless the failure list names it by exactly the path given on the
      // command line.
      json one = {{"path", path}, {"written", true}};
      for (const auto& [p, problem] : failed)
        if (p == path) one = {{"path", path}, {"written", false}, {"error", problem}};
      report.push_back(one);
    }
    json_print(report);
  }
  return status;
}

command_registration tag_command("tag", [](CLI::App& app) {
  app.description(
      "Edit tags as the player's properties dialog does and write them back through the "
      "component (removals first, then --set, --add, --length, --fade)");
  // Shared by the option bindings and the returned callback, which runs after this function has
  // ended.
  auto files = std::make_shared<std::vector<std::string>>();
  auto edits = std::make_shared<tag_edits>();
  auto as_json = std::make_shared<bool>(false);
  add_files(app, *files, "PSF or MiniPSF files");
  // Without allow_extra_args(false) a list option would also take the arguments after its value,
  // swallowing the file names.
  app.add_option("--set", edits->set, "Give KEY this one VALUE (game/year name the album/date)")
      ->type_name("KEY=VALUE")->allow_extra_args(false);
  app.add_option("--add", edits->add, "Add a line KEY=VALUE after the key's existing lines")
      ->type_name("KEY=VALUE")->allow_extra_args(false);
  app.add_option("--remove", edits->remove, "Remove every line of KEY")->type_name("KEY")->allow_extra_args(false);
  // The check only tests the text; run_tag parses it again to get the milliseconds.
  app.add_option("--length", edits->length, "Play length before the fade (0 removes it)")->check(time_text());
  app.add_option("--fade", edits->fade, "Fade-out length (0 removes it)")->check(time_text());
  add_json_flag(app, *as_json, "one JSON array: per file whether it was written, or why not");
  // app is held by reference and must outlive the callback. Its counts are the only sign that a
  // time option was given, whatever its value.
  return [files, edits, as_json, &app] {
    edits->has_length = app.count("--length") > 0;
    edits->has_fade = app.count("--fade") > 0;
    return run_tag(*files, *edits, *as_json);
  };
});
}  // namespace
