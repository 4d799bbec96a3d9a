// Song definitions as the build tool holds them, and their encoding into the driver's format.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/pack_container.h"
#include "songs/driver/song_format.h"

// Samples of bank 1 (the driver library) and bank 2 (the "_lib2" library), by index.
enum bank1_sample : uint8_t { s_sine, s_saw, s_square, s_bass, s_kick, s_snare, s_hat, s_lfo, s_silence, s_organ };
enum bank2_sample : uint8_t { s_pad, s_bell };

// One track's command stream, with its running length in ticks.
struct track_writer {
  std::vector<uint8_t> bytes;
  uint32_t ticks = 0;
  void instrument(uint8_t index);
  void volume(uint8_t left, uint8_t right);
  void note(uint8_t note, uint16_t gate, uint16_t wait);  // gate 0: held
  void rest(uint32_t wait);
  void mark();
  void jump();
  void end();
};

struct song_track {
  uint8_t voice;
  track_writer commands;
};

struct song_definition {
  std::string name;  // file stem
  std::string kind;  // "minipsf" or "psf"
  uint16_t pacing = SONG_PACE_VSYNC;
  uint16_t tick_target = 0;
  uint16_t reverb = SONG_REVERB_OFF;
  int16_t reverb_volume = 0;
  std::vector<song_instrument> instruments;
  std::vector<song_track> tracks;
  std::vector<pack_tag> tags;  // written in this order
};

constexpr uint16_t adsr1(bool attack_exp, int attack_rate, int decay_rate, int sustain_level) {
  return uint16_t((attack_exp ? 0x8000 : 0) | attack_rate << 8 | decay_rate << 4 | sustain_level);
}
constexpr uint16_t adsr2(bool sustain_exp, bool sustain_down, int sustain_rate, bool release_exp, int release_rate) {
  return uint16_t((sustain_exp ? 0x8000 : 0) | (sustain_down ? 0x4000 : 0) | sustain_rate << 6 |
                  (release_exp ? 0x20 : 0) | release_rate);
}

// The song data image: header at SONG_DATA_BASE, instruments, tracks.
std::vector<uint8_t> song_image(const song_definition& song);

// Every song and fixture that the build makes (songs_music.cpp).
std::vector<song_definition> all_songs();

// The songs that length detection is tested on (songs_detect.cpp).
std::vector<song_definition> detect_songs();
