// kelvo render as a converter: refusals that keep files safe, formats read back with their
// tags, streaming to a pipe, interruption, folder trees, library names, the progress board.
#include <fcntl.h>
#include <sndfile.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host_fixture.h"
#include "songs_files.h"

using namespace host_test;

namespace {

constexpr const char* all_tags =
    "title=Caf\xC3\xA9 / Song\nartist=Ann\ngame=The Game\nyear=1999\ncomment=Nice\ncopyright=Corp\n"
    "genre=VGM\ntrack=7\nutf8=1\nreplaygain_track_gain=-6.27 dB\nreplaygain_album_peak=0.5\n";

// What libsndfile reads back from a file.
struct read_back {
  bool opened = false;
  int rate = 0;
  int64_t frames = 0;
  std::string strings[0x11];
};

read_back sf_read(const std::string& path) {
  read_back r;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return r;
  r.opened = true;
  r.rate = info.samplerate;
  std::vector<short> buf(8192);
  for (sf_count_t n; (n = sf_readf_short(f, buf.data(), 4096)) > 0;) r.frames += n;
  for (int id = SF_STR_FIRST; id <= SF_STR_LAST; id++) {
    const char* s = sf_get_string(f, id);
    if (s) r.strings[id] = s;
  }
  sf_close(f);
  return r;
}

// Files in dir whose names start with prefix (temporaries are hidden: ".NAME.kelvo-...").
size_t files_starting(const std::string& dir, const std::string& prefix) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) n++;
  return n;
}

// kelvo started in dir with stdout on a pipe (when out_fd is given) or /dev/null.
pid_t spawn(const temp_dir& dir, const std::vector<std::string>& args, int* out_fd) {
  int p[2] = {-1, -1};
  if (out_fd && pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(out_fd ? p[1] : devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    if (out_fd) {
      close(p[0]);
      close(p[1]);
    }
    std::vector<char*> argv{const_cast<char*>(KELVO_APP)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KELVO_APP, argv.data());
    _exit(127);
  }
  if (out_fd) {
    close(p[1]);
    *out_fd = p[0];
  }
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Resident memory of a process, in KiB (0 when it cannot be read).
long resident_kib(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

size_t read_some(int fd, size_t count) {
  std::vector<char> buf(65536);
  size_t total = 0;
  while (total < count) {
    ssize_t n = read(fd, buf.data(), std::min(buf.size(), count - total));
    if (n <= 0) break;
    total += size_t(n);
  }
  return total;
}

class RenderCommand : public ::testing::Test {
 protected:
  run_result run(const std::string& args) { return run_kelvo(dir, "render " + args); }
  std::string song(const std::string& name, const std::string& tags) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    write_file(dir.file(name), idle_song(tags));
    return dir.file(name);
  }
  temp_dir dir;
};

TEST_F(RenderCommand, RefusalsKeepEveryFile) {
  std::string self = read_file(song("self.psf", "length=0.5\nfade=0"));
  write_file(dir.file("exists.wav"), "keep me");
  symlink("self.psf", dir.file("link.wav").c_str());
  ASSERT_EQ(link(dir.file("self.psf").c_str(), dir.file("hard.wav").c_str()), 0);
  song("needs.minipsf", "_lib=gone.psflib\nlength=0.5\n");
  write_file(dir.file("lib.psflib"), idle_song(""));
  struct {
    std::string args, error, absent;  // absent: a file that must not appear
  } cases[] = {
      {"self.psf --format wav -o self.psf", "kelvo: self.psf: is one of the inputs\n", ""},
      {"self.psf --format wav -o self.psf --force", "kelvo: self.psf: is one of the inputs\n", ""},
      {"self.psf -o link.wav --force", "kelvo: link.wav: is one of the inputs\n", ""},
      {"self.psf -o hard.wav -f", "kelvo: hard.wav: is one of the inputs\n", ""},
      {"self.psf -o exists.wav", "kelvo: exists.wav: exists (give --force to replace it)\n", ""},
      {"self.psf -o out.aiff", "kelvo: out.aiff: unknown output format (name it .wav .flac .ogg .oga .opus .mp3, or "
                               "give --format)\n", "out.aiff"},
      {"self.psf --format aiff -o out.wav", "kelvo: --format: unknown format aiff (wav, flac, ogg, opus or mp3)\n",
       "out.wav"},
      {"needs.minipsf -o needs.wav", "kelvo: needs.minipsf: missing library: gone.psflib\n", "needs.wav"},
      {"lib.psflib", "kelvo: lib.psflib: is a library, not a song\n", "lib.wav"},
      {"self.psf --format flac --quality 9", "kelvo: --quality: 9 is outside 0-8 for flac\n", "self.flac"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    if (!c.absent.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir.file(c.absent)));
    }
    EXPECT_EQ(read_file(dir.file("self.psf")), self);
    EXPECT_EQ(read_file(dir.file("exists.wav")), "keep me");
    EXPECT_EQ(files_starting(dir.path, ".self"), 0u);
  }
  // --force replaces an output that is no input; --allow-missing-libs plays without it.
  run_result r = run("self.psf -o exists.wav --force");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sf_read(dir.file("exists.wav")).frames, 22050);
  r = run("needs.minipsf -o needs.wav --allow-missing-libs");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kelvo: warning: needs.minipsf: missing library: "), std::string::npos) << r.err;
  EXPECT_EQ(sf_read(dir.file("needs.wav")).frames, 22050);
}

