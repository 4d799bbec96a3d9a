// ADPCM block decoding: nanoseconds per block through spu_decode_block, for one voice
// (each block waits on the one before: the decoder's recurrence is one multiply, shift and
// add after another, about 5 cycles a sample) and for several voices in turn (their blocks
// are independent, so the processor overlaps their recurrences by itself). These blocks are
// new to the memo of decoded blocks; BM_spu_decode_block_again decodes a note's blocks again
// from the start, as a song does, so they come from the memo.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "spu/spu.h"

namespace {

constexpr uint32_t blocks_per_voice = 8;

// Sound RAM of pseudo-random blocks (filters 1-4, shifts 2-9, no flags: each runs on into
// the next), the kind of data the recurrence spends its time on.
spu_state* noisy_spu() {
  spu_state* spu = spu_create(nullptr);
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (uint32_t a = 0; a < spu_ram_size; a += 16) {
    spu->sound_ram[a] = static_cast<uint8_t>((1 + (next() >> 8) % 4) << 4 | (2 + (next() >> 8) % 8));
    spu->sound_ram[a + 1] = 0;
    for (uint32_t i = 2; i < 16; ++i) spu->sound_ram[a + i] = static_cast<uint8_t>(next() >> 16);
  }
  return spu;
}

// state.range(0) voices, each decoding blocks_per_voice blocks in a row from its own place;
// round by round (one block of every voice, then the next) or voice by voice.
void decode(benchmark::State& state, bool rounds) {
  spu_state* spu = noisy_spu();
  const auto voices = static_cast<int>(state.range(0));
  uint64_t blocks = 0;
  uint32_t start = 0x1000;
  for (auto _ : state) {
    for (int v = 0; v < voices; ++v) {
      spu->voices[v].current_address = static_cast<int32_t>(start);
      start = start > 0x70000 ? 0x1000 : start + 16 * blocks_per_voice;
    }
    auto one = [&](int v) {
      spu_voice& voice = spu->voices[v];
      spu_decode_block(spu, &voice, static_cast<uint32_t>(voice.current_address));
    };
    if (rounds) {
      for (uint32_t b = 0; b < blocks_per_voice; ++b) {
        for (int v = 0; v < voices; ++v) one(v);
      }
    } else {
      for (int v = 0; v < voices; ++v) {
        for (uint32_t b = 0; b < blocks_per_voice; ++b) one(v);
      }
    }
    benchmark::DoNotOptimize(spu->voices[0].decoded[27]);
    blocks += static_cast<uint64_t>(voices) * blocks_per_voice;
  }
  state.counters["ns_per_block"] = benchmark::Counter(
      static_cast<double>(blocks) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  spu_destroy(spu);
}

void BM_spu_decode_block_rounds(benchmark::State& state) { decode(state, true); }
BENCHMARK(BM_spu_decode_block_rounds)->Arg(1)->Arg(2)->Arg(4)->Arg(6);

void BM_spu_decode_block_voice_by_voice(benchmark::State& state) { decode(state, false); }
BENCHMARK(BM_spu_decode_block_voice_by_voice)->Arg(4);

// One voice keyed on again and again: the same 8 blocks from a cleared history.
void BM_spu_decode_block_again(benchmark::State& state) {
  spu_state* spu = noisy_spu();
  spu_voice& voice = spu->voices[0];
  uint64_t blocks = 0;
  for (auto _ : state) {
    voice.current_address = 0x1000;
    voice.history1 = voice.history2 = 0;
    for (uint32_t b = 0; b < blocks_per_voice; ++b) {
      spu_decode_block(spu, &voice, static_cast<uint32_t>(voice.current_address));
    }
    benchmark::DoNotOptimize(voice.decoded[27]);
    blocks += blocks_per_voice;
  }
  state.counters["ns_per_block"] = benchmark::Counter(
      static_cast<double>(blocks) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  spu_destroy(spu);
}
BENCHMARK(BM_spu_decode_block_again);

}  // namespace
