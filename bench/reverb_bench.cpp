// The reverb block alone, with the two presets the demo songs use (the sound driver's "studio
// large" and "hall" registers) and sends as loud as those songs' (below 2^14), in blocks of the
// frame loop's size; and the same frame by frame through the plain step. Counter per_frame: time per frame.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "spu/spu.h"

namespace {

// Work-area start register, then the 32 registers from 0x1F801DC0 on.
constexpr uint16_t studio_large[33] = {
    0xF204, 0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680, 0x5680, 0x52C0,
    0x0DFB, 0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973, 0x0B59, 0x08DA, 0x08D9, 0x05E9, 0x07EC,
    0x04B0, 0x06EF, 0x03D2, 0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA, 0x8000, 0x8000};
constexpr uint16_t hall[33] = {
    0xEA44, 0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000, 0x6000, 0x5C00,
    0x15BA, 0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1, 0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4,
    0x07C1, 0x0A00, 0x06CD, 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A, 0x8000, 0x8000};

struct sends {
  int32_t left[spu_block_frames], right[spu_block_frames];
};

// Eight blocks of pseudo-random sends within +-12000, so that the network rings.
void make_sends(sends* s) {
  uint32_t seed = 99;
  for (int b = 0; b < 8; ++b) {
    for (uint32_t f = 0; f < spu_block_frames; ++f) {
      seed = seed * 1664525u + 1013904223u;
      s[b].left[f] = static_cast<int32_t>(seed >> 8 & 0x3FFF) - 0x2000;
      s[b].right[f] = static_cast<int32_t>(seed >> 18) - 0x2000;
    }
  }
}

spu_state* preset_spu(const uint16_t* preset) {
  spu_state* spu = spu_create(nullptr);
  spu_write_register(spu, 0x1F801DA2, preset[0]);
  for (uint32_t i = 0; i < 32; ++i) spu_write_register(spu, 0x1F801DC0 + 2 * i, preset[1 + i]);
  spu_write_register(spu, 0x1F801D84, 0x2400);
  spu_write_register(spu, 0x1F801D86, 0x2400);
  spu_write_register(spu, 0x1F801DAA, 0xC080);
  return spu;
}

void report(benchmark::State& state, uint64_t frames) {
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const uint16_t* preset_of(const benchmark::State& state) { return state.range(0) == 0 ? studio_large : hall; }

void BM_reverb_block(benchmark::State& state) {
  spu_state* spu = preset_spu(preset_of(state));
  static sends s[8];
  make_sends(s);
  int32_t left[spu_block_frames] = {}, right[spu_block_frames] = {};
  for (int warm = 0; warm < 4000; ++warm) {  // a few seconds, so the work area is full
    spu_reverb_block(spu, spu_block_frames, s[warm % 8].left, s[warm % 8].right, left, right);
  }
  uint64_t frames = 0;
  int b = 0;
  for (auto _ : state) {
    spu_reverb_block(spu, spu_block_frames, s[b].left, s[b].right, left, right);
    benchmark::DoNotOptimize(left[0]);
    b = (b + 1) & 7;
    frames += spu_block_frames;
  }
  report(state, frames);
  spu_destroy(spu);
}
BENCHMARK(BM_reverb_block)->ArgName("hall")->Arg(0)->Arg(1);

// The plain per-frame form on the same load, the reference the block is held to.
void BM_reverb_step(benchmark::State& state) {
  spu_state* spu = preset_spu(preset_of(state));
  static sends s[8];
  make_sends(s);
  int32_t left = 0, right = 0;
  uint64_t frames = 0;
  int b = 0;
  for (auto _ : state) {
    for (uint32_t f = 0; f < spu_block_frames; ++f) spu_reverb_step(spu, s[b].left[f], s[b].right[f], left, right);
    benchmark::DoNotOptimize(left);
    b = (b + 1) & 7;
    frames += spu_block_frames;
  }
  report(state, frames);
  spu_destroy(spu);
}
BENCHMARK(BM_reverb_step)->ArgName("hall")->Arg(0)->Arg(1);

}  // namespace
