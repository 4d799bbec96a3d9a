// The installed program: cmake --install into a temporary prefix, then the installed kelvo
// run from outside the build tree; the manual page and completions against --help.
#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "songs_files.h"

using namespace host_test;

namespace {
// Drops the last two path components of KELVO_APP, so /b/app/kelvo gives /b. The tests below need
// that directory both for cmake --install and to reach the generated files in its app folder.
std::string build_dir() {
  std::string app = KELVO_APP;
  std::string dir = app.substr(0, app.rfind('/'));
  return dir.substr(0, dir.rfind('/'));
}

// Runs a shell command line in dir with its settings kept there: status and stdout.
run_result shell(const temp_dir& dir, const std::string& line) {
  std::string err_file = dir.file("stderr.txt");
  // The pipe from popen carries stdout only, so stderr goes to a file that is read back after the
  // command ends. Paths stand in single quotes, so they may hold spaces but not a single quote.
  std::string cmd = "cd '" + dir.path + "' && XDG_CONFIG_HOME='" + dir.file("config") + "' " + line + " 2>'" +
                    err_file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  run_result r{-1, "", ""};
  if (!p) return r;
  char buf[4096];
  // Reads to the end of the output before pclose, since a command still writing to a closed pipe
  // would fail. Appending by count keeps zero bytes.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int status = pclose(p);
  // A shell that did not exit normally gives -1, as a failed popen does, which no real exit code
  // (0 to 255) can equal.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_file(err_file);
  return r;
}

TEST(CliInstall, InstalledKelvoFindsItsComponentAndPlaysASong) {
  SONGS_REQUIRED();
  // The program is installed under one directory and run from the other, so it cannot find its
  // component through the current directory.
  temp_dir prefix, work;
  run_result r = shell(prefix, "cmake --install '" + build_dir() + "' --prefix '" + prefix.path + "/usr' >/dev/null");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* installed : {"usr/bin/kelvo", "usr/lib/kelvo/foo_input_kelvo.so", "usr/share/man/man1/kelvo.1",
                                "usr/share/bash-completion/completions/kelvo", "usr/share/zsh/vendor-completions/_kelvo",
                                "usr/share/mime/packages/kelvo-psf.xml"})
    EXPECT_EQ(access(prefix.file(installed).c_str(), R_OK), 0) << installed;
  for (const char* song : {"cold_start.minipsf", "kelvo_driver.psflib"})
    write_file(work.file(song), read_file(songs_dir() + "/" + song));
  const std::string kelvo = "'" + prefix.file("usr/bin/kelvo") + "'";

  r = shell(work, kelvo + " --version");
  ASSERT_EQ(r.status, 0) << r.err;
  // The path is matched with its "bin/.." unresolved, which shows that the component came from the
  // installed tree and not from the build tree.
  EXPECT_NE(r.out.find("component: Kelvo PSF Decoder 1.5 (" + prefix.file("usr/bin/../lib/kelvo/foo_input_kelvo.so")),
            std::string::npos)
      << r.out;

  r = shell(work, kelvo + " info --json cold_start.minipsf");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out).at(0);
  EXPECT_EQ(j.at("info").at("codec"), "PSF");
  EXPECT_DOUBLE_EQ(j.at("duration").get<double>(), 36.8);

  r = shell(work, kelvo + " render cold_start.minipsf --seconds 0.5 -o out.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string wav = read_file(work.file("out.wav"));
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // Skips the chunk's 4-byte name and 4-byte size; the rest of the file must be samples alone:
  // 22050 frames of 4 bytes, 88200 in all.
  size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(wav.size() - data - 8, 22050u * 4u);  // half a second of 16-bit stereo
}

// Each command's options as its --help lists them.
std::vector<std::string> help_options(const std::string& help) {
  std::vector<std::string> out;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // Only a dash right after two spaces starts an option, so deeper-indented lines are passed
    // over. "  -o,--output FILE" would yield "-o" and "--output".
    if (line.rfind("  -", 0) != 0) continue;
    std::string names = line.substr(2, line.find(' ', 2) - 2);
    std::istringstream parts(names);
    for (std::string n; std::getline(parts, n, ',');) out.push_back(n);
  }
  return out;
}

