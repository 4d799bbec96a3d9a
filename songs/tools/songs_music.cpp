// The demo songs and the test-tone fixtures, written against the driver's command format.
#include <cstdio>

#include "songs/tools/song_writer.h"
#include "songs/tools/tone_fixture.h"

namespace {

// A length in steps keeps melodies independent of tempo; phrase turns it into ticks.
struct step {
  int note;  // MIDI note, -1 rest
  int steps;
};

// Notes of `len` steps each; each sounds for gate_percent of its length (at least one tick).
void phrase(track_writer& t, const std::vector<step>& notes, int step_ticks, int gate_percent) {
  for (const step& s : notes) {
    uint32_t ticks = uint32_t(s.steps * step_ticks);
    if (s.note < 0) {
      t.rest(ticks);
      continue;
    }
    // The division rounds down: two steps of 6 ticks at 80 percent give 12 ticks and a gate of 9,
    // so the voice is released 3 ticks before the next note.
    uint32_t gate = ticks * uint32_t(gate_percent) / 100;
    if (gate < 1) gate = 1;
    if (gate >= ticks) gate = ticks - 1;
    t.note(uint8_t(s.note), uint16_t(gate), uint16_t(ticks));
  }
}

// A drum line: 'x' hits `note`, any other character rests one step.
void pattern(track_writer& t, const char* hits, int step_ticks, uint8_t note, uint16_t gate) {
  // Each character takes exactly one step whether it hits or rests, so strings of equal length
  // keep the drum tracks in time with each other. Sixteen characters make one bar in cold_start
  // and counter_groove.
  for (const char* p = hits; *p; ++p) {
    if (*p == 'x')
      t.note(note, gate, uint16_t(step_ticks));
    else
      t.rest(uint32_t(step_ticks));
  }
}

// Works in tenths of a second and drops anything finer. 28800 ms is 288 tenths and gives "0:28.8",
// while 22000 ms has no odd tenth and gives "0:22".
std::string time_text(uint32_t ms) {
  char text[32];
  uint32_t tenths = ms / 100;
  if (tenths % 10)
    std::snprintf(text, sizeof text, "%u:%02u.%u", tenths / 600, tenths / 10 % 60, tenths % 10);
  else
    std::snprintf(text, sizeof text, "%u:%02u", tenths / 600, tenths / 10 % 60);
  return text;
}

void tag(song_definition& s, const std::string& title, uint32_t length_ms, uint32_t fade_ms, const std::string& comment) {
  // Inserting at the front keeps these tags ahead of any already present. The callers push their
  // library tags afterwards, and that order is the order in the tag file.
  s.tags.insert(s.tags.begin(), {{"title", title}, {"artist", "Kelvo"}, {"game", "Kelvo Demo Songs"},
                                 {"year", "2026"}, {"length", time_text(length_ms)},
                                 {"fade", time_text(fade_ms)}, {"comment", comment}});
}

constexpr uint16_t hold = adsr2(false, false, 0x7F, false, 10);  // sustain stays; quick release

// The drum samples fade out by themselves, so the envelope only has to open at once and stay at
// its highest sustain level for the length of the gate.
const song_instrument kick{1, s_kick, 0, 0, adsr1(false, 0, 15, 15), hold};
const song_instrument snare{1, s_snare, 0, 0, adsr1(false, 0, 15, 15), hold};
// The noise flag replaces the sample's sound, so the voice plays a looping silent sample that
// keeps it running for as long as the envelope needs. Sustain level 0 lets the decay shape the
// short tick.
const song_instrument hat{1, s_silence, INSTR_NOISE, 0, adsr1(false, 0, 9, 0), adsr2(false, false, 0x7F, false, 6)};
const song_instrument bass{1, s_bass, 0, 0, adsr1(false, 20, 8, 10), hold};

// Chords as three notes each, one per pad voice.
void chords(std::vector<track_writer*> voices, const std::vector<std::vector<int>>& progression, int ticks) {
  for (const std::vector<int>& chord : progression) {
    // Voice v takes note v of each chord without a check, so a chord needs at least as many notes
    // as there are voices; slow_glass passes four of each. The gate ends 4 ticks early to leave
    // room for the release, so ticks must be greater than 4.
    for (size_t v = 0; v < voices.size(); ++v)
      voices[v]->note(uint8_t(chord[v]), uint16_t(ticks - 4), uint16_t(ticks));
  }
}

// "Cold Start": the demo. Vertical-blank paced, studio reverb, noise hi-hat, vibrato lead
// (pitch modulation from the voice below it). Two bars of intro, then an eight-bar loop.
song_definition cold_start() {
  song_definition s;
  s.name = "cold_start";
  s.kind = "minipsf";
  s.pacing = SONG_PACE_VSYNC;
  s.reverb = SONG_REVERB_STUDIO_LARGE;
  s.reverb_volume = 0x2400;
  // INSTR_FM takes its modulation from the voice numbered one lower, so this instrument only gets
  // its vibrato if the lfo track sits directly before the lead in the track list below.
  const song_instrument lead{1, s_square, INSTR_FM | INSTR_REVERB, 0, adsr1(false, 27, 10, 12), adsr2(false, false, 0x7F, false, 11)};
  const song_instrument organ{1, s_organ, INSTR_REVERB, 0, adsr1(false, 40, 8, 13), adsr2(false, false, 0x7F, false, 13)};
  const song_instrument lfo{1, s_lfo, 0, 0, adsr1(false, 0, 15, 15), hold};
  // The instrument commands below use positions in this list, so inserting or reordering an entry
  // means changing those numbers too.
  s.instruments = {kick, snare, hat, bass, lead, organ, lfo};
  // At 60 ticks a second a 16th lasts 0.1 s, which makes a bar 96 ticks or 1.6 s.
  const int st = 6;  // ticks per 16th: 150 beats a minute
  const int bar = 16 * st;
  track_writer k, sn, h, b, l, m, p1, p2, p3;
  // Drums and lead wait out the 192-tick intro that bass and pads fill with notes, so that these
  // tracks all reach their loop mark on the same tick.
  for (track_writer* t : {&k, &sn, &h, &l}) t->rest(2 * bar);
  // Instruments and volumes are set ahead of the mark, so they are sent once and not again on each
  // pass of the loop.
  k.instrument(0), sn.instrument(1), h.instrument(2), b.instrument(3), l.instrument(4), m.instrument(6);
  for (track_writer* t : {&p1, &p2, &p3}) t->instrument(5), t->volume(32, 32);
  k.volume(64, 64), sn.volume(40, 36), h.volume(18, 26), b.volume(64, 64), l.volume(48, 56);
  // Gate 0 means the note is never released. Note 45 is two octaves below note 69, where the lfo
  // sample runs at 24.6 Hz, so it runs at a quarter of that, about 6.15 Hz.
  m.note(45, 0, 1);  // the modulator: a 6 Hz wave, held for the whole song
  // This track has nothing to repeat, so it ends here and is left out of the mark and jump lists.
  m.end();
  std::vector<std::vector<int>> intro = {{57, 60, 64}, {56, 59, 64}};
  std::vector<std::vector<int>> prog = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62},
                                        {57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {56, 59, 64}};
  chords({&p1, &p2, &p3}, intro, bar);
  int roots_intro[] = {45, 40};
  // The eight notes of two steps each fill one bar of 16 steps, so two roots cover the same 192
  // ticks as the two intro chords.
  for (int r : roots_intro) phrase(b, {{r, 2}, {r, 2}, {r + 12, 2}, {r, 2}, {r, 2}, {r + 12, 2}, {r, 2}, {r + 7, 2}}, st, 80);
  // The loop body that follows must last the same on each of these tracks, or they drift apart a
  // little more with every pass. Here it is 8 bars, 128 steps or 768 ticks, which also is the sum
  // of the lead's steps.
  for (track_writer* t : {&k, &sn, &h, &b, &l, &p1, &p2, &p3}) t->mark();
  chords({&p1, &p2, &p3}, prog, bar);
  int roots[] = {45, 41, 36, 43, 45, 41, 43, 40};
  for (int r : roots) phrase(b, {{r, 2}, {r, 2}, {r + 12, 2}, {r, 2}, {r, 2}, {r + 12, 2}, {r, 2}, {r + 7, 2}}, st, 80);
  for (int i = 0; i < 8; ++i) {
    pattern(k, "x...x...x...x...", st, 69, 4);
    // The last bar adds two snare hits as a fill leading back to the loop start.
    pattern(sn, i == 7 ? "....x.......x.xx" : "....x.......x...", st, 69, 4);
    pattern(h, "x.x.x.x.x.xxx.x.", st, 69, 2);
  }
  phrase(l, {{76, 4}, {74, 2}, {72, 2}, {74, 4}, {76, 4}, {77, 6}, {76, 2}, {74, 4}, {72, 4},
             {72, 4}, {74, 2}, {76, 2}, {79, 6}, {76, 2}, {74, 12}, {-1, 4},
             {81, 4}, {79, 2}, {76, 2}, {79, 4}, {81, 4}, {77, 6}, {76, 2}, {77, 4}, {81, 4},
             {79, 4}, {77, 2}, {76, 2}, {74, 4}, {71, 4}, {68, 8}, {71, 4}, {76, 4}}, st, 85);
  for (track_writer* t : {&k, &sn, &h, &b, &l, &p1, &p2, &p3}) t->jump();
  uint8_t voice = 0;
  // Voice numbers follow the order of this list: m gets voice 4 and l voice 5, the neighbours that
  // pitch modulation needs. The tracks are copied here, so commands added to the writers later
  // would not reach the song.
  for (track_writer* t : {&k, &sn, &h, &b, &m, &l, &p1, &p2, &p3}) s.tracks.push_back({voice++, *t});
  // Intro 3.2 s, loop 12.8 s: the loop plays twice, then fades.
  tag(s, "Cold Start", 28800, 8000, "Kelvo driver: vertical-blank events, studio reverb, noise hi-hat, vibrato by pitch modulation");
  s.tags.push_back({"_lib", "kelvo_driver.psflib"});
  return s;
}

