/*
 * Builds the option checks and common arguments that commands share. The time checks all rest on
 * parse_time_text and word their errors with bad_time_text, for command-line options as well as
 * for text boxes in a host window.
 */
#include "app/command.h"

#include <cstdio>

#include "app/errors.h"
#include "platform/core/dialog_host.h"
#include "psf/psf_time.h"

CLI::Validator time_text() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (parse_time_text(text.c_str()) == time_error) return bad_time_text(text);
        return {};
      },
      "TIME", "time text");
}

CLI::Validator time_seconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        int32_t ms = parse_time_text(text.c_str());
        // Negative times are refused here because the split below would put a minus sign inside
        // the fraction.
        if (ms == time_error || ms < 0) return bad_time_text(text);
        char out[32];
        // Replaces the option's text with plain seconds: 3:25 is 205000 ms and becomes "205.000".
        std::snprintf(out, sizeof out, "%d.%03d", int(ms / 1000), int(ms % 1000));
        text = out;
        return {};
      },
      "TIME", "time text in seconds");
}

CLI::Validator choice(const std::vector<std::string>& values) {
  return CLI::IsMember(values, CLI::ignore_case);
}

CLI::Option* add_files(CLI::App& app, std::vector<std::string>& files, const std::string& what) {
  return app.add_option("FILE", files, what)->required()->type_name("");
}

CLI::Option* add_json_flag(CLI::App& app, bool& json, const std::string& what) {
  return app.add_flag("--json", json, what);
}

std::function<std::string(host_window&)> time_boxes_check(std::vector<std::pair<int, std::string>> boxes) {
  return [boxes](host_window& window) -> std::string {
    for (const auto& [id, name] : boxes) {
      std::string text;
      // Absent and empty boxes are passed over; the first bad one ends the check.
      if (!window.get_item_text(id, text) || text.empty()) continue;
      if (parse_time_text(text.c_str()) == time_error) return name + ": " + bad_time_text(text) + "; not taken";
    }
    return {};
  };
}
