// Files that are not what they seem and settings shared by several processes: FIFOs named
// as songs, libraries and the settings file; huge tag sections; concurrent `prefs --set`;
// settings files that cannot be read; CR LF, unparsed lines and links in the settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "host_fixture.h"
#include "platform/core/settings_store.h"

namespace {
using host_test::idle_song;
using host_test::make_psf;
using host_test::read_file;
using host_test::write_file;

struct run_result {
  int status;  // 124: stopped by the time limit (it hung)
  std::string out, err;
};

size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

// The first three lines of `prefs --show`: the settings these tests set (others follow them).
std::string first_three(const std::string& s) {
  size_t end = 0;
  for (int i = 0; i < 3; ++i) {
    end = s.find('\n', end);
    if (end == std::string::npos) return s;
    ++end;
  }
  return s.substr(0, end);
}

class SharedFiles : public ::testing::Test {
 protected:
  std::string config() const { return dir.file("config"); }
  std::string settings() const { return config() + "/kelvo/settings"; }
  run_result run(const std::string& args, const std::string& tag = "") {
    std::string out = dir.file("out" + tag + ".txt"), err = dir.file("err" + tag + ".txt");
    std::string cmd = "cd '" + dir.path + "' && XDG_CONFIG_HOME='" + config() + "' timeout 20 " + KELVO_APP +
                      " " + args + " </dev/null >'" + out + "' 2>'" + err + "'";
    int s = std::system(cmd.c_str());
    return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, read_file(out), read_file(err)};
  }
  std::string show() { return first_three(run("prefs --show").out); }
  host_test::temp_dir dir;
};

constexpr const char* initial = "play-forever=off\ndefault-length=2:50\ndefault-fade=10\n";

// A FIFO in place of a song, a library or the settings file is refused at once (no open
// blocks waiting for a writer) with one line.
TEST_F(SharedFiles, FifosAreRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(dir.file("pipe.psf").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.file("pipe.psflib").c_str(), 0600), 0);
  write_file(dir.file("mini.minipsf"), idle_song("_lib=pipe.psflib\nlength=1\nfade=0\n"));
  const struct {
    const char* args;
    int status;  // info reads a MiniPSF's tags without its library: a warning only
  } cases[] = {
      {"tags pipe.psf", 1}, {"info pipe.psf", 1}, {"render pipe.psf -o a.wav", 1}, {"run pipe.psf --steps 10", 1},
      {"render mini.minipsf -o b.wav", 1}, {"info mini.minipsf", 0},
  };
  for (const auto& c : cases) {
    run_result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_EQ(lines(r.err), 1u) << c.args << "\n" << r.err;
  }
  std::filesystem::create_directories(config() + "/kelvo");
  ASSERT_EQ(mkfifo(settings().c_str(), 0600), 0);
  run_result r = run("prefs --show");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_three(r.out), initial);
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  r = run("prefs --set default-fade=9");
  EXPECT_EQ(r.status, 1) << r.err;
  struct stat st;
  ASSERT_EQ(stat(settings().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left in place";
}

// Only what the header needs is read: a tag section over 1 MiB (here after a sparse 2 GiB)
// is refused with one line, and a PSF2 whose reserved area passes the end is truncated for
// every command.
TEST_F(SharedFiles, HugeAndTruncatedFilesAreRefusedWithOneLine) {
  std::string song = make_psf(1, "[TAG]length=1\n");
  write_file(dir.file("long_tags.psf"), song + std::string(0x180000, 'x'));
  write_file(dir.file("huge.psf"), song);
  ASSERT_EQ(truncate(dir.file("huge.psf").c_str(), off_t(1) << 30), 0);  // sparse
  write_file(dir.file("huger.psf"), song);
  ASSERT_EQ(truncate(dir.file("huger.psf").c_str(), off_t(5) << 30), 0);
  std::string psf2 = "PSF";
  psf2 += char(2);
  host_test::put32(psf2, 4000);  // R: past the end
  host_test::put32(psf2, 0);
  host_test::put32(psf2, 0);
  write_file(dir.file("short.minipsf2"), psf2 + std::string(100, '\0'));
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"tags long_tags.psf", "larger than 1 MiB"},
      {"tags huge.psf", "larger than 1 MiB"},
      {"info huge.psf", "larger than 1 MiB"},
      {"render huge.psf -o h.wav", "larger than 1 MiB"},
      {"tags huger.psf", ""},  // beyond what a 32-bit tell reports: unreadable
      {"tags short.minipsf2", "truncated"},
      {"render short.minipsf2 -o s.wav", "truncated"},
  };
  for (const auto& c : cases) {
    run_result r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
    EXPECT_EQ(lines(r.err), 1u) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
  }
}

// Twenty processes set settings at once; every value arrives (each key is set by several of
// them, all to its one value), and no temporary is left behind.
TEST_F(SharedFiles, ConcurrentPrefsSetKeepEveryValue) {
  const char* sets[] = {"play-forever=on", "default-length=4:05", "default-fade=7"};
  for (int round = 0; round < 2; ++round) {
    std::filesystem::remove_all(config());
    std::string cmd = "cd '" + dir.path + "' && (export XDG_CONFIG_HOME='" + config() + "'; ";
    for (int i = 0; i < 20; ++i)
      cmd += "{ timeout 60 " + std::string(KELVO_APP) + " prefs --set " + sets[i % 3] + " >/dev/null 2>>'" +
             dir.file("errs.txt") + "' || echo fail >>'" + dir.file("fails.txt") + "'; } & ";
    cmd += "wait)";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(dir.file("fails.txt")), "") << read_file(dir.file("errs.txt"));
    EXPECT_EQ(show(), "play-forever=on\ndefault-length=4:05\ndefault-fade=7\n") << "round " << round;
    for (const auto& e : std::filesystem::directory_iterator(config() + "/kelvo"))
      EXPECT_EQ(e.path().filename(), "settings") << "left behind: " << e.path();
  }
}

