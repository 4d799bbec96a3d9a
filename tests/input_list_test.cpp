// Expanding command-line inputs: files, folders walked in sorted order, playlists.
#include "app/input_list.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host_fixture.h"

using namespace host_test;

namespace {

// Gives expand_inputs a folder, single names and a playlist, and compares the songs and problems
// that come back. The fixture writes a small tree of one-byte files for each test, so a name is
// accepted as a song here without valid song contents. Songs and problems are separate lists in
// one result, and a refused entry adds a problem without stopping the entries after it. This
// helper keeps result order, so one vector comparison checks both membership and sorting. The last
// test checks the name predicates alone and needs no files.
std::vector<std::string> relatives(const input_list& l) {
  std::vector<std::string> out;
  for (const input_song& s : l.songs) out.push_back(s.relative);
  return out;
}

class InputList : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"set/b.minipsf", "set/a.minipsf", "set/Z.PSF", "set/lib.psflib", "set/cover.jpg",
                          "set/disc 2/c.minipsf2", "set/disc 2/x.psf2lib", "set/A/d.psf", "m/e.psf"}) {
      // The parent folders must exist before the write; a folder already made for an earlier name
      // is accepted.
      std::filesystem::create_directories(std::filesystem::path(dir.file(f)).parent_path());
      write_file(dir.file(f), "x");
    }
  }
  temp_dir dir;
};

TEST_F(InputList, FolderWalkedSortedWithoutLibraries) {
  input_list l = expand_inputs({dir.file("set")});
  // Sorting is by byte, so "Z.PSF" (Z is 0x5A) precedes "a.minipsf" (a is 0x61), and folders take
  // their place among the files. The cover and both libraries drop out without a problem.
  EXPECT_EQ(relatives(l), (std::vector<std::string>{"A/d.psf", "Z.PSF", "a.minipsf", "b.minipsf", "disc 2/c.minipsf2"}));
  EXPECT_TRUE(l.problems.empty());
  for (const input_song& s : l.songs) {
    EXPECT_EQ(s.base, dir.file("set"));
    EXPECT_EQ(s.path, dir.file("set/" + s.relative));
  }
}

TEST_F(InputList, FilesNamedAndRefusals) {
  struct row {
    std::string arg;
    std::string problem;  // "" when the argument gives a song
  } rows[] = {
      {"set/a.minipsf", ""},
      {"set/cover.jpg", ""},  // named: taken whatever its extension
      {"set/lib.psflib", "set/lib.psflib: is a library, not a song"},
      {"set/disc 2/x.PSF2LIB", "set/disc 2/x.PSF2LIB: cannot open: No such file or directory"},
      {"set/disc 2/x.psf2lib", "set/disc 2/x.psf2lib: is a library, not a song"},
      {"nothing.psf", "nothing.psf: cannot open: No such file or directory"},
  };
  // The working directory belongs to the whole process, so the old one is kept for the return
  // after the loop. Relative arguments let paths and messages be compared exactly as typed.
  std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  for (const row& r : rows) {
    input_list l = expand_inputs({r.arg});
    if (r.problem.empty()) {
      ASSERT_EQ(l.songs.size(), 1u) << r.arg;
      EXPECT_EQ(l.songs[0].path, r.arg);
      // A file named directly has no base folder, and its relative name loses the typed folders:
      // "set/a.minipsf" gives "a.minipsf".
      EXPECT_EQ(l.songs[0].base, "");
      EXPECT_EQ(l.songs[0].relative, std::filesystem::path(r.arg).filename().string());
      EXPECT_TRUE(l.problems.empty()) << r.arg;
    } else {
      EXPECT_TRUE(l.songs.empty()) << r.arg;
      ASSERT_EQ(l.problems.size(), 1u) << r.arg;
      EXPECT_EQ(l.problems[0].message, r.problem);
      EXPECT_EQ(l.problems[0].path, r.arg);
    }
  }
  std::filesystem::current_path(was);
}

TEST_F(InputList, PlaylistEntriesAgainstItsFolder) {
  std::filesystem::create_directories(dir.file("lists"));
  // The list mixes a byte order mark, both line endings, comment lines, a blank line, padded text,
  // backslashes, an absolute path, a nested list and a folder.
  write_file(dir.file("lists/all.m3u8"),
             "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,Something\r\n../m/e.psf\r\n\r\n  ..\\set\\A\\d.psf  \r\n" +
                 dir.file("set/a.minipsf") + "\n../set/lib.psflib\n../gone.psf\nmore.M3U\n../set/disc 2\n");
  write_file(dir.file("lists/more.M3U"), "../set/b.minipsf\nall.m3u8\n");  // a cycle ends
  input_list l = expand_inputs({dir.file("lists/all.m3u8")});
  std::vector<std::string> paths;
  for (const input_song& s : l.songs) paths.push_back(s.path);
  // Entries are joined to the list's folder as text, so ".." stays in the path; the absolute entry
  // is taken unchanged.
  EXPECT_EQ(paths, (std::vector<std::string>{dir.file("lists/../m/e.psf"), dir.file("lists/../set/A/d.psf"),
                                             dir.file("set/a.minipsf"), dir.file("lists/../set/b.minipsf"),
                                             dir.file("lists/../set/disc 2/c.minipsf2")}));
  EXPECT_EQ(l.songs.back().relative, "c.minipsf2");  // the folder entry, after the nested list
  EXPECT_EQ(l.songs.back().base, dir.file("lists/../set/disc 2"));
  std::vector<std::string> problems;
  for (const input_problem& p : l.problems) problems.push_back(p.message);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          dir.file("lists/../set/lib.psflib") + ": is a library, not a song",
                          dir.file("lists/../gone.psf") + ": cannot open: No such file or directory",
                          dir.file("lists/all.m3u8") + ": a playlist that lists itself"}));
}

TEST_F(InputList, ExtensionsIgnoreCase) {
  struct row {
    const char* name;
    bool song, library, playlist;
  } rows[] = {{"a.PSF", true, false, false},     {"a.MiniPsf2", true, false, false}, {"a.PsfLib", false, true, false},
              {"dir.psf/x", false, false, false}, {"a.m3U8", false, false, true},     {"psf", false, false, false}};
  // "dir.psf/x" has its dot in the folder part and "psf" has none, so neither counts as having an
  // extension.
  for (const row& r : rows) {
    EXPECT_EQ(is_song_name(r.name), r.song) << r.name;
    EXPECT_EQ(is_library_name(r.name), r.library) << r.name;
    EXPECT_EQ(is_playlist_name(r.name), r.playlist) << r.name;
  }
}

}  // namespace
