// One grammar for every subcommand: help, usage errors, exit codes, version.
#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "songs_files.h"

using namespace host_test;

namespace {
// The commands `kelvo help` lists: every registered one, so that commands added later are
// covered without editing this file.
std::vector<std::string> listed_commands(const temp_dir& dir) {
  run_result r = run_kelvo(dir, "help");
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  bool in_list = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Commands:") in_list = true;
    else if (in_list && line.rfind("  ", 0) == 0) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    else if (in_list) break;
  }
  return names;
}

bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

class CliGrammar : public ::testing::Test {
 protected:
  run_result run(const std::string& args) { return run_kelvo(dir, args); }
  temp_dir dir;
};

TEST_F(CliGrammar, HelpListsTheCommandsAndExitCodes) {
  std::vector<std::string> names = listed_commands(dir);
  for (const char* expected : {"info", "tags", "tag", "length", "prefs", "pack", "run", "render", "help"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  run_result r = run("help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("130 interrupted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 the command line"), std::string::npos) << r.out;
}

TEST_F(CliGrammar, AloneListsCommandsOnStderrAndExits2) {
  run_result r = run("");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Commands:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  info "), std::string::npos) << r.err;
}

// Every listed command: its help both ways, and a bad option as a one-line usage error that
// names that command's help.
TEST_F(CliGrammar, EveryCommandHasHelpAndUsageErrors) {
  std::vector<std::string> names = listed_commands(dir);
  ASSERT_GT(names.size(), 5u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    run_result a = run(name + " --help");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("Usage: kelvo " + name + " "), std::string::npos) << a.out;
    run_result b = run("help " + name);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    run_result c = run(name + " --no-such-option");
    EXPECT_EQ(c.status, 2);
    EXPECT_TRUE(one_line(c.err)) << c.err;
    EXPECT_EQ(c.err.rfind("kelvo: " + name + ": ", 0), 0u) << c.err;
    EXPECT_NE(c.err.find("(see kelvo help " + name + ")\n"), std::string::npos) << c.err;
  }
}

// stdout as JSON: one document, or one document a line (a stream of reports).
bool valid_json(const std::string& out) {
  if (nlohmann::json::accept(out)) return true;
  std::istringstream lines(out);
  int n = 0;
  for (std::string line; std::getline(lines, line); n++)
    if (!nlohmann::json::accept(line)) return false;
  return n > 0;
}

// A PS-X EXE that waits forever: the header and "j 0x80010000; nop".
std::string idle_exe() {
  std::string song = idle_song("");
  std::string exe(2048, '\0');
  std::memcpy(exe.data(), "PS-X EXE", 8);
  auto put = [&](size_t at, uint32_t v) {
    if (exe.size() < at + 4) exe.resize(at + 4);
    for (int i = 0; i < 4; i++) exe[at + i] = char(uint8_t(v >> (8 * i)));
  };
  put(0x10, 0x80010000);
  put(0x18, 0x80010000);
  put(0x1C, 8);
  put(2048, 0x08004000);
  put(2052, 0);
  return exe;
}

// Every listed command with a missing file and with --json. A command that `kelvo help`
// lists but this table lacks fails the test, so that new commands join it.
TEST_F(CliGrammar, EveryCommandWithAMissingFileAndWithJson) {
  struct command_case {
    const char* name;
    const char* missing;  // args naming missing.psf (or missing.exe); null: takes no file
    const char* json;     // args that succeed and print JSON; null: see why
  };
  const command_case cases[] = {
      {"info", "info missing.psf", "info --json song.psf"},
      {"tags", "tags missing.psf", "tags --json song.psf"},
      {"tag", "tag missing.psf --set title=X", "tag --json song.psf --set title=X"},
      {"length", "length missing.psf --length 1:00", "length --json song.psf --length 0:02"},
      {"prefs", nullptr, "prefs --show --json"},
      {"pack", "pack missing.exe out.psf", "pack --json prog.exe packed.psf"},
      {"run", "run missing.psf", "run --json song.psf --steps 10"},
      {"render", "render missing.psf -o out.wav", "render --json song.psf -o out.wav --seconds 0.1"},
      {"replaygain", "replaygain missing.psf", KELVO_SONGS_BUILT ? "replaygain --json cold_start.minipsf" : nullptr},
      {"play", "play missing.psf", nullptr},  // JSON needs a sound server: its own tests start one
      {"help", nullptr, nullptr},
  };
  write_file(dir.file("song.psf"), idle_song("length=0:01\nfade=0"));
  write_file(dir.file("prog.exe"), idle_exe());
  if (KELVO_SONGS_BUILT)  // a song with sound, for the loudness
    for (const char* song : {"cold_start.minipsf", "kelvo_driver.psflib"})
      write_file(dir.file(song), read_file(songs_dir() + "/" + song));
  for (const std::string& name : listed_commands(dir)) {
    SCOPED_TRACE(name);
    const command_case* c = nullptr;
    for (const command_case& k : cases)
      if (name == k.name) c = &k;
    ASSERT_NE(c, nullptr) << "a new command: add it to this table";
    if (c->missing) {
      for (const char* json : {"", " --json"}) {
        run_result r = run(std::string(c->missing) + json);
        EXPECT_EQ(r.status, 1) << c->missing << json;
        EXPECT_TRUE(one_line(r.err)) << r.err;
        std::string file = std::string(c->missing).find("missing.exe") != std::string::npos ? "missing.exe" : "missing.psf";
        EXPECT_EQ(r.err, "kelvo: " + file + ": cannot open: No such file or directory\n") << c->missing << json;
        if (*json && !r.out.empty()) {
          EXPECT_TRUE(valid_json(r.out)) << r.out;
        }
      }
    }
    if (c->json) {
      run_result r = run(c->json);
      EXPECT_EQ(r.status, 0) << c->json << ": " << r.err;
      EXPECT_TRUE(valid_json(r.out)) << c->json << ":\n" << r.out;
    }
  }
}

TEST_F(CliGrammar, ChoicesInAnyCaseAndTimeTexts) {
  write_file(dir.file("prog.exe"), idle_exe());
  run_result r = run("pack --kind PSF prog.exe a.psf");
  EXPECT_EQ(r.status, 0) << r.err;
  r = run("tag a.psf --length soon");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kelvo: tag: --length: \"soon\" is not a time such as 1:30 or 90.5 (see kelvo help tag)\n");
  r = run("tag a.psf --length 1:30 --fade 2.5");
  EXPECT_EQ(r.status, 0) << r.err;
  r = run("tags --json a.psf");
  EXPECT_EQ(nlohmann::json::parse(r.out)["metadata"]["length_ms"], 90000);
}

TEST_F(CliGrammar, UsageErrorsOfTheProgram) {
  struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"nosuch", "kelvo: unknown command \"nosuch\" (see kelvo help)\n"},
      {"help nosuch", "kelvo: help: unknown command \"nosuch\" (see kelvo help help)\n"},
      {"--bogus", "(see kelvo help)\n"},
      {"info", "kelvo: info: FILE is required (see kelvo help info)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(CliGrammar, VersionNamesTheComponentLibrariesAndBuild) {
  run_result r = run("--version");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("kelvo 1.5\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("component: Kelvo PSF Decoder 1.5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("zlib "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("libsndfile"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("build: "), std::string::npos) << r.out;
}
}  // namespace