// The store itself: twenty processes, each with a value of its own, all kept.
TEST(SettingsStoreShared, TwentyWritersOfDifferentSettings) {
  host_test::temp_dir dir;
  const std::string path = dir.file("kelvo/settings");
  auto guid_of = [](uint32_t i) { return GUID{0x5E770000u + i, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}; };
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (uint32_t i = 0; i < 20; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      settings_store s(path);
      bool ok = s.load(nullptr);
      char c;
      (void)!read(go[0], &c, 1);  // everyone loads, then everyone saves at once
      s.set(guid_of(i), {uint8_t(i), uint8_t(i * 3)});
      _exit(ok && s.save(nullptr) ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // releases them all
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  settings_store s(path);
  ASSERT_TRUE(s.load(nullptr));
  for (uint32_t i = 0; i < 20; ++i) {
    std::vector<uint8_t> v;
    ASSERT_TRUE(s.get(guid_of(i), &v)) << i;
    EXPECT_EQ(v, (std::vector<uint8_t>{uint8_t(i), uint8_t(i * 3)})) << i;
  }
}

// A settings file that is there but cannot be read is reported and never replaced.
TEST_F(SharedFiles, UnreadableSettingsAreReportedAndKept) {
  const struct {
    const char* name;
    bool as_root_too;  // root reads a file of mode 000
    void (*make)(const std::string& path);
  } cases[] = {
      {"mode 000", false, [](const std::string& p) { write_file(p, "x\n"); chmod(p.c_str(), 0); }},
      {"over 1 MiB", true, [](const std::string& p) { write_file(p, std::string(0x100001, '#')); }},
      {"a folder", true, [](const std::string& p) { std::filesystem::create_directories(p); }},
  };
  for (const auto& c : cases) {
    if (!c.as_root_too && geteuid() == 0) continue;
    std::filesystem::remove_all(config());
    std::filesystem::create_directories(config() + "/kelvo");
    c.make(settings());
    struct stat before;
    ASSERT_EQ(stat(settings().c_str(), &before), 0);
    run_result r = run("prefs --show");
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(first_three(r.out), initial) << c.name;
    EXPECT_EQ(lines(r.err), 1u) << c.name << r.err;
    EXPECT_NE(r.err.find(settings()), std::string::npos) << c.name << r.err;
    r = run("prefs --set default-fade=9");
    EXPECT_EQ(r.status, 1) << c.name;
    struct stat after;
    ASSERT_EQ(stat(settings().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name << ": replaced";
    EXPECT_EQ(after.st_size, before.st_size) << c.name;
    chmod(settings().c_str(), 0600);
  }
}

// CR LF lines are read, lines that do not parse are kept, a link is written through.
TEST_F(SharedFiles, SettingsFileLinesAndLinks) {
  ASSERT_EQ(run("prefs --set default-fade=12").status, 0);
  std::string text = read_file(settings()), crlf;
  for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  write_file(settings(), crlf + "a line of someone else's\r\n");
  EXPECT_EQ(show(), "play-forever=off\ndefault-length=2:50\ndefault-fade=12\n");
  ASSERT_EQ(run("prefs --set default-length=3:00").status, 0);
  EXPECT_EQ(show(), "play-forever=off\ndefault-length=3:00\ndefault-fade=12\n");
  EXPECT_NE(read_file(settings()).find("a line of someone else's\n"), std::string::npos) << read_file(settings());

  const std::string real = dir.file("elsewhere/settings");
  std::filesystem::create_directories(dir.file("elsewhere"));
  std::filesystem::rename(settings(), real);
  std::filesystem::create_symlink(real, settings());
  ASSERT_EQ(run("prefs --set play-forever=on").status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(settings()));
  EXPECT_NE(read_file(real).find("a line of someone else's"), std::string::npos);
  EXPECT_EQ(show(), "play-forever=on\ndefault-length=3:00\ndefault-fade=12\n");
}

}  // namespace

namespace {

// kelvo length with the boxes given shows no dialog, so it keeps no dialog place: it edits
// the tags and exits 0 even where no settings can be written at all (no HOME).
TEST(LengthPlacement, NotSavedWhenTheDialogIsNotShown) {
  host_test::temp_dir dir;
  write_file(dir.file("song.psf"), idle_song("title=T\n"));
  const std::string err = dir.file("err.txt");
  std::string cmd = "cd '" + dir.path + "' && env -u HOME -u XDG_CONFIG_HOME timeout 20 " + KELVO_APP +
                    " length --length 1:00 song.psf </dev/null >/dev/null 2>'" + err + "'";
  int s = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << read_file(err);
  EXPECT_NE(read_file(dir.file("song.psf")).find("length=1:00"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".config"))) << "nothing saved beside the song";

  cmd = "cd '" + dir.path + "' && XDG_CONFIG_HOME='" + dir.file("config") + "' timeout 20 " + KELVO_APP +
        " length --fade 2 song.psf </dev/null >/dev/null 2>'" + err + "'";
  s = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << read_file(err);
  EXPECT_FALSE(std::filesystem::exists(dir.file("config/kelvo/settings"))) << "no place stored";
}

}  // namespace