// "Counter Groove": paced by root counter 2 at 240 ticks a second, on a 50 Hz machine.
song_definition counter_groove() {
  song_definition s;
  s.name = "counter_groove";
  s.kind = "minipsf";
  s.pacing = SONG_PACE_RCNT2;
  // The division gives 17640, which fits the 16-bit field. Event rates below about 65 a second
  // would not fit.
  s.tick_target = 4233600 / 240;  // clock / 8 ticks between events
  s.reverb = SONG_REVERB_STUDIO_LARGE;
  s.reverb_volume = 0x1800;
  const song_instrument arp{1, s_saw, INSTR_REVERB, 0, adsr1(false, 24, 9, 6), adsr2(false, false, 0x7F, false, 10)};
  s.instruments = {kick, snare, hat, bass, arp};
  const int st = 30;  // ticks per 16th: 120 beats a minute
  track_writer b, a, k, sn, h;
  k.instrument(0), sn.instrument(1), h.instrument(2), b.instrument(3), a.instrument(4);
  k.volume(88, 88), sn.volume(70, 76), h.volume(40, 28), b.volume(90, 90), a.volume(44, 36);
  // Bass and arpeggio stay silent for one bar of 480 ticks while the drums play theirs, so the
  // five marks fall on the same tick.
  for (track_writer* t : {&b, &a}) t->rest(16 * st);
  pattern(k, "x.......x.......", st, 69, 20);
  pattern(sn, "....x.......x...", st, 69, 20);
  pattern(h, "..x...x...x...x.", st, 69, 8);
  for (track_writer* t : {&b, &a, &k, &sn, &h}) t->mark();
  int roots[] = {38, 34, 41, 36};
  // Semitones from each root to its third: 3 makes the first chord minor, 4 makes the others
  // major.
  int thirds[] = {3, 4, 4, 4};
  for (int i = 0; i < 4; ++i) {
    int r = roots[i];
    phrase(b, {{r, 3}, {r, 1}, {-1, 2}, {r + 12, 2}, {r, 3}, {r + 7, 1}, {r + 10, 2}, {r + 12, 2}}, st, 70);
    // The arpeggio sits two octaves above the bass root. In the first bar r is 38, so c is 62 and
    // the minor third t3 is 65.
    int c = r + 24, t3 = c + thirds[i];
    // Sixteen notes of one step fill the bar, as do the bass line's eight entries and the
    // 16-character drum patterns, which keeps the four-bar loop equal on all tracks.
    phrase(a, {{c, 1}, {t3, 1}, {c + 7, 1}, {c + 12, 1}, {c + 7, 1}, {t3, 1}, {c, 1}, {t3, 1},
               {c + 7, 1}, {c + 12, 1}, {t3 + 12, 1}, {c + 12, 1}, {c + 7, 1}, {t3, 1}, {c + 7, 1}, {c + 12, 1}}, st, 60);
    pattern(k, "x.....x...x.....", st, 69, 20);
    pattern(sn, "....x.......x..x", st, 69, 20);
    pattern(h, "x.x.x.x.x.x.x.xx", st, 69, 8);
  }
  for (track_writer* t : {&b, &a, &k, &sn, &h}) t->jump();
  uint8_t voice = 0;
  for (track_writer* t : {&b, &a, &k, &sn, &h}) s.tracks.push_back({voice++, *t});
  // Intro 2 s, loop 8 s.
  tag(s, "Counter Groove", 22000, 4000, "Kelvo driver: root counter 2 events at 240 Hz, 50 Hz refresh, saw arpeggio");
  s.tags.push_back({"_lib", "kelvo_driver.psflib"});
  // This sets the refresh rate only; the tempo comes from the root counter and does not follow it.
  s.tags.push_back({"_refresh", "50"});
  return s;
}

