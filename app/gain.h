// ReplayGain on playback and its measurement: pure functions over sample blocks. The gain is
// applied by the host after decoding; the decoder's samples are never changed by it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sdk/file_info.h"

enum class replaygain_mode { off, track, album };

struct gain_settings {
  replaygain_mode mode = replaygain_mode::off;
  double preamp_db = 0;        // added to the song's gain; not applied to songs without one
  bool clip_prevention = true; // the scale is lowered so that the peak stays at full scale
};

// "off", "track" or "album"; false for any other text.
bool replaygain_mode_from_text(const std::string& text, replaygain_mode* out);

// The factor for a song's samples: 1 when the mode is off or the song has no gain for it
// (album mode falls back to the track gain, and its peak to the track peak).
double replaygain_scale(const replaygain_info& rg, const gain_settings& settings);

// samples (interleaved, count of them) times scale, rounded to nearest and clamped to
// -32768..32767. A scale of exactly 1 leaves them as they are.
void apply_gain(int16_t* samples, size_t count, double scale);

// ReplayGain 2.0 reference level in LUFS.
constexpr double replaygain_reference_lufs = -18.0;

// One song's measurement: EBU R128 integrated loudness and the sample peak (1.0 = full
// scale), over 44100 Hz stereo frames fed in blocks.
struct loudness_meter {
  void* state = nullptr;  // the loudness library's state
  uint64_t frames = 0;
};

// False when the library cannot make its state.
bool loudness_meter_init(loudness_meter& m);
void loudness_meter_free(loudness_meter& m);
// frames of interleaved left/right samples, full scale +-1.
bool loudness_meter_add(loudness_meter& m, const float* samples, size_t frames);
// The largest sample magnitude so far (1.0 = full scale).
double loudness_meter_peak(const loudness_meter& m);
// Integrated loudness in LUFS; -infinity for silence (nothing above the gate).
double loudness_meter_lufs(const loudness_meter& m);
// Integrated loudness of several songs taken together (an album), as one programme.
double loudness_meters_lufs(const std::vector<const loudness_meter*>& meters);

// The gain in dB that brings a loudness to the reference.
inline double replaygain_gain_for(double lufs) { return replaygain_reference_lufs - lufs; }
