// Tag sections written on Windows (CR LF line ends) and time texts with fractions or signs,
// followed through the library, `kelvo tags --json`, `kelvo info --json` and playback.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "module/psf_module.h"
#include "psf/psf_loader.h"
#include "psf/psf_time.h"
#include "host_fixture.h"
#include "songs_files.h"

namespace {

using host_test::program_end;
using host_test::read_file;
using host_test::temp_dir;
using host_test::write_file;

// stdout of kelvo with these arguments; the exit code in *status.
std::string kelvo_out(const std::string& dir, const std::string& args, int* status) {
  const std::string out = dir + "/stdout";
  int s = std::system((std::string(KELVO_APP) + " " + args + " >" + out + " 2>/dev/null").c_str());
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return read_file(out);
}

struct played {
  bool opened = false;
  uint64_t frames = 0;
  std::vector<int16_t> pcm;
};

played play_library(const std::string& path, uint64_t cap) {
  played p;
  psf_register_default_loaders();
  psf_module* m = psf_open(&psf_stdio_ops, path.c_str());
  if (!m) return p;
  p.opened = true;
  int16_t* block = nullptr;
  bool ended = false;
  while (p.frames < cap) {
    uint32_t n = m->render(&m->instance, &block);
    if (n == 0) {
      ended = true;
      break;
    }
    p.pcm.insert(p.pcm.end(), block, block + 2 * size_t(n));
    p.frames += n;
  }
  psf_close_module(m, ended);
  return p;
}

TEST(TagLines, CrLfMiniPsfPlaysAndShowsWhatTheLfFileShows) {
  SONGS_REQUIRED();
  temp_dir dir;
  std::filesystem::copy_file(songs_dir() + "/kelvo_driver.psflib", dir.file("kelvo_driver.psflib"));
  const std::string lf = read_file(songs_dir() + "/tone_dry.minipsf");
  const size_t end = program_end(lf);
  ASSERT_EQ(lf.compare(end, 5, "[TAG]"), 0);
  std::string crlf = lf.substr(0, end);
  for (char c : lf.substr(end)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  crlf += "\r";  // a CR as the section's last byte belongs to the line end as well
  ASSERT_NE(crlf, lf);
  write_file(dir.file("lf.minipsf"), lf);
  write_file(dir.file("crlf.minipsf"), crlf);

  int status = 0;
  auto info = [&](const std::string& name) {
    auto j = nlohmann::json::parse(kelvo_out(dir.path, "info --json " + dir.file(name), &status));
    EXPECT_EQ(status, 0) << name;
    j.at(0).erase("path");
    return j.at(0);
  };
  const nlohmann::json shown_lf = info("lf.minipsf"), shown_crlf = info("crlf.minipsf");
  EXPECT_EQ(shown_crlf, shown_lf);
  EXPECT_EQ(shown_crlf.at("missing_libraries").size(), 0u);
  EXPECT_DOUBLE_EQ(shown_crlf.at("duration").get<double>(), 4.0);

  const played a = play_library(dir.file("lf.minipsf"), 10 * 44100);
  const played b = play_library(dir.file("crlf.minipsf"), 10 * 44100);
  ASSERT_TRUE(a.opened && b.opened);
  EXPECT_EQ(b.frames, a.frames);
  EXPECT_TRUE(b.pcm == a.pcm);
  bool sound = false;
  for (int16_t s : b.pcm) sound = sound || s != 0;
  EXPECT_TRUE(sound) << "the library's driver did not run";
}

TEST(TagLines, FractionsAndNegativeTimesThroughEveryReader) {
  temp_dir dir;
  struct {
    const char* length;
    const char* fade;
    int32_t length_ms, fade_ms;
    uint64_t frames;  // rendered by the library; 0: plays on past the cap
  } cases[] = {
      {"0:01.105", "0", 1105, 0, 1105 * 441 / 10},
      {"0:00.25", "0.5", 250, 500, 750 * 441 / 10},
      {"1.2559", "0,05", 1255, 50, 1305 * 441 / 10},
      {"1", "-1", 1000, -1000, 1000 * 441 / 10},   // a negative fade counts as 0
      {"2\r", "-1.5\r", 2000, -500, 2000 * 441 / 10},
      {"-3", "1", -3000, 1000, 0},                     // a negative length: no end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(psf_parse_time(c.length), c.length_ms);
    EXPECT_EQ(psf_parse_time(c.fade), c.fade_ms);
    const std::string path = dir.file("song.psf");
    write_file(path, host_test::idle_song(std::string("length=") + c.length + "\nfade=" + c.fade + "\n"));
    int status = 0;
    auto j = nlohmann::json::parse(kelvo_out(dir.path, "tags --json " + path, &status));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(j.at("metadata").at("length_ms"), c.length_ms);
    EXPECT_EQ(j.at("metadata").at("fade_ms"), c.fade_ms);
    const uint64_t cap = 3 * 44100;
    const played p = play_library(path, cap);
    ASSERT_TRUE(p.opened);
    if (c.frames == 0) {
      EXPECT_GE(p.frames, cap);
    } else {
      // The pump hands over whole blocks; the end lies inside the last one.
      EXPECT_LE(p.frames, c.frames + 1024);
      EXPECT_GE(p.frames + 1024, c.frames);
    }
  }
}

}  // namespace
