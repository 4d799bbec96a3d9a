/*
 * Computes the bank samples as floating-point waves and scales each to a chosen 16-bit peak. Loops
 * are sums of sines that fit the length in whole cycles, while drums are decaying sines and
 * filtered noise. The noise starts from a fixed state for each sound, so repeated calls give the
 * same samples.
 */
#include "songs/tools/synth.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double rate = 44100.0;

std::vector<int16_t> normalise(const std::vector<double>& x, double peak) {
  // The tiny floor avoids dividing by zero, so silent input stays silent. The peak must not exceed
  // 32767.
  double m = 1e-12;
  for (double v : x) m = std::max(m, std::fabs(v));
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = int16_t(std::lround(x[i] / m * peak));
  return out;
}

// Deterministic white noise in -1..1.
struct noise_source {
  uint32_t state = 0x12345678u;
  double next() {
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2^23 span 0 to just under 2, and subtracting 1 centres them on
    // zero.
    return double(state >> 8) / double(1u << 23) - 1.0;
  }
};

}  // namespace

synth_sample synth_harmonic_loop(size_t length, int cycles, const std::vector<double>& amplitudes, double peak,
                                 int detune_cycles, double detune_mix) {
  std::vector<double> x(length, 0.0);
  auto add = [&](int base, double mix) {
    for (size_t k = 1; k <= amplitudes.size(); ++k) {
      double w = 2 * pi * double(k) * base / double(length);
      for (size_t i = 0; i < length; ++i) x[i] += mix * amplitudes[k - 1] * std::sin(w * double(i));
    }
  };
  add(cycles, 1.0);
  if (detune_cycles) add(detune_cycles, detune_mix);
  // 2 cycles in 224 samples give 393.75 Hz.
  return {normalise(x, peak), true, 0, rate * cycles / double(length)};
}

synth_sample synth_kick() {
  size_t n = size_t(rate * 0.25);
  std::vector<double> x(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / rate;
    double f = 45.0 + 110.0 * std::exp(-t * 30.0);
    // The frequency falls from 155 towards 45 Hz, so phase is accumulated sample by sample to keep
    // the wave continuous.
    phase += 2 * pi * f / rate;
    x[i] = std::sin(phase) * std::exp(-t * 12.0);
  }
  return {normalise(x, 30000), false, 0, 0};
}

synth_sample synth_snare() {
  size_t n = size_t(rate * 0.18);
  std::vector<double> x(n);
  noise_source noise;
  double lp = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / rate;
    // A one-pole low-pass: each step moves halfway to the new noise value.
    lp += 0.5 * (noise.next() - lp);
    x[i] = 0.8 * lp * std::exp(-t * 22.0) + 0.5 * std::sin(2 * pi * 185.0 * t) * std::exp(-t * 35.0);
  }
  return {normalise(x, 26000), false, 0, 0};
}

synth_sample synth_hat() {
  size_t n = size_t(rate * 0.06);
  std::vector<double> x(n);
  noise_source noise;
  double prev = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / rate;
    double w = noise.next();
    x[i] = (w - prev) * std::exp(-t * 70.0);  // first difference: the energy sits high
    prev = w;
  }
  return {normalise(x, 20000), false, 0, 0};
}

synth_sample synth_silence_loop() { return {std::vector<int16_t>(56, 0), true, 0, 0}; }
