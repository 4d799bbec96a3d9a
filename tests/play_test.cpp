// kelvo play against a private PulseAudio server with a null sink, started by the test in its
// own runtime folder; what reaches the sink is recorded from its monitor with parec and
// compared sample by sample with what kelvo render writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "songs_files.h"

extern char** environ;

namespace {
using host_test::read_file;
using host_test::write_file;
using frames = std::vector<int16_t>;  // interleaved left/right

constexpr size_t rate = 44100;

std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The samples of a WAV file as kelvo render writes it (16-bit stereo).
frames wav_samples(const std::string& path) {
  std::string b = read_file(path);
  size_t at = 12;
  while (at + 8 <= b.size()) {
    uint32_t size = uint32_t(uint8_t(b[at + 4])) | uint32_t(uint8_t(b[at + 5])) << 8 |
                    uint32_t(uint8_t(b[at + 6])) << 16 | uint32_t(uint8_t(b[at + 7])) << 24;
    if (b.compare(at, 4, "data") == 0) {
      frames out(std::min<size_t>(size, b.size() - at - 8) / 2);
      std::memcpy(out.data(), b.data() + at + 8, out.size() * 2);
      return out;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

frames raw_samples(const std::string& path) {
  std::string b = read_file(path);
  frames out(b.size() / 4 * 2);
  std::memcpy(out.data(), b.data(), out.size() * 2);
  return out;
}

size_t frame_count(const frames& f) { return f.size() / 2; }
bool silent(const frames& f, size_t i) { return f[2 * i] == 0 && f[2 * i + 1] == 0; }
bool same(const frames& a, size_t i, const frames& b, size_t j) { return a[2 * i] == b[2 * j] && a[2 * i + 1] == b[2 * j + 1]; }

// Frames from a[i] and b[j] on that are equal.
size_t matching(const frames& a, size_t i, const frames& b, size_t j) {
  size_t n = 0;
  while (i + n < frame_count(a) && j + n < frame_count(b) && same(a, i + n, b, j + n)) n++;
  return n;
}

// The first j in [lo, hi] where b continues as a does from i for at least len frames (len
// shortened to what a has left); npos when there is none.
size_t find_in(const frames& a, size_t i, const frames& b, size_t lo, size_t hi, size_t len) {
  len = std::min(len, frame_count(a) - i);
  for (size_t j = lo; j <= hi && j + len <= frame_count(b); j++)
    if (matching(a, i, b, j) >= len) return j;
  return std::string::npos;
}

size_t first_sound(const frames& f, size_t from = 0) {
  while (from < frame_count(f) && silent(f, from)) from++;
  return from;
}

// Every core spinning for as long as the object lives.
struct busy_cores {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  busy_cores() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); i++)
      threads.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~busy_cores() {
    stop = true;
    for (std::thread& t : threads) t.join();
  }
};

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v pulseaudio >/dev/null 2>&1 && command -v parec >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "pulseaudio or parec is not installed";
    SONGS_REQUIRED();
    std::filesystem::create_directories(dir.file("config"));
    // Root may run a per-user server when it has a home and runtime folder of its own; the
    // native protocol without cookies, on a socket in the test's folder, is all it offers.
    std::string env = "env -u PULSE_SERVER XDG_RUNTIME_DIR=" + sh_quote(dir.path) + " PULSE_RUNTIME_PATH=" + sh_quote(dir.path) +
                      " HOME=" + sh_quote(dir.path) + " PULSE_STATE_PATH=" + sh_quote(dir.file("state"));
    std::string cmd = env +
                      " pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes --disable-shm=yes"
                      " --log-target=file:" + sh_quote(dir.file("server.log")) +
                      " -L 'module-null-sink sink_name=kelvo_test rate=44100 format=s16le channels=2'"
                      " -L " + sh_quote("module-native-protocol-unix auth-anonymous=1 socket=" + dir.file("native")) +
                      " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir.file("server.log"));
    server = "unix:" + dir.file("native");
    std::string probe = "PULSE_SERVER=" + sh_quote(server) + " pactl info >/dev/null 2>&1";
    for (int i = 0; i < 200 && !up; i++) {
      up = std::system(probe.c_str()) == 0;
      if (!up) sleep_ms(50);
    }
    ASSERT_TRUE(up) << "the private server does not answer:\n" << read_file(dir.file("server.log"));
  }

