// kelvo prefs [--show] [--reset] [--set KEY=VALUE]...: the component's preferences page.
// Without options it is shown on the terminal; --set types into the page's controls and
// presses Apply (so the page decides what is stored), --reset presses Reset first.
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/json_out.h"
#include "app/errors.h"
#include "host/psf_setting_ids.h"
#include "platform/core/component_host.h"
#include "platform/core/dialog_host.h"
#include "platform/core/preferences_host.h"
#include "platform/core/terminal_dialog.h"
#include "platform/sdk/shared.h"
#include "psf/psf_time.h"

namespace {
constexpr GUID page_guid = {0x05C803D9u, 0xB615, 0x48F9, {0x9B, 0x22, 0x73, 0xC3, 0x00, 0x52, 0xC0, 0xD8}};

// The page's controls.
constexpr int play_forever_box = 1000, default_length_box = 1001, default_fade_box = 1002;
constexpr int silence_length_box = 1007, replaygain_box = 1009, album_gain_box = 1010;

// The --set texts are kept raw here; run_prefs turns them into edits before it starts the
// component.
struct prefs_options {
  bool show = false, reset = false, json = false;
  std::vector<std::string> set;
};

// The kind of a key decides how parse_edit checks its value, how enter_edit puts it into the page
// and how value_text prints it. A new kind needs a case in each of them.
enum class key_kind { check, time, number, mode, decibels };

// A setting as --set and --show name it, the control it is typed into and the setting shown.
struct page_key {
  const char* key;
  key_kind kind;
  int control;
  GUID guid;
  const char* refusal;  // for rejected text: what the value must be
};

// The order counts: print_settings reads the values by position for its JSON (v[1] is
// default-length, v[8] preamp), and the text output follows it too. Its static_assert notices a
// changed number of rows, but not two rows swapped.
const page_key page_keys[] = {
    {"play-forever", key_kind::check, play_forever_box, play_forever_guid, "on or off"},
    {"default-length", key_kind::time, default_length_box, default_length_guid, "a time such as 2:50 or 10"},
    {"default-fade", key_kind::time, default_fade_box, default_fade_guid, "a time such as 2:50 or 10"},
    {"skip-silence", key_kind::check, 1005, skip_silence_guid, "on or off"},
    {"silence-end", key_kind::check, 1006, silence_end_guid, "on or off"},
    {"silence-length", key_kind::time, silence_length_box, silence_length_guid, "a time above 0 such as 5"},
    {"silence-threshold", key_kind::number, 1008, silence_threshold_guid, "a sample magnitude 0 to 32767"},
    {"replaygain", key_kind::mode, replaygain_box, replaygain_mode_guid, "off, track or album"},
    {"preamp", key_kind::decibels, 1011, preamp_guid, "dB from -20 to +20 such as -3.5"},
    {"clip-prevention", key_kind::check, 1012, noclip_guid, "on or off"},
};

struct edit {
  // Points into page_keys, which lives as long as the program, so edits can be copied freely.
  const page_key* key;
  std::string value;
};

// Reads the stored setting, not the page's control. The four bytes are put together lowest first
// whatever the machine's byte order: 0x10 0x27 0 0 gives 10000, ten seconds for a time. False,
// with out untouched, when the setting is not registered or is not four bytes long.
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

// A setting's value as --set takes it.
std::string value_text(const page_key& k, int32_t v) {
  switch (k.kind) {
    case key_kind::check: return v ? "on" : "off";
    case key_kind::time: return time_text(v);
    case key_kind::number: return std::to_string(v);
    // Any stored value other than 1 or 2 is shown as off.
    case key_kind::mode: return v == 1 ? "track" : v == 2 ? "album" : "off";
    // The setting holds hundredths of a decibel: -350 becomes "-3.50" and then "-3.5", 600 becomes
    // "+6.00" and then "+6".
    case key_kind::decibels: {
      char text[32];
      std::snprintf(text, sizeof text, "%+.2f", v / 100.0);
      std::string t = v == 0 ? "0" : text;
      // Zero is left out because stripping its only digit would empty the string. Other values
      // contain a decimal point, which stops the loop: 1000 goes from "+10.00" to "+10." and keeps
      // the zero of the ten.
      if (v != 0) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
      }
      return t;
    }
  }
  return {};
}

