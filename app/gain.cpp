/*
 * Turns a song's ReplayGain values into a sample factor, applies it to 16-bit samples, and
 * measures loudness through libebur128. A meter is initialised, fed blocks, queried and then
 * freed; its state pointer holds the library's object between calls. The queries accept a meter
 * without a state and answer as for silence.
 */
#include "app/gain.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

bool replaygain_mode_from_text(const std::string& text, replaygain_mode* out) {
  if (text == "off") *out = replaygain_mode::off;
  else if (text == "track") *out = replaygain_mode::track;
  else if (text == "album") *out = replaygain_mode::album;
  else return false;
  return true;
}

double replaygain_scale(const replaygain_info& rg, const gain_settings& settings) {
  if (settings.mode == replaygain_mode::off) return 1.0;
  bool album = settings.mode == replaygain_mode::album && rg.is_album_gain_present();
  if (!album && !rg.is_track_gain_present()) return 1.0;
  double gain = album ? rg.m_album_gain : rg.m_track_gain;
  double peak = album && rg.is_album_peak_present() ? rg.m_album_peak : rg.m_track_peak;  // -1: none
  // Decibels of amplitude, hence 20: a gain of -8 with a preamp of 2 makes -6 dB, a factor of
  // about 0.501.
  double scale = std::pow(10.0, (gain + settings.preamp_db) / 20.0);
  // With a scale of 1.5 and a peak of 0.9 the product is 1.35, so the scale drops to 1 / 0.9,
  // about 1.11. Testing peak > 0 leaves out a missing peak (-1) and a division by zero.
  if (settings.clip_prevention && peak > 0 && scale * peak > 1.0) scale = 1.0 / peak;
  return scale;
}

void apply_gain(int16_t* samples, size_t count, double scale) {
  if (scale == 1.0) return;
  for (size_t i = 0; i < count; i++) {
    double v = std::nearbyint(double(samples[i]) * scale);
    // Clamped while still a double, because converting an out-of-range value to int16_t is
    // undefined: 30000 times 1.5 becomes 32767.
    samples[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
  }
}

bool loudness_meter_init(loudness_meter& m) {
  m.state = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
  m.frames = 0;
  return m.state != nullptr;
}

void loudness_meter_free(loudness_meter& m) {
  auto* st = static_cast<ebur128_state*>(m.state);
  if (st) ebur128_destroy(&st);
  // The library clears only the local pointer, so the meter's own is reset here; a second free
  // then does nothing.
  m.state = nullptr;
}

bool loudness_meter_add(loudness_meter& m, const float* samples, size_t frames) {
  auto* st = static_cast<ebur128_state*>(m.state);
  if (!st || ebur128_add_frames_float(st, samples, frames) != EBUR128_SUCCESS) return false;
  m.frames += frames;
  return true;
}

double loudness_meter_peak(const loudness_meter& m) {
  double peak = 0;
  for (unsigned c = 0; c < 2 && m.state; c++) {
    double p = 0;
    if (ebur128_sample_peak(static_cast<ebur128_state*>(m.state), c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
  }
  return peak;
}

double loudness_meter_lufs(const loudness_meter& m) {
  double out = -HUGE_VAL;
  if (m.state) ebur128_loudness_global(static_cast<ebur128_state*>(m.state), &out);
  return out;
}

double loudness_meters_lufs(const std::vector<const loudness_meter*>& meters) {
  std::vector<ebur128_state*> states;
  for (const loudness_meter* m : meters)
    if (m && m->state) states.push_back(static_cast<ebur128_state*>(m->state));
  double out = -HUGE_VAL;
  if (!states.empty()) ebur128_loudness_global_multiple(states.data(), states.size(), &out);
  return out;
}