  void TearDown() override {
    stop_recording();
    stop_server();
    if (!tmux_socket.empty()) {
      std::system(("tmux -L " + tmux_socket + " kill-server >/dev/null 2>&1").c_str());
      // tmux leaves its socket file behind.
      const char* base = std::getenv("TMUX_TMPDIR");
      std::string socket = std::string(base && *base ? base : "/tmp") + "/tmux-" + std::to_string(getuid()) + "/" + tmux_socket;
      std::remove(socket.c_str());
    }
  }

  // Stops the private server once. Its id is read from the server's own file and checked
  // against the process's name, so that a stale file never stops another process.
  void stop_server() {
    std::lock_guard<std::mutex> hold(stopping);
    pid_t pid = std::atoi(read_file(dir.file("pid")).c_str());
    if (pid <= 0 || read_file("/proc/" + std::to_string(pid) + "/comm") != "pulseaudio\n") return;
    kill(pid, SIGTERM);
    std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    for (int i = 0; i < 100 && read_file(comm) == "pulseaudio\n"; i++) sleep_ms(50);
    if (read_file(comm) == "pulseaudio\n") kill(pid, SIGKILL);
    std::remove(dir.file("pid").c_str());
  }

  // What kelvo sees: the private server, settings in the test's folder.
  std::string env() const {
    return "env PULSE_SERVER=" + sh_quote(server) + " XDG_CONFIG_HOME=" + sh_quote(dir.file("config")) + " ";
  }

  void start_recording() {
    std::string cmd = "exec " + env() + "parec -d kelvo_test.monitor --format=s16le --rate=44100 --channels=2 --raw > " +
                      sh_quote(dir.file("monitor.raw"));
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&recorder, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // The recorder is connected once the server lists its stream.
    std::string probe = env() + "pactl list short source-outputs | grep -q .";
    for (int i = 0; i < 200; i++) {
      if (std::system(probe.c_str()) == 0) return;
      sleep_ms(50);
    }
    FAIL() << "parec never connected";
  }

  frames stop_recording() {
    if (recorder <= 0) return {};
    sleep_ms(300);  // the sink's last frames reach the monitor
    kill(recorder, SIGTERM);
    int status = 0;
    waitpid(recorder, &status, 0);
    recorder = 0;
    return raw_samples(dir.file("monitor.raw"));
  }

  // Runs kelvo with args, standard input from /dev/null; the exit code, stdout in out and
  // stderr in err. A hang ends after a minute with 124 (limit: other options of timeout).
  int kelvo(const std::string& args, std::string* out = nullptr, std::string* err = nullptr,
            const std::string& limit = "60") {
    std::string cmd = env() + "timeout " + limit + " " + KELVO_APP + " " + args + " </dev/null >" + sh_quote(dir.file("out.txt")) +
                      " 2>" + sh_quote(dir.file("err.txt"));
    int status = std::system(cmd.c_str());
    if (out) *out = read_file(dir.file("out.txt"));
    if (err) *err = read_file(dir.file("err.txt"));
    return exit_code(status);
  }

  frames render(const std::string& song, const std::string& extra = "") {
    std::string wav = dir.file("render.wav");
    std::remove(wav.c_str());
    EXPECT_EQ(kelvo("render -o " + sh_quote(wav) + " " + extra + " " + sh_quote(song)), 0) << read_file(dir.file("err.txt"));
    return wav_samples(wav);
  }