// word stands in text with neither a letter, digit nor '-' on either side.
bool has_word(const std::string& text, const std::string& word) {
  auto part_of_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  // A rejected match does not end the search: looking for "--length" in "--length-max --length"
  // refuses the first, followed by '-', and accepts the second.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool before = at > 0 && part_of_name(text[at - 1]);
    bool after = at + word.size() < text.size() && part_of_name(text[at + word.size()]);
    if (!before && !after) return true;
  }
  return false;
}

// The program's own help is the reference: each command and option it lists is looked up in the
// three generated files. An extra entry in those files goes unnoticed.
TEST(CliInstall, ManPageAndCompletionsHoldEveryCommandAndOption) {
  temp_dir dir;
  std::string app_dir = build_dir() + "/app/";
  std::string man = read_file(app_dir + "kelvo.1"), bash = read_file(app_dir + "kelvo.bash"),
              zsh = read_file(app_dir + "_kelvo");
  ASSERT_FALSE(man.empty());
  EXPECT_EQ(man.rfind(".TH KELVO 1 ", 0), 0u);
  EXPECT_EQ(zsh.rfind("#compdef kelvo\n", 0), 0u);
  std::string list = run_kelvo(dir, "help").out;
  std::istringstream lines(list.substr(list.find("Commands:\n") + 10));
  int commands = 0;
  for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;) {
    std::string name = line.substr(2, line.find(' ', 2) - 2);
    SCOPED_TRACE(name);
    commands++;
    size_t section = man.find(".SS " + name + "\n");
    // This must be an ASSERT, as the position is used for substr below, which throws when given
    // npos.
    ASSERT_NE(section, std::string::npos);
    // Starting 4 characters on skips this section's own ".SS ", so the next heading, .SS or .SH,
    // ends it. For the last section npos makes substr take the rest.
    size_t section_end = man.find(".S", section + 4);
    std::string man_part = man.substr(section, section_end - section);
    size_t bash_at = bash.find("    " + name + ")\n      opts='");
    ASSERT_NE(bash_at, std::string::npos);
    std::string bash_opts = bash.substr(bash_at, bash.find('\n', bash.find("opts=", bash_at)) - bash_at) + " ";
    size_t zsh_at = zsh.find("    " + name + ")\n");
    ASSERT_NE(zsh_at, std::string::npos);
    std::string zsh_part = zsh.substr(zsh_at, zsh.find(";;", zsh_at) - zsh_at);
    EXPECT_NE(zsh.find("'" + name + ":"), std::string::npos);

    std::string help = run_kelvo(dir, name + " --help").out;
    std::vector<std::string> options = help_options(help);
    EXPECT_FALSE(options.empty());
    for (const std::string& opt : options) {
      EXPECT_TRUE(has_word(man_part, opt)) << opt;
      EXPECT_TRUE(has_word(bash_opts, opt)) << opt << " in " << bash_opts;
      EXPECT_NE(zsh_part.find("'" + opt + "["), std::string::npos) << opt;
    }
    // The help text itself stands in the manual page, line by line.
    std::istringstream help_lines(help);
    for (std::string h; std::getline(help_lines, h);) {
      // A backslash starts an escape in roff, so such lines cannot be expected to appear there
      // unchanged.
      if (h.empty() || h.find('\\') != std::string::npos) continue;
      EXPECT_NE(man_part.find(h + "\n"), std::string::npos) << h;
    }
  }
  // Without this, an empty command list would skip the loop and pass.
  EXPECT_GT(commands, 5);
  // Choices complete to their values.
  EXPECT_NE(bash.find("--kind) choices='psf minipsf psflib psf2 minipsf2 psf2lib'"), std::string::npos);
}

TEST(CliInstall, MimeTypeNamesTheSongExtensions) {
  std::string xml = read_file(std::string(KELVO_SOURCE_DIR) + "/app/share/kelvo-psf.xml");
  EXPECT_NE(xml.find("<mime-type type=\"audio/x-psf\">"), std::string::npos);
  for (const char* ext : {"psf", "minipsf", "psflib", "psf2", "minipsf2", "psf2lib"})
    EXPECT_NE(xml.find(std::string("<glob pattern=\"*.") + ext + "\"/>"), std::string::npos) << ext;
  // The file holds a backslash and the digits 001 as text, not a byte of value 1, hence the
  // doubled backslash here.
  EXPECT_NE(xml.find("value=\"PSF\\001\""), std::string::npos);
}
}  // namespace
