#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "spu_test_util.h"

namespace {

TEST(SpuMixer, CyclesToFrames) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  EXPECT_EQ(spu_render(s, 383), 1);
  EXPECT_EQ(s->out_frames, 0u);
  EXPECT_EQ(s->cycle_remainder, 383);
  EXPECT_EQ(spu_render(s, 384), 1);
  EXPECT_EQ(s->out_frames, 1u);
  EXPECT_EQ(s->sample_count, 1u);
  EXPECT_EQ(s->cycle_remainder, 383);
  EXPECT_EQ(spu_render(s, 384 * 10 + 1), 1);
  EXPECT_EQ(s->out_frames, 12u);
  EXPECT_EQ(s->cycle_remainder, 0);
}

// Steady voices after their attack: each passes spu_steady_out at volume 0x3FFF.
spu_ptr steady_voices(std::initializer_list<std::pair<int, uint32_t>> voices) {
  spu_ptr spu(spu_create(nullptr));
  spu->ctrl = 0x4000;
  for (auto [v, volume] : voices) {
    spu_steady_voice(spu.get(), v, 0x1000 + 0x10 * v);
    spu_write_register(spu.get(), spu_voice_reg(v, 0x0), volume);
    spu_write_register(spu.get(), spu_voice_reg(v, 0x2), volume);
  }
  spu_render(spu.get(), 384 * 10);  // past the attack
  spu->out_frames = 0;
  return spu;
}

int32_t left_of_next_frame(spu_state* s) {
  s->out_frames = 0;
  spu_render(s, 384);
  return s->out_buffer[0];
}

TEST(SpuMixer, VolumesAndProgressiveSaturation) {
  const int32_t half = spu_steady_out * 16383 >> 15;   // volume 0x3FFF: half scale
  const int32_t neg = spu_steady_out * -16384 >> 15;   // volume 0x4000: -16384, rounds down
  ASSERT_EQ(half, 14341);
  ASSERT_EQ(neg, -14343);
  struct { std::initializer_list<std::pair<int, uint32_t>> voices; int32_t left; } cases[] = {
      {{{0, 0x3FFF}}, half},
      {{{0, 0x4000}}, neg},
      {{{0, 0x3FFF}, {1, 0x3FFF}}, 2 * half},
      {{{0, 0x3FFF}, {1, 0x3FFF}, {2, 0x3FFF}}, 32767},
      // saturated after voice 2, then voice 3 pulls down: not the unclamped sum 2 * half
      {{{0, 0x3FFF}, {1, 0x3FFF}, {2, 0x3FFF}, {3, 0x4000}}, 32767 + neg},
      {{{3, 0x4000}, {0, 0x3FFF}, {1, 0x3FFF}, {2, 0x3FFF}}, 32767 + neg},  // voice order, not setup order
      {{{0, 0x4000}, {1, 0x4000}, {2, 0x4000}, {3, 0x3FFF}}, -32767 + half},
  };
  for (const auto& c : cases) {
    spu_ptr spu = steady_voices(c.voices);
    EXPECT_EQ(left_of_next_frame(spu.get()), c.left);
  }
}

// Four samples at full scale through row 0 (weights summing to 2049) at the full level give an
// output past 16 bits, 32780; the block's mix must scale that, not 32767 (16382, -16384).
TEST(SpuMixer, OutputPastSixteenBitsMixesExactly) {
  const int32_t x = 32767 * (370 + 1305 + 374) >> 11, out = x * 0x7FFF >> 15;
  ASSERT_EQ(out, 32780);
  struct { uint32_t volume; int32_t left; } cases[] = {{0x3FFF, 16388}, {0x4000, -16390}};
  for (const auto& c : cases) {
    spu_ptr spu = steady_voices({{0, c.volume}});
    spu->sound_ram[0x1000] = 0x10;  // filter 1: the constant 28672 grows past full scale
    spu_render(spu.get(), 384 * 200);
    spu->out_frames = 0;
    spu_render(spu.get(), 384 * spu_block_frames);
    ASSERT_EQ(spu->out_frames, spu_block_frames);
    EXPECT_EQ(out * static_cast<int32_t>(spu->voices[0].volume_left) >> 15, c.left);
    for (uint32_t f = 0; f < spu_block_frames; ++f) ASSERT_EQ(spu->out_buffer[2 * f], c.left) << f;
  }
}

