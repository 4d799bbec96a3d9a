// kelvo: the command-line host. One grammar for every subcommand:
//   kelvo COMMAND [OPTIONS] ARGS   kelvo COMMAND --help   kelvo help [COMMAND]   kelvo --version
#include <sndfile.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "app/cli_docs.h"
#include "app/command.h"
#include "app/errors.h"
#include "platform/core/component_host.h"
#include "platform/sdk/component.h"

namespace {
// Built on the first call, so a command_registration constructed during static initialisation
// finds a live map whatever order the initialisers run in. The map is ordered, so main adds the
// commands sorted by name.
std::map<std::string, command_setup>& registry() {
  static std::map<std::string, command_setup> commands;
  return commands;
}

// Shared by the program's footer, kelvo help and the manual page; an edit here changes all three.
constexpr const char* exit_codes_text =
    "Exit codes: 0 success; 1 a file failed (or a dialog was cancelled); 2 the command line\n"
    "does not parse; 130 interrupted. Errors are one line on stderr, \"kelvo: \" first.\n"
    "Times are written 90.5, 1:30 or 1:02:03.25; choices may be given in any letter case.\n"
    "--json prints one JSON document on stdout (see README for its fields).";

// The commands, one a line, for `kelvo` alone and for `kelvo help`.
std::string command_list(CLI::App& app) {
  std::string out = "Usage: kelvo COMMAND [OPTIONS] [ARGS]\n\nCommands:\n";
  // Given a filter, CLI11 returns the registered subcommands that pass it, parsed or not. An empty
  // group is how a subcommand is hidden, so hidden ones stay out of the list.
  for (CLI::App* sub : app.get_subcommands([](CLI::App* a) { return !a->get_group().empty(); })) {
    // The description's first sentence.
    std::string what = sub->get_description();
    what = what.substr(0, what.find_first_of("\n;"));
    if (what.size() > 64) {
      // The last space at index 61 or before leaves at most 61 characters, so the text with its
      // dots stays within 64.
      what = what.substr(0, what.rfind(' ', 61));
      while (!what.empty() && std::strchr(" ,(", what.back())) what.pop_back();
      what += "...";
    }
    while (!what.empty() && (what.back() == ' ' || what.back() == ',')) what.pop_back();
    char line[512];
    std::snprintf(line, sizeof line, "  %-11s %s\n", sub->get_name().c_str(), what.c_str());
    out += line;
  }
  out += "\nkelvo help COMMAND (or kelvo COMMAND --help) explains one; kelvo --version.\n";
  return out;
}

std::string build_text() {
  std::string text = KELVO_BUILD_INFO;
#ifdef __VERSION__
  text += ", compiler " __VERSION__;
#endif
  return text;
}

// The program's, the component's and the libraries' versions, and the build.
std::string version_text() {
  std::string out = std::string("kelvo ") + KELVO_VERSION + "\n";
  {
    // A host that does not start costs only its own line: the reason is printed in place of the
    // component's version and the rest still follows.
    component_host host;
    std::string error;
    if (component_host_start(host, &error, nullptr)) {
      for (auto& v : host.services<componentversion>())
        out += "component: " + v->get_component_name() + " " + v->get_component_version() + " (" +
               component_host::default_component_path() + ")\n";
    } else {
      out += "component: not found (" + error + ")\n";
    }
  }
  char sndfile[128] = "";
  // A null file handle is allowed for queries about the library itself. The buffer starts empty,
  // so it can be appended even if nothing is written.
  sf_command(nullptr, SFC_GET_LIB_VERSION, sndfile, sizeof sndfile);
  out += std::string("libraries: zlib ") + zlibVersion() + ", " + sndfile + ", CLI11 " + CLI11_VERSION +
         ", nlohmann-json " + std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
         std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." + std::to_string(NLOHMANN_JSON_VERSION_PATCH) + "\n";
  out += "build: " + build_text() + "\n";
  return out;
}

// The registered command named by the first argument that is not an option, or "".
std::string named_command(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    // "help" is tested by name because main adds it directly and it is not in the registry. The
    // first word that is no option decides: if it is unknown the search stops, even when a real
    // command follows.
    if (registry().count(argv[i]) || std::strcmp(argv[i], "help") == 0) return argv[i];
    return {};
  }
  return {};
}
}  // namespace

