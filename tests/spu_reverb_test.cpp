#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <cstdint>
#include <vector>

#include "spu_reverb_test_util.h"
#include "spu_test_util.h"

namespace {

int16_t halfword(const spu_state* s, int32_t index) {
  return static_cast<int16_t>(s->sound_ram[2 * index] | s->sound_ram[2 * index + 1] << 8);
}

TEST(SpuReverb, WrapAddresses) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_write_register(s, spu_reg_work_area, 0x0201);  // work area from halfword 0x804
  struct { int64_t in; int32_t out; } cases[] = {
      {0x804, 0x804},   {0x3FFFF, 0x3FFFF},   {0x40000, 0x804},   {0x40005, 0x809},
      {0x804 - 3, 0x3FFFC},  // below the start: up by one less than the area's length
      {0x804 - 1, 0x3FFFE},
      {0x40000 + 2 * (0x40000 - 0x804), 0x804},           // twice round from above
      {0x804 - 2 * (0x3FFFF - 0x804), 0x804},             // twice round from below
      {0x804 - 2 * (0x3FFFF - 0x804) - 1, 0x3FFFE},
  };
  for (const auto& c : cases) EXPECT_EQ(spu_reverb_wrap(s, c.in), c.out) << std::hex << c.in;
  // The smallest area (8 halfwords) with the farthest offsets stays inside.
  spu_write_register(s, spu_reg_work_area, 0xFFFE);
  for (int64_t a : {int64_t{-400000}, int64_t{0}, int64_t{0x3FFF7}, int64_t{0x40000 + 400000}}) {
    int32_t w = spu_reverb_wrap(s, a);
    EXPECT_GE(w, 0x3FFF8);
    EXPECT_LE(w, 0x3FFFF);
  }
}

// Reverb on with ctrl bit 7, work area at 0x804.
spu_ptr reverb_spu() {
  spu_ptr spu(spu_create(nullptr));
  spu->ctrl = 0x0080;
  spu_write_register(spu.get(), spu_reg_work_area, 0x0201);
  return spu;
}