TEST(SpuMixer, ModulatorIsNotHeard) {
  spu_ptr spu = steady_voices({{0, 0x3FFF}});
  spu_write_register(spu.get(), spu_reg_fm, 0x0002);
  EXPECT_EQ(left_of_next_frame(spu.get()), 0);
}

TEST(SpuMixer, ReverbSendNeedsControlBit7) {
  for (uint16_t ctrl : {uint16_t{0x4000}, uint16_t{0x4080}}) {
    spu_ptr spu = steady_voices({{0, 0x3FFF}});
    spu_state* s = spu.get();
    s->ctrl = ctrl;
    spu_write_register(s, spu_reg_work_area, 0x0201);
    spu_write_register(s, 0x1F801D98, 0xFFFF);
    spu_write_register(s, 0x1F801D9A, 0x00FF);
    spu_write_register(s, 0x1F801DFC, 0x7FFF);  // input_volume_left
    spu_write_register(s, 0x1F801DC4, 0x7FFF);  // iir_volume
    spu_render(s, 384 * 4);
    // The input history holds the voice's send only while bit 7 is set.
    int32_t sent = 0;
    for (int32_t e : s->reverb_in_left) sent |= e;
    EXPECT_EQ(sent != 0, (ctrl & 0x80) != 0) << ctrl;
  }
}

TEST(SpuMixer, OverlongCatchUpNeverOverrunsBuffer) {
  spu_ptr spu = steady_voices({{0, 0x3FFF}});
  spu_state* s = spu.get();
  s->stat = 0xA800;
  s->irq_reg = 0x1234;
  s->transfer_address = 0x4444;
  const uint32_t before = s->sample_count;
  EXPECT_EQ(spu_render(s, 384 * (spu_out_capacity + 500)), 1);
  EXPECT_EQ(s->out_frames, spu_out_capacity);             // frames that fit were written
  EXPECT_EQ(s->sample_count, before + spu_out_capacity + 500);  // the rest were produced, dropped
  EXPECT_EQ(s->out_buffer[2 * spu_out_capacity - 2], 14341);
  EXPECT_EQ(s->ctrl, 0x4000);  // the fields after out_buffer are untouched
  EXPECT_EQ(s->stat, 0xA800);
  EXPECT_EQ(s->irq_reg, 0x1234);
  EXPECT_EQ(s->transfer_address, 0x4444u);
  spu_render(s, 384);
  EXPECT_EQ(s->out_frames, spu_out_capacity);
}

TEST(SpuMixer, SetLength) {
  struct { uint32_t length, fade; uint32_t start, end; } cases[] = {
      {180000, 10000, 7938000, 8379000},
      {6000000, 0, 264600000, 264600000},  // 100 minutes: no overflow
      {1, 1, 44, 88},
      {4000000000u, 0, static_cast<uint32_t>(4000000000ull * 441 / 10), static_cast<uint32_t>(4000000000ull * 441 / 10)},
  };
  spu_ptr spu(spu_create(nullptr));
  for (const auto& c : cases) {
    spu_set_length(spu.get(), c.length, c.fade);
    EXPECT_EQ(spu->fade_start, c.start);
    EXPECT_EQ(spu->fade_end, c.end);
  }
  spu_set_length(spu.get(), 180000, 10000);
  spu_set_length(spu.get(), 0, 5000);  // endless; fade_end is left alone
  EXPECT_EQ(spu->fade_start, 0u);
  EXPECT_EQ(spu->fade_end, 8379000u);
}

