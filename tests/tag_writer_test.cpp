// `kelvo tag`, `kelvo length` and `kelvo pack` on files made here: what an edit keeps, what it
// refuses, and the file's identity (links, owner, folder, temporaries, concurrent and killed
// writers) through the whole command.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "module/psf_module.h"
#include "psf/psf_loader.h"
#include "psf_test_image.h"
#include "songs_files.h"

using namespace host_test;

namespace {
// Runs the kelvo program on files built in a temporary folder and compares what is left on disk,
// byte for byte, with what the edit should have produced. Most tests make a file with song,
// execute a command with run, and look at the result with tag_section or read_file. Where the
// bytes alone are not enough, they read the file back through info --json or render it with the
// library. The kill test starts kelvo through spawn_kelvo instead, because its signal must reach
// the writer and not a shell.
struct run_result {
  int status;
  std::string out, err;
};

class TagWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);  // reachable for the unprivileged cases
  }
  // kelvo with these arguments, run from the folder, settings kept inside it; prefix goes
  // before the command (such as a change of user).
  run_result run(const std::string& args, const std::string& prefix = "") {
    // Every run overwrites the same two files, so their text is copied into the result and stays
    // valid after the next run.
    const std::string out = dir.file(".out"), err = dir.file(".err");
    const std::string cmd = "cd '" + dir.path + "' && XDG_CONFIG_HOME='" + dir.file(".config") + "' " + prefix +
                            " " + KELVO_APP + " " + args + " >'" + out + "' 2>'" + err + "'";
    int s = std::system(cmd.c_str());
    // -1 marks a command that did not exit normally, so it cannot pass for the 0 or 1 the tests
    // expect.
    return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, read_file(out), read_file(err)};
  }
  std::string song(const std::string& name, const std::string& section) {
    std::string p = dir.file(name);
    write_file(p, make_psf(1, section));
    return p;
  }
  temp_dir dir;
};

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// True for exactly one message line: the prefix must stand at the very start, and the first line
// feed must be the last character. An empty text, a second line or a missing line end all fail.
bool one_line(const std::string& err) {
  return err.rfind("kelvo: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

// A section of 34 CR LF lines: 32 the reader sees (a 300-character comment among them) and
// two it does not.
std::string crlf_section() {
  std::string s = "[TAG]title=Old\r\n_lib=x.psflib\r\ncomment=" + std::string(300, 'c') +
                  "\r\nlength=0:07\r\nfade=1\r\n";
  for (int i = 5; i < 32; i++) s += "k" + std::to_string(i) + "=v\r\n";
  return s + "unseen=33\r\nartist=late";
}

// Compares the whole section after one edit, because the reader alone would not notice a loss: it
// shows neither the end of the long comment nor the two last lines, yet all of them must still be
// in the file.
TEST_F(TagWriter, AnEditChangesOnlyItsLine) {
  const std::string p = song("song.psf", crlf_section());
  run_result r = run("tag song.psf --set title=New");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expect = crlf_section();
  expect.replace(expect.find("title=Old"), 9, "title=New");
  EXPECT_EQ(tag_section(p), expect);
  // The player reads what it read before, the title aside: length and fade included.
  r = run("info --json song.psf");
  auto j = nlohmann::json::parse(r.out).at(0);
  EXPECT_EQ(j.at("meta").at("title"), nlohmann::json::array({"New"}));
  EXPECT_EQ(j.at("info").at("psf_length"), "7000");
  EXPECT_EQ(j.at("info").at("psf_fade"), "1000");
  // The reader hands out 255 of the 300 characters, although the file still holds them all.
  EXPECT_EQ(j.at("meta").at("comment").at(0).get<std::string>().size(), 255u);
  EXPECT_FALSE(j.at("meta").contains("artist"));
}

// A new line goes behind the last line that has an "=", or with --add behind the field's existing
// line. It takes the line end the section already uses, and a line feed where there is none. A
// section whose last line is not closed stays that way: "title=T" becomes "title=T", a line feed
// and "artist=A".
TEST_F(TagWriter, NewLinesTakeTheSectionsLineEnds) {
  struct {
    const char* section;
    const char* args;
    const char* after;
  } cases[] = {
      {"[TAG]title=T\r\n", "--set artist=A", "[TAG]title=T\r\nartist=A\r\n"},
      {"[TAG]title=T", "--set artist=A", "[TAG]title=T\nartist=A"},
      {"[TAG]title=T\r\nyear=1", "--set artist=A", "[TAG]title=T\r\nyear=1\r\nartist=A"},
      {"[TAG]title=T\r\nartist=B\r\n", "--remove artist", "[TAG]title=T\r\n"},
      {"[TAG]a=1\nb=2\n", "--set a=3", "[TAG]a=3\nb=2\n"},
      {"[TAG]a=1\r\nb=2", "--add a=4", "[TAG]a=1\r\na=4\r\nb=2"},
      {"[TAG]title=T\njunk", "--set artist=A", "[TAG]title=T\nartist=A\njunk"},  // a last line without "="
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    const std::string p = song("song.psf", c.section);
    run_result r = run(std::string("tag song.psf ") + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tag_section(p), c.after);
  }
}

TEST_F(TagWriter, EditsTheReaderCouldNotCarryAreRefused) {
  // This section already fills the 32 lines the reader sees, so both --add cases fail on the
  // count. Its --set comment case reuses a line and therefore meets the length limit instead.
  const std::string full = song("full.psf", crlf_section());
  // Two lines leave plenty of room, so these cases test the 255 limit alone, once on the value and
  // once on the field's name; 256 is the first length beyond it.
  const std::string few = song("few.psf", "[TAG]title=T\nartist=A");
  struct {
    const char* file;
    std::string args;
    const char* reason;
  } cases[] = {
      {"full.psf", "--add newkey=x", "tag lines"},            // a 33rd seen line
      {"full.psf", "--add title=Second", "tag lines"},        // the field's second line
      {"full.psf", "--set comment=" + std::string(256, 'x'), "255"},
      {"few.psf", "--set title=" + std::string(256, 'x'), "255"},
      {"few.psf", "--set " + std::string(256, 'k') + "=v", "255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 40));
    // The bytes are taken before the command, since a refusal must leave the file exactly as it
    // was and not merely report an error.
    const std::string p = dir.file(c.file), before = read_file(p);
    run_result r = run(std::string("tag ") + c.file + " " + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(read_file(p), before);
  }
  EXPECT_EQ(temporaries(dir.path), "");
}

TEST_F(TagWriter, EditsThatChangeNothingDoNotWrite) {
  const std::string p = song("song.psf", "[TAG]title=T\nlength=0:07\n_lib=x.psflib\nfade=1");
  const std::string before = read_file(p);
  // A fixed time far in the past makes any write visible: even one that stored identical bytes
  // would move the modification time away from 1000000000.
  const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  // The last two edits equal the stored values as times but not as text: 7 against 0:07, and 0:01
  // against 1. The stored spelling has to survive.
  for (const char* args : {"--remove nosuchkey", "--set title=T", "--length 7", "--fade 0:01"}) {
    SCOPED_TRACE(args);
    // Set again for each edit, so that every pass starts from the known time.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old_times, 0), 0);
    run_result r = run(std::string("tag song.psf ") + args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(p), before);
    EXPECT_EQ(stat_of(p).st_mtim.tv_sec, 1000000000);
  }
}

TEST_F(TagWriter, TheFileKeepsItsIdentity) {
  // A symbolic link into another file system: the target is edited beside itself.
  char shm_pattern[] = "/dev/shm/kelvo-tag-XXXXXX";
  ASSERT_NE(::mkdtemp(shm_pattern), nullptr);
  const std::string shm = shm_pattern, target = shm + "/song.psf";
  write_file(target, make_psf(1, "[TAG]title=Old"));
  // A rename cannot cross file systems, so a temporary made beside the link could not replace the
  // target.
  ASSERT_EQ(::symlink(target.c_str(), dir.file("link.psf").c_str()), 0);
  // A file with a second name.
  const std::string a = song("a.psf", "[TAG]title=Old"), b = dir.file("b.psf");
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  // A file of the name the old writer used for its temporary.
  const std::string c = song("c.psf", "[TAG]title=Old");
  write_file(c + ".kelvo-tmp", "someone's file");

  struct {
    const char* edited;
    std::string seen;  // where the edit must show
    std::string name_kept;
  } cases[] = {{"link.psf", target, dir.file("link.psf")}, {"b.psf", a, b}, {"c.psf", c, c}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.edited);
    // Taken before the edit, as the link count and inode are needed for the comparison below.
    const struct stat before = stat_of(k.seen);
    run_result r = run(std::string("tag ") + k.edited + " --set title=New");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tag_section(k.seen), "[TAG]title=New");
    EXPECT_EQ(tag_section(k.name_kept), "[TAG]title=New");
    // With two names on one inode, replacing the file by a rename would leave the other name on
    // the old bytes. Only this case demands the same inode; the others may get a new one.
    if (before.st_nlink > 1) {
      EXPECT_EQ(stat_of(k.seen).st_ino, before.st_ino);  // rewritten in place
    }
  }
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and report the target's regular
  // file even if the link were intact.
  ASSERT_EQ(::lstat(dir.file("link.psf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(stat_of(a).st_nlink, 2u);
  EXPECT_EQ(read_file(c + ".kelvo-tmp"), "someone's file");
  EXPECT_EQ(temporaries(shm), "");
  // Just the file planted above is left: the writer removes its own temporaries but must not touch
  // one it did not make.
  EXPECT_EQ(temporaries(dir.path), "c.psf.kelvo-tmp\n");
  std::filesystem::remove_all(shm);
}

TEST_F(TagWriter, UnprivilegedWritersKeepOwnerAndFolder) {
  // As the user nobody: a folder it cannot write, and a file it may write but does not own.
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  // The settings folder is made beforehand because the user nobody could not create it inside a
  // folder with mode 0755. The output files need no such care: the shell opens them as the calling
  // user, and only kelvo runs behind the prefix.
  ASSERT_EQ(::mkdir(dir.file(".config").c_str(), 0777), 0);
  // The umask can take bits away from mkdir's mode, so chmod sets them again.
  ASSERT_EQ(::chmod(dir.file(".config").c_str(), 0777), 0);
  // The trial run is made only as root; it also catches a system where setpriv is absent or may
  // not change the user.
  if (::geteuid() != 0 || run("--version", as_nobody).status != 0)
    GTEST_SKIP() << "cannot run kelvo as an unprivileged user here";
  const std::string closed = dir.file("closed"), open_dir = dir.file("open");
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  for (const std::string& folder : {closed, open_dir}) {
    SCOPED_TRACE(folder);
    const std::string p = folder + "/song.psf";
    write_file(p, make_psf(1, "[TAG]title=Old\nartist=A"));
    ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
    const struct stat before = stat_of(p);
    // The new title is two bytes longer than the old one, so the artist line has to move as well.
    run_result r = run("tag " + p + " --set title=Newer", as_nobody);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tag_section(p), "[TAG]title=Newer\nartist=A");
    const struct stat after = stat_of(p);
    // The inode must stay the same in both folders. In the closed one no second file can be
    // created, and in the open one a replacement would belong to nobody, who cannot give it back
    // to user 0.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(temporaries(folder), "");
  }
}

// Starts 20 writers at once, each with its own field. If two of them read the same old section and
// then both replaced it, the later one would drop the other's line, so every field must be present
// at the end.
TEST_F(TagWriter, ConcurrentWritersKeepEveryEdit) {
  const std::string p = song("song.psf", "[TAG]title=T\n");
  std::string script;
  for (int i = 0; i < 20; i++)
    script += "(" + std::string(KELVO_APP) + " tag song.psf --set k" + std::to_string(i) + "=v" +
              std::to_string(i) + "; echo $? >rc" + std::to_string(i) + ") & ";
  // The script travels as run's prefix. "true;" takes up the variable run sets for a single
  // command, the export hands it to the background jobs instead, and "wait;" holds back the final
  // kelvo --version until every job has written its rc file.
  ASSERT_EQ(run("--version", "true; export XDG_CONFIG_HOME='" + dir.file(".config") + "'; " + script + "wait;").status, 0);
  for (int i = 0; i < 20; i++) EXPECT_EQ(read_file(dir.file("rc" + std::to_string(i))), "0\n") << i;
  run_result r = run("info --json song.psf");
  ASSERT_EQ(r.status, 0) << r.err;
  auto meta = nlohmann::json::parse(r.out).at(0).at("meta");
  EXPECT_EQ(meta.at("title"), nlohmann::json::array({"T"}));
  for (int i = 0; i < 20; i++)
    EXPECT_EQ(meta.value("k" + std::to_string(i), nlohmann::json()), nlohmann::json::array({"v" + std::to_string(i)})) << i;
  EXPECT_EQ(temporaries(dir.path), "");
}

// Whether the file begins with prefix; the rest goes to *rest.
bool starts_with_file(const std::string& path, const std::string& prefix, std::string* rest) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string buffer(1 << 20, '\0');
  bool same = true;
  for (size_t at = 0; same && at < prefix.size();) {
    // Never asks for more than the rest of the prefix, so the file position ends exactly behind it
    // and the second loop collects only what follows. A file that is too short gives n == 0, which
    // ends the loop with false.
    size_t n = std::fread(buffer.data(), 1, std::min(buffer.size(), prefix.size() - at), f);
    same = n > 0 && prefix.compare(at, n, buffer, 0, n) == 0;
    at += n;
  }
  rest->clear();
  for (size_t n; same && (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) rest->append(buffer, 0, n);
  std::fclose(f);
  return same;
}

// Forks and executes kelvo without a shell, so the returned pid is the writer's own. The caller
// has to wait for it; a failed fork comes back as -1.
pid_t spawn_kelvo(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(KELVO_APP)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(KELVO_APP, argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST_F(TagWriter, AKilledWriterLeavesTheOldOrTheNewFile) {
  char shm_pattern[] = "/dev/shm/kelvo-kill-XXXXXX";
  ASSERT_NE(::mkdtemp(shm_pattern), nullptr);
  const std::string shm = shm_pattern, p = shm + "/big.psf";
  // Thirty MiB make a rewrite long enough to be interrupted midway, and the varied bytes let a
  // lost, shifted or zeroed block show up in the comparison.
  std::string reserved(30u << 20, '\0');
  uint32_t x = 12345;
  for (char& ch : reserved) ch = char((x = x * 1103515245u + 12345u) >> 24);
  const std::string image = psf_test::make_image(std::string(4096, 'p'), reserved);
  write_file(p, image + "[TAG]title=T0");
  // spawn_kelvo does not go through run, so the settings folder is set in this process and
  // inherited by the children.
  setenv("XDG_CONFIG_HOME", dir.file(".config").c_str(), 1);

  // How long one rewrite takes here, so that the kills land all over it.
  auto started = std::chrono::steady_clock::now();
  pid_t pid = spawn_kelvo({"tag", p, "--set", "title=T0"});
  int status = 0;
  ::waitpid(pid, &status, 0);
  long span = long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  std::mt19937 random(7);

  int last = 0, replaced = 0, replaced_before = 0;
  for (int i = 1; i <= 100; i++) {
    // A busy machine can make the rewrites slower (or faster) than the one timed: after ten
    // runs that all ended the same way, the kills move later (or earlier).
    if (i % 10 == 1 && i > 1) {
      // With a span of 8000 a kill comes 0 to 12000 microseconds after the start. Ten runs without
      // a replacement widen that to 0 to 24000, ten with one narrow it to 0 to 6000. The span
      // stops at 1, because 0 could not be doubled again.
      if (replaced == replaced_before) span *= 2;
      if (replaced - replaced_before == 10 && span > 1) span /= 2;
      replaced_before = replaced;
    }
    pid = spawn_kelvo({"tag", p, "--set", "title=T" + std::to_string(i)});
    // This check must come before the kill: a pid of -1 would send the signal to every process the
    // user may signal.
    ASSERT_GT(pid, 0);
    ::usleep(useconds_t(std::uniform_int_distribution<long>(0, span * 3 / 2)(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    std::string section;
    ASSERT_TRUE(starts_with_file(p, image, &section)) << "program area changed at run " << i;
    // A writer killed before its replacement leaves the title of the last run that got through.
    // That may lie several runs back, so the comparison uses last and not i - 1.
    if (section == "[TAG]title=T" + std::to_string(i)) {
      last = i;
      replaced++;
    } else {
      ASSERT_EQ(section, "[TAG]title=T" + std::to_string(last)) << "run " << i;
    }
  }
  // Both outcomes must have occurred; otherwise all kills fell on one side of the replacement and
  // the test would say nothing about the other.
  EXPECT_GT(replaced, 0);
  EXPECT_LT(replaced, 100);
  // The next writer clears away what the killed ones left.
  pid = spawn_kelvo({"tag", p, "--set", "title=Final"});
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(p), image + "[TAG]title=Final");
  EXPECT_EQ(temporaries(shm), "");
  std::filesystem::remove_all(shm);
}

TEST_F(TagWriter, Psf2InfoTagAndLengthRoundTrip) {
  std::string reserved(1001, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values within the 1001 bytes, so a byte
  // treated specially would show when image is compared.
  for (size_t i = 0; i < reserved.size(); i++) reserved[i] = char(i * 7 + 3);
  const std::string image = psf_test::make_image("", reserved, 2);
  // The second name has its extension in capitals, which must work just the same.
  for (const char* name : {"song.psf2", "song.MINIPSF2"}) {
    SCOPED_TRACE(name);
    const std::string p = dir.file(name);
    write_file(p, image + "[TAG]title=Two\nlength=1:00\n");
    run_result r = run(std::string("info --json ") + name);
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out).at(0);
    EXPECT_EQ(j.at("meta").at("title"), nlohmann::json::array({"Two"}));
    EXPECT_EQ(j.at("info").at("psf_length"), "60000");
    r = run(std::string("tag ") + name + " --set title=Zwei");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(p), image + "[TAG]title=Zwei\nlength=1:00\n");
    r = run(std::string("length ") + name + " --length 1:30.5 --fade 2");
    ASSERT_EQ(r.status, 0) << r.err;
    // The length line is replaced where it stands and keeps the text as typed, while the new fade
    // line goes to the end.
    EXPECT_EQ(read_file(p), image + "[TAG]title=Zwei\nlength=1:30.5\nfade=2\n");
    j = nlohmann::json::parse(run(std::string("info --json ") + name).out).at(0);
    // 1:30.5 is 60 + 30.5 seconds, or 90500 milliseconds; with the fade of 2 the duration is 92.5
    // seconds.
    EXPECT_EQ(j.at("info").at("psf_length"), "90500");
    EXPECT_EQ(j.at("info").at("psf_fade"), "2000");
    EXPECT_DOUBLE_EQ(j.at("duration").get<double>(), 92.5);
  }
}

TEST_F(TagWriter, LibraryNamesKeepTheirBytes) {
  SONGS_REQUIRED();
  const std::string lib_name = "Caf\xE9.psflib";  // a Windows-1252 file name
  std::filesystem::copy_file(songs_dir() + "/kelvo_driver.psflib", dir.file(lib_name));
  const std::string original = read_file(songs_dir() + "/tone_dry.minipsf");
  const std::string p = dir.file("song.minipsf");
  write_file(p, original.substr(0, program_end(original)) + "[TAG]_lib=" + lib_name + "\ntitle=Caf\xE9\nlength=4");
  // Tells whether the song makes sound, not merely whether it opens: it looks through at most 200
  // blocks, two samples per frame, for one that is not 0.
  auto plays = [&] {
    psf_register_default_loaders();
    psf_module* m = psf_open(&psf_stdio_ops, p.c_str());
    if (!m) return false;
    int16_t* block = nullptr;
    bool sound = false;
    for (int n = 0; n < 200 && !sound; n++) {
      uint32_t frames = m->render(&m->instance, &block);
      if (frames == 0) break;
      for (uint32_t i = 0; i < 2 * frames; i++) sound = sound || block[i] != 0;
    }
    psf_close_module(m, false);
    return sound;
  };
  EXPECT_TRUE(plays());
  // The empty edit checks the file as it was made; the second pass repeats the same checks after a
  // real edit.
  for (const char* edit : {"", "--set artist=Someone"}) {
    SCOPED_TRACE(edit);
    if (*edit) {
      ASSERT_EQ(run(std::string("tag song.minipsf ") + edit).status, 0);
    }
    run_result r = run("info --json song.minipsf");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no library reported missing
    EXPECT_EQ(nlohmann::json::parse(r.out).at(0).at("missing_libraries").size(), 0u);
  }
  EXPECT_EQ(tag_section(p), "[TAG]_lib=" + lib_name + "\ntitle=Caf\xE9\nlength=4\nartist=Someone");
  EXPECT_TRUE(plays());
}

// The utf8=1 line is put first only when a value goes beyond ASCII: "Plain" gets none, and one the
// caller gives is not doubled. Bytes that are not valid UTF-8 are refused.
TEST_F(TagWriter, PackMarksUtf8AndRefusesOtherBytes) {
  write_file(dir.file("raw.bin"), std::string(2048, '\0'));
  const std::string pack = "pack raw.bin out.psf --load-address 0x80010000 ";
  struct {
    std::string tags;
    const char* section;  // null: refused
  } cases[] = {
      {"--tag title=Caf\xC3\xA9 --tag artist=A", "[TAG]utf8=1\ntitle=Caf\xC3\xA9\nartist=A\n"},
      {"--tag title=Plain", "[TAG]title=Plain\n"},
      {"--tag utf8=1 --tag title=\xE2\x82\xAC", "[TAG]utf8=1\ntitle=\xE2\x82\xAC\n"},
      {"--tag title=Caf\xE9", nullptr},              // Windows-1252, not UTF-8
      {"--tag title=\xC0\xAF", nullptr},             // an overlong form
      {"--tag title=\xED\xA0\x80", nullptr},         // a surrogate
      {"--tag title=\xE2\x82", nullptr},             // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tags);
    // Without this, the file of an earlier case would still be there and the check that a refusal
    // writes nothing would fail.
    std::filesystem::remove(dir.file("out.psf"));
    run_result r = run(pack + c.tags);
    if (!c.section) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(one_line(r.err)) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir.file("out.psf")));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tag_section(dir.file("out.psf")), c.section);
  }
}
}  // namespace
