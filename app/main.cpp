// kelvo: the command-line host.
#include "app/command.h"

#include <cstdio>
#include <map>
#include <string>

namespace {
std::map<std::string, command_setup>& registry() {
  static std::map<std::string, command_setup> commands;
  return commands;
}
}  // namespace

command_registration::command_registration(const char* name, command_setup setup) {
  registry().emplace(name, std::move(setup));
}

int command_fail(const std::string& message) {
  std::fprintf(stderr, "kelvo: %s\n", message.c_str());
  return 1;
}

int main(int argc, char** argv) {
  CLI::App app{"kelvo: plays, inspects, converts, packs and tags PSF and MiniPSF rips"};
  app.set_version_flag("--version", std::string("kelvo ") + KELVO_VERSION);
  app.require_subcommand(0, 1);
  std::map<CLI::App*, std::function<int()>> actions;
  for (auto& [name, setup] : registry()) {
    CLI::App* sub = app.add_subcommand(name, "");
    actions[sub] = setup(*sub);
  }
  CLI::App* help = app.add_subcommand("help", "Show this help");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // One line, like every other error.
    std::fprintf(stderr, "kelvo: %s (see kelvo --help)\n", e.what());
    return 2;  // a usage error
  }
  if (app.get_subcommands().empty() || help->parsed()) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  }
  for (CLI::App* sub : app.get_subcommands()) {
    auto it = actions.find(sub);
    if (it != actions.end() && it->second) return it->second();
  }
  return 0;
}