TEST(SpuMixer, SongEndsAtFadeEnd) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_set_length(s, 180000, 10000);
  s->sample_count = 8378998;
  EXPECT_EQ(spu_render(s, 384 * 2), 1);
  EXPECT_EQ(s->sample_count, 8379000u);
  EXPECT_EQ(s->out_frames, 2u);
  EXPECT_EQ(spu_render(s, 384 * 3), 0);  // computing frame 8379000 ends the song
  EXPECT_EQ(s->out_frames, 2u);
  EXPECT_EQ(s->sample_count, 8379000u);
  // Endless: the same position goes on.
  spu_set_length(s, 0, 10000);
  EXPECT_EQ(spu_render(s, 384 * 3), 1);
  EXPECT_EQ(s->out_frames, 5u);
}

TEST(SpuMixer, NoFadeEndsAtLength) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_set_length(s, 1000, 0);
  EXPECT_EQ(spu_render(s, 384 * 44100), 1);
  EXPECT_EQ(s->sample_count, 44100u);
  EXPECT_EQ(spu_render(s, 384), 0);
}

TEST(SpuMixer, StopEndsAtNextFrame) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->fade_start = 1;  // what stop does
  s->fade_end = 0;
  EXPECT_EQ(spu_render(s, 384), 1);  // no frame yet: one more
  EXPECT_EQ(spu_render(s, 384), 0);
  EXPECT_EQ(s->out_frames, 1u);
}

TEST(SpuMixer, FadeScalesLinearly) {
  spu_ptr spu = steady_voices({{0, 0x3FFF}});
  spu_state* s = spu.get();
  spu_set_length(s, 1000, 10000);
  struct { uint32_t frame; int32_t f; } cases[] = {
      {44099, 256},                                  // before the fade
      {44100, 256},                                  // first fade frame
      {44100 + 220500, 128},                         // halfway through a 10 s fade
      {44100 + 441000 - 1, 256 - static_cast<int32_t>((441000ull - 1) * 256 / 441000)},  // last: 1
  };
  for (const auto& c : cases) {
    s->sample_count = c.frame;
    EXPECT_EQ(left_of_next_frame(s), (c.f * 14341) >> 8) << c.frame;
  }
  EXPECT_EQ(256 - static_cast<int32_t>((441000ull - 1) * 256 / 441000), 1);
}

TEST(SpuMixer, PreEmphasis) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  int16_t block[] = {100, 100, 100, 100, -20000, 30000, 20000, -30000};
  spu_emphasis(s, block, 4);
  const int16_t expected[] = {200, 200, 100, 100, -32767, 32767, 32767, -32767};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], expected[i]) << i;
  EXPECT_EQ(s->emphasis_prev_left, 20000);
  EXPECT_EQ(s->emphasis_prev_right, -30000);
  int16_t next[] = {20000, -30000};  // carries over from the last block
  spu_emphasis(s, next, 1);
  EXPECT_EQ(next[0], 20000);
  EXPECT_EQ(next[1], -30000);
}

TEST(SpuMixer, EqualiserCoefficients) {
  spu_ptr spu(spu_create(nullptr));
  const float coefficients[10] = {1.00349319f, -1.97295976f, 0.970034003f, -1.97306454f, 0.973422468f,
                                  1.50796282f, -1.48628366f, 0.526067078f, -0.715935767f, 0.263682038f};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(spu->eq_state[4 + i], coefficients[i]) << i;
    EXPECT_EQ(spu->eq_state[17 + i], coefficients[5 + i]) << i;
  }
  for (int i : {0, 1, 2, 3, 9, 10, 11, 12, 13, 14, 15, 16}) EXPECT_EQ(spu->eq_state[i], 0.0f) << i;
}

