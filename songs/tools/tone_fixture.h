// The two test-tone songs (tone_dry, tone_wet): what they play and when, for the build tool
// that writes them and for the tests that measure them. One sine voice, 60 ticks a second.
#pragma once

constexpr int tone_ticks_per_second = 60;
// The sine sample: tone_sine_cycles periods in tone_sine_samples samples, so at pitch register
// value p it sounds at 44100 x p / 4096 x cycles / samples Hz.
constexpr int tone_sine_samples = 224, tone_sine_cycles = 2;
// First note: MIDI note 81 (880 Hz), left 120 and right 40 (of 127), ticks 0-60.
constexpr int tone_note1 = 81;
constexpr int tone_note1_left = 120, tone_note1_right = 40;
// Second note: MIDI note 76 (659.26 Hz), left 40 and right 120, ticks 120-180.
constexpr int tone_note2 = 76;
constexpr int tone_note2_left = 40, tone_note2_right = 120;
constexpr int tone_gate_ticks = 60;
constexpr int tone_note2_tick = 120;
constexpr int tone_end_tick = 240;
constexpr int tone_length_ms = 4000;
// Release rate 10 (linear): the envelope falls from full to 0 in 2048 frames (46 ms).
constexpr int tone_release_rate = 10;
