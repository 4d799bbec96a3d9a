// Frame loop (voices, mix, reverb, fade) and the output filters every block passes.
#include <bit>
#include <cmath>

#include "spu/spu.h"

namespace {

int32_t clamp16(int32_t x) { return x < -32767 ? -32767 : x > 32767 ? 32767 : x; }

// Layout of eq_state.
enum : int {
  eq_bass_x1 = 0, eq_bass_x2, eq_bass_y1, eq_bass_y2,
  eq_bass_b0, eq_bass_b1, eq_bass_b2, eq_bass_a1, eq_bass_a2,
  eq_treble_hist = 9,  // x1 L, x1 R, x2 L, x2 R, y1 L, y1 R, y2 L, y2 R
  eq_treble_b0 = 17, eq_treble_b1, eq_treble_b2, eq_treble_a1, eq_treble_a2,
};

// Coefficients as float bit patterns: bass low shelf, then treble high shelf.
constexpr uint32_t eq_coefficients[10] = {
    0x3F807277, 0xBFFC89F2, 0x3F785426, 0xBFFC8D61, 0x3F793237,
    0x3FC104ED, 0xBFBE3E8B, 0x3F06AC55, 0xBF374791, 0x3E870155,
};

// Truncation toward zero; the stages are stable on clamped input, the bound only guards
// against an out-of-range conversion.
int32_t truncate(double y) {
  if (!(y > -1e9)) return -1000000000;
  if (y > 1e9) return 1000000000;
  return static_cast<int32_t>(y);
}

// Song length and fade for the frame about to be written; 0 when the song has ended.
int apply_fade(const spu_state* spu, int32_t& left, int32_t& right) {
  uint32_t t = spu->sample_count;
  if (spu->fade_start == 0 || t < spu->fade_start) return 1;
  if (t >= spu->fade_end) return 0;
  uint64_t done = static_cast<uint64_t>(t - spu->fade_start) * 256;
  int32_t f = 256 - static_cast<int32_t>(done / (spu->fade_end - spu->fade_start));
  left = (f * left) >> 8;
  right = (f * right) >> 8;
  return 1;
}

}  // namespace

void spu_equalizer_init(spu_state* spu) {
  for (float& e : spu->eq_state) e = 0.0f;
  for (int i = 0; i < 5; ++i) {
    spu->eq_state[eq_bass_b0 + i] = std::bit_cast<float>(eq_coefficients[i]);
    spu->eq_state[eq_treble_b0 + i] = std::bit_cast<float>(eq_coefficients[5 + i]);
  }
}

namespace {

// Reverb, length and fade, and the write of one frame whose voices are mixed; 0 when the
// song has ended (the frame is not written).
int finish_frame(spu_state* spu, int32_t left, int32_t right, int32_t rev_left, int32_t rev_right) {
  spu_reverb_step(spu, rev_left, rev_right, left, right);
  if (!apply_fade(spu, left, right)) return 0;
  spu->sample_count += 1;
  if (spu->out_frames < spu_out_capacity) {  // a frame that does not fit is dropped
    int16_t* frame = spu->out_buffer + 2 * spu->out_frames;
    frame[0] = static_cast<int16_t>(clamp16(left));
    frame[1] = static_cast<int16_t>(clamp16(right));
    spu->out_frames += 1;
  }
  return 1;
}

int render(spu_state* spu, uint32_t cycles, bool blocks) {
  const int64_t total = static_cast<int64_t>(spu->cycle_remainder) + cycles;
  int64_t n = total / spu_cycles_per_frame;
  spu->cycle_remainder = static_cast<int32_t>(total - n * spu_cycles_per_frame);
  while (n > 0) {
    uint32_t frames = n < spu_block_frames ? static_cast<uint32_t>(n) : spu_block_frames;
    if (spu->fade_start != 0) {  // up to and including the frame that ends the song
      const uint32_t end = spu->fade_start > spu->fade_end ? spu->fade_start : spu->fade_end;
      const uint64_t left = spu->sample_count >= end ? 0 : end - spu->sample_count;
      if (left + 1 < frames) frames = static_cast<uint32_t>(left + 1);
    }
    if (blocks && spu_voices_block_safe(spu, frames)) {
      spu_mix_block mix;
      spu_mix_voices_block(spu, frames, &mix);
      for (uint32_t f = 0; f < frames; ++f) {
        if (!finish_frame(spu, mix.left[f], mix.right[f], mix.rev_left[f], mix.rev_right[f])) return 0;
      }
    } else {
      for (uint32_t f = 0; f < frames; ++f) {
        spu_mix mix;
        spu_mix_voices(spu, &mix);
        if (!finish_frame(spu, mix.left, mix.right, mix.rev_left, mix.rev_right)) return 0;
      }
    }
    n -= frames;
  }
  return 1;
}

}  // namespace

