/*
 * Turns 16-bit samples into the chunk's floats: the buffer is sized first, then filled, and the
 * format is recorded last.
 */
#include "platform/sdk/audio_chunk.h"

void audio_math::convert_from_int16(const int16_t* in, size_t count, audio_sample* out,
                                    audio_sample scale) {
  for (size_t i = 0; i < count; i++) out[i] = audio_sample(in[i]) * scale;
}

void audio_chunk::set_data_fixedpoint_int16(const int16_t* samples, size_t bytes,
                                            unsigned sample_rate, unsigned channels,
                                            unsigned channel_config) {
  size_t count = bytes / sizeof(int16_t);
  // Rounds down to whole frames: 10 bytes of stereo hold 5 samples, giving 2 frames and a count of
  // 4.
  size_t frames = channels ? count / channels : 0;
  count = frames * channels;
  audio_sample* out = set_data_size(count);
  audio_math::convert_from_int16(samples, count, out, audio_sample(1.0 / 32768.0));
  set_format(frames, sample_rate, channels, channel_config);
}
