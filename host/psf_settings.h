// The component's persisted settings (registered with the other services at load).
#pragma once
#include <cstdint>

#include "platform/sdk/cfg_var.h"

extern cfg_int_t<int32_t> cfg_play_forever;    // non-zero: every song plays indefinitely
extern cfg_int_t<int32_t> cfg_default_length;  // ms before the fade when a song has no length
extern cfg_int_t<int32_t> cfg_default_fade;    // ms of fade used with the default length
extern cfg_window_placement cfg_editor_placement;  // the length editor's window

constexpr int32_t default_length_initial = 170000;
constexpr int32_t default_fade_initial = 10000;
