// spu_render throughput: 24 looped voices with reverb (in blocks and frame by frame), and an
// idle sound processor; the voice loop, the reverb block and the output filters on their own.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "spu/spu.h"

namespace {

constexpr uint32_t frames_per_call = 512;

// 24 voices, each looping its own 64-block sample of pseudo-random ADPCM data (filters 0-4,
// shifts 4-11) at pitches from 0x0800 to 0x1F00, envelopes sustaining, all sending to a
// room-like reverb.
spu_state* busy_spu(uint32_t fm_bits = 0) {
  spu_state* spu = spu_create(nullptr);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int v = 0; v < 24; ++v) {
    const uint32_t base = 0x1000 + v * 64 * 16;
    for (uint32_t b = 0; b < 64; ++b) {
      uint8_t* block = spu->sound_ram + base + b * 16;
      block[0] = static_cast<uint8_t>((next() >> 8) % 5 << 4 | (4 + (next() >> 8) % 8));
      block[1] = b == 0 ? 4 : b == 63 ? 3 : 0;
      for (int i = 2; i < 16; ++i) block[i] = static_cast<uint8_t>(next() >> 16);
    }
    const uint32_t r = 0x1F801C00 + 16 * v;
    spu_write_register(spu, r + 0x0, 0x1000);
    spu_write_register(spu, r + 0x2, 0x1000);
    spu_write_register(spu, r + 0x4, 0x0800 + v * 0x100);
    spu_write_register(spu, r + 0x6, base / 8);
    spu_write_register(spu, r + 0x8, 0x0A0F);  // linear attack, sustain level 15
    spu_write_register(spu, r + 0xA, 0x0000);  // sustain holding at the top
  }
  const uint16_t reverb[32] = {
      0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300,
      0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000,
      0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C,
      0x8000, 0x8000,
  };
  for (uint32_t i = 0; i < 32; ++i) spu_write_register(spu, 0x1F801DC0 + 2 * i, reverb[i]);
  spu_write_register(spu, 0x1F801D84, 0x3000);
  spu_write_register(spu, 0x1F801D86, 0x3000);
  spu_write_register(spu, 0x1F801DA2, 0xE000);
  spu_write_register(spu, 0x1F801D98, 0xFFFF);
  spu_write_register(spu, 0x1F801D9A, 0x00FF);
  spu_write_register(spu, 0x1F801DAA, 0xC080);
  spu_write_register(spu, 0x1F801D90, fm_bits & 0xFFFF);
  spu_write_register(spu, 0x1F801D92, fm_bits >> 16);
  spu_write_register(spu, 0x1F801D88, 0xFFFF);
  spu_write_register(spu, 0x1F801D8A, 0x00FF);
  spu_render(spu, spu_cycles_per_frame * 1000);  // past the attacks
  spu->out_frames = 0;
  return spu;
}

using render_fn = int (*)(spu_state*, uint32_t);

