// kelvo prefs [--show] [--reset] [--set KEY=VALUE]...: the component's preferences page.
// Without options it is shown on the terminal; --set types into the page's controls and
// presses Apply (so the page decides what is stored), --reset presses Reset first.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/json_out.h"
#include "app/errors.h"
#include "platform/core/component_host.h"
#include "platform/core/dialog_host.h"
#include "platform/core/preferences_host.h"
#include "platform/core/terminal_dialog.h"
#include "platform/sdk/shared.h"
#include "psf/psf_time.h"

namespace {
constexpr GUID page_guid = {0x05C803D9u, 0xB615, 0x48F9, {0x9B, 0x22, 0x73, 0xC3, 0x00, 0x52, 0xC0, 0xD8}};
constexpr GUID play_forever_guid = {0xA18393A9u, 0xA816, 0x4565, {0xB4, 0xE2, 0xF4, 0x07, 0xDE, 0xDD, 0x93, 0x7F}};
constexpr GUID default_length_guid = {0x03A97779u, 0xC731, 0x447D, {0x94, 0xEF, 0x1C, 0x80, 0xC9, 0xA0, 0x60, 0x6B}};
constexpr GUID default_fade_guid = {0x01448061u, 0x6F56, 0x488B, {0xBB, 0x3C, 0x51, 0x0A, 0x61, 0xFE, 0x72, 0xA8}};

// The page's controls.
constexpr int play_forever_box = 1000, default_length_box = 1001, default_fade_box = 1002;

struct prefs_options {
  bool show = false, reset = false, json = false;
  std::vector<std::string> set;
};

struct edit {
  int control;
  std::string key, value;
};

bool setting_value(component_host& host, const GUID& guid, int32_t* out) {
  cfg_var* var = host.find_setting(guid);
  if (!var) return false;
  std::vector<uint8_t> b = var->get_data();
  if (b.size() != 4) return false;
  *out = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  return true;
}

std::string time_text(int32_t ms) {
  char text[time_text_size];
  format_time_text(ms, text);
  return text;
}

int print_settings(component_host& host, bool as_json) {
  int32_t forever = 0, length = 0, fade = 0;
  if (!setting_value(host, play_forever_guid, &forever) ||
      !setting_value(host, default_length_guid, &length) ||
      !setting_value(host, default_fade_guid, &fade))
    return command_fail("the component has not registered its settings");
  if (as_json) {
    json_print({{"play_forever", forever != 0},
                {"default_length_ms", length},
                {"default_fade_ms", fade},
                {"default_length", time_text(length)},
                {"default_fade", time_text(fade)}});
    return 0;
  }
  std::printf("play-forever=%s\ndefault-length=%s\ndefault-fade=%s\n", forever ? "on" : "off",
              time_text(length).c_str(), time_text(fade).c_str());
  return 0;
}

bool parse_edit(const std::string& arg, edit* out, std::string* error) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos) {
    *error = "--set: \"" + arg + "\" is not KEY=VALUE";
    return false;
  }
  out->key = arg.substr(0, eq);
  out->value = arg.substr(eq + 1);
  if (out->key == "play-forever") {
    out->control = play_forever_box;
    if (out->value != "on" && out->value != "off") {
      *error = "--set: play-forever is on or off, not \"" + out->value + "\"";
      return false;
    }
  } else if (out->key == "default-length") {
    out->control = default_length_box;
  } else if (out->key == "default-fade") {
    out->control = default_fade_box;
  } else {
    *error = "--set: unknown setting \"" + out->key +
             "\" (play-forever, default-length, default-fade)";
    return false;
  }
  return true;
}

int run_interactive(preferences_window& prefs) {
  if (!terminal_available()) return command_fail("no terminal to show the page on (use --show or --set)");
  host_window* page = prefs.page_window();
  enum { ok_button = 1, cancel_button, apply_button, reset_button };
  terminal_form form;
  form.title = std::string("Preferences: ") + prefs.page().get_name();
  form.buttons = {{ok_button, "OK", true, false, true},
                  {cancel_button, "Cancel", false, true},
                  {apply_button, "Apply", false, false, true},
                  {reset_button, "Reset", false, false}};
  int ended_by = cancel_button;
  form.on_button = [&](int id) {
    if (id == ok_button || id == apply_button) prefs.apply();
    if (id == reset_button) prefs.reset();
    ended_by = id;
    return id == ok_button || id == cancel_button;
  };
  form.check = time_boxes_check({{default_length_box, "Default length"}, {default_fade_box, "Fade out"}});
  form.status = [&] { return prefs.changed() ? std::string("Changed; Apply or OK stores it.") : std::string(); };
  if (!terminal_run_form(*page, form)) return command_fail("cannot use this terminal");
  if (ended_by != ok_button) return report_failure("", failure::cancelled);
  return 0;
}

int run_prefs(const prefs_options& options) {
  std::vector<edit> edits;
  std::string error;
  for (const std::string& arg : options.set) {
    edit e;
    if (!parse_edit(arg, &e, &error)) return command_fail(error);
    edits.push_back(e);
  }

  component_host host;
  std::vector<std::string> warnings;
  if (!component_host_start(host, &error, &warnings)) return command_fail(error);
  for (const std::string& w : warnings) std::fprintf(stderr, "kelvo: warning: %s\n", w.c_str());
  service_ptr_t<preferences_page_v3> page = preferences_page_find(page_guid);
  if (!page) return command_fail("the component has no preferences page");

  if ((options.show || options.json) && edits.empty() && !options.reset) return print_settings(host, options.json);
  int status = 0;
  {
    preferences_window prefs(page);
    host_window* w = prefs.page_window();
    if (!w) return command_fail("the preferences page made no window");
    if (edits.empty() && !options.reset) {
      status = run_interactive(prefs);
    } else {
      if (options.reset) prefs.reset();
      for (const edit& e : edits) {
        if (e.control == play_forever_box) {
          unsigned wanted = e.value == "on" ? BST_CHECKED : BST_UNCHECKED;
          if (w->get_check(play_forever_box) != wanted) w->click(play_forever_box);
        } else {
          w->type_text(e.control, e.value);
        }
      }
      prefs.apply();
      // The page rewrites what it did not accept with the stored value.
      for (const edit& e : edits) {
        std::string now;
        if (e.control == play_forever_box || !w->get_item_text(e.control, now) || now == e.value) continue;
        if (parse_time_text(e.value.c_str()) != time_error) continue;
        command_fail(e.key + ": \"" + e.value + "\" is not a time such as 2:50 or 10; it stays " + now);
        status = 1;
      }
    }
  }
  std::string save_error;
  if (!host.save_settings(&save_error)) return command_fail(save_error);
  if (options.show || options.json || !edits.empty() || options.reset) print_settings(host, options.json);
  return status;
}

command_registration prefs_command("prefs", [](CLI::App& app) {
  app.description(
      "The component's preferences page: shown on the terminal, or --set typed into its "
      "controls and applied");
  auto options = std::make_shared<prefs_options>();
  app.add_flag("--show", options->show, "Print the three settings");
  app.add_option("--set", options->set,
                 "Type into the page: play-forever=on|off, default-length=T, default-fade=T")
      ->type_name("KEY=VALUE")->allow_extra_args(false);
  app.add_flag("--reset", options->reset, "Press Reset (then Apply)");
  add_json_flag(app, options->json, "print the settings (after any --set or --reset) as one JSON object");
  return [options] { return run_prefs(*options); };
});
}  // namespace