int spu_render(spu_state* spu, uint32_t cycles) { return render(spu, cycles, true); }

int spu_render_per_frame(spu_state* spu, uint32_t cycles) { return render(spu, cycles, false); }

void spu_emphasis(spu_state* spu, int16_t* frames, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    int32_t l = frames[2 * i], r = frames[2 * i + 1];
    frames[2 * i] = static_cast<int16_t>(clamp16(2 * l - spu->emphasis_prev_left));
    frames[2 * i + 1] = static_cast<int16_t>(clamp16(2 * r - spu->emphasis_prev_right));
    spu->emphasis_prev_left = static_cast<int16_t>(l);
    spu->emphasis_prev_right = static_cast<int16_t>(r);
  }
}

void spu_equalize(spu_state* spu, int16_t* frames, uint32_t count) {
  float* q = spu->eq_state;
  const double bb0 = q[eq_bass_b0], bb1 = q[eq_bass_b1], bb2 = q[eq_bass_b2];
  const double ba1 = q[eq_bass_a1], ba2 = q[eq_bass_a2];
  const double tb0 = q[eq_treble_b0], tb1 = q[eq_treble_b1], tb2 = q[eq_treble_b2];
  const double ta1 = q[eq_treble_a1], ta2 = q[eq_treble_a2];
  const double width = 0.435f;
  float* th = q + eq_treble_hist;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t l = frames[2 * i], r = frames[2 * i + 1];
    int32_t s = l + r;
    double y = bb0 * s + bb1 * q[eq_bass_x1] + bb2 * q[eq_bass_x2] - ba1 * q[eq_bass_y1] -
               ba2 * q[eq_bass_y2];
    int32_t d = truncate(y);
    q[eq_bass_x2] = q[eq_bass_x1];
    q[eq_bass_x1] = static_cast<float>(s);
    q[eq_bass_y2] = q[eq_bass_y1];
    q[eq_bass_y1] = static_cast<float>(d);
    int32_t in[2] = {truncate(static_cast<double>(d + l - r) * width),
                     truncate(static_cast<double>(d - l + r) * width)};
    for (int c = 0; c < 2; ++c) {
      double o = tb0 * in[c] + tb1 * th[c] + tb2 * th[2 + c] - ta1 * th[4 + c] - ta2 * th[6 + c];
      int32_t out = truncate(o);
      th[2 + c] = th[c];
      th[c] = static_cast<float>(in[c]);
      th[6 + c] = th[4 + c];
      th[4 + c] = static_cast<float>(out);
      frames[2 * i + c] = static_cast<int16_t>(clamp16(out));
    }
  }
}

void spu_set_length(spu_state* spu, uint32_t length_ms, uint32_t fade_ms) {
  if (length_ms == 0) {
    spu->fade_start = 0;
    return;
  }
  spu->fade_start = static_cast<uint32_t>(static_cast<uint64_t>(length_ms) * 441 / 10);
  spu->fade_end = spu->fade_start + static_cast<uint32_t>(static_cast<uint64_t>(fade_ms) * 441 / 10);
}
