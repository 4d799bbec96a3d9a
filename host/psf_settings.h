// The component's persisted settings (registered with the other services at load).
#pragma once
#include <cstdint>

#include "platform/sdk/cfg_var.h"

extern cfg_int_t<int32_t> cfg_play_forever;    // non-zero: every song plays indefinitely
extern cfg_int_t<int32_t> cfg_default_length;  // ms before the fade when a song has no length
extern cfg_int_t<int32_t> cfg_default_fade;    // ms of fade used with the default length
extern cfg_window_placement cfg_editor_placement;  // the length editor's window

// Silence suppression, honoured by the decoder.
extern cfg_int_t<int32_t> cfg_skip_silence;         // non-zero: leading digital silence is not delivered
extern cfg_int_t<int32_t> cfg_silence_end;          // non-zero: a song ends after cfg_silence_end_length of silence
extern cfg_int_t<int32_t> cfg_silence_end_length;   // ms
extern cfg_int_t<int32_t> cfg_silence_threshold;    // largest sample magnitude that counts as silence, 0..32767

// ReplayGain on playback, applied by the host after decoding.
extern cfg_int_t<int32_t> cfg_replaygain_mode;      // 0 off, 1 track, 2 album
extern cfg_int_t<int32_t> cfg_replaygain_preamp;    // hundredths of a dB, -2000..2000
extern cfg_int_t<int32_t> cfg_replaygain_clip;      // non-zero: clip prevention by the peak

constexpr int32_t default_length_initial = 170000;
constexpr int32_t default_fade_initial = 10000;
constexpr int32_t silence_end_length_initial = 5000;
constexpr int32_t silence_threshold_max = 32767;
constexpr int32_t replaygain_preamp_limit = 2000;
constexpr int32_t replaygain_clip_initial = 1;
