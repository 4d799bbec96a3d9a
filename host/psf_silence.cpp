/*
 * Narrows each decoded block to the range of frames to deliver, copying no samples; silence_state
 * carries the counts from block to block, so silence_start comes before the first silence_filter.
 */
#include "host/psf_silence.h"

#include <cstdlib>

void silence_start(silence_state& s, const silence_rules& rules) {
  s = silence_state{};
  s.rules = rules;
  if (s.rules.threshold < 0) s.rules.threshold = 0;
}

void silence_after_seek(silence_state& s) {
  s.audible_seen = true;
  s.silent_run = 0;
  s.ended = false;
}

size_t silence_filter(silence_state& s, const int16_t* samples, size_t frames, size_t* first) {
  *first = 0;
  if (s.ended) return 0;
  const int32_t t = s.rules.threshold;
  bool skipping = s.rules.skip_start && !s.audible_seen;
  size_t begin = 0;  // the first frame delivered
  for (size_t i = 0; i < frames; i++) {
    bool silent = std::abs(int32_t(samples[2 * i])) <= t && std::abs(int32_t(samples[2 * i + 1])) <= t;
    // At the limit audible_seen may still be false; a later block then begins as skipping again
    // and stops at its frame 0.
    if (skipping && (!silent || s.skipped >= s.rules.skip_limit_frames)) {
      skipping = false;
      begin = i;
    }
    if (skipping) s.skipped++;
    if (!silent) {
      s.audible_seen = true;
      s.silent_run = 0;
      continue;
    }
    s.silent_run++;
    if (s.rules.end_frames != 0 && s.silent_run >= s.rules.end_frames) {
      s.ended = true;
      if (skipping) return 0;
      *first = begin;
      return i + 1 - begin;
    }
  }
  if (skipping) {
    // Still skipping: later blocks go on skipping until the first audible frame.
    return 0;
  }
  *first = begin;
  return frames - begin;
}

uint64_t silence_frames_for_ms(int32_t ms) {
  if (ms <= 0) return 0;
  // Multiplying first, in 64 bits, leaves the rounding to the end: 15 ms gives 6615 / 10 = 661
  // frames.
  return uint64_t(ms) * 441 / 10;
}