TEST(SpuReverb, ZeroRegistersGiveSilence) {
  spu_ptr spu = reverb_spu();
  spu_state* s = spu.get();
  for (int f = 0; f < 64; ++f) {
    int32_t l = 0, r = 0;
    spu_reverb_step(s, 20000, -20000, l, r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
  }
  for (int32_t i = 0x804; i < 0x40000; ++i) ASSERT_EQ(halfword(s, i), 0) << i;
  EXPECT_EQ(s->reverb.work_pos, 0x804 + 32);  // one tick every two frames
}

TEST(SpuReverb, WorkPositionWrapsToStart) {
  spu_ptr spu = reverb_spu();
  spu_state* s = spu.get();
  s->reverb.work_pos = 0x3FFFF;
  int32_t l = 0, r = 0;
  spu_reverb_step(s, 0, 0, l, r);  // tick at 0x3FFFF
  EXPECT_EQ(s->reverb.work_pos, 0x804);
  spu_reverb_step(s, 0, 0, l, r);  // no tick
  EXPECT_EQ(s->reverb.work_pos, 0x804);
}

// One input frame of 10000 reaches the next four ticks through the even-age taps; with
// input volume and IIR volume 0x7FFF each tick stores it one halfword after work_pos
// (same_dest_left 0) and, through the cross-side path, after diff_dest_left.
TEST(SpuReverb, InputEntersFourTicksThroughHalfBand) {
  spu_ptr spu = reverb_spu();
  spu_state* s = spu.get();
  spu_write_register(s, 0x1F801DC4, 0x7FFF);  // iir_volume
  spu_write_register(s, 0x1F801DFC, 0x7FFF);  // input_volume_left
  spu_write_register(s, 0x1F801DD6, 0x0010);  // same_dest_right
  spu_write_register(s, 0x1F801DE4, 0x0020);  // diff_dest_left
  spu_write_register(s, 0x1F801DE6, 0x0030);  // diff_dest_right
  const int32_t taps[] = {1283, 10895, 15243, 5344, 0};
  for (int t = 0; t < 5; ++t) {
    const int32_t pos = s->reverb.work_pos;
    int32_t l = 0, r = 0;
    spu_reverb_step(s, t == 0 ? 10000 : 0, 0, l, r);  // odd frame: tick
    const int32_t in = (10000 * taps[t] >> 8) >> 8;
    const int32_t a0 = 0x7FFF * in >> 15;
    EXPECT_EQ(halfword(s, pos + 1), a0 * 0x7FFF >> 15) << t;
    EXPECT_EQ(halfword(s, pos + 0x80 + 1), a0 * 0x7FFF >> 15) << t;
    EXPECT_EQ(halfword(s, pos + 0x40 + 1), 0) << t;
    spu_reverb_step(s, 0, 0, l, r);  // even frame
  }
}

// A big input makes A0 * iir_volume exceed 32 bits; formed in 64 bits it saturates the
// store high (a 32-bit product would wrap and store -32768).
TEST(SpuReverb, FilterProductIsWide) {
  spu_ptr spu = reverb_spu();
  spu_state* s = spu.get();
  spu_reverb& r = s->reverb;
  r.input_volume_left = 0x7000;
  r.wall_volume = -32768;
  r.iir_volume = 0x7FFF;
  r.same_src_left = 0x10;
  r.same_dest_right = 0x20;
  r.diff_dest_left = 0x30;
  r.diff_dest_right = 0x40;
  const int32_t pos = r.work_pos;
  s->sound_ram[2 * (pos + 0x40)] = 0x00;
  s->sound_ram[2 * (pos + 0x40) + 1] = 0x80;  // -32768 at same_src_left
  for (int32_t& e : s->reverb_in_left) e = 70000;
  int32_t l = 0, rr = 0;
  spu_reverb_step(s, 70000, 0, l, rr);  // first frame: a tick
  const int32_t taps[] = {1283, 5344, 10895, 15243, 15243, 10895, 5344, 1283};
  int32_t in = 0;
  for (int32_t h : taps) in += 70000 * h >> 8;
  in >>= 8;
  const int64_t a0 = (int64_t{-32768} * -32768 >> 15) + (0x7000 * in >> 15);
  ASSERT_GT(a0 * 0x7FFF, int64_t{INT32_MAX});
  EXPECT_EQ(halfword(s, pos + 1), 32767);
}

// The all-pass feedback is read before the first all-pass stores over it, and the output
// reads back the clamped stored values and divides by 3 toward zero.
TEST(SpuReverb, AllPassOrderAndReadBack) {
  struct { int32_t apf_volume1; int16_t apf1, apf2; int32_t out; } cases[] = {
      // CL = 4 * 32766 = 131064 stores as 32767; g = -32768: apf2 = 32768 * 1000 >> 15
      {0, 32767, 1000, (32767 + 1000) / 3},
      // g = 0x4000: apf2 = (-16384 * 131064 >> 15) - 500 = -66032, stored -32768; -1 / 3 = 0
      {-16384, 32767, -32768, 0},
  };
  for (const auto& c : cases) {
    spu_ptr spu = reverb_spu();
    spu_state* s = spu.get();
    spu_reverb& r = s->reverb;
    r.comb1_left = 0x10;
    r.comb2_left = 0x20;
    r.comb3_left = 0x30;
    r.comb4_left = 0x40;
    r.comb_volume1 = r.comb_volume2 = r.comb_volume3 = r.comb_volume4 = 0x7FFF;
    r.apf1_left = 0x50;
    r.apf2_left = 0x60;
    r.apf_volume1 = c.apf_volume1;
    r.out_volume_left = 0x4000;  // gain 1 after the shift by 14
    const int32_t pos = r.work_pos;
    for (int32_t k = 0x40; k <= 0x100; k += 0x40) {
      s->sound_ram[2 * (pos + k)] = 0xFF;
      s->sound_ram[2 * (pos + k) + 1] = 0x7F;
    }
    s->sound_ram[2 * (pos + 0x140)] = 1000 & 0xFF;  // what the first all-pass feeds back
    s->sound_ram[2 * (pos + 0x140) + 1] = 1000 >> 8;
    int32_t l = 0, rr = 0;
    spu_reverb_step(s, 0, 0, l, rr);
    EXPECT_EQ(halfword(s, pos + 0x140), c.apf1) << c.apf_volume1;
    EXPECT_EQ(halfword(s, pos + 0x180), c.apf2) << c.apf_volume1;
    EXPECT_EQ(s->reverb_out_left[0], c.out) << c.apf_volume1;
  }
}

// A full preset rings: output appears; clearing ctrl bit 7 lets it die within 16 frames and
// freezes the work area; writing 0x0200 silences it at once.
void load_preset(spu_state* s) {
  // Room-like preset values (offsets in units of 4 halfwords).
  const uint16_t regs[32] = {
      0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300,
      0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000,
      0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C,
      0x8000, 0x8000,
  };
  for (uint32_t i = 0; i < 32; ++i) spu_write_register(s, 0x1F801DC0 + 2 * i, regs[i]);
  spu_write_register(s, 0x1F801D84, 0x3FFF);
  spu_write_register(s, 0x1F801D86, 0x3FFF);
  spu_write_register(s, spu_reg_work_area, 0xE000);  // area from halfword 0x38000
}

TEST(SpuReverb, ControlBitAndOffSwitch) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->ctrl = 0x0080;
  load_preset(s);
  ASSERT_NE(s->reverb.work_start, 0);
  int32_t peak = 0;
  for (int f = 0; f < 4000; ++f) {
    int32_t l = 0, r = 0;
    spu_reverb_step(s, f < 100 ? 12000 : 0, f < 100 ? -9000 : 0, l, r);
    peak = std::max(peak, std::abs(l) + std::abs(r));
  }
  EXPECT_GT(peak, 100);
  s->ctrl = 0;
  int32_t last_l = 1, last_r = 1;
  for (int f = 0; f < 16; ++f) {
    last_l = last_r = 0;
    spu_reverb_step(s, 0, 0, last_l, last_r);
  }
  EXPECT_EQ(last_l, 0);
  EXPECT_EQ(last_r, 0);
  const int32_t pos = s->reverb.work_pos;
  const std::vector<uint8_t> before(s->sound_ram, s->sound_ram + spu_ram_size);
  for (int f = 0; f < 100; ++f) {
    int32_t l = 0, r = 0;
    spu_reverb_step(s, 5000, 5000, l, r);
    EXPECT_EQ(l, 0);
  }
  EXPECT_EQ(s->reverb.work_pos, pos);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), s->sound_ram));

  s->ctrl = 0x0080;
  for (int f = 0; f < 200; ++f) {
    int32_t l = 0, r = 0;
    spu_reverb_step(s, 12000, 12000, l, r);
  }
  spu_write_register(s, spu_reg_work_area, 0x0200);
  int32_t l = 0, r = 0;
  spu_reverb_step(s, 12000, 12000, l, r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
}

