// Sample synthesis for the song banks: band-limited loops and short percussive one-shots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct synth_sample {
  std::vector<int16_t> pcm;
  bool loop;
  size_t loop_block;  // first block of the loop
  double tune_hz;     // frequency the sample plays at pitch 0x1000; 0: "natural" (note 69 = 0x1000)
};

// A loop of `cycles` periods in `length` samples (a multiple of 28), made of harmonics
// 1..amplitudes.size() of the base frequency with the given amplitudes, peak scaled to `peak`.
// Harmonics of detune_cycles (if not 0) are added at detune_mix for a chorus.
synth_sample synth_harmonic_loop(size_t length, int cycles, const std::vector<double>& amplitudes,
                                 double peak, int detune_cycles = 0, double detune_mix = 0);

// One-shot drums.
synth_sample synth_kick();
synth_sample synth_snare();
synth_sample synth_hat();
// Two blocks of silence that loop: what a noise voice plays underneath.
synth_sample synth_silence_loop();