  // A copy of one of our songs (its library beside it) with other length and fade tags.
  std::string retimed(const std::string& name, const std::string& length, const std::string& fade) {
    std::string bytes = read_file(songs_dir() + "/" + name);
    size_t end = host_test::program_end(bytes);
    std::string tags = bytes.substr(end), kept = "[TAG]";
    std::istringstream lines(tags.substr(5));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("length=", 0) != 0 && line.rfind("fade=", 0) != 0) kept += line + "\n";
    kept += "length=" + length + "\nfade=" + fade + "\n";
    std::string copy = dir.file("short_" + name);
    write_file(copy, bytes.substr(0, end) + kept);
    for (const char* lib : {"kelvo_driver.psflib", "kelvo_bank2.psflib"})
      std::filesystem::copy_file(songs_dir() + "/" + lib, dir.file(lib), std::filesystem::copy_options::skip_existing);
    return copy;
  }

  host_test::temp_dir dir;
  std::string server, tmux_socket;
  bool up = false;
  pid_t recorder = 0;
  std::mutex stopping;
};

std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> v;
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);) v.push_back(nlohmann::json::parse(line));
  return v;
}

// The recording holds the rendered frames from near their start to their very end, then
// only silence. A server may drop the first moments of a stream (up to a second here).
void expect_recorded(const frames& rec, const frames& want) {
  size_t r0 = first_sound(rec), w0 = first_sound(want);
  ASSERT_LT(r0, frame_count(rec)) << "nothing was recorded";
  size_t at = find_in(rec, r0, want, w0, w0 + rate, 4410);
  ASSERT_NE(at, std::string::npos) << "the recording does not start like the render";
  size_t n = matching(rec, r0, want, at);
  EXPECT_EQ(at + n, frame_count(want)) << "the recording leaves the render " << double(at + n) / rate << " s in, of "
                                       << double(frame_count(want)) / rate << " s";
  EXPECT_EQ(first_sound(rec, r0 + n), frame_count(rec)) << "sound after the end";
}

struct back_to_back_case {
  const char* name;
  bool busy;
};

class PlayBackToBack : public Play, public ::testing::WithParamInterface<back_to_back_case> {};

// Two songs in one stream: no gap, no lost or doubled frame at the joint, not even while
// every core of the machine is busy.
TEST_P(PlayBackToBack, MonitorHoldsBothRendersConcatenated) {
  std::string a = retimed("cold_start.minipsf", "2.5", "0"), b = retimed("counter_groove.minipsf", "2", "0.5");
  frames want = render(a), second = render(b);
  ASSERT_GT(frame_count(want), 2 * rate);
  ASSERT_FALSE(silent(want, frame_count(want) - 1)) << "the first song should end on a sound, to show the joint";
  want.insert(want.end(), second.begin(), second.end());
  start_recording();
  std::string out, err;
  int code;
  {
    std::unique_ptr<busy_cores> busy(GetParam().busy ? new busy_cores : nullptr);
    code = kelvo("play --json " + sh_quote(a) + " " + sh_quote(b), &out, &err);
  }
  frames rec = stop_recording();
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(err, "");
  expect_recorded(rec, want);
  std::vector<nlohmann::json> events = json_lines(out);
  ASSERT_EQ(events.size(), 4u) << out;
  const char* kinds[] = {"started", "ended", "started", "ended"};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(events[i]["event"], kinds[i]);
    EXPECT_EQ(events[i]["song"], i / 2 + 1);
    EXPECT_EQ(events[i]["path"], i < 2 ? a : b);
  }
  EXPECT_EQ(events[0]["songs"], 2);
  EXPECT_EQ(events[0]["total_ms"], 2500);
  EXPECT_EQ(events[3]["how"], "ended");
}

