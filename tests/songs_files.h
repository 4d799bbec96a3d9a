// Where the build puts the songs, and what each song file is meant to be.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

// build/<preset>/songs, beside build/<preset>/app where the kelvo binary is.
inline std::string songs_dir() {
  std::string app = KELVO_APP;
  std::string build = app.substr(0, app.rfind('/'));
  build = build.substr(0, build.rfind('/'));
  return build + "/songs";
}

// The songs are built unless the build was configured without them (KELVO_SONGS=OFF, for
// machines without the MIPS cross compiler); then the tests that play them are skipped.
#define SONGS_REQUIRED()                                                                    \
  do {                                                                                      \
    if (!KELVO_SONGS_BUILT) GTEST_SKIP() << "songs not built (configured with KELVO_SONGS=OFF)"; \
    ASSERT_EQ(access((songs_dir() + "/kelvo_driver.psflib").c_str(), R_OK), 0)             \
        << "the build should have made the songs in " << songs_dir();                       \
  } while (0)

struct song_file {
  const char* name;
  const char* lib;
  const char* lib2;
  const char* refresh;
  int length_ms;
  int fade_ms;
  uint32_t pacing;  // 0 vertical blank, 1 root counter 2, 2 interrupt hook
  bool loops;
};

inline const std::vector<song_file>& song_files() {
  static const std::vector<song_file> files = {
      {"cold_start.minipsf", "kelvo_driver.psflib", "", "", 28800, 8000, 0, true},
      {"counter_groove.minipsf", "kelvo_driver.psflib", "", "50", 22000, 4000, 1, true},
      {"slow_glass.minipsf", "kelvo_driver.psflib", "kelvo_bank2.psflib", "", 24000, 6000, 2, true},
      {"short_fanfare.psf", "", "", "", 7000, 1000, 0, false},
      {"tone_dry.minipsf", "kelvo_driver.psflib", "", "", 4000, 0, 0, false},
      {"tone_wet.minipsf", "kelvo_driver.psflib", "", "", 4000, 0, 0, false},
  };
  return files;
}