// One output value left in the history is added on every second frame through the
// interpolating taps (ages 1..7), shifted by 7, while ctrl bit 7 is clear; then nothing.
TEST(SpuReverb, OutputHistoryDiesAwayThroughTaps) {
  spu_ptr spu = reverb_spu();
  spu_state* s = spu.get();
  s->ctrl = 0;
  s->reverb_out_left[0] = 1000;
  s->reverb_out_right[0] = -1000;
  s->reverb_out_pos = 1;
  s->reverb_in_pos = 1;
  const int32_t taps[] = {1283, 5344, 10895, 15243, 15243, 10895, 5344, 1283};
  for (int f = 0; f < 20; ++f) {
    int32_t l = 0, r = 0;
    spu_reverb_step(s, 0, 0, l, r);
    const int age = f / 2 + 1;
    const bool even = f % 2 == 0;
    EXPECT_EQ(l, even && age < 8 ? (1000 * taps[age] >> 8) >> 7 : 0) << f;
    EXPECT_EQ(r, even && age < 8 ? (-1000 * taps[age] >> 8) >> 7 : 0) << f;
  }
}

// Whatever the registers hold, every access stays in sound RAM (checked under ASan).
TEST(SpuReverb, ExtremeRegistersStayInside) {
  const uint16_t values[] = {0x0000, 0x7FFF, 0x8000, 0xFFFF, 0x0001};
  for (uint16_t start : {uint16_t{0x0201}, uint16_t{0xFFFE}, uint16_t{0x8000}}) {
    for (uint16_t v : values) {
      spu_ptr spu(spu_create(nullptr));
      spu_state* s = spu.get();
      s->ctrl = 0x0080;
      for (uint32_t i = 0; i < 32; ++i) spu_write_register(s, 0x1F801DC0 + 2 * i, v);
      spu_write_register(s, 0x1F801D84, v);
      spu_write_register(s, 0x1F801D86, v);
      spu_write_register(s, spu_reg_work_area, start);
      for (int f = 0; f < 64; ++f) {
        int32_t l = 0, r = 0;
        spu_reverb_step(s, 786408, -786408, l, r);
        EXPECT_GE(s->reverb.work_pos, s->reverb.work_start);
        EXPECT_LE(s->reverb.work_pos, 0x3FFFF);
      }
    }
  }
}

