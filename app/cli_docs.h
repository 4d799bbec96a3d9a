// Texts made from the parser itself, so that they always match --help: the manual page
// kelvo(1) and the bash and zsh completions.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

// troff source of kelvo(1): the program's help, then each command's --help text as printed.
std::string man_page(CLI::App& app, const std::string& command_list, const std::string& notes);
// A bash completion script: commands, each command's options, choices, song files.
std::string bash_completion(CLI::App& app);
// A zsh completion function (#compdef kelvo) with the same contents.
std::string zsh_completion(CLI::App& app);
