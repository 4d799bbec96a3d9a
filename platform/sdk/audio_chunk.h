// Blocks of decoded audio in the host's sample format: interleaved floats, full scale ±1.
#pragma once
#include <cstddef>
#include <cstdint>

using audio_sample = float;

namespace audio_math {
// out[i] = in[i] * scale for count samples.
void convert_from_int16(const int16_t* in, size_t count, audio_sample* out, audio_sample scale);
}  // namespace audio_math

namespace audio_chunk_channels {
constexpr unsigned channel_front_left = 1u << 0;
constexpr unsigned channel_front_right = 1u << 1;
constexpr unsigned channel_config_stereo = channel_front_left | channel_front_right;
}  // namespace audio_chunk_channels

class audio_chunk {
 public:
  // Makes room for samples (frames × channels) and returns it, valid until the next call.
  virtual audio_sample* set_data_size(size_t samples) = 0;
  virtual const audio_sample* get_data() const = 0;
  virtual size_t get_sample_count() const = 0;  // frames
  virtual unsigned get_channels() const = 0;
  virtual unsigned get_channel_config() const = 0;
  virtual unsigned get_sample_rate() const = 0;
  virtual void set_format(size_t frames, unsigned sample_rate, unsigned channels,
                          unsigned channel_config) = 0;

  // bytes of interleaved native-order signed 16-bit samples, converted to the host's format.
  void set_data_fixedpoint_int16(const int16_t* samples, size_t bytes, unsigned sample_rate,
                                 unsigned channels, unsigned channel_config);

 protected:
  ~audio_chunk() = default;
};