int print_settings(component_host& host, bool as_json) {
  // All values are read before anything is printed, so a missing setting gives an error and no
  // partial output.
  int32_t v[std::size(page_keys)] = {};
  for (size_t i = 0; i < std::size(page_keys); i++)
    if (!setting_value(host, page_keys[i].guid, &v[i])) return command_fail("the component has not registered its settings");
  if (as_json) {
    static_assert(std::size(page_keys) == 10, "the fields below follow page_keys");
    json_print({{"play_forever", v[0] != 0},
                {"default_length_ms", v[1]},
                {"default_fade_ms", v[2]},
                {"default_length", time_text(v[1])},
                {"default_fade", time_text(v[2])},
                {"skip_silence", v[3] != 0},
                {"silence_end", v[4] != 0},
                {"silence_length_ms", v[5]},
                {"silence_length", time_text(v[5])},
                {"silence_threshold", v[6]},
                {"replaygain", value_text(page_keys[7], v[7])},
                {"preamp_db", v[8] / 100.0},
                {"clip_prevention", v[9] != 0}});
    return 0;
  }
  std::string text;
  for (size_t i = 0; i < std::size(page_keys); i++)
    text += std::string(page_keys[i].key) + "=" + value_text(page_keys[i], v[i]) + "\n";
  std::fputs(text.c_str(), stdout);
  return 0;
}

// Splits at the first '=', so the value may hold more of them. Only the fixed words of check and
// mode keys are judged here; times, numbers and decibels pass unchecked, because the page decides
// on them when run_prefs applies the edits.
bool parse_edit(const std::string& arg, edit* out, std::string* error) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos) {
    *error = "--set: \"" + arg + "\" is not KEY=VALUE";
    return false;
  }
  std::string key = arg.substr(0, eq);
  out->value = arg.substr(eq + 1);
  out->key = nullptr;
  std::string names;
  for (const page_key& k : page_keys) {
    if (key == k.key) out->key = &k;
    // The names are gathered along the way for the message about an unknown key.
    names += std::string(names.empty() ? "" : ", ") + k.key;
  }
  if (!out->key) {
    *error = "--set: unknown setting \"" + key + "\" (" + names + ")";
    return false;
  }
  const page_key& k = *out->key;
  bool choice_ok = k.kind == key_kind::check ? (out->value == "on" || out->value == "off")
                   : k.kind == key_kind::mode ? (out->value == "off" || out->value == "track" || out->value == "album")
                                              : true;
  if (!choice_ok) {
    *error = "--set: " + key + " is " + k.refusal + ", not \"" + out->value + "\"";
    return false;
  }
  return true;
}

// Clicks the check box when its state is not the one wanted.
void set_box(host_window& w, int control, bool on) {
  // A click flips the box, so one that is already right must not be clicked.
  if ((w.get_check(control) == BST_CHECKED) != on) w.click(control);
}

// Types or clicks the edit into the page.
void enter_edit(host_window& w, const edit& e) {
  const page_key& k = *e.key;
  if (k.kind == key_kind::check) {
    set_box(w, k.control, e.value == "on");
  } else if (k.kind == key_kind::mode) {
    // One mode is spread over two boxes: "track" checks the first and clears the album box,
    // "album" checks both, and "off" clears the first and leaves the album box as it is.
    set_box(w, replaygain_box, e.value != "off");
    if (e.value != "off") set_box(w, album_gain_box, e.value == "album");
  } else {
    w.type_text(k.control, e.value);
  }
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
  // Starts as Cancel, so a form that ends without any button counts as cancelled.
  int ended_by = cancel_button;
  // Returns true for OK and Cancel, false for Apply and Reset. Reset does not apply by itself;
  // that takes a following Apply or OK.
  form.on_button = [&](int id) {
    if (id == ok_button || id == apply_button) prefs.apply();
    if (id == reset_button) prefs.reset();
    ended_by = id;
    return id == ok_button || id == cancel_button;
  };
  form.check = time_boxes_check(
      {{default_length_box, "Default length"}, {default_fade_box, "Fade out"}, {silence_length_box, "End after"}});
  form.status = [&] { return prefs.changed() ? std::string("Changed; Apply or OK stores it.") : std::string(); };
  if (!terminal_run_form(*page, form)) return command_fail("cannot use this terminal");
  // After Apply and then Cancel the result is still "cancelled", but run_prefs saves the settings
  // all the same, so what was applied is kept.
  if (ended_by != ok_button) return report_failure("", failure::cancelled);
  return 0;
}