TEST(SpuMixer, EqualiserSilenceAndSettling) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  std::vector<int16_t> block(2 * 4096, 0);
  spu_emphasis(s, block.data(), 4096);
  spu_equalize(s, block.data(), 4096);
  for (int16_t x : block) ASSERT_EQ(x, 0);
  // Constant left-only 10000 through pre-emphasis and equaliser, one second in blocks.
  int16_t last_left = 0, last_right = 0;
  for (int b = 0; b < 11; ++b) {
    for (int i = 0; i < 4096; ++i) {
      block[2 * i] = 10000;
      block[2 * i + 1] = 0;
    }
    spu_emphasis(s, block.data(), 4096);
    spu_equalize(s, block.data(), 4096);
    last_left = block[2 * 4095];
    last_right = block[2 * 4095 + 1];
  }
  EXPECT_NEAR(last_left, 11213, 1) << last_left;
  EXPECT_NEAR(last_right, 2513, 1) << last_right;
}

// The equaliser written plainly, frame by frame on the float history in place.
int32_t plain_truncate(double y) {
  if (!(y > -1e9)) return -1000000000;
  if (y > 1e9) return 1000000000;
  return static_cast<int32_t>(y);
}

int16_t plain_clamp(int32_t x) { return static_cast<int16_t>(x < -32767 ? -32767 : x > 32767 ? 32767 : x); }

// The pre-emphasis, plainly, in place; prev_left and prev_right carry the last inputs.
void plain_emphasis(int16_t* frames, uint32_t count, int16_t& prev_left, int16_t& prev_right) {
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t l = frames[2 * i], r = frames[2 * i + 1];
    frames[2 * i] = plain_clamp(2 * l - prev_left);
    frames[2 * i + 1] = plain_clamp(2 * r - prev_right);
    prev_left = l;
    prev_right = r;
  }
}

void plain_equalize(float* q, int16_t* frames, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1], s = l + r;
    const double y = static_cast<double>(q[4]) * s + static_cast<double>(q[5]) * q[0] +
                     static_cast<double>(q[6]) * q[1] - static_cast<double>(q[7]) * q[2] -
                     static_cast<double>(q[8]) * q[3];
    const int32_t d = plain_truncate(y);
    q[1] = q[0];
    q[0] = static_cast<float>(s);
    q[3] = q[2];
    q[2] = static_cast<float>(d);
    const int32_t in[2] = {plain_truncate(static_cast<double>(d + l - r) * static_cast<double>(0.435f)),
                           plain_truncate(static_cast<double>(d - l + r) * static_cast<double>(0.435f))};
    for (int c = 0; c < 2; ++c) {
      float* h = q + 9 + c;
      const double o = static_cast<double>(q[17]) * in[c] + static_cast<double>(q[18]) * h[0] +
                       static_cast<double>(q[19]) * h[2] - static_cast<double>(q[20]) * h[4] -
                       static_cast<double>(q[21]) * h[6];
      const int32_t out = plain_truncate(o);
      h[2] = h[0];
      h[0] = static_cast<float>(in[c]);
      h[6] = h[4];
      h[4] = static_cast<float>(out);
      frames[2 * i + c] = plain_clamp(out);
    }
  }
}

