// kelvo prefs and kelvo length, run as programs with their settings in a temporary folder
// and no terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "host_fixture.h"

namespace {
using host_test::make_psf;
using host_test::read_file;
using host_test::tag_section;
using host_test::write_file;

// Runs kelvo's prefs and length commands through the shell and checks their exit code, their
// printed text and what they leave behind. The settings live in the fixture's folder, so they
// carry over from one run to the next within a test and start out unset in the following one.
// Tests therefore confirm stored settings with a second process through show, and confirm edits of
// songs through tag_section.
struct run_result {
  int status;
  std::string out, err;
};

class UiCommands : public ::testing::Test {
 protected:
  run_result run(const std::string& args) {
    std::string out = dir.file("out.txt"), err = dir.file("err.txt");
    // Standard input comes from /dev/null, which is what makes the "no terminal" cases fail at
    // once instead of opening a page.
    std::string cmd = "cd '" + dir.path + "' && XDG_CONFIG_HOME='" + dir.file("config") + "' " +
                      KELVO_APP + " " + args + " </dev/null >'" + out + "' 2>'" + err + "'";
    int s = std::system(cmd.c_str());
    return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, read_file(out), read_file(err)};
  }
  // Puts "[TAG]" in front itself, so callers pass the tag lines only.
  std::string song(const std::string& name, const std::string& tags) {
    write_file(dir.file(name), make_psf(1, "[TAG]" + tags));
    return dir.file(name);
  }
  std::string show() { return run("prefs --show").out; }

  host_test::temp_dir dir;
};

constexpr const char* initial = "play-forever=off\ndefault-length=2:50\ndefault-fade=10\n" "skip-silence=off\nsilence-end=off\nsilence-length=5\nsilence-threshold=0\nreplaygain=off\npreamp=0\nclip-prevention=on\n";

TEST_F(UiCommands, PrefsShowPrintsTheInitialSettings) {
  run_result r = run("prefs --show");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, initial);
}

TEST_F(UiCommands, PrefsSetIsStoredForTheNextRun) {
  run_result r = run("prefs --set play-forever=on --set default-length=3:00 --set default-fade=5");
  EXPECT_EQ(r.status, 0) << r.err;
  const char* stored = "play-forever=on\ndefault-length=3:00\ndefault-fade=5\n" "skip-silence=off\nsilence-end=off\nsilence-length=5\nsilence-threshold=0\nreplaygain=off\npreamp=0\nclip-prevention=on\n";
  EXPECT_EQ(r.out, stored);
  // A separate process prints the settings here, so this proves they were stored and not just
  // echoed by the run that set them.
  EXPECT_EQ(show(), stored);
  r = run("prefs --reset");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(show(), initial);
}

TEST_F(UiCommands, PrefsRejectedTextIsRewrittenNotStored) {
  // Stores a fade other than the initial 10, so that keeping the current value (12) can be told
  // apart from falling back to the initial one.
  run("prefs --set default-fade=12");
  run_result r = run("prefs --set default-length=abc --set default-fade=1:2:3:4x");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"abc\" is not a time"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stays 2:50"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stays 12"), std::string::npos) << r.err;
  EXPECT_EQ(show(), "play-forever=off\ndefault-length=2:50\ndefault-fade=12\n" "skip-silence=off\nsilence-end=off\nsilence-length=5\nsilence-threshold=0\nreplaygain=off\npreamp=0\nclip-prevention=on\n");
}

TEST_F(UiCommands, PrefsRefusesBadOptionsAndNeedsATerminalToShowThePage) {
  struct refusal {
    const char* args;
    const char* message;
  };
  const refusal cases[] = {
      {"prefs --set volume=3", "unknown setting \"volume\""},
      {"prefs --set play-forever=yes", "play-forever is on or off"},
      {"prefs --set default-length", "is not KEY=VALUE"},
      {"prefs", "no terminal"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // None of the refused commands may have stored anything.
  EXPECT_EQ(show(), initial);
}

TEST_F(UiCommands, LengthSetsEveryFileOfTheSelection) {
  std::string a = song("a.psf", "length=1:00\nfade=4");
  std::string b = song("b.minipsf", "title=b");
  run_result r = run("length a.psf b.minipsf --length 3:00");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.psf: length 3:00, fade 4\nb.minipsf: length 3:00, fade none\n");
  EXPECT_EQ(tag_section(a), "[TAG]length=3:00\nfade=4");  // only the changed line changes
  // The file had no length line, so one is added behind the title, and the section still ends
  // without a line feed.
  EXPECT_EQ(tag_section(b), "[TAG]title=b\nlength=3:00");
}

TEST_F(UiCommands, LengthZeroRemovesTheLengthLines) {
  std::string a = song("a.psf", "length=1:00\nfade=4");
  // A zero means no line at all, not a line with the value 0.
  run_result r = run("length a.psf --length 0 --fade 0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tag_section(a).find("length="), std::string::npos) << tag_section(a);
  EXPECT_EQ(tag_section(a).find("fade="), std::string::npos) << tag_section(a);
}

TEST_F(UiCommands, LengthRefusals) {
  std::string a = song("a.psf", "length=1:00");
  // A single library in the selection refuses the whole command, although a.psf alone could be
  // edited.
  song("b.psflib", "length=1:00");
  std::string before = read_file(a);
  struct refusal {
    const char* args;
    const char* message;
  };
  const refusal cases[] = {
      {"length a.psf b.psflib --length 2:00", "the item \"Edit length\" is not offered for this selection"},
      {"length missing.psf --length 2:00", "missing.psf: cannot open: No such file or directory"},
      {"length a.psf", "no terminal"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Covers all the cases together: a.psf takes part in two of them and must come through
  // unchanged.
  EXPECT_EQ(read_file(a), before);
}

// Each option is judged by itself: the bad length leaves 1:00 in place while the fade still
// changes from 4 to 6. The exit code is 1 even though part of the edit was made.
TEST_F(UiCommands, LengthRejectedTextLeavesTheField) {
  std::string a = song("a.psf", "length=1:00\nfade=4");
  run_result r = run("length a.psf --length abc --fade 6");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--length: \"abc\" is not a time"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "a.psf: length 1:00, fade 6\n");
}
}  // namespace