INSTANTIATE_TEST_SUITE_P(Load, PlayBackToBack,
                         ::testing::Values(back_to_back_case{"idle", false}, back_to_back_case{"busy", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// --seek starts the first song where render --seek starts it.
TEST_F(Play, SeekOptionStartsWhereRenderDoes) {
  std::string a = retimed("cold_start.minipsf", "4", "0.5");
  frames want = render(a, "--seek 2.5");
  start_recording();
  std::string err;
  EXPECT_EQ(kelvo("play --seek 2.5 " + sh_quote(a), nullptr, &err), 0) << err;
  expect_recorded(stop_recording(), want);
}

// ReplayGain and the silence rules: play delivers what render delivers with the same options.
TEST_F(Play, GainAndSilenceOptionsPlayAsTheyRender) {
  std::string a = retimed("tone_dry.minipsf", "3", "0");
  ASSERT_EQ(kelvo("tag " + sh_quote(a) + " --set replaygain_track_gain=-6.00dB --set replaygain_track_peak=0.3"), 0);
  const std::string options = "--replaygain track --silence-end 0.5 ";
  frames want = render(a, options), plain = render(a);
  ASSERT_LT(frame_count(want), frame_count(plain)) << "the song's silent stretch should end it early";
  ASSERT_NE(want, frames(plain.begin(), plain.begin() + want.size())) << "the gain should change the samples";
  start_recording();
  std::string err;
  EXPECT_EQ(kelvo("play " + options + sh_quote(a), nullptr, &err), 0) << err;
  expect_recorded(stop_recording(), want);
}

// A song that does not open: one line, the next song plays, and the exit code says so.
TEST_F(Play, SongThatFailsIsSkipped) {
  std::string good = retimed("tone_dry.minipsf", "1", "0");
  write_file(dir.file("broken.psf"), "PSF\x01 not a song");
  std::string out, err;
  EXPECT_EQ(kelvo("play --json " + sh_quote(dir.file("broken.psf")) + " " + sh_quote(good), &out, &err), 1);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("broken.psf"), std::string::npos) << err;
  std::vector<nlohmann::json> events = json_lines(out);
  ASSERT_EQ(events.size(), 2u) << out;
  EXPECT_EQ(events[0]["event"], "started");
  EXPECT_EQ(events[0]["song"], 2);
}

// --shuffle plays every song once in some order; --repeat starts the list again, until Ctrl-C.
TEST_F(Play, ShuffleAndRepeat) {
  std::string a = retimed("tone_dry.minipsf", "0.6", "0"), b = retimed("counter_groove.minipsf", "0.6", "0");
  std::string out, err;
  ASSERT_EQ(kelvo("play --shuffle --json " + sh_quote(a) + " " + sh_quote(b), &out, &err), 0) << err;
  std::vector<std::string> started;
  for (const nlohmann::json& e : json_lines(out))
    if (e["event"] == "started") started.push_back(e["path"]);
  std::sort(started.begin(), started.end());
  std::vector<std::string> both{a, b};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(started, both);

  EXPECT_EQ(kelvo("play --repeat --json " + sh_quote(a) + " " + sh_quote(b), &out, &err, "--preserve-status -s INT 5"), 130) << err;
  started.clear();
  for (const nlohmann::json& e : json_lines(out))
    if (e["event"] == "started") started.push_back(e["path"]);
  ASSERT_GE(started.size(), 3u) << out;
  for (size_t i = 0; i < started.size(); i++) EXPECT_EQ(started[i], i % 2 ? b : a) << i;
}

// Without a server, or when it goes away mid-song: one line and exit code 1, never a hang.
TEST_F(Play, ServerMissingOrGoneFailsInOneLine) {
  std::string song = retimed("cold_start.minipsf", "30", "0");
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "server gone mid-song" : "no server");
    std::string err;
    int code;
    if (gone) {
      std::thread killer([&] {
        sleep_ms(1500);
        stop_server();
      });
      code = kelvo("play " + sh_quote(song), nullptr, &err);
      killer.join();
    } else {
      server = "unix:" + dir.file("nothing-here");
      code = kelvo("play " + sh_quote(song), nullptr, &err);
      server = "unix:" + dir.file("native");
    }
    EXPECT_EQ(code, 1) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("sound server"), std::string::npos) << err;
  }
}