// The edits are parsed before the component starts, so one mistyped --set ends the command before
// any of them is entered.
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

  // Showing alone neither makes the page's window nor saves anything. Together with --set or
  // --reset, the printing waits until the end.
  if ((options.show || options.json) && edits.empty() && !options.reset) return print_settings(host, options.json);
  int status = 0;
  {
    // The inner block destroys this window before the settings are saved and printed.
    preferences_window prefs(page);
    host_window* w = prefs.page_window();
    if (!w) return command_fail("the preferences page made no window");
    if (edits.empty() && !options.reset) {
      status = run_interactive(prefs);
    } else {
      // Reset comes before the edits, so that with --reset --set default-fade=5 the 5 is entered
      // over the reset page; one Apply then covers both.
      if (options.reset) prefs.reset();
      for (const edit& e : edits) enter_edit(*w, e);
      prefs.apply();
      // The page rewrites what it did not accept with the stored value.
      for (const edit& e : edits) {
        std::string now;
        const page_key& k = *e.key;
        // The words of check and mode keys were already checked by parse_edit, and a text the page
        // left as typed was accepted.
        if (k.kind == key_kind::check || k.kind == key_kind::mode || !w->get_item_text(k.control, now) ||
            now == e.value)
          continue;
        // A time that parses counts as accepted even if the page now writes it differently.
        // silence-length is excluded because it must also be above 0, which parsing alone does not
        // settle.
        if (k.kind == key_kind::time && k.control != silence_length_box && parse_time_text(e.value.c_str()) != time_error)
          continue;
        // Called for its message only: the loop goes on, so each refused value is reported and the
        // accepted ones are still saved, while the command ends with status 1.
        command_fail(std::string(k.key) + ": \"" + e.value + "\" is not " + k.refusal + "; it stays " + now);
        status = 1;
      }
    }
  }
  std::string save_error;
  // Reached after the interactive form too, and also when status is not 0.
  if (!host.save_settings(&save_error)) return command_fail(save_error);
  // False after the interactive form, which runs only when none of these options was given.
  // Otherwise the stored values are printed, so a refused edit shows the value that stayed.
  if (options.show || options.json || !edits.empty() || options.reset) print_settings(host, options.json);
  return status;
}

command_registration prefs_command("prefs", [](CLI::App& app) {
  app.description(
      "The component's preferences page: shown on the terminal, or --set typed into its "
      "controls and applied");
  // Shared with the returned function, because CLI11 fills these fields by reference after this
  // lambda has returned.
  auto options = std::make_shared<prefs_options>();
  app.add_flag("--show", options->show, "Print the settings");
  // Without allow_extra_args(false) a vector option would also take the words after its value;
  // this way each --set takes exactly one and is repeated for more.
  app.add_option("--set", options->set,
                 "Type into the page: play-forever=on|off, default-length=T, default-fade=T, skip-silence=on|off, "
                 "silence-end=on|off, silence-length=T, silence-threshold=N, replaygain=off|track|album, "
                 "preamp=DB, clip-prevention=on|off")
      ->type_name("KEY=VALUE")->allow_extra_args(false);
  app.add_flag("--reset", options->reset, "Press Reset (then Apply)");
  add_json_flag(app, options->json, "print the settings (after any --set or --reset) as one JSON object");
  return [options] { return run_prefs(*options); };
});
}  // namespace
