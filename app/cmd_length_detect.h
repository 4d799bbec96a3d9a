// kelvo length --detect: finds each song's loop or end and suggests its length and fade.
#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "app/length_detect.h"

struct length_detect_options {
  std::vector<std::string> inputs;  // files, folders, playlists
  detect_options detect;
  bool write = false;   // store the suggestions through the length editor
  bool json = false;
  unsigned jobs = 0;    // 0: one per core
};

int run_length_detect(const length_detect_options& options);

// The command line of `kelvo length` for --detect: its flag and the options only it takes.
struct length_detect_cli {
  bool on = false;
  std::string max;  // time text for --max
  length_detect_options options;
};
void length_detect_add_options(CLI::App& app, length_detect_cli& cli);
// The first option given that only --detect takes, or "".
std::string length_detect_stray_option(const CLI::App& app);
// Runs --detect with the command's files and its --fade text (null: not given).
int length_detect_command(const length_detect_cli& cli, const std::vector<std::string>& files,
                          bool has_length, const std::string* fade_text);
