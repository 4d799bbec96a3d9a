/*
 * Walks the CLI11 parser and returns a man page, a bash script or a zsh script, each as one
 * string. Commands with an empty group are left out of all three. Text for the manual passes
 * through the troff helpers, text for the completions through the quoting helpers, because a raw
 * backslash, quote or colon would change the meaning of the generated source. Both completions
 * share the option helpers and the extension list, so a change there reaches both.
 */
#include "app/cli_docs.h"

#include <sstream>
#include <vector>

namespace {
// Extensions of the files the commands read, offered by the completions.
constexpr const char* song_extensions[] = {"psf", "minipsf", "psflib", "psf2", "minipsf2", "psf2lib"};

// Given a filter, CLI11 searches all registered subcommands, not just those parsed from the
// command line. A command hides itself with an empty group, as demo-psf does.
std::vector<CLI::App*> commands(CLI::App& app) {
  return app.get_subcommands([](CLI::App* a) { return !a->get_group().empty(); });  // not the hidden ones
}

// A positional argument has neither kind of name and gives an empty list, on which both
// completions skip it.
std::vector<std::string> option_names(const CLI::Option* opt) {
  std::vector<std::string> names;
  for (const std::string& s : opt->get_snames()) names.push_back("-" + s);
  for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
  return names;
}

// The values of a choice option ("{wav,flac}" in its type name), else none.
std::vector<std::string> option_choices(const CLI::Option* opt) {
  std::vector<std::string> out;
  std::string type = opt->get_type_name();
  // CLI11 appends a validator's description to the type name after a colon. In "TEXT:{wav,flac}"
  // the braces are at 5 and 14, so the 8 characters from 6 on, "wav,flac", are split at the comma.
  size_t open = type.find('{'), close = type.find('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  std::stringstream list(type.substr(open + 1, close - open - 1));
  for (std::string v; std::getline(list, v, ',');)
    if (!v.empty()) out.push_back(v);
  return out;
}

// An option whose value is a path (its type name or long name says so).
bool names_a_file(const CLI::Option* opt) {
  std::string type = opt->get_type_name().substr(0, opt->get_type_name().find(':'));
  for (const char* t : {"FILE", "OUT", "DIR", "PATH", "F", "OUTPUT", "FOLDER"})
    if (type == t) return true;
  for (const std::string& l : opt->get_lnames())
    if (l.find("output") != std::string::npos || l.find("dump") != std::string::npos || l.find("file") != std::string::npos)
      return true;
  return false;
}

bool takes_value(const CLI::Option* opt) { return opt->get_expected_max() != 0; }

// A line of help text made safe for troff: backslashes doubled, no line starting a request.
std::string troff_line(const std::string& line) {
  std::string out;
  for (char c : line) {
    // troff prints \e as a backslash, so a\b is written a\eb. The test after the loop puts the
    // zero-width \& before a leading dot or quote: ".nf" becomes "\&.nf" and is printed, not
    // obeyed.
    if (c == '\\') out += "\\e";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string troff_block(const std::string& text) {
  // No-fill mode keeps the line breaks of the help text. Each line gets a newline, even an
  // unfinished last one, so .fi starts on its own line.
  std::string out = ".nf\n";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += troff_line(line) + "\n";
  return out + ".fi\n";
}

// Text inside single quotes in a shell script.
std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A single-quoted string cannot hold a quote, so it is closed, an escaped quote added and a
    // new one opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// A zsh description: one line, without the characters _arguments treats specially.
std::string zsh_text(std::string s) {
  s = s.substr(0, s.find('\n'));
  for (char& c : s)
    if (c == '[' || c == ']' || c == ':' || c == '\'') c = ' ';
  return s;
}
}  // namespace

std::string man_page(CLI::App& app, const std::string& command_list, const std::string& notes) {
  std::string out = ".TH KELVO 1 \"\" \"kelvo " KELVO_VERSION "\" \"User Commands\"\n";
  out += ".SH NAME\nkelvo \\- " + troff_line(app.get_description().substr(app.get_description().find(':') + 2)) + "\n";
  out += ".SH SYNOPSIS\n.B kelvo\n.I COMMAND\n[\\fIOPTIONS\\fR] [\\fIARGS\\fR]\n.br\n.B kelvo help\n[\\fICOMMAND\\fR]\n";
  out += ".br\n.B kelvo \\-\\-version\n";
  out += ".SH DESCRIPTION\n" + troff_block(command_list);
  out += ".SH COMMANDS\n";
  for (CLI::App* sub : commands(app)) {
    out += ".SS " + sub->get_name() + "\n";
    out += troff_block(sub->help("kelvo"));
  }
  out += ".SH EXIT STATUS\n" + troff_block(notes);
  out += ".SH FILES\n.TP\n.I $XDG_CONFIG_HOME/kelvo/settings\nthe component's settings (default \\fI~/.config/kelvo/settings\\fR)\n";
  out += ".TP\n.I PREFIX/lib/kelvo/foo_input_kelvo.so\nthe player component that kelvo loads\n";
  return out;
}

std::string bash_completion(CLI::App& app) {
  std::string names;
  for (CLI::App* sub : commands(app)) names += (names.empty() ? "" : " ") + sub->get_name();
  std::string files;
  for (const char* ext : song_extensions) {
    std::string upper(ext);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    files += std::string(files.empty() ? "" : "|") + ext + "|" + upper;
  }
  std::string out = "# bash completion for kelvo\n_kelvo() {\n";
  out += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  out += "  local cmd=\"${COMP_WORDS[1]}\" opts=\"\" choices=\"\"\n";
  out += "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n";
  out += "    COMPREPLY=($(compgen -W " + shell_quoted(names + " --help --version") + " -- \"$cur\"))\n";
  out += "    return\n  fi\n  case \"$cmd\" in\n";
  for (CLI::App* sub : commands(app)) {
    std::string opts;
    std::string choice_cases;
    for (const CLI::Option* opt : sub->get_options()) {
      if (opt->get_group().empty()) continue;  // hidden
      std::vector<std::string> optnames = option_names(opt);
      for (const std::string& n : optnames) opts += (opts.empty() ? "" : " ") + n;
      std::vector<std::string> values = option_choices(opt);
      if (values.empty() || optnames.empty()) continue;
      std::string list, pattern;
      for (const std::string& v : values) list += (list.empty() ? "" : " ") + v;
      for (const std::string& n : optnames) pattern += (pattern.empty() ? "" : "|") + n;
      // One case arm on the previous word, such as -f|--format) choices='wav flac' ;;, so the
      // values follow any spelling of the option.
      choice_cases += "        " + pattern + ") choices=" + shell_quoted(list) + " ;;\n";
    }
    // The argument of help is a command name, so the names join its options; the script offers
    // these for help even without a leading dash.
    if (sub->get_name() == "help") opts += " " + names;
    out += "    " + sub->get_name() + ")\n      opts=" + shell_quoted(opts) + "\n";
    if (!choice_cases.empty()) out += "      case \"$prev\" in\n" + choice_cases + "      esac\n";
    out += "      ;;\n";
  }
  out += "  esac\n";
  out += "  if [ -n \"$choices\" ]; then COMPREPLY=($(compgen -W \"$choices\" -- \"$cur\")); return; fi\n";
  out += "  if [[ \"$cur\" == -* || \"$cmd\" == help ]]; then COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\")); return; fi\n";
  // Has to come after the word lists: compgen -W splits them by IFS, and they are separated by
  // spaces. From here on only a newline separates, so a file name with spaces stays one entry.
  out += "  local IFS=$'\\n'\n";
  out += "  COMPREPLY=($(compgen -d -- \"$cur\") $(compgen -f -X '!*.@(" + files + "|m3u|m3u8|txt)' -- \"$cur\"))\n";
  out += "}\ncomplete -o filenames -o bashdefault -F _kelvo kelvo\n";
  return out;
}

std::string zsh_completion(CLI::App& app) {
  std::string files;
  for (const char* ext : song_extensions) files += std::string(files.empty() ? "" : "|") + ext;
  std::string out = "#compdef kelvo\n# zsh completion for kelvo\n_kelvo() {\n  local -a commands\n  commands=(\n";
  for (CLI::App* sub : commands(app))
    out += "    " + shell_quoted(sub->get_name() + ":" + zsh_text(sub->get_description())) + "\n";
  out += "  )\n  if (( CURRENT == 2 )); then\n    _describe -t commands 'kelvo command' commands\n";
  out += "    _arguments '--help[show the help]' '--version[show the versions]'\n    return\n  fi\n";
  // Drops kelvo from the words, so that _arguments sees the command as word 1 and counts the rest
  // from there.
  out += "  local cmd=$words[2]\n  shift words\n  (( CURRENT-- ))\n  case $cmd in\n";
  for (CLI::App* sub : commands(app)) {
    out += "    " + sub->get_name() + ")\n      _arguments -s";
    for (const CLI::Option* opt : sub->get_options()) {
      if (opt->get_group().empty()) continue;  // hidden
      std::vector<std::string> optnames = option_names(opt);
      std::string help = zsh_text(opt->get_description());
      if (optnames.empty()) continue;
      std::string action;
      if (takes_value(opt)) {
        std::vector<std::string> values = option_choices(opt);
        std::string list;
        for (const std::string& v : values) list += (list.empty() ? "" : " ") + v;
        // Fixed choices win over file names, and any other value gets a plain message. A --format
        // option with choices ends as '--format[help]:value:(wav flac)'.
        action = !values.empty() ? ":value:(" + list + ")" : names_a_file(opt) ? ":file:_files" : ":value: ";
      }
      // A leading * makes _arguments go on offering the option after it has been used.
      std::string repeat = opt->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll ? "*" : "";
      for (const std::string& n : optnames) out += " \\\n        " + shell_quoted(repeat + n + "[" + help + "]" + action);
    }
    if (sub->get_name() == "help") out += " \\\n        '1:command:(" + [&] {
      std::string list;
      for (CLI::App* s : commands(app)) list += (list.empty() ? "" : " ") + s->get_name();
      return list;
    }() + ")'";
    else out += " \\\n        '*:song file:_files -g \"*.(#i)(" + files + "|m3u|m3u8)(-.)\"'";
    out += "\n      ;;\n";
  }
  // zsh autoloads a #compdef file by running its body on first use; the body only defines the
  // function, so the last line has to call it.
  out += "  esac\n}\n_kelvo \"$@\"\n";
  return out;
}