TEST_F(RenderCommand, EachFormatReadsBackWithItsTags) {
  song("t.psf", std::string(all_tags) + "length=1\nfade=0\n");
  struct {
    const char* output;
    const char* options;
    int rate;
    bool copyright;          // the MP3 writer keeps no copyright field
    const char* replaygain;  // how the file holds the track gain ("": it has no field for it)
  } cases[] = {
      {"t.wav", "", 44100, true, ""},
      {"t.flac", "--quality 8", 44100, true, "REPLAYGAIN_TRACK_GAIN=-6.27 dB"},
      {"t.ogg", "", 44100, true, "REPLAYGAIN_TRACK_GAIN=-6.27 dB"},
      {"t.oga", "--quality 2", 44100, true, "REPLAYGAIN_ALBUM_PEAK=0.500000"},
      {"t.opus", "", 48000, true, "REPLAYGAIN_TRACK_GAIN=-6.27 dB"},
      {"t.mp3", "--quality 10", 44100, false, "TXXX"},
      {"t.bin", "--format FLAC", 44100, true, "REPLAYGAIN_ALBUM_PEAK=0.500000"},
  };
  bool ffprobe = std::system("command -v ffprobe >/dev/null 2>&1") == 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.output);
    run_result r = run(std::string("t.psf -o ") + c.output + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    read_back b = sf_read(dir.file(c.output));
    ASSERT_TRUE(b.opened);
    EXPECT_EQ(b.rate, c.rate);
    EXPECT_NEAR(double(b.frames), c.rate, c.rate == 44100 ? 0.0 : 48.0);
    EXPECT_EQ(b.strings[SF_STR_TITLE], std::string("Caf\xC3\xA9 / Song"));
    EXPECT_EQ(b.strings[SF_STR_ARTIST], "Ann");
    EXPECT_EQ(b.strings[SF_STR_ALBUM], "The Game");
    EXPECT_EQ(b.strings[SF_STR_DATE], "1999");
    EXPECT_EQ(b.strings[SF_STR_COMMENT], "Nice");
    EXPECT_EQ(b.strings[SF_STR_TRACKNUMBER], "7");
    EXPECT_EQ(b.strings[SF_STR_GENRE], "VGM");
    if (c.copyright) {
      EXPECT_EQ(b.strings[SF_STR_COPYRIGHT], "Corp");
    }
    if (c.replaygain[0]) {
      std::string bytes = read_file(dir.file(c.output));
      EXPECT_NE(bytes.find(c.replaygain), std::string::npos);
      if (std::string(c.replaygain) == "TXXX") {
        EXPECT_NE(bytes.find(std::string("REPLAYGAIN_TRACK_GAIN\0-6.27 dB", 30)), std::string::npos);
        EXPECT_NE(bytes.find(std::string("REPLAYGAIN_ALBUM_PEAK\0" "0.500000", 30)), std::string::npos);
      }
    }
    if (ffprobe) {
      std::string cmd = "ffprobe -v error -show_entries format_tags=artist:stream_tags=artist -of "
                        "default=nw=1:nk=1 '" + dir.file(c.output) + "' >'" + dir.file("probe.txt") + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      EXPECT_NE(read_file(dir.file("probe.txt")).find("Ann"), std::string::npos);
    }
  }
}