// Pre-emphasis and equaliser against their plain forms on noisy full-scale input in blocks of
// odd sizes, from a quiet history, one far out of range (the bound), one holding NaN, -0, and
// histories within 2^24 whose outputs then leave it (at once, or a few frames in).
TEST(SpuMixer, OutputFiltersMatchPlainForm) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Every history value, then the last outputs of bass and treble (left).
  for (const auto& [start, feedback] : {std::pair{0.0f, 0.0f}, {3e12f, 3e12f}, {-3e12f, -3e12f}, {nan, nan},
                                        {-0.0f, -0.0f}, {16777215.0f, 16777215.0f}, {0.0f, 16777215.0f},
                                        {0.0f, -4e6f}, {-16000000.0f, -16000000.0f}}) {
    SCOPED_TRACE(testing::Message() << start << " " << feedback);
    spu_ptr spu(spu_create(nullptr));
    spu_state* s = spu.get();
    float q[22];
    for (int i : {0, 1, 2, 3, 9, 10, 11, 12, 13, 14, 15, 16}) s->eq_state[i] = start;
    for (int i : {2, 13}) s->eq_state[i] = feedback;
    std::copy(std::begin(s->eq_state), std::end(s->eq_state), q);
    int16_t prev_left = 0, prev_right = 0;
    uint32_t seed = 12345;
    // Blocks of 3 and 5 frames hold values of -2..2 only: outputs between -1 and 0 truncate
    // to zero, which the history must hold as +0.
    for (const uint32_t n : {3u, 1u, 63u, 5u, 64u, 65u, 0u, 200u, 3u, 777u, 4096u, 5u}) {
      std::vector<int16_t> block(2 * n), plain(2 * n);
      for (int16_t& x : block) {
        seed = seed * 1103515245u + 12345u;
        const int32_t pick = static_cast<int32_t>(seed >> 16 & 0xFFFF) - 32768;
        x = static_cast<int16_t>((seed >> 8 & 7) == 0 ? (pick < 0 ? -32768 : 32767) : pick);
        if (n == 3 || n == 5) x = static_cast<int16_t>((seed >> 16) % 5) - 2;
      }
      plain = block;
      plain_emphasis(plain.data(), n, prev_left, prev_right);
      spu_emphasis(s, block.data(), n);
      ASSERT_EQ(block, plain) << n;
      ASSERT_EQ(s->emphasis_prev_left, prev_left);
      ASSERT_EQ(s->emphasis_prev_right, prev_right);
      plain_equalize(q, plain.data(), n);
      spu_equalize(s, block.data(), n);
      ASSERT_EQ(block, plain) << n;
      for (int i = 0; i < 22; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(s->eq_state[i]), std::bit_cast<uint32_t>(q[i])) << n << " " << i;
      }
    }
  }
}