// The block form against the frame-by-frame step: random registers in small and large work
// areas, starting near the end of the area so that the taps and work_pos cross every piece
// of the wrap, blocks of odd sizes, ctrl bit 7 and the work area switched between blocks
// (with a short break in bit 7 the output history's zeros change places).
// Mode 0 mixes offsets; mode 1 has every offset at or behind work_pos, so that work_pos
// returning to the start is what ends a run of the taps; mode 2 moreover puts the same-side
// left destination at work_pos itself, whose store (one after, wrapped twice) ends it first.
TEST(SpuReverb, BlockMatchesFrameByFrame) {
  uint32_t seed = 2024;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const int mode : {0, 1, 2}) {
    for (const uint16_t area : {uint16_t{0xFFF0}, uint16_t{0xFF00}, uint16_t{0xF000}, uint16_t{0x0201}}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(area));
      spu_ptr block_spu(spu_create(nullptr)), frame_spu(spu_create(nullptr));
      for (spu_state* s : {block_spu.get(), frame_spu.get()}) s->ctrl = 0x0080;
      for (uint32_t i = 0; i < spu_ram_size; ++i) {
        const uint8_t b = static_cast<uint8_t>(next());
        block_spu->sound_ram[i] = frame_spu->sound_ram[i] = b;
      }
      for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t r = next();
        // Mostly short offsets and moderate volumes, some anywhere in the 16 bits.
        uint16_t v = static_cast<uint16_t>((r & 3) == 0 ? r >> 2 : (r >> 2 & 0x3F) - ((r & 4) ? 0x40 : 0));
        if (mode > 0 && i >= 10 && i < 30) v = static_cast<uint16_t>(-static_cast<int32_t>(r >> 2 & 0x3F));
        if (mode > 0 && i < 2) v = static_cast<uint16_t>(r >> 2 & 0x3F);
        if (mode == 2 && i == 10) v = 0;
        for (spu_state* s : {block_spu.get(), frame_spu.get()}) spu_write_register(s, 0x1F801DC0 + 2 * i, v);
      }
      for (spu_state* s : {block_spu.get(), frame_spu.get()}) {
        spu_write_register(s, 0x1F801D84, 0x5000);
        spu_write_register(s, 0x1F801D86, 0xB000);
        spu_write_register(s, spu_reg_work_area, area);
        s->reverb.work_pos = 0x3FFFF - 150;
      }
      const uint32_t sizes[] = {1, 2, 63, 64, 7, 64, 64, 33, 64, 64, 5, 64};
      for (int round = 0; round < 120; ++round) {
        const uint32_t n = sizes[round % 12];
        // Bit 7 off for one block (so the output history's zeros move) or for many.
        const bool off = round % 11 == 10 || round % 50 >= 40;
        for (spu_state* s : {block_spu.get(), frame_spu.get()}) s->ctrl = off ? 0 : 0x0080;
        if (round % 29 == 28) {
          const uint16_t w = (round / 29) % 2 ? area : 0x0200;
          for (spu_state* s : {block_spu.get(), frame_spu.get()}) spu_write_register(s, spu_reg_work_area, w);
        }
        int32_t rev_left[spu_block_frames], rev_right[spu_block_frames];
        int32_t left[spu_block_frames], right[spu_block_frames];
        // Every seventh block sends as 24 voices at full scale can, beyond 32 bits in the filter.
        const int32_t span = round % 7 == 6 ? 786408 : 100000;
        for (uint32_t f = 0; f < n; ++f) {
          rev_left[f] = static_cast<int32_t>(next() % (2 * span)) - span;
          rev_right[f] = static_cast<int32_t>(next() % (2 * span)) - span;
          left[f] = static_cast<int32_t>(next() % 1000);
          right[f] = -left[f];
        }
        ASSERT_NO_FATAL_FAILURE(expect_block_as_steps(block_spu.get(), frame_spu.get(), n, rev_left, rev_right, left,
                                                      right, std::to_string(round)));
      }
    }
  }
}