// A pipe gets the sound as it is made: the first bytes while the song is far from its end
// (the writer then waits on the full pipe), and memory stays flat over a long stream.
TEST_F(RenderCommand, StandardOutputStreamsInBoundedMemory) {
  song("long.psf", "length=10:00\nfade=0");
  int fd = -1;
  pid_t pid = spawn(dir, {"render", "long.psf", "-o", "-"}, &fd);
  ASSERT_GT(pid, 0);
  std::string head(44, '\0');
  ASSERT_EQ(read(fd, head.data(), 44), 44);
  EXPECT_EQ(head.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(head.compare(4, 4, "\xFF\xFF\xFF\xFF"), 0);  // a stream's length is unknown
  EXPECT_EQ(head.compare(36, 8, "data\xFF\xFF\xFF\xFF"), 0);
  ASSERT_EQ(read_some(fd, 4096), 4096u);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the render ended before its first bytes were read";
  ASSERT_EQ(read_some(fd, 8u << 20), 8u << 20);
  long early = resident_kib(pid);
  ASSERT_EQ(read_some(fd, 90u << 20), 90u << 20);
  long late = resident_kib(pid);
  EXPECT_GT(early, 0);
  EXPECT_LT(late - early, 4096) << early << " KiB after 8 MiB, " << late << " KiB after 98 MiB";
  size_t rest = read_some(fd, SIZE_MAX);
  close(fd);
  EXPECT_EQ(exit_status(pid), 0);
  EXPECT_EQ(4096 + (8u << 20) + (90u << 20) + rest, 600u * 44100 * 4);
}

// Ctrl-C or SIGTERM in the middle: exit 128 + signal, and neither the file nor a temporary.
TEST_F(RenderCommand, InterruptedRenderLeavesNoFile) {
  song("long.psf", "length=60:00\nfade=0");
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    pid_t pid = spawn(dir, {"render", "long.psf", "-o", "out.flac"}, nullptr);
    ASSERT_GT(pid, 0);
    // Wait (bounded) until the conversion writes its temporary.
    for (int i = 0; i < 3000 && files_starting(dir.path, ".out.flac.") == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(files_starting(dir.path, ".out.flac."), 1u);
    kill(pid, signo);
    EXPECT_EQ(exit_status(pid), 128 + signo);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.flac")));
    EXPECT_EQ(files_starting(dir.path, ".out.flac."), 0u);
  }
}

TEST_F(RenderCommand, FolderTreeMirroredWithoutLibraries) {
  song("rips/Game A/a.minipsf", "length=0.2\nfade=0");
  write_file(dir.file("rips/Game A/driver.psflib"), idle_song(""));
  write_file(dir.file("rips/Game A/cover.jpg"), "jpeg");
  song("rips/Game B/Disc 1/b.PSF", "length=0.2\nfade=0");
  song("loose.psf", std::string(all_tags) + "length=0.2\nfade=0");
  write_file(dir.file("list.m3u"), "#EXTM3U\nloose.psf\n");
  run_result r = run("rips list.m3u -o out/ --format flac --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* f : {"out/Game A/a.flac", "out/Game B/Disc 1/b.flac", "out/loose.flac"})
    EXPECT_EQ(sf_read(dir.file(f)).frames, 8820) << f;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/Game A/driver.flac")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/Game A/cover.flac")));
  // One JSON object per song, in order.
  std::vector<nlohmann::json> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& j : lines) {
    EXPECT_EQ(j.at("format"), "flac");
    EXPECT_EQ(j.at("frames"), 8820);
    EXPECT_DOUBLE_EQ(j.at("seconds").get<double>(), 0.2);
    EXPECT_EQ(j.at("status"), "ok");
    EXPECT_TRUE(j.at("error").is_null());
  }
  EXPECT_EQ(lines[0].at("input"), "rips/Game A/a.minipsf");
  EXPECT_EQ(lines[0].at("output"), "out/Game A/a.flac");
  // A second run refuses what exists; --name sorts by tags with safe names.
  r = run("rips -o out/ --format flac --json");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"status\":\"failed\",\"error\":\"out/Game A/a.flac: exists (give --force to replace it)\""),
            std::string::npos)
      << r.out;
  r = run("loose.psf rips -o named/ --name '{game}/{track} {title}'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sf_read(dir.file("named/The Game/7 Caf\xC3\xA9 _ Song.wav")).frames, 8820);
  EXPECT_EQ(sf_read(dir.file("named/unknown/unknown a.wav")).frames, 8820);  // no tags: the file name
  EXPECT_NE(run("loose.psf --name '{nope}'").err.find("--name: unknown field {nope}"), std::string::npos);
  // Off a terminal nothing but failures, unless -v.
  r = run("loose.psf -o quiet.wav");
  EXPECT_EQ(r.err, "");
  r = run("loose.psf -o told.wav -v");
  EXPECT_NE(r.err.find("kelvo: loose.psf -> told.wav: 0.2 s"), std::string::npos) << r.err;
}

