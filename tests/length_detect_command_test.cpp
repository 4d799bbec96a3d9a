// kelvo length --detect as the user runs it: reports, --write through the length editor,
// and kelvo info afterwards.
#include <sys/wait.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host_fixture.h"
#include "songs_files.h"

using namespace host_test;

namespace {

// Runs the command-line program on song copies in a temporary folder and checks its exit status,
// its output and the files it leaves. Since --write changes files in place, working on copies
// keeps the built songs as they were for other tests. Each test gets a fresh folder, and the whole
// group is skipped when the songs have not been built. Written results are checked twice: kelvo
// info must read back the new values, and the rest of the file must match a snapshot taken before
// the run.
class LengthDetectCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KELVO_SONGS_BUILT) GTEST_SKIP() << "songs not built";
    for (const char* f : {"cold_start.minipsf", "kelvo_driver.psflib", "short_fanfare.psf"})
      write_file(dir.file(f), read_file(songs_dir() + "/" + f));
    // Copied up beside the other songs, so a run on the folder lists it between cold_start and
    // short_fanfare.
    write_file(dir.file("random.minipsf"), read_file(songs_dir() + "/detect/detect_random.minipsf"));
  }
  run_result run(const std::string& args) { return run_kelvo(dir, args); }
  temp_dir dir;
};

// The tag lines other than length and fade, sorted, and everything before the tags.
std::pair<std::string, std::vector<std::string>> untouched_parts(const std::string& file) {
  // Without a tag block, find gives npos: the lines stay empty and the first part is the whole
  // file. Otherwise the 5 skipped characters are "[TAG]" itself.
  size_t tags = file.find("[TAG]");
  std::vector<std::string> lines;
  std::istringstream in(tags == std::string::npos ? "" : file.substr(tags + 5));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("length=", 0) != 0 && line.rfind("fade=", 0) != 0 && line != "utf8=1") lines.push_back(line);
  // Sorting, together with the dropped utf8=1 line, lets the editor reorder tags or mark the
  // encoding without failing the comparison.
  std::sort(lines.begin(), lines.end());
  return {file.substr(0, tags), lines};
}

TEST_F(LengthDetectCommand, WriteStoresTheSuggestionsThatInfoShows) {
  // Both snapshots must come before the run, which rewrites these files.
  auto before_loop = untouched_parts(read_file(dir.file("cold_start.minipsf")));
  auto before_end = untouched_parts(read_file(dir.file("short_fanfare.psf")));
  run_result r = run("length --detect --write --json cold_start.minipsf short_fanfare.psf");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].at("result"), "loop");
  EXPECT_EQ(j[1].at("result"), "end");
  for (const auto& f : j) EXPECT_GT(f.at("confidence").get<double>(), 0.5) << f;
  const uint32_t loop_length = j[0].at("length_ms"), end_length = j[1].at("length_ms");
  // Start plus two passes of 12.8 s, after the 3.2 s intro and the driver's first tick.
  EXPECT_NEAR(double(loop_length), 3200 + 2 * 12800, 50);
  EXPECT_EQ(j[0].at("fade_ms"), 10000);
  // The length of an ending song is given in whole tenths of a second.
  EXPECT_EQ(end_length % 100, 0u);
  EXPECT_EQ(j[1].at("fade_ms"), 0);

  r = run("info --json cold_start.minipsf short_fanfare.psf");
  ASSERT_EQ(r.status, 0) << r.err;
  auto info = nlohmann::json::parse(r.out);
  // Info reports tags as strings, so the detected number is converted before comparing.
  EXPECT_EQ(info[0].at("info").at("psf_length"), std::to_string(loop_length));
  EXPECT_EQ(info[0].at("info").at("psf_fade"), "10000");
  EXPECT_EQ(info[1].at("info").at("psf_length"), std::to_string(end_length));
  EXPECT_FALSE(info[1].at("info").contains("psf_fade")) << info[1];  // a fade of 0 leaves none
  EXPECT_EQ(untouched_parts(read_file(dir.file("cold_start.minipsf"))), before_loop);
  EXPECT_EQ(untouched_parts(read_file(dir.file("short_fanfare.psf"))), before_end);
}

TEST_F(LengthDetectCommand, TextIsOneLinePerSongAndUndeterminedWritesNothing) {
  const std::string before = read_file(dir.file("random.minipsf"));
  // The missing file turns the status to 1, yet the folder's songs are still reported and written.
  run_result r = run("length --detect --write --max 1:00 --loops 3 --fade 8 -j 2 . missing.psf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.psf"), std::string::npos) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 3u) << r.out;  // the folder's songs in name order; the library is no song
  // rfind with position 0 matches only at the start, making this a prefix test that leaves the
  // measured times open.
  EXPECT_EQ(got[0].rfind("./cold_start.minipsf: loops from ", 0), 0u) << got[0];
  EXPECT_NE(got[0].find(", fade 8"), std::string::npos) << got[0];
  EXPECT_EQ(got[1].rfind("./random.minipsf: undetermined: no repetition", 0), 0u) << got[1];
  EXPECT_EQ(got[2].rfind("./short_fanfare.psf: ends at ", 0), 0u) << got[2];
  // Even with --write, an undetermined song keeps its file byte for byte.
  EXPECT_EQ(read_file(dir.file("random.minipsf")), before);
  r = run("info --json cold_start.minipsf");
  auto info = nlohmann::json::parse(r.out);
  // Three passes now: 3.2 + 3 x 12.8 s.
  EXPECT_NEAR(std::stod(info[0].at("info").at("psf_length").get<std::string>()), 3200 + 3 * 12800, 50);
  // The option is in seconds and the stored value in milliseconds: --fade 8 becomes 8000.
  EXPECT_EQ(info[0].at("info").at("psf_fade"), "8000");
}

TEST_F(LengthDetectCommand, JsonTakesAnyFileName) {
  // A lone 0xE9 byte is not valid UTF-8, which JSON text requires. The report therefore shows
  // U+FFFD, the bytes EF BF BD, while the file is still opened under its real name.
  write_file(dir.file("caf\xE9.psf"), read_file(dir.file("short_fanfare.psf")));
  run_result r = run("length --detect --json 'caf\xE9.psf'");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j.at(0).at("path"), "caf\xEF\xBF\xBD.psf");
  EXPECT_EQ(j.at(0).at("result"), "end");
}

TEST_F(LengthDetectCommand, RefusesBadOptions) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"length --detect --max soon cold_start.minipsf", "--max"},
      {"length --detect --max 0 cold_start.minipsf", "--max"},
      {"length --detect --fade x cold_start.minipsf", "--fade"},
      {"length --detect --length 3:00 cold_start.minipsf", "--length"},
      {"length --write --length 3:00 cold_start.minipsf", "--write needs --detect"},
  };
  const std::string before = read_file(dir.file("cold_start.minipsf"));
  // Only the offending option has to appear in the message, so its wording may change. The last
  // two rows keep detection and the hand-set length apart.
  for (const auto& c : cases) {
    run_result r = run(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  // Every case names this file, so one comparison after the loop covers them all.
  EXPECT_EQ(read_file(dir.file("cold_start.minipsf")), before);
}

}  // namespace
