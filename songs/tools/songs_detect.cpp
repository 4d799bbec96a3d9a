// Songs for testing length detection: loops of known start and length, a silent gap inside a
// loop, a sequence that never repeats, and a song that ends. Each track's loop body lasts the
// same number of ticks, so the song's loop is one body long.
#include <cstdint>

#include "songs/tools/song_writer.h"

namespace {

// Deterministic pseudo-random numbers (a 32-bit linear congruential generator).
struct lcg {
  uint32_t state;
  uint32_t next(uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  }
};

constexpr uint16_t quick_release = adsr2(false, false, 0x7F, false, 10);
const song_instrument lead{1, s_square, 0, 0, adsr1(false, 20, 8, 10), quick_release};
const song_instrument low{1, s_bass, 0, 0, adsr1(false, 20, 8, 10), quick_release};

// Random notes filling exactly `ticks` ticks; each is 3-14 ticks long and sounds for all but
// its last two ticks, so the voice is silent again before the next note.
void random_notes(track_writer& t, lcg& g, uint32_t ticks, int lowest, int range) {
  while (ticks > 0) {
    uint32_t length = 3 + g.next(12);
    if (length > ticks || ticks - length < 3) length = ticks;
    t.note(uint8_t(lowest + int(g.next(uint32_t(range)))), uint16_t(length - 2), uint16_t(length));
    ticks -= length;
  }
}

song_definition base(const char* name, uint16_t pacing) {
  song_definition s;
  s.name = name;
  s.kind = "minipsf";
  s.pacing = pacing;
  s.instruments = {lead, low};
  return s;
}

// Two voices of random notes: intro_ticks, then a loop body of loop_ticks repeated forever
// (loop_ticks 0: the tracks end after the intro).
song_definition random_song(const char* name, uint16_t pacing, uint32_t seed, uint32_t intro_ticks, uint32_t loop_ticks) {
  song_definition s = base(name, pacing);
  lcg g{seed};
  track_writer a, b;
  a.instrument(0), b.instrument(1);
  a.volume(80, 70), b.volume(70, 80);
  random_notes(a, g, intro_ticks, 60, 24);
  random_notes(b, g, intro_ticks, 36, 12);
  if (loop_ticks) {
    a.mark(), b.mark();
    random_notes(a, g, loop_ticks, 60, 24);
    random_notes(b, g, loop_ticks, 36, 12);
    a.jump(), b.jump();
  } else {
    a.end(), b.end();
  }
  s.tracks = {{0, a}, {1, b}};
  return s;
}

// A loop whose middle is 6 s of silence: every note has ended well before it.
song_definition gap_song() {
  song_definition s = base("detect_gap", SONG_PACE_VSYNC);
  lcg g{77};
  track_writer a, b;
  a.instrument(0), b.instrument(1);
  random_notes(a, g, 45, 60, 24);
  random_notes(b, g, 45, 36, 12);
  a.mark(), b.mark();
  for (track_writer* t : {&a, &b}) {
    random_notes(*t, g, 120, t == &a ? 60 : 36, 12);
    t->rest(360);
    random_notes(*t, g, 150, t == &a ? 60 : 36, 12);
    t->jump();
  }
  s.tracks = {{0, a}, {1, b}};
  return s;
}

// A loop whose last note is held past the loop point: its key-off falls into the next pass,
// during the rest that opens the loop, so the first pass lacks it.
song_definition tie_song() {
  song_definition s = base("detect_tie", SONG_PACE_VSYNC);
  lcg g{31};
  track_writer a, b;
  a.instrument(0), b.instrument(1);
  random_notes(a, g, 40, 60, 24);
  random_notes(b, g, 40, 36, 12);
  a.mark(), b.mark();
  a.rest(30);
  random_notes(a, g, 200, 60, 24);
  a.note(64, 40, 20);  // released 20 ticks into the next pass
  random_notes(b, g, 250, 36, 12);
  a.jump(), b.jump();
  s.tracks = {{0, a}, {1, b}};
  return s;
}

}  // namespace

std::vector<song_definition> detect_songs() {
  std::vector<song_definition> songs = {
      random_song("detect_long", SONG_PACE_VSYNC, 11, 90, 3 * 60 * 60),  // 3:00 loop after 1.5 s
      random_song("detect_odd", SONG_PACE_RCNT2, 23, 37, 301),           // odd tick rate and counts
      gap_song(),
      tie_song(),
      random_song("detect_random", SONG_PACE_VSYNC, 5, 5 * 60 * 60, 0),  // 5:00, no repetition
      random_song("detect_oneshot", SONG_PACE_VSYNC, 9, 400, 0),         // ends after 6.7 s
  };
  songs[1].tick_target = 24473;  // 173 ticks a second, 254.9 frames each
  for (song_definition& s : songs) s.tags = {{"title", s.name}, {"_lib", "kelvo_driver.psflib"}};
  return songs;
}
