// One grammar for every subcommand: help, usage errors, exit codes, version.
#include <nlohmann/json.hpp>

#include "host_fixture.h"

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
