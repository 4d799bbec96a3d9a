// The song files the build makes: containers, PS-X EXE layout, tags and library naming.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "psf/psf_container.h"
#include "psf/psf_time.h"
#include "songs/driver/song_format.h"
#include "songs_files.h"

namespace {

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct parsed {
  psf_tag_table* tags = nullptr;
  std::vector<uint8_t> program;
  ~parsed() { std::free(tags); }
};

bool parse(const std::string& path, parsed& out) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint8_t* program = nullptr;
  uint64_t size = 0;
  out.tags = psf_parse(file.data(), file.size(), &program, &size);
  if (program) out.program.assign(program, program + size);
  std::free(program);
  return out.tags != nullptr;
}

// Word at an emulated RAM address inside an EXE's text, or 0 when the text does not cover it.
uint32_t text_word(const std::vector<uint8_t>& exe, uint32_t address) {
  uint32_t load = word(&exe[0x18]);
  if (address < load || address - load + 4 > exe.size() - 0x800) return 0;
  return word(&exe[0x800 + (address - load)]);
}

TEST(SongsFiles, DriverLibraryIsAnExeAtTheDriverAddress) {
  SONGS_REQUIRED();
  parsed lib;
  ASSERT_TRUE(parse(songs_dir() + "/kelvo_driver.psflib", lib));
  ASSERT_GT(lib.program.size(), 0x800u);
  EXPECT_EQ(std::memcmp(lib.program.data(), "PS-X EXE", 8), 0);
  EXPECT_EQ(word(&lib.program[0x10]), 0x80010000u);  // PC: the entry is the first word
  EXPECT_EQ(word(&lib.program[0x18]), 0x80010000u);  // text address
  EXPECT_EQ(word(&lib.program[0x1C]), lib.program.size() - 0x800);
  EXPECT_EQ(word(&lib.program[0x30]), 0u);  // SP: the loader's default
  EXPECT_LT(0x80010000u + (lib.program.size() - 0x800), SONG_DATA_BASE);
  // The two words the PSF1 open patches must not occur by chance in our program.
  EXPECT_NE(text_word(lib.program, 0x800BC090), 0x0802F040u);
  EXPECT_NE(text_word(lib.program, 0x800118B8), 0x1060FFFDu);
}

TEST(SongsFiles, EverySongHasItsTagsAndItsLibraries) {
  SONGS_REQUIRED();
  bool long_loop_seen = false;
  for (const song_file& s : song_files()) {
    SCOPED_TRACE(s.name);
    parsed p;
    ASSERT_TRUE(parse(songs_dir() + "/" + s.name, p));
    for (const char* field : {p.tags->title, p.tags->artist, p.tags->game, p.tags->year, p.tags->length, p.tags->fade}) {
      EXPECT_STRNE(field, "n/a");
      EXPECT_STRNE(field, "");
    }
    bool comment = false;
    for (uint32_t i = 0; i < p.tags->line_count; ++i) comment = comment || std::strcmp(p.tags->keys[i], "comment") == 0;
    EXPECT_TRUE(comment);
    EXPECT_EQ(psf_parse_time(p.tags->length), s.length_ms);
    EXPECT_EQ(psf_parse_time(p.tags->fade), s.fade_ms);
    EXPECT_STREQ(p.tags->lib, s.lib);
    EXPECT_STREQ(p.tags->lib2, s.lib2);
    EXPECT_STREQ(p.tags->refresh, s.refresh);
    if (s.lib[0]) {
      EXPECT_EQ(access((songs_dir() + "/" + s.lib).c_str(), R_OK), 0);
    }
    if (s.lib2[0]) {
      EXPECT_EQ(access((songs_dir() + "/" + s.lib2).c_str(), R_OK), 0);
    }
    // The song data: its header at the song address, with the pacing the song is meant to have.
    ASSERT_GT(p.program.size(), 0x800u);
    EXPECT_EQ(text_word(p.program, SONG_DATA_BASE), SONG_MAGIC);
    EXPECT_EQ(text_word(p.program, SONG_DATA_BASE + 4) & 0xFFFF, s.pacing);
    if (s.lib[0] == 0) {
      // Self-contained: the driver's entry and the song data in one text.
      EXPECT_EQ(word(&p.program[0x10]), 0x80010000u);
      EXPECT_EQ(word(&p.program[0x18]), 0x80010000u);
      EXPECT_NE(text_word(p.program, 0x800118B8), 0x1060FFFDu);
    }
    if (s.length_ms >= 20000 && s.loops) long_loop_seen = true;
  }
  EXPECT_TRUE(long_loop_seen) << "at least one looping song of 20 s or more";
}

TEST(SongsFiles, RootCounterSongTicksAt240Hz) {
  SONGS_REQUIRED();
  parsed p;
  ASSERT_TRUE(parse(songs_dir() + "/counter_groove.minipsf", p));
  // Counter 2 counts the clock / 8 and fires every target ticks: 33868800 / 8 / 240.
  EXPECT_EQ(text_word(p.program, SONG_DATA_BASE + 4) >> 16, 33868800u / 8 / 240);
}

TEST(SongsFiles, SecondBankLibrarySitsAtItsAddress) {
  SONGS_REQUIRED();
  parsed p;
  ASSERT_TRUE(parse(songs_dir() + "/kelvo_bank2.psflib", p));
  EXPECT_EQ(word(&p.program[0x18]), SONG_BANK2_BASE);
  EXPECT_EQ(text_word(p.program, SONG_BANK2_BASE), BANK_MAGIC);
  uint32_t data_size = text_word(p.program, SONG_BANK2_BASE + 8);
  EXPECT_EQ(data_size % 64, 0u);
  EXPECT_LE(SONG_SPU_BANK2 + data_size, 0x80000u - 0xADE0u) << "below the largest reverb work area";
}

}  // namespace