command_registration::command_registration(const char* name, command_setup setup) {
  // Only stores the setup; main runs it once the parser exists. For a repeated name emplace keeps
  // the first setup.
  registry().emplace(name, std::move(setup));
}

int command_fail(const std::string& message) {
  std::fprintf(stderr, "kelvo: %s\n", message.c_str());
  return exit_failed;
}

int main(int argc, char** argv) {
  // A file past the process's size limit then fails its write (EFBIG), which every writer
  // reports and cleans up after, rather than the process dying with the file half-written.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"kelvo: plays, inspects, converts, packs and tags PSF and MiniPSF rips", "kelvo"};
  app.footer(exit_codes_text);
  // None is allowed so that --version can stand alone; a second command is a parse error.
  app.require_subcommand(0, 1);
  bool version = false;
  app.add_flag("--version", version, "Print the versions of kelvo, its component and libraries, and the build");
  std::map<CLI::App*, std::function<int()>> actions;
  for (auto& [name, setup] : registry()) {
    CLI::App* sub = app.add_subcommand(name, "");
    // Every setup runs before the parse, since its options must exist by then. What it returns is
    // the command's action, kept under the subcommand's pointer until the parse shows which one to
    // run.
    actions[sub] = setup(*sub);
    sub->footer("Exit codes: 0 success, 1 a file failed, 2 usage, 130 interrupted (see kelvo help).");
  }
  CLI::App* help = app.add_subcommand("help", "Show the command list, or the help of COMMAND");
  std::string help_topic;
  help->add_option("COMMAND", help_topic, "a command");
  // Used by the build to write the manual page and the completions; not shown.
  std::string generate;
  // The parser writes into these local strings, so they must outlive it. The empty group hides the
  // option, and IsMember refuses other values during the parse.
  help->add_option("--generate", generate)->group("")->check(CLI::IsMember({"man", "bash", "zsh"}));

  if (argc <= 1) {
    std::fputs(command_list(app).c_str(), stderr);
    return exit_usage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports a help request as an exception with exit code 0; app.exit prints the help and
    // returns that code.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::string command = named_command(argc, argv);
    // An unknown first word gets its own message. When the first argument is an option, as in
    // kelvo --bogus, the parser's text is used instead.
    if (command.empty() && argc > 1 && argv[1][0] != '-')
      return report_usage("", std::string("unknown command \"") + argv[1] + "\"");
    return report_usage(command, e.what());
  }
  if (version) {
    std::fputs(version_text().c_str(), stdout);
    return exit_ok;
  }
  // Must come before the plain help branch, because help counts as parsed in both cases.
  if (help->parsed() && !generate.empty()) {
    std::string list = command_list(app);
    if (generate == "man") std::fputs(man_page(app, list, exit_codes_text).c_str(), stdout);
    if (generate == "bash") std::fputs(bash_completion(app).c_str(), stdout);
    if (generate == "zsh") std::fputs(zsh_completion(app).c_str(), stdout);
    return exit_ok;
  }
  if (help->parsed()) {
    if (help_topic.empty()) {
      std::fputs((app.get_description() + "\n\n" + command_list(app) + "\n" + exit_codes_text + "\n").c_str(), stdout);
      return exit_ok;
    }
    // The filter accepts all subcommands; without one, only the parsed "help" would be searched.
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
      if (sub->get_name() == help_topic) {
        std::fputs(sub->help("kelvo").c_str(), stdout);
        return exit_ok;
      }
    return report_usage("help", "unknown command \"" + help_topic + "\"");
  }
  // Without a filter this gives the parsed subcommands, at most one here. An empty action falls
  // through to the usage list.
  for (CLI::App* sub : app.get_subcommands()) {
    auto it = actions.find(sub);
    if (it != actions.end() && it->second) return it->second();
  }
  std::fputs(command_list(app).c_str(), stderr);
  return exit_usage;
}
