// The host's audio chunk: owns its samples.
#pragma once
#include <vector>

#include "platform/sdk/audio_chunk.h"

// Holds one block of samples and its format, which are set apart: set_data_size sizes the buffer
// for the caller to fill, and set_format records how its contents are to be read.
class audio_chunk_impl final : public audio_chunk {
 public:
  audio_sample* set_data_size(size_t samples) override {
    // Resizing may move the storage, so pointers from an earlier call or from get_data are stale
    // afterwards.
    data_.resize(samples);
    return data_.data();
  }
  const audio_sample* get_data() const override { return data_.data(); }
  size_t get_sample_count() const override { return frames_; }
  unsigned get_channels() const override { return channels_; }
  unsigned get_channel_config() const override { return channel_config_; }
  unsigned get_sample_rate() const override { return sample_rate_; }
  void set_format(size_t frames, unsigned sample_rate, unsigned channels,
                  unsigned channel_config) override {
    frames_ = frames;
    sample_rate_ = sample_rate;
    channels_ = channels;
    channel_config_ = channel_config;
  }

 private:
  std::vector<audio_sample> data_;
  size_t frames_ = 0;
  unsigned sample_rate_ = 0, channels_ = 0, channel_config_ = 0;
};