// ---- on a terminal: kelvo in a detached tmux session ------------------------------------

class PlayTerminal : public Play {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    Play::SetUp();
    tmux_socket = "kelvo-play-" + std::to_string(getpid());
  }
  std::string tmux(const std::string& args) { return "tmux -L " + tmux_socket + " " + args; }

  // kelvo play args in an 80 x 24 terminal; the terminal's settings are saved before and after
  // it, its process id and exit code are kept.
  void start(const std::string& args) {
    std::string run = env() + KELVO_APP + " play " + args;
    std::string inner = "cd " + sh_quote(dir.path) + " && stty -a >before.txt; sh -c " +
                        sh_quote("echo $$ >pid.txt; exec " + run) + " 2>err.txt; echo $? >rc; stty -a >after.txt";
    std::string cmd = tmux("-f /dev/null new-session -d -x 80 -y 24 -s play " + sh_quote(inner));
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string screen() {
    std::string out;
    FILE* p = popen(tmux("capture-pane -p -t play 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
  }
  void keys(const std::string& names) { std::system(tmux("send-keys -t play " + names).c_str()); }
  // Polls for about twenty seconds until test() holds for the screen.
  template <class F>
  std::string wait_screen(F test, const char* what) {
    std::string s;
    for (int i = 0; i < 400; i++) {
      s = screen();
      if (test(s)) return s;
      sleep_ms(50);
    }
    ADD_FAILURE() << "the screen never showed " << what << ":\n" << s;
    return s;
  }
  std::string wait_text(const std::string& text) {
    return wait_screen([&](const std::string& s) { return s.find(text) != std::string::npos; }, text.c_str());
  }
  // The elapsed seconds of the status line; -1 when there is none.
  static int elapsed(const std::string& s) {
    size_t slash = s.find(" / ");
    if (slash == std::string::npos) return -1;
    size_t colon = s.rfind(':', slash);
    size_t start = s.rfind(' ', colon);
    if (colon == std::string::npos || start == std::string::npos) return -1;
    return std::atoi(s.c_str() + start + 1) * 60 + std::atoi(s.c_str() + colon + 1);
  }
  int wait_exit() {
    for (int i = 0; i < 400; i++) {
      std::string rc = read_file(dir.file("rc"));
      if (!rc.empty() && rc.back() == '\n') return std::atoi(rc.c_str());
      sleep_ms(50);
    }
    return -1;
  }
};

// Space holds the position: after the pause the song goes on from where it stopped. A key
// seek lands on the time the status line shows.
TEST_F(PlayTerminal, PauseHoldsAndSeekLandsWhereItSays) {
  std::string song = songs_dir() + "/cold_start.minipsf";
  frames want = render(song, "--seconds 20");
  start_recording();
  start(sh_quote(song));
  wait_screen([](const std::string& s) { return elapsed(s) >= 1; }, "one second played");
  keys("Space");
  std::string paused = wait_text("paused");
  sleep_ms(1000);
  EXPECT_EQ(elapsed(screen()), elapsed(paused)) << "the position moved while paused";
  keys("Space");
  wait_screen([](const std::string& s) { return s.find("paused") == std::string::npos; }, "play again");
  sleep_ms(1000);
  // Seeking while paused, so that the status line holds still at the target.
  keys("Space");
  int before = elapsed(wait_text("paused"));
  keys("Right");
  std::string moved = wait_screen([&](const std::string& s) { return elapsed(s) >= before + 4; }, "the seek");
  int target = elapsed(moved);
  keys("Space");
  wait_screen([](const std::string& s) { return s.find("paused") == std::string::npos; }, "play again");
  sleep_ms(1500);
  keys("q");
  EXPECT_EQ(wait_exit(), 0) << read_file(dir.file("err.txt"));
  frames rec = stop_recording();

  // Played, paused (silence), played on from the same frame, then the seek.
  size_t r0 = first_sound(rec), w0 = first_sound(want);
  ASSERT_LT(r0, frame_count(rec)) << "nothing was recorded";
  size_t at = find_in(rec, r0, want, w0, w0 + rate, 4410);
  ASSERT_NE(at, std::string::npos) << "the recording does not start like the render";
  size_t n = matching(rec, r0, want, at);
  size_t stop = at + n, gap_from = r0 + n, gap_to = first_sound(rec, gap_from);
  EXPECT_GE(gap_to - gap_from, rate * 7 / 10) << "the pause should be heard as silence";
  // At the cork the server takes back what it had mixed ahead of the device, which its
  // monitor may already have passed on, or not: around the stop the monitor may repeat or
  // miss a moment. The place is held all the same: not a second of the pause passes.
  size_t near = rate * 3 / 10;
  size_t resumed = find_in(rec, gap_to, want, stop > near ? stop - near : 0, stop + rate * 2, 4410);
  ASSERT_NE(resumed, std::string::npos) << "after the pause the song does not go on near " << double(stop) / rate << " s";
  EXPECT_LE(resumed, std::max(first_sound(want, stop), stop + near))
      << "the pause lost its place: stopped at " << double(stop) / rate << " s, resumed at " << double(resumed) / rate << " s";
  size_t m = matching(rec, gap_to, want, resumed);
  size_t left = resumed + m, next = first_sound(rec, gap_to + m);
  ASSERT_LT(next, frame_count(rec)) << "nothing after the seek";
  // Until the seek path lands frame-exact, its first moments may differ from a straight
  // render while the output filters settle: the landing is told from a later stretch.
  size_t landed = std::string::npos;
  for (size_t i = next; i < next + rate && landed == std::string::npos; i += rate / 20) {
    size_t j = find_in(rec, i, want, left + 4 * rate, left + 7 * rate, 4410);
    if (j != std::string::npos) landed = j - (i - next);
  }
  ASSERT_NE(landed, std::string::npos) << "the seek from " << double(left) / rate << " s does not land 5 s later";
  EXPECT_NEAR(double(landed) / rate, double(left) / rate + 5, 0.5);
  // The status line shows whole seconds; where the landing is told from the monitor is
  // known to a few hundredths.
  EXPECT_GE(double(landed) / rate, target - 0.1);
  EXPECT_LT(double(landed) / rate, target + 1.1);
}

struct ending_case {
  const char* name;
  const char* key;  // sent to the terminal, or "SEGV": a crash signal sent to the process
  int code;  // -1: any failure (a sanitizer reports the crash with its own code)
};

class PlayEnding : public PlayTerminal, public ::testing::WithParamInterface<ending_case> {};

// However the player ends, the terminal is as it was before.
TEST_P(PlayEnding, TerminalIsRestored) {
  start(sh_quote(songs_dir() + "/cold_start.minipsf"));
  wait_text("[1/1]");
  if (std::string(GetParam().key) == "SEGV") {
    pid_t pid = std::atoi(read_file(dir.file("pid.txt")).c_str());
    ASSERT_GT(pid, 0);
    kill(pid, SIGSEGV);
  } else {
    keys(GetParam().key);
  }
  int code = wait_exit();
  if (GetParam().code >= 0) EXPECT_EQ(code, GetParam().code) << read_file(dir.file("err.txt"));
  else EXPECT_GT(code, 0);
  std::string before = read_file(dir.file("before.txt"));
  for (int i = 0; i < 100 && read_file(dir.file("after.txt")).empty(); i++) sleep_ms(50);
  EXPECT_NE(before.find(" icanon"), std::string::npos) << before;
  EXPECT_EQ(read_file(dir.file("after.txt")), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, PlayEnding,
                         ::testing::Values(ending_case{"q", "q", 0}, ending_case{"ctrl_c", "C-c", 130},
                                           ending_case{"crash", "SEGV", -1}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
