// SPU ADPCM encoder: 16-byte blocks of 28 four-bit samples, one filter and shift per block.
// Header-only so that the tests can check it against their own decoder.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

constexpr int adpcm_block_samples = 28;
constexpr int adpcm_block_bytes = 16;
constexpr uint8_t adpcm_flag_end = 0x01;         // last block: the voice ends (or repeats)
constexpr uint8_t adpcm_flag_repeat = 0x02;      // with end: continue at the loop address
constexpr uint8_t adpcm_flag_loop_start = 0x04;  // this block is the loop address

// Prediction filters (c0, c1), applied as (c0 * h1 + c1 * h2) / 64.
constexpr int adpcm_filters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
constexpr int adpcm_max_shift = 12;

struct adpcm_history {
  int32_t h1 = 0;  // newest decoder output, unclamped
  int32_t h2 = 0;
};

struct adpcm_block_choice {
  uint8_t bytes[adpcm_block_bytes];
  int64_t error;  // sum of squared differences of the clamped decoded samples
  adpcm_history after;
};

inline int32_t adpcm_clamp(int32_t v) { return v < -32767 ? -32767 : v > 32767 ? 32767 : v; }

// One block with a given filter and shift: each nibble is the one whose decoded value lies
// nearest the input, tracking the decoder's own history.
inline adpcm_block_choice adpcm_encode_block_with(const int16_t* pcm, adpcm_history h, int filter, int shift) {
  adpcm_block_choice c{};
  c.bytes[0] = uint8_t(filter << 4 | shift);
  const int c0 = adpcm_filters[filter][0], c1 = adpcm_filters[filter][1];
  for (int i = 0; i < adpcm_block_samples; ++i) {
    int32_t pred = ((c0 * h.h1) >> 6) + ((c1 * h.h2) >> 6);
    int32_t best_q = 0, best_s = 0;
    int64_t best_e = -1;
    for (int32_t q = -8; q <= 7; ++q) {
      int32_t s = pred + ((q * 4096) >> shift);
      int64_t d = int64_t(adpcm_clamp(s)) - pcm[i];
      if (best_e < 0 || d * d < best_e) {
        best_e = d * d;
        best_q = q;
        best_s = s;
      }
    }
    c.error += best_e;
    h.h2 = h.h1;
    h.h1 = best_s;
    uint8_t nibble = uint8_t(best_q & 0xF);
    c.bytes[2 + i / 2] |= uint8_t(i % 2 ? nibble << 4 : nibble);
  }
  c.after = h;
  return c;
}

// The filter and shift with the least error for this block.
inline adpcm_block_choice adpcm_encode_block(const int16_t* pcm, adpcm_history h) {
  adpcm_block_choice best = adpcm_encode_block_with(pcm, h, 0, 0);
  for (int filter = 0; filter < 5; ++filter) {
    for (int shift = 0; shift <= adpcm_max_shift; ++shift) {
      adpcm_block_choice c = adpcm_encode_block_with(pcm, h, filter, shift);
      if (c.error < best.error) best = c;
    }
  }
  return best;
}

// A whole sample. The input is padded with silence to whole blocks. A looping sample repeats
// from block loop_block to its last block (at least two blocks, since a block that is both
// loop start and end does not repeat); a one-shot sample ends with its last block.
// The loop is encoded twice, the second time starting from the history its end leaves,
// so that the repeats decode as well as the first pass.
inline std::vector<uint8_t> adpcm_encode(std::vector<int16_t> pcm, bool loop, size_t loop_block) {
  size_t blocks = (pcm.size() + adpcm_block_samples - 1) / adpcm_block_samples;
  if (blocks == 0) blocks = 1;
  if (loop && blocks < loop_block + 2) blocks = loop_block + 2;
  pcm.resize(blocks * adpcm_block_samples, 0);
  std::vector<uint8_t> out(blocks * adpcm_block_bytes, 0);
  std::vector<adpcm_history> before(blocks + 1);
  auto encode_from = [&](size_t first) {
    for (size_t b = first; b < blocks; ++b) {
      adpcm_block_choice c = adpcm_encode_block(&pcm[b * adpcm_block_samples], before[b]);
      for (int i = 0; i < adpcm_block_bytes; ++i) out[b * adpcm_block_bytes + i] = c.bytes[i];
      before[b + 1] = c.after;
    }
  };
  encode_from(0);
  if (loop) {
    before[loop_block] = before[blocks];
    encode_from(loop_block);
  }
  for (size_t b = 0; b < blocks; ++b) out[b * adpcm_block_bytes + 1] = 0;
  if (loop) {
    out[loop_block * adpcm_block_bytes + 1] |= adpcm_flag_loop_start;
    out[(blocks - 1) * adpcm_block_bytes + 1] |= adpcm_flag_end | adpcm_flag_repeat;
  } else {
    out[(blocks - 1) * adpcm_block_bytes + 1] |= adpcm_flag_end;
  }
  return out;
}
