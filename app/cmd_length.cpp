// kelvo length FILE... [--length T] [--fade T]: the component's context-menu item "Edit
// length" / "Set length" over the files as one selection. Without options its dialog is
// shown on the terminal; with options the boxes are filled and OK is pressed. The host then
// applies the item's filter to each file and saves the changed records.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/cmd_length_detect.h"
#include "app/command.h"
#include "app/errors.h"
#include "app/json_out.h"
#include "host/psf_setting_ids.h"
#include "platform/core/component_host.h"
#include "platform/core/contextmenu_host.h"
#include "platform/core/dialog_host.h"
#include "platform/core/metadb_impl.h"
#include "platform/core/terminal_dialog.h"
#include "platform/sdk/filesystem.h"
#include "psf/psf_time.h"

namespace {

constexpr GUID item_guid = {0x38C3F939u, 0xE936, 0x49E9, {0xB4, 0xC1, 0x03, 0x95, 0xCB, 0x19, 0xF2, 0x25}};
constexpr int length_box = 1003, fade_box = 1004;

// The has_ flags tell whether an option was given, which the text alone cannot: an option given
// with an empty text still counts. Either flag selects the filled-in dialog instead of the
// terminal one.
struct length_options {
  std::vector<std::string> files;
  std::string length, fade;
  bool has_length = false, has_fade = false;
  bool json = false;
};

// The info field holds milliseconds as decimal text, so "205000" stands for 3 minutes 25 seconds.
// A null record and an absent field both give "none".
std::string time_field(const file_info* info, const char* name) {
  const char* v = info ? info->info_get(name) : nullptr;
  if (!v) return "none";
  char text[time_text_size];
  format_time_text(int32_t(std::strtol(v, nullptr, 10)), text);
  return text;
}

// Leaves the host's dialog and library as a new host finds them.
struct session_cleanup {
  // Runs on every way out of run_length. The terminal presenter is given the address of that
  // function's local terminal_failed, so it must not stay set after the return. The object is
  // declared after the host and is therefore destroyed before it.
  ~session_cleanup() {
    dialog_host::get().set_presenter(nullptr);
  }
};

// Steps in order: start the component, check the files, build the selection, choose a presenter,
// run the menu item, report. The presenter has to be set before contextmenu_run, which is where
// the dialog comes up.
int run_length(const length_options& options) {
  component_host host;
  std::string error;
  std::vector<std::string> warnings;
  if (!component_host_start(host, &error, &warnings)) return command_fail(error);
  for (const std::string& w : warnings) std::fprintf(stderr, "kelvo: warning: %s\n", w.c_str());
  session_cleanup cleanup;

  abort_callback_dummy abort;
  // All files are checked before anything is edited, so one that cannot be opened ends the command
  // with every file unchanged.
  for (const std::string& path : options.files)
    if (std::string problem = open_problem(path); !problem.empty()) return report_problem(path, problem);
  contextmenu_entry entry = contextmenu_find(item_guid);
  if (!entry.item) return command_fail("the component has no length editor");
  std::string name;
  entry.item->get_item_name(entry.index, name);

  metadb_handle_list selection;
  for (const std::string& path : options.files) {
    metadb_handle_ptr item = metadb_store_get().handle_create(path);
    try {
      metadb_store_get().load_info(item, abort);
    } catch (const std::exception&) {
      // No cached record: the item opens with empty boxes; the update reports the file.
    }
    selection.push_back(item);
  }
  // The component decides from the whole selection whether it offers the item; if not, the command
  // stops before a dialog is set up.
  if (!contextmenu_displayed(entry, selection, nullptr))
    return command_fail("the item \"" + name + "\" is not offered for this selection");

  int status = 0;
  bool terminal_failed = false;
  if (options.has_length || options.has_fade) {
    std::vector<std::pair<int, std::string>> texts;
    if (options.has_length) texts.emplace_back(length_box, options.length);
    if (options.has_fade) texts.emplace_back(fade_box, options.fade);
    // A text that is no time is reported and sets the status, but does not stop the run: the other
    // box can still take effect, and the command ends with 1.
    for (const auto& [box, value] : texts)
      if (parse_time_text(value.c_str()) == time_error) {
        command_fail(std::string(box == length_box ? "--length" : "--fade") + ": \"" + value +
                     "\" is not a time such as 3:25 or 1:02.5; that field is left as it is");
        status = 1;
      }
    dialog_host::get().set_presenter(dialog_script(texts, IDOK));
  } else {
    // Tested before the presenter is set, so that a run without a terminal, for example from a
    // script, ends with a hint at the options.
    if (!terminal_available())
      return command_fail("no terminal to show the dialog on (use --length or --fade)");
    dialog_host::get().set_monitors({terminal_monitor()});
    dialog_host::get().set_presenter(
        terminal_presenter(&terminal_failed, time_boxes_check({{length_box, "Length"}, {fade_box, "Fade"}})));
  }
  contextmenu_run(entry, selection);
  // Tested before the dialog's result, so that a terminal that failed is not reported as a
  // cancelled dialog.
  if (terminal_failed) return command_fail("cannot use this terminal; nothing was changed");
  if (dialog_host::get().last_result() != IDOK) return report_failure("", failure::cancelled);

  // Gives path and message for each record that could not be saved, and updates the status.
  std::vector<std::pair<std::string, std::string>> failed = report_write_failures(&status);
  json report = json::array();
  for (const metadb_handle_ptr& item : selection) {
    // Failures are matched by path, so a file named twice in the selection is marked as failed in
    // both places.
    auto bad = std::find_if(failed.begin(), failed.end(), [&](const auto& f) { return f.first == item->get_path(); });
    file_info_impl info;
    if (bad != failed.end() || !item->get_info(info)) {
      report.push_back({{"path", item->get_path()}, {"error", bad != failed.end() ? bad->second : "not read"}});
      continue;
    }
    if (options.json) {
      // A field that is not set becomes null in the JSON, where the text output says "none". The
      // numbers are the stored milliseconds; the "length" and "fade" texts are made from the same
      // fields.
      const char* length = info.info_get("psf_length");
      const char* fade = info.info_get("psf_fade");
      report.push_back({{"path", item->get_path()},
                        {"length_ms", length ? json(std::strtol(length, nullptr, 10)) : json()},
                        {"fade_ms", fade ? json(std::strtol(fade, nullptr, 10)) : json()},
                        {"length", length ? json(time_field(&info, "psf_length")) : json()},
                        {"fade", fade ? json(time_field(&info, "psf_fade")) : json()}});
    } else {
      std::printf("%s: length %s, fade %s\n", item->get_path(), time_field(&info, "psf_length").c_str(),
                  time_field(&info, "psf_fade").c_str());
    }
  }
  if (options.json) json_print(report);
  // Only the dialog's place is a setting here: kept when the dialog was shown on the terminal,
  // and a failure to keep it is no failure of the edit.
  if (options.has_length || options.has_fade) host.revert_setting(editor_placement_guid);
  else if (!host.save_settings(&error))
    std::fprintf(stderr, "kelvo: warning: the dialog's place is not saved: %s\n", error.c_str());
  return status;
}

command_registration length_command("length", [](CLI::App& app) {
  app.description(
      "Edit the length and fade of PSF files as the player's context-menu item does (the "
      "dialog on the terminal, or the boxes filled from --length and --fade; 0 removes). With "
      "--detect: run each song to find where it loops or ends, and suggest (--write: store) its "
      "length and fade");
  auto options = std::make_shared<length_options>();
  app.add_option("FILE", options->files,
                 "PSF or MiniPSF files, edited as one selection (with --detect: also folders and playlists)")
      ->required()->type_name("");
  app.add_option("--length", options->length, "Text for the Length box")->type_name("T");
  app.add_option("--fade", options->fade, "Text for the Fade box (with --detect: the fade suggested for a loop)")
      ->type_name("T");
  auto detect = std::make_shared<length_detect_cli>();
  length_detect_add_options(app, *detect);
  // The parser is captured by reference and asked again when the command runs, so it has to
  // outlive this function. The option values are shared pointers, because the parser fills them
  // after the setup has returned.
  return [options, detect, &app] {
    options->has_length = app.count("--length") > 0;
    options->has_fade = app.count("--fade") > 0;
    // --json is registered by length_detect_add_options and lands in the detection options, so the
    // plain edit has to copy it from there.
    options->json = detect->options.json;
    // Detection branches off first. The check below then only sees runs without --detect, where
    // for example --max alone is a usage error instead of being ignored.
    if (detect->on) return length_detect_command(*detect, options->files, options->has_length,
                                                 options->has_fade ? &options->fade : nullptr);
    if (std::string stray = length_detect_stray_option(app); !stray.empty())
      return report_usage("length", stray + " needs --detect");
    return run_length(*options);
  };
});
}  // namespace
