/*
 * Runs the built kelvo program through the shell and checks what its tags and demo-psf commands
 * print, return and write. PSF images are assembled in memory, saved under a path holding the
 * process id, and read by the child; run_kelvo hands back its exit code and both streams. Those
 * streams land in two files that later calls in the same process overwrite, so calls must not
 * overlap. The demo-psf test also calls the parser directly, on the file the program wrote.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "psf/psf_container.h"
#include "psf_test_image.h"

using namespace psf_test;

namespace {

struct run_result {
  int exit_code;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Per process: ctest runs the tests of this file in parallel processes.
std::string temp_path(const std::string& name) {
  return testing::TempDir() + "kelvo_tags_" + std::to_string(getpid()) + "_" + name;
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before a child opens it.
void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// args goes into the shell command unquoted, so a path with spaces or shell characters would be
// split or interpreted. std::system waits for the child, so both files are complete when slurp
// reads them; -1 marks a status that is no normal exit.
run_result run_kelvo(const std::string& args) {
  const std::string out = temp_path("stdout"), err = temp_path("stderr");
  const std::string cmd = std::string(KELVO_APP) + " " + args + " >" + out + " 2>" + err;
  int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

const std::string program(3000, 'p');

}  // namespace

TEST(KelvoTags, JsonHoldsTagsLinesAndMetadata) {
  const std::string path = temp_path("song.psf");
  write_file(path, with_tags(make_image(program, "RRRRR"),
                             "title=Song\n_lib=base.psflib\nlength=1:00\r\nfade=5\nvolume=2\n"
                             "comment=\"quoted\" \\ back\tslash\n"));
  run_result r = run_kelvo("tags --json " + path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The library is not there: a warning, as when the song is played.
  EXPECT_EQ(r.err, "kelvo: warning: " + path + ": missing library: " + testing::TempDir() + "base.psflib\n");
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["tags"]["title"], "Song");
  EXPECT_EQ(doc["tags"]["lib"], "base.psflib");
  EXPECT_TRUE(doc["tags"]["lib9"].is_null());    // absent tags are null,
  EXPECT_TRUE(doc["tags"]["artist"].is_null());  // not the table's "n/a"
  EXPECT_EQ(doc["tags"]["length"], "1:00");  // the CR belongs to the line end
  // Absent tags keep their key with a null value, so the count is 18 although the file sets six.
  EXPECT_EQ(doc["tags"].size(), 18u);
  ASSERT_EQ(doc["lines"].size(), 6u);
  // The lines keep each key as written, underscore included, where the tags object calls it lib.
  EXPECT_EQ(doc["lines"][1]["key"], "_lib");
  EXPECT_EQ(doc["lines"][5]["value"], "\"quoted\" \\ back\tslash");
  EXPECT_EQ(doc["metadata"]["length_ms"], 60000);
  EXPECT_EQ(doc["metadata"]["fade_ms"], 5000);
  EXPECT_EQ(doc["metadata"]["total_ms"], 65000);
  EXPECT_EQ(doc["metadata"]["volume"], 64);
  EXPECT_EQ(doc["reserved_size"], 5);
  EXPECT_EQ(doc["program_size"], 3000);
}

TEST(KelvoTags, JsonTextsAreByteExact) {
  const std::string path = temp_path("bytes.psf");
  // Valid UTF-8 (Caf\u00e9, a 4-byte emoji), then bytes that are not: a lone Latin-1 0xE9,
  // a cut sequence, an overlong slash, an encoded surrogate, and a control byte.
  write_file(path, with_tags(make_image(""), "title=Caf\xC3\xA9 \xF0\x9F\x8E\xB5\n"
                                             "artist=Caf\xE9\n"
                                             "game=\xE2\x82\n"
                                             "year=\xC0\xAF\xED\xA0\x80\x01\n"));
  run_result r = run_kelvo("tags --json " + path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Valid UTF-8 must pass through unescaped, while each byte of a broken sequence gets its own
  // escape: E2 82 becomes two.
  EXPECT_NE(r.out.find("\"Caf\xC3\xA9 \xF0\x9F\x8E\xB5\""), std::string::npos);
  EXPECT_NE(r.out.find("\"Caf\\u00e9\""), std::string::npos);
  EXPECT_NE(r.out.find("\"\\u00e2\\u0082\""), std::string::npos);
  EXPECT_NE(r.out.find("\"\\u00c0\\u00af\\u00ed\\u00a0\\u0080\\u0001\""), std::string::npos);
  auto doc = nlohmann::json::parse(r.out);  // throws on invalid JSON or UTF-8
  EXPECT_EQ(doc["tags"]["title"], "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
  // Parsed, this equals the first word of the title, so only the search in the raw output above
  // tells the two spellings apart.
  EXPECT_EQ(doc["tags"]["artist"], "Caf\xC3\xA9");  // the byte 0xE9 read as Latin-1
  EXPECT_EQ(doc["program_size"], 0);
}

TEST(KelvoTags, TextOutputListsFieldsLinesAndMetadata) {
  const std::string path = temp_path("text.psf");
  write_file(path, with_tags(make_image(program), "title=Plain\nunknown=kept\nlength=2:00\n"));
  run_result r = run_kelvo("tags " + path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* want : {"title:     Plain", "unknown=kept", "length_ms: 120000", "program_size: 3000"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

TEST(KelvoTags, FailuresGiveOneLineThatSaysWhich) {
  const std::string compressed = deflate_bytes(program);
  const std::string garbage(40, 'g');
  // Each image isolates one failure: crc holds a valid stream with a checksum one too high, zlib a
  // matching checksum over bytes that do not inflate, and short claims 1000 compressed bytes but
  // has two.
  const struct {
    const char* name;
    std::string image;
    const char* message;
  } cases[] = {
      {"missing", "", "cannot open"},
      {"not_psf", "hello, world\n", "not a PSF file"},
      {"crc", raw_image(0, uint32_t(compressed.size()), crc_of(compressed) + 1, compressed), "CRC mismatch"},
      {"zlib", raw_image(0, uint32_t(garbage.size()), crc_of(garbage), garbage), "broken zlib stream"},
      {"short", raw_image(0, 1000, 0, "xx"), "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path(c.name);
    // Process ids are reused, so a file left by an earlier run could otherwise give the missing
    // case something to open.
    std::remove(path.c_str());
    if (std::string(c.name) != "missing") write_file(path, c.image);
    for (const char* flag : {"", "--json "}) {
      run_result r = run_kelvo(std::string("tags ") + flag + path);
      EXPECT_NE(r.exit_code, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("kelvo: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      // The first newline must be the last character, hence exactly one line. On empty text both
      // sides would be npos and agree; the prefix check above rules that out.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

TEST(KelvoDemoPsf, WritesAPsfWithAnExecutableAndTags) {
  const std::string path = temp_path("demo.psf");
  ASSERT_EQ(run_kelvo("demo-psf " + path).exit_code, 0);
  const std::string image = slurp(path);
  uint8_t* exe = nullptr;
  uint64_t exe_size = 0;
  psf_tag_table* t = psf_parse(bytes(image), image.size(), &exe, &exe_size);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(image[3], '\x01');
  ASSERT_EQ(exe_size, 4096u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(exe), 8), "PS-X EXE");
  EXPECT_STREQ(t->title, "Kelvo demo");
  // An absent tag reads n/a in the table, so other text shows that a length was written.
  EXPECT_STRNE(t->length, "n/a");
  std::free(exe);
  std::free(t);
}
