// Subcommands register themselves at start-up; main() builds the parser from them.
#pragma once
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

// A subcommand adds itself to the parser and returns what to run when it is chosen.
// The action returns the process exit code (see app/errors.h: 0, 1, 2, 130).
using command_setup = std::function<std::function<int()>(CLI::App& app)>;

struct command_registration {
  command_registration(const char* name, command_setup setup);
};

// One-line error on stderr, "kelvo: " first; returns the exit code 1.
int command_fail(const std::string& message);

// The pieces every subcommand's options share, so that all of them read alike.

// Accepts a time text ("1:30", "90.5", "1:02:03.25") and leaves it as written; anything
// else is a usage error saying so.
CLI::Validator time_text();
// Accepts a time text and hands the option its value in seconds as a decimal ("1:30" gives
// "90"), for options of type double; given with ->transform().
CLI::Validator time_seconds();
// One of values, in any letter case; given with ->transform() (not ->check()), the option
// receives the value as listed.
CLI::Validator choice(const std::vector<std::string>& values);
// The positional FILE... (several files, at least one).
CLI::Option* add_files(CLI::App& app, std::vector<std::string>& files, const std::string& what);
// A dialog's check (see terminal_form::check) that refuses a time box holding text that is
// no time: boxes are (control id, the box's name as the dialog labels it).
std::function<std::string(class host_window&)> time_boxes_check(std::vector<std::pair<int, std::string>> boxes);
// --json with the standard wording: one JSON document on stdout instead of text.
CLI::Option* add_json_flag(CLI::App& app, bool& json, const std::string& what);