// Short blocks from random integer histories near the edge of the range where the equaliser's
// fast form is exact, so that its bass or its treble leaves that range at any frame of a
// block (or at none), against the plain form.
TEST(SpuMixer, EqualiserHandsOverWhereverItsRangeEnds) {
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  // A value below 2^24 by a random amount of a random size, and a random small offset.
  auto level = [&] { return (1 << 24) - 1 - static_cast<int32_t>(next() >> 8 & ((1u << (next() >> 27)) - 1)); };
  auto noise = [&] { return static_cast<int32_t>(next() >> 8 & ((1u << (next() >> 28)) - 1)) - (1 << 14); };
  auto within = [](int64_t v) { return static_cast<float>(v < -16777215 ? -16777215 : v > 16777215 ? 16777215 : v); };
  // Histories found by a search on the plain form, whose treble leaves the range at the
  // second frame while the bass stays in it: bass x1 x2 y1 y2, treble x1 L R, x2 L R, y1 L R,
  // y2 L R; then two frames.
  struct late_treble { float history[12]; int16_t frames[4]; };
  const late_treble cases[] = {
      {{-58079, 35435, -3353314, -13310207, -7999895, 4396165, 10124895, 16276185, -11808133, -16030703,
        -13721048, 7850396}, {-15447, -8843, 690, -32508}},
      {{36428, -3480, -6138683, -15884450, 6261859, 10536453, 14519342, -13861510, 16348840, 15956592,
        -16731129, 2021715}, {-27059, 8025, 7730, 11262}},
      {{-6962, -12208, -5281237, -16487552, 3777524, 3271, -14045770, 11748973, 15807843, 1670148,
        -4884745, -15014353}, {-23809, -32460, 17213, 4844}},
  };
  for (const late_treble& c : cases) {
    for (uint32_t n : {2u, 5u}) {
      spu_ptr spu(spu_create(nullptr));
      spu_state* s = spu.get();
      const int at[12] = {0, 1, 2, 3, 9, 10, 11, 12, 13, 14, 15, 16};
      for (int i = 0; i < 12; ++i) s->eq_state[at[i]] = c.history[i];
      float q[22];
      std::copy(std::begin(s->eq_state), std::end(s->eq_state), q);
      std::vector<int16_t> block(2 * n, 0), plain;
      std::copy(std::begin(c.frames), std::end(c.frames), block.begin());
      plain = block;
      plain_equalize(q, plain.data(), n);
      spu_equalize(s, block.data(), n);
      ASSERT_EQ(block, plain) << c.history[0] << " " << n;
      for (int i = 0; i < 22; ++i) ASSERT_EQ(std::bit_cast<uint32_t>(s->eq_state[i]), std::bit_cast<uint32_t>(q[i])) << i;
    }
  }
  spu_ptr spu(spu_create(nullptr));  // only the history changes from trial to trial
  spu_state* s = spu.get();
  for (int trial = 0; trial < 20000; ++trial) {
    // The bass's outputs near the edge, its inputs as a song's; the treble's inputs as the
    // bass gives them and its outputs near them.
    float* e = s->eq_state;
    const int64_t bass = (next() & 0x100) ? level() : -level();
    const int64_t treble = bass * 435 / 1000 + noise() * 64;
    e[0] = static_cast<float>(static_cast<int16_t>(next() >> 16));
    e[1] = static_cast<float>(static_cast<int16_t>(next() >> 16));
    e[2] = within(bass + noise());
    e[3] = within(bass + noise());
    for (int i : {9, 10, 11, 12}) e[i] = within(treble + noise());
    for (int i : {13, 14, 15, 16}) e[i] = within(((next() & 0x300) ? treble : (next() & 0x100) ? level() : -level()) + noise());
    float q[22];
    std::copy(std::begin(s->eq_state), std::end(s->eq_state), q);
    const uint32_t n = 1 + next() % 8;
    std::vector<int16_t> block(2 * n), plain;
    for (int16_t& x : block) x = static_cast<int16_t>(next() >> 16);
    plain = block;
    plain_equalize(q, plain.data(), n);
    spu_equalize(s, block.data(), n);
    ASSERT_EQ(block, plain) << trial;
    for (int i = 0; i < 22; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(s->eq_state[i]), std::bit_cast<uint32_t>(q[i])) << trial << " " << i;
    }
  }
}

// Silent blocks: from a silent state they stay silent and leave the state alone; after sound
// the filters ring on through them as the plain forms do.
TEST(SpuMixer, SilentBlocksRingOnAfterSound) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  float q[22];
  std::copy(std::begin(s->eq_state), std::end(s->eq_state), q);
  int16_t prev_left = 0, prev_right = 0;
  bool rang = false;
  // The click at the end of its block; the pre-emphasis is over after one frame more, the
  // equaliser rings on into the third block.
  for (const auto& [click, n] : {std::pair{int16_t(0), 300u}, {int16_t(12000), 300u}, {int16_t(0), 1u},
                                 {int16_t(0), 300u}, {int16_t(0), 300u}}) {
    SCOPED_TRACE(click);
    std::vector<int16_t> block(2 * n, 0), plain;
    block[2 * (n - 1)] = click;
    block[2 * (n - 1) + 1] = static_cast<int16_t>(-click / 2);
    plain = block;
    plain_emphasis(plain.data(), n, prev_left, prev_right);
    plain_equalize(q, plain.data(), n);
    spu_emphasis(s, block.data(), n);
    spu_equalize(s, block.data(), n);
    ASSERT_EQ(block, plain);
    for (int i = 0; i < 22; ++i) ASSERT_EQ(std::bit_cast<uint32_t>(s->eq_state[i]), std::bit_cast<uint32_t>(q[i])) << i;
    if (click == 0 && n > 1 && std::any_of(block.begin(), block.end(), [](int16_t x) { return x != 0; })) rang = true;
  }
  EXPECT_TRUE(rang) << "the silence after the click carries its tail";
}

}  // namespace
