// Subcommands register themselves at start-up; main() builds the parser from them.
#pragma once
#include <CLI/CLI.hpp>
#include <functional>

// A subcommand adds itself to the parser and returns what to run when it is chosen.
// The action returns the process exit code.
using command_setup = std::function<std::function<int()>(CLI::App& app)>;

struct command_registration {
  command_registration(const char* name, command_setup setup);
};

// One-line error on stderr, "kelvo: " first; returns the exit code 1.
int command_fail(const std::string& message);
