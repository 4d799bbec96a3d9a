// kelvo info and kelvo tag, run as the user runs them.
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "host_fixture.h"

using namespace host_test;

namespace {
// Runs the built kelvo program through a shell and checks its exit status, both output streams and
// the files it leaves behind. A test first writes small containers with make_psf into the
// fixture's temporary folder, then calls run, which starts the program inside that folder, so the
// names in args are relative to it. gtest builds a new fixture for each test, so no file carries
// over to the next one.
class HostCommands : public ::testing::Test {
 protected:
  run_result run(const std::string& args) { return run_kelvo(dir, args); }
  temp_dir dir;
};

TEST_F(HostCommands, InfoShowsTheRecordAndMissingLibraries) {
  write_file(dir.file("lib.psflib"), make_psf(1, ""));
  // The lone byte E9 is not valid UTF-8, so finding C3 A9 in the output proves that the title was
  // converted.
  write_file(dir.file("song.minipsf"),
             make_psf(1, "[TAG]title=Caf\xE9\nartist=A\nartist=B\ngame=G\nlength=1:02.25\n"
                         "_lib=lib.psflib\n_lib2=gone.psflib\nreplaygain_track_gain=-6.27 dB"));
  run_result r = run("info --json song.minipsf");
  // A missing library is only a warning: the status stays 0 and the record is still printed.
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out).at(0);
  EXPECT_EQ(j.at("path"), "song.minipsf");
  EXPECT_EQ(j.at("meta").at("title"), nlohmann::json::array({"Caf\xC3\xA9"}));
  // Repeated lines of one tag form a single value joined by CR LF, not two array entries.
  EXPECT_EQ(j.at("meta").at("artist"), nlohmann::json::array({"A\r\nB"}));
  EXPECT_EQ(j.at("meta").at("album"), nlohmann::json::array({"G"}));
  // 1:02.25 is 60 s + 2.25 s, held as the text of 62250 ms.
  EXPECT_EQ(j.at("info").at("psf_length"), "62250");
  EXPECT_EQ(j.at("info").at("_lib"), "lib.psflib");
  EXPECT_EQ(j.at("info").at("codec"), "PSF");
  EXPECT_NEAR(j.at("replaygain").at("replaygain_track_gain").get<double>(), -6.27, 1e-5);
  EXPECT_DOUBLE_EQ(j.at("duration").get<double>(), 62.25);  // no fade tag: 0
  ASSERT_EQ(j.at("missing_libraries").size(), 1u);
  EXPECT_EQ(j.at("missing_libraries").at(0).at("key"), "_lib2");
  EXPECT_EQ(r.err, "kelvo: warning: song.minipsf: missing library: gone.psflib\n");

  r = run("info song.minipsf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    title: Caf\xC3\xA9\n"), std::string::npos) << r.out;
  // The second line is indented by 12 spaces, the width of "    artist: ", so B stands under A.
  EXPECT_NE(r.out.find("    artist: A\n            B\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  duration: 62.250 s (1:02.25)\n"), std::string::npos) << r.out;
}

TEST_F(HostCommands, InfoReportsEachBadFile) {
  write_file(dir.file("good.psf"), make_psf(1, "[TAG]title=T"));
  write_file(dir.file("bad.psf"), "no container");
  run_result r = run("info --json good.psf bad.psf missing.psf other.psf2");
  EXPECT_EQ(r.status, 1);
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[0].at("meta").at("title"), nlohmann::json::array({"T"}));
  // Failed files keep their place in the array, so an index still matches the order of the
  // arguments.
  for (int i = 1; i < 4; i++) EXPECT_TRUE(j[i].contains("error")) << j[i];
  EXPECT_NE(r.err.find("kelvo: bad.psf: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kelvo: missing.psf: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kelvo: other.psf2: "), std::string::npos) << r.err;  // missing
}

TEST_F(HostCommands, TagEditsAndWritesBack) {
  write_file(dir.file("a.psf"), make_psf(1, "[TAG]title=Old\nartist=A\n_lib=x.psflib\ncomment=gone\nfade=3"));
  write_file(dir.file("b.minipsf"), make_psf(1, "[TAG]title=B"));
  // One command edits both files. b.minipsf has no comment line, and removing it there is still no
  // error.
  run_result r = run("tag a.psf b.minipsf --set title=New --add artist=B --remove comment "
                     "--set game=G --set year=2001 --length 3:00 --fade 10 --set replaygain_track_gain=-1.5");
  ASSERT_EQ(r.status, 0) << r.err;
  // Changed lines stay where they stood; new ones follow, in the writer's order.
  EXPECT_EQ(tag_section(dir.file("a.psf")),
            "[TAG]title=New\nartist=A\nartist=B\n_lib=x.psflib\nfade=10\ngame=G\nyear=2001\n"
            "length=3:00\nreplaygain_track_gain=-1.50 dB");
  EXPECT_EQ(tag_section(dir.file("b.minipsf")),
            "[TAG]title=New\ngame=G\nyear=2001\nartist=B\nlength=3:00\nfade=10\n"
            "replaygain_track_gain=-1.50 dB");  // sets come before adds
  // A length of 0 removes it, and with it every length and fade line.
  r = run("tag a.psf --length 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tag_section(dir.file("a.psf")),
            "[TAG]title=New\nartist=A\nartist=B\n_lib=x.psflib\ngame=G\nyear=2001\n"
            "replaygain_track_gain=-1.50 dB");
}

TEST_F(HostCommands, TagRefusals) {
  // The bytes are kept so that the refused edit can be shown to leave the file exactly as it was.
  std::string psf3 = make_psf(3, "[TAG]title=Three");
  write_file(dir.file("three.psf"), psf3);
  write_file(dir.file("one.psf"), make_psf(1, "[TAG]title=One"));
  run_result r = run("tag three.psf --set title=X");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvo: three.psf: unsupported: PSF version byte 3"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("three.psf")), psf3);
  std::string one = read_file(dir.file("one.psf"));
  // In order: no edit at all, a length that is no number, length given through --set instead of
  // --length, an empty name, no equals sign, a library tag, and a gain that is no number.
  for (const char* args : {"one.psf", "one.psf --length abc", "one.psf --set length=3:00", "one.psf --set =x",
                           "one.psf --set title", "one.psf --add _lib=x", "one.psf --set replaygain_track_gain=loud"}) {
    r = run(std::string("tag ") + args);
    EXPECT_NE(r.status, 0) << args;
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("kelvo: ", 0), 0u) << args << ": " << r.err;
    // All cases share one file, so it is compared after each of them to tie a stray write to its
    // arguments.
    EXPECT_EQ(read_file(dir.file("one.psf")), one) << args;
  }
}
}  // namespace