// Ticks four at a time, which the block takes where no tick meets another's stores out of
// order: layouts with the taps far apart but one to three registers moved next to another
// (one unit away or on it), in a large and a small work area from anywhere in it, so that
// some layouts go four at a time and some just miss.
TEST(SpuReverb, FourTicksMatchFrameByFrame) {
  uint32_t seed = 77;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<uint8_t> ram(spu_ram_size);
  for (uint8_t& b : ram) b = static_cast<uint8_t>(next());
  for (int layout = 0; layout < 600; ++layout) {
    SCOPED_TRACE(layout);
    spu_ptr block_spu(spu_create(nullptr)), frame_spu(spu_create(nullptr));
    std::memcpy(block_spu->sound_ram, ram.data(), spu_ram_size);
    std::memcpy(frame_spu->sound_ram, ram.data(), spu_ram_size);
    const bool small = layout % 2 == 1;
    const uint16_t area = small ? 0xF000 : 0x8000;  // 0x4000 or 0x20000 halfwords
    uint16_t regs[32];
    for (uint32_t i = 0; i < 32; ++i) {
      const uint32_t r = next();
      const bool offset = i < 2 || (i >= 10 && i < 30);  // apf offsets and the tap registers
      regs[i] = static_cast<uint16_t>(offset ? static_cast<int32_t>(r % 4001) - 2000 : r);
    }
    regs[0] = static_cast<uint16_t>(next() % 400);
    regs[1] = static_cast<uint16_t>(next() % 400);
    for (int moved = 0; moved < 1 + layout % 3; ++moved) {
      const uint32_t to = 10 + next() % 20, from = 10 + next() % 20;
      regs[to] = static_cast<uint16_t>(regs[from] + static_cast<int32_t>(next() % 3) - 1);
    }
    for (uint32_t i = 0; i < 32; ++i) {
      for (spu_state* s : {block_spu.get(), frame_spu.get()}) spu_write_register(s, 0x1F801DC0 + 2 * i, regs[i]);
    }
    const uint16_t out_left = static_cast<uint16_t>(next()), out_right = static_cast<uint16_t>(next());
    const int32_t from_start = static_cast<int32_t>(next() % (small ? 0x4000 : 0x20000));
    for (spu_state* s : {block_spu.get(), frame_spu.get()}) {
      s->ctrl = 0x0080;
      spu_write_register(s, 0x1F801D84, out_left);
      spu_write_register(s, 0x1F801D86, out_right);
      spu_write_register(s, spu_reg_work_area, area);
      s->reverb.work_pos = s->reverb.work_start + from_start;
    }
    for (int round = 0; round < 3; ++round) {
      int32_t rev_left[spu_block_frames], rev_right[spu_block_frames];
      int32_t left[spu_block_frames] = {}, right[spu_block_frames] = {};
      for (uint32_t f = 0; f < spu_block_frames; ++f) {
        rev_left[f] = static_cast<int32_t>(next() % 400000) - 200000;
        rev_right[f] = static_cast<int32_t>(next() % 400000) - 200000;
      }
      int32_t frame_left[spu_block_frames] = {}, frame_right[spu_block_frames] = {};
      spu_reverb_block(block_spu.get(), spu_block_frames, rev_left, rev_right, left, right);
      for (uint32_t f = 0; f < spu_block_frames; ++f) {
        spu_reverb_step(frame_spu.get(), rev_left[f], rev_right[f], frame_left[f], frame_right[f]);
      }
      for (uint32_t f = 0; f < spu_block_frames; ++f) {
        ASSERT_EQ(left[f], frame_left[f]) << round << " " << f;
        ASSERT_EQ(right[f], frame_right[f]) << round << " " << f;
      }
      ASSERT_EQ(block_spu->reverb.work_pos, frame_spu->reverb.work_pos) << round;
      ASSERT_EQ(std::memcmp(block_spu->sound_ram, frame_spu->sound_ram, spu_ram_size), 0) << round;
    }
  }
}

}  // namespace
