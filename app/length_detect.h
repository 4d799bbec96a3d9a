// Finding where a song loops or ends by running it: the sound processor's register writes
// are recorded as a stream of events (key-ons with the voice's settings, key-offs and changes
// that reach a sounding voice or the whole processor), the stream's repeating tail gives the
// loop, and the output's loudness confirms it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct psf_module;

struct detect_options {
  uint32_t max_ms = 15 * 60 * 1000;  // emulated time the song runs at most
  uint32_t loops = 2;                // passes of the loop in the suggested length
  uint32_t fade_ms = 10000;          // fade suggested for a song that loops
};

enum class detect_kind { loop, end, undetermined };

struct detect_report {
  detect_kind kind = detect_kind::undetermined;
  uint64_t loop_start = 0;   // frame (44100 Hz) at which the first pass begins
  uint64_t loop_length = 0;  // frames of one pass
  double passes = 0;         // passes heard from loop_start to the end of the run
  uint64_t end = 0;          // ends: frame after the last audible one
  std::string reason;        // undetermined: why, in a few words
  uint32_t length_ms = 0;    // suggestion, 0 when undetermined
  uint32_t fade_ms = 0;
  double confidence = 0;     // 0..1
  double agreement = 0;      // loops: share of loudness windows that repeat between passes
  uint64_t frames_run = 0;   // emulated frames
  uint64_t events = 0;       // events recorded
};

// Runs an opened module (made endless first) for at most options.max_ms of emulated time,
// stopping early once the answer is certain. progress, when set, gets the frames run so far
// now and then. The module is used up afterwards.
detect_report length_detect(psf_module* module, const detect_options& options,
                            const std::function<void(uint64_t frames)>& progress = {});

const char* detect_kind_name(detect_kind kind);  // "loop", "end", "undetermined"

// Frames to milliseconds, rounded to the nearest.
uint64_t detect_frames_ms(uint64_t frames);
