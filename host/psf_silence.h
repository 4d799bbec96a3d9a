// Silence suppression on the decoded stream: leading digital silence is not delivered, and a
// stream that stays silent for a set number of frames ends there. A frame is silent when both
// its samples' magnitudes are at or below the threshold.
#pragma once
#include <cstddef>
#include <cstdint>

struct silence_rules {
  bool skip_start = false;  // drop the frames before the first audible one
  uint64_t end_frames = 0;  // end once this many silent frames follow each other; 0: never
  int32_t threshold = 0;    // 0..32767
  // At most this much leading silence is skipped, so that a song that never sounds still
  // delivers frames (and a call that asks for one block returns).
  uint64_t skip_limit_frames = 60 * 44100;
};

struct silence_state {
  silence_rules rules;
  bool audible_seen = false;  // a frame above the threshold has come
  uint64_t silent_run = 0;    // silent frames since the last audible one (or the start)
  uint64_t skipped = 0;       // leading frames not delivered
  bool ended = false;         // the end rule has been met: nothing more is delivered
};

inline bool silence_rules_active(const silence_rules& r) { return r.skip_start || r.end_frames != 0; }

// A new stream under these rules.
void silence_start(silence_state& s, const silence_rules& rules);
// After a seek: nothing more is skipped as leading silence, and the silent run starts again.
void silence_after_seek(silence_state& s);
// One block of frames (interleaved left/right): the frames to deliver are *first .. *first +
// the returned count. Silent frames skipped at the start count toward the end rule; once it
// is met (ended set), the block is cut after the frame that met it.
size_t silence_filter(silence_state& s, const int16_t* samples, size_t frames, size_t* first);
// The rules' frame count for a time in ms (0 for none), as the output counts frames.
uint64_t silence_frames_for_ms(int32_t ms);