// Names written on Windows: another case and backslashes find the library, which then
// plays as it does under its own name.
TEST_F(RenderCommand, LibraryNamesInAnotherCaseOrWithBackslashes) {
  SONGS_REQUIRED();
  std::string song_bytes = read_file(songs_dir() + "/tone_dry.minipsf");
  std::string program = song_bytes.substr(0, program_end(song_bytes));
  std::filesystem::create_directories(dir.file("ref"));
  write_file(dir.file("ref/kelvo_driver.psflib"), read_file(songs_dir() + "/kelvo_driver.psflib"));
  write_file(dir.file("ref/s.minipsf"), program + "[TAG]_lib=kelvo_driver.psflib\nlength=1\nfade=0\n");
  ASSERT_EQ(run("ref/s.minipsf -o ref.wav").status, 0);
  std::string want = read_file(dir.file("ref.wav"));
  std::filesystem::create_directories(dir.file("win/Drivers"));
  write_file(dir.file("win/Drivers/Kelvo_Driver.PSFLIB"), read_file(songs_dir() + "/kelvo_driver.psflib"));
  for (const char* tag : {"drivers/kelvo_driver.psflib", "Drivers\\Kelvo_Driver.PSFLIB", "DRIVERS\\KELVO_DRIVER.psflib"}) {
    SCOPED_TRACE(tag);
    write_file(dir.file("win/s.minipsf"), program + "[TAG]_lib=" + tag + "\nlength=1\nfade=0\n");
    run_result r = run("win/s.minipsf -o win.wav -f");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file("win.wav")) == want);
    EXPECT_EQ(run_kelvo(dir, "info win/s.minipsf").err, "");  // no warning either
  }
}

// More songs than rows: the board keeps to the terminal, one summary line, and leaves
// nothing behind when it is done.
TEST_F(RenderCommand, ProgressBoardFitsASmallTerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  std::string files;
  for (int i = 0; i < 12; i++) {
    std::string name = "song" + std::to_string(10 + i) + ".psf";
    song(name, "length=3:00\nfade=0");
    files += " " + name;
  }
  std::string sock = dir.file("tmux.sock");
  std::string tmux = "tmux -S '" + sock + "' ";
  std::string cmd = "cd '" + dir.path + "' && XDG_CONFIG_HOME='" + dir.file("config") + "' " + KELVO_APP +
                    " render" + files + " -o out/ -j 3; echo \"EXIT=$?\"; sleep 60";
  ASSERT_EQ(std::system((tmux + "-f /dev/null new-session -d -x 50 -y 6 \"" + cmd + "\"").c_str()), 0);
  auto capture = [&](bool history) {
    std::string file = dir.file("pane.txt");
    std::system((tmux + "capture-pane -p " + (history ? "-S - -E - " : "") + "> '" + file + "'").c_str());
    return read_file(file);
  };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  std::string screen;
  for (int i = 0; i < 3000 && (screen = capture(false)).find("EXIT=") == std::string::npos; i++) {
    EXPECT_LE(count(screen, " files "), 1u) << screen;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string all = capture(true);
  std::system((tmux + "kill-server").c_str());
  EXPECT_NE(all.find("EXIT=0"), std::string::npos) << all;
  EXPECT_EQ(count(all, " files "), 1u) << all;  // nothing scrolled away into the history
  EXPECT_NE(all.find("12/12 files"), std::string::npos) << all;
  EXPECT_EQ(count(all, "%"), 0u) << all;  // the job lines are cleared at the end
  for (int i = 0; i < 12; i++) EXPECT_EQ(sf_read(dir.file("out/song" + std::to_string(10 + i) + ".wav")).frames, 180 * 44100);
}

}  // namespace

// Over several of the writer's chunks, a file written on a second thread is the one written
// inline by a render held to one core, byte for byte.
TEST_F(RenderCommand, FileWrittenBehindIsTheFileWrittenInline) {
  SONGS_REQUIRED();
  for (const char* prefix : {"", "taskset -c 0 "}) {
    std::string cmd = "cd '" + dir.path + "' && XDG_CONFIG_HOME='" + dir.file("config") + "' " + prefix + KELVO_APP +
                      " render '" + songs_dir() + "/counter_groove.minipsf' --forever --seconds 13.5 -o " +
                      (*prefix ? "inline.wav" : "behind.wav") + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string behind = read_file(dir.file("behind.wav")), inline_ = read_file(dir.file("inline.wav"));
  EXPECT_EQ(sf_read(dir.file("behind.wav")).frames, 13.5 * 44100);
  EXPECT_NE(behind.find_first_not_of('\0', 44), std::string::npos) << "silence";
  EXPECT_TRUE(behind == inline_);
}

// A file that cannot be written to its end (here: past the process's file size limit, at
// 2-4 MiB of the 10 MiB) fails in one line and leaves neither the file nor a temporary:
// written on a second thread, and held to one core, where it is written inline.
TEST_F(RenderCommand, WriteFailureLeavesNoFile) {
  song("long.psf", "length=60\nfade=0");
  for (const char* prefix : {"", "taskset -c 0 "}) {
    SCOPED_TRACE(prefix);
    std::string err_file = dir.file("stderr.txt");
    std::string cmd = "cd '" + dir.path + "' && ulimit -f 4096 && XDG_CONFIG_HOME='" + dir.file("config") + "' " +
                      prefix + KELVO_APP + " render long.psf -o out.wav 2>'" + err_file + "'";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string err = read_file(err_file);
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
    EXPECT_EQ(files_starting(dir.path, ".out.wav."), 0u);
  }
}