void run(benchmark::State& state, spu_state* spu, render_fn render = spu_render) {
  uint64_t frames = 0;
  for (auto _ : state) {
    render(spu, spu_cycles_per_frame * frames_per_call);
    benchmark::DoNotOptimize(spu->out_buffer[0]);
    spu->out_frames = 0;  // handed over, as the pump does
    frames += frames_per_call;
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_spu_render_24_voices_reverb(benchmark::State& state) {
  spu_state* spu = busy_spu();
  int on = 0;
  for (const spu_voice& v : spu->voices) on += v.on;
  if (on != 24) state.SkipWithError("not all voices play");
  run(state, spu);
  spu_destroy(spu);
}
BENCHMARK(BM_spu_render_24_voices_reverb);

// The same load one frame at a time, the path taken while a voice reads the reverb's area.
void BM_spu_render_24_voices_reverb_per_frame(benchmark::State& state) {
  spu_state* spu = busy_spu();
  run(state, spu, spu_render_per_frame);
  spu_destroy(spu);
}
BENCHMARK(BM_spu_render_24_voices_reverb_per_frame);

void BM_spu_render_idle(benchmark::State& state) {
  spu_state* spu = spu_create(nullptr);
  run(state, spu);
  spu_destroy(spu);
}
BENCHMARK(BM_spu_render_idle);

// The voices of the busy load alone (block decoding included), in the blocks the frame loop
// passes; per_voice_frame is the time per frame of one playing voice.
void voices_block(benchmark::State& state, uint32_t fm_bits) {
  spu_state* spu = busy_spu(fm_bits);
  spu_mix_block mix;
  uint64_t voice_frames = 0;
  for (auto _ : state) {
    int on = 0;
    for (const spu_voice& v : spu->voices) on += v.on;
    spu_mix_voices_block(spu, spu_block_frames, &mix);
    benchmark::DoNotOptimize(mix.left[0]);
    voice_frames += static_cast<uint64_t>(on) * spu_block_frames;
  }
  state.counters["per_voice_frame"] = benchmark::Counter(
      static_cast<double>(voice_frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  spu_destroy(spu);
}

void BM_spu_voices_block(benchmark::State& state) { voices_block(state, 0); }
BENCHMARK(BM_spu_voices_block);

// The same with every fourth voice (1, 5, ..., 21) pitch-modulated by the voice below it.
void BM_spu_voices_block_modulated(benchmark::State& state) { voices_block(state, 0x222222); }
BENCHMARK(BM_spu_voices_block_modulated);

// The reverb of the busy load alone, on fixed sends, in the blocks the frame loop passes.
void BM_spu_reverb_block(benchmark::State& state) {
  spu_state* spu = busy_spu();
  int32_t rev_left[spu_block_frames], rev_right[spu_block_frames];
  int32_t left[spu_block_frames] = {}, right[spu_block_frames] = {};
  uint32_t seed = 99;
  for (uint32_t f = 0; f < spu_block_frames; ++f) {
    seed = seed * 1664525u + 1013904223u;
    rev_left[f] = static_cast<int32_t>(seed >> 12) - (1 << 19);
    rev_right[f] = static_cast<int32_t>(seed >> 13) - (1 << 18);
  }
  uint64_t frames = 0;
  for (auto _ : state) {
    spu_reverb_block(spu, spu_block_frames, rev_left, rev_right, left, right);
    benchmark::DoNotOptimize(left[0]);
    frames += spu_block_frames;
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  spu_destroy(spu);
}
BENCHMARK(BM_spu_reverb_block);

// Pre-emphasis and equaliser over blocks of the busy load's output, as the pump hands them over.
void BM_spu_output_filters(benchmark::State& state) {
  spu_state* spu = busy_spu();
  spu_render(spu, spu_cycles_per_frame * frames_per_call);
  int16_t source[2 * frames_per_call], block[2 * frames_per_call];
  for (uint32_t i = 0; i < 2 * frames_per_call; ++i) source[i] = spu->out_buffer[i];
  uint64_t frames = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < 2 * frames_per_call; ++i) block[i] = source[i];
    spu_emphasis(spu, block, frames_per_call);
    spu_equalize(spu, block, frames_per_call);
    benchmark::DoNotOptimize(block[0]);
    frames += frames_per_call;
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  spu_destroy(spu);
}
BENCHMARK(BM_spu_output_filters);

}  // namespace

// The equaliser alone on the busy load's pre-emphasised output, in blocks of 512 frames.
void BM_spu_equalize(benchmark::State& state) {
  spu_state* spu = busy_spu();
  spu_render(spu, spu_cycles_per_frame * frames_per_call);
  int16_t source[2 * frames_per_call], block[2 * frames_per_call];
  spu_emphasis(spu, spu->out_buffer, frames_per_call);
  for (uint32_t i = 0; i < 2 * frames_per_call; ++i) source[i] = spu->out_buffer[i];
  uint64_t frames = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < 2 * frames_per_call; ++i) block[i] = source[i];
    spu_equalize(spu, block, frames_per_call);
    benchmark::DoNotOptimize(block[0]);
    frames += frames_per_call;
  }
  // Seconds per 10^9 frames: nanoseconds per frame.
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(frames) * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  spu_destroy(spu);
}
BENCHMARK(BM_spu_equalize);