// "Slow Glass": pads and bells from the second sample bank ("_lib2", uploaded through the
// data port), hall reverb, paced through the kernel's interrupt hook.
song_definition slow_glass() {
  song_definition s;
  s.name = "slow_glass";
  s.kind = "minipsf";
  s.pacing = SONG_PACE_VSYNC_HOOK;
  s.reverb = SONG_REVERB_HALL;
  s.reverb_volume = 0x3000;
  // Both instruments name bank 2, so the song depends on the second library tag pushed at the end
  // as well as on the driver library.
  const song_instrument pad{2, s_pad, INSTR_REVERB, 0, adsr1(false, 52, 15, 15), adsr2(false, false, 0x7F, false, 14)};
  const song_instrument bell{2, s_bell, INSTR_REVERB, 0, adsr1(false, 10, 6, 6), adsr2(true, true, 0x3F, false, 12)};
  s.instruments = {pad, bell};
  const int chord_ticks = 120;
  track_writer p1, p2, p3, p4, be;
  // The mark comes straight after the setup, so there is no intro and the loop starts with the
  // first chord.
  for (track_writer* t : {&p1, &p2, &p3, &p4}) t->instrument(0), t->volume(44, 44), t->mark();
  // These replace the even 44, 44 balance and spread the outer chord notes, the lowest to the left
  // and the highest to the right. They stand after the mark, so each pass sends them again.
  p1.volume(56, 30), p4.volume(30, 56);
  be.instrument(1), be.volume(70, 70), be.mark();
  chords({&p1, &p2, &p3, &p4}, {{48, 55, 59, 64}, {45, 52, 55, 60}, {41, 48, 52, 57}, {43, 50, 53, 59}}, chord_ticks);
  phrase(be, {{76, 3}, {79, 1}, {83, 4}, {81, 2}, {79, 2}, {76, 4}, {-1, 4}, {72, 2}, {74, 2}, {76, 4},
              {74, 2}, {71, 2}, {-1, 4}}, 15, 90);
  for (track_writer* t : {&p1, &p2, &p3, &p4, &be}) t->jump();
  uint8_t voice = 0;
  for (track_writer* t : {&p1, &p2, &p3, &p4, &be}) s.tracks.push_back({voice++, *t});
  tag(s, "Slow Glass", 24000, 6000, "Kelvo driver: second sample bank, interrupt hook, hall reverb");
  s.tags.push_back({"_lib", "kelvo_driver.psflib"});
  s.tags.push_back({"_lib2", "kelvo_bank2.psflib"});
  return s;
}

// "Short Fanfare": a self-contained PSF (driver and song in one program), no loop.
song_definition short_fanfare() {
  song_definition s;
  s.name = "short_fanfare";
  s.kind = "psf";
  s.pacing = SONG_PACE_VSYNC;
  const song_instrument brass{1, s_saw, 0, 0, adsr1(false, 26, 10, 11), adsr2(false, false, 0x7F, false, 11)};
  const song_instrument lead{1, s_square, 0, 0, adsr1(false, 26, 10, 12), adsr2(false, false, 0x7F, false, 11)};
  // There is no hi-hat in this list, so the bass is instrument 2 here and not 3 as in the songs
  // above.
  s.instruments = {kick, snare, bass, brass, lead};
  const int st = 8;
  track_writer k, sn, b, h1, h2, l;
  // Both horns share instrument 3 and differ in their notes and in their mirrored left and right
  // volumes.
  k.instrument(0), sn.instrument(1), b.instrument(2), h1.instrument(3), h2.instrument(3), l.instrument(4);
  k.volume(84, 84), sn.volume(70, 70), l.volume(70, 70), h1.volume(44, 30), h2.volume(30, 44), b.volume(88, 88);
  phrase(l, {{67, 2}, {67, 2}, {67, 2}, {72, 10}, {-1, 4}, {71, 2}, {72, 2}, {74, 2}, {76, 8}, {74, 2}, {76, 2},
             {79, 16}, {-1, 8}}, st, 85);
  phrase(h1, {{-1, 6}, {64, 14}, {67, 12}, {67, 16}, {-1, 8}}, st, 90);
  phrase(h2, {{-1, 6}, {60, 14}, {62, 12}, {64, 16}, {-1, 8}}, st, 90);
  phrase(b, {{-1, 6}, {36, 4}, {43, 4}, {36, 4}, {43, 2}, {35, 4}, {43, 4}, {38, 4}, {36, 16}, {-1, 8}}, st, 80);
  pattern(k, "......x...x...x.....x...x...x...x...............", st, 69, 6);
  pattern(sn, "xxx.........x.......x.......x.......x...........", st, 69, 6);
  // Every track ends instead of jumping, so none of them needs a mark.
  for (track_writer* t : {&k, &sn, &b, &h1, &h2, &l}) t->end();
  uint8_t voice = 0;
  for (track_writer* t : {&k, &sn, &b, &h1, &h2, &l}) s.tracks.push_back({voice++, *t});
  // No library tag follows, because this program already contains the driver.
  tag(s, "Short Fanfare", 7000, 1000, "Kelvo driver and song in one self-contained PSF");
  return s;
}

// The test tones: one sine voice, two notes of fixed pitch and balance (tone_fixture.h).
song_definition tone(bool wet) {
  song_definition s;
  s.name = wet ? "tone_wet" : "tone_dry";
  s.kind = "minipsf";
  s.pacing = SONG_PACE_VSYNC;
  // The dry and wet tones differ in reverb settings, name and title only; notes, envelope and
  // timing are the same, so measurements of the two can be compared.
  s.reverb = wet ? SONG_REVERB_HALL : SONG_REVERB_OFF;
  s.reverb_volume = wet ? 0x3000 : 0;
  s.instruments = {{1, s_sine, uint8_t(wet ? INSTR_REVERB : 0), 0, adsr1(false, 27, 15, 15),
                    adsr2(false, false, 0x7F, false, tone_release_rate)}};
  track_writer t;
  t.instrument(0);
  t.volume(tone_note1_left, tone_note1_right);
  // The gate of 60 ticks inside a wait of 120 gives one second of tone and one of silence. The
  // release takes about 46 ms, so the voice is quiet long before the balance changes for the
  // second note.
  t.note(tone_note1, tone_gate_ticks, tone_note2_tick);
  t.volume(tone_note2_left, tone_note2_right);
  // The wait is the distance to the end tick, 240 - 120 = 120, so the track ends at tick 240,
  // which is the tagged length of 4000 ms.
  t.note(tone_note2, tone_gate_ticks, tone_end_tick - tone_note2_tick);
  t.end();
  s.tracks.push_back({0, t});
  tag(s, wet ? "Test Tone (reverb)" : "Test Tone", tone_length_ms, 0,
      "Kelvo fixture: sine notes 81 and 76 at fixed balance, then silence");
  s.tags.push_back({"_lib", "kelvo_driver.psflib"});
  return s;
}

}  // namespace

std::vector<song_definition> all_songs() {
  return {cold_start(), counter_groove(), slow_glass(), short_fanfare(), tone(false), tone(true)};
}
