// The reverb block against the plain step at the edges of its fast paths: full and odd blocks,
// sends at the bounds of the 16-bit filter halves, output history outside them, the work
// position crossing the end of the area inside a block, reverb switched off and on mid-song.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "spu/spu_reverb_network.h"
#include "spu_reverb_test_util.h"
#include "spu_test_util.h"

namespace {

// The sound driver's "studio large" preset: work-area start register, then 0x1F801DC0 on.
constexpr uint16_t studio_large[33] = {
    0xF204, 0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680, 0x5680, 0x52C0,
    0x0DFB, 0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973, 0x0B59, 0x08DA, 0x08D9, 0x05E9, 0x07EC,
    0x04B0, 0x06EF, 0x03D2, 0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA, 0x8000, 0x8000};

struct pair_of_spus {
  spu_ptr block{spu_create(nullptr)}, frame{spu_create(nullptr)};

  void both(void (*f)(spu_state*, uint32_t), uint32_t value) {
    f(block.get(), value);
    f(frame.get(), value);
  }

  // One block of n frames through spu_reverb_block and frame by frame through
  // spu_reverb_step; the mix, the reverb state and sound RAM must agree.
  void run(uint32_t n, const int32_t* rev_left, const int32_t* rev_right, const std::string& where) {
    int32_t left[spu_block_frames], right[spu_block_frames];
    for (uint32_t f = 0; f < n; ++f) {
      left[f] = static_cast<int32_t>(f * 37 % 1000);
      right[f] = -left[f];
    }
    expect_block_as_steps(block.get(), frame.get(), n, rev_left, rev_right, left, right, where);
  }
};

void write_studio(spu_state* s, uint32_t) {
  spu_write_register(s, spu_reg_work_area, studio_large[0]);
  for (uint32_t i = 0; i < 32; ++i) spu_write_register(s, 0x1F801DC0 + 2 * i, studio_large[1 + i]);
  spu_write_register(s, 0x1F801D84, 0x5000);
  spu_write_register(s, 0x1F801D86, 0xB000);
}
void set_iir(spu_state* s, uint32_t value) { spu_write_register(s, 0x1F801DC4, value); }
void set_ctrl(spu_state* s, uint32_t value) { s->ctrl = static_cast<uint16_t>(value); }
void set_work_pos(spu_state* s, uint32_t value) { s->reverb.work_pos = static_cast<int32_t>(value); }

// Sends of one kind for a block: random within +-span, or every frame at value.
struct sends {
  int32_t left[spu_block_frames], right[spu_block_frames];
};
sends make_sends(uint32_t& seed, int32_t span, int32_t value = 0) {
  sends s;
  for (uint32_t f = 0; f < spu_block_frames; ++f) {
    seed = seed * 1664525u + 1013904223u;
    s.left[f] = span ? static_cast<int32_t>(seed >> 8) % (2 * span) - span : value;
    s.right[f] = span ? static_cast<int32_t>(seed >> 9) % (2 * span) - span : (f % 2 ? value : -value - 1);
  }
  return s;
}

TEST(SpuReverbBlock, EdgesMatchFrameByFrame) {
  struct step {
    uint32_t frames;
    int32_t span, value;  // sends: random within +-span, or +-value when span is 0
    uint16_t ctrl;
  };
  // Sends at the bounds: 2^17 - 1 and -2^17 keep the fast filter, 2^17 leaves it; 786408 is
  // 24 voices at full scale.
  const step steps[] = {
      {128, 20000, 0, 0x80},      {127, 20000, 0, 0x80}, {1, 20000, 0, 0x80},     {128, 0, 131071, 0x80},
      {126, 0, 131072, 0x80},     {17, 786408, 0, 0x80}, {16, 20000, 0, 0x80},    {15, 20000, 0, 0x80},
      {128, 0, 131071, 0x80},     {33, 20000, 0, 0},     {128, 20000, 0, 0},      {3, 20000, 0, 0x80},
      {128, 20000, 0, 0x80},      {64, 20000, 0, 0},     {65, 20000, 0, 0x80},    {128, 131072, 0, 0x80},
      {128, 20000, 0, 0x80},      {9, 20000, 0, 0x80},   {128, 20000, 0, 0x80},   {2, 0, 131071, 0x80},
  };
  // Starting far from the end, or 37 halfwords before it so that work_pos (and the taps)
  // cross it in the first blocks; with the tick history before the first block outside 2^17.
  struct start {
    uint32_t work_pos;  // from the area's end: 0x40000 - this
    bool big_history;
  };
  // And the IIR volume at its ends (-32768 has no 16-bit negation).
  const start starts[] = {{0x5000, false}, {37, false}, {0x5000, true}, {2, true}};
  for (const uint32_t iir : {0u, 0x8000u, 0x7FFFu, 0x8001u}) {
    for (const start st : starts) {
      SCOPED_TRACE(std::to_string(st.work_pos) + (st.big_history ? " big history" : "") + " iir " +
                   std::to_string(iir));
      pair_of_spus p;
      p.both(write_studio, 0);
      if (iir) p.both(set_iir, iir);
      p.both(set_ctrl, 0x80);
      p.both(set_work_pos, 0x40000 - st.work_pos);
      uint32_t seed = 7;
      if (st.big_history) {
        for (spu_state* s : {p.block.get(), p.frame.get()}) {
          for (int i = 0; i < 8; ++i) {
            s->reverb_out_left[i] = i % 2 ? 0 : 200000;  // the ticks' places (reverb_in_pos is 0)
            s->reverb_out_right[i] = i % 2 ? 0 : -140000;
          }
        }
      }
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < std::size(steps); ++i) {
          const step& s = steps[i];
          p.both(set_ctrl, s.ctrl);
          const sends in = make_sends(seed, s.span, s.value);
          p.run(s.frames, in.left, in.right, std::to_string(round) + "/" + std::to_string(i));
        }
      }
    }
  }
}

// The block's placement of the taps, four at a time, against the plain one: every register
// anywhere in its 16 bits (and a few fields beyond them), the smallest and larger work areas,
// work_pos anywhere in the area and at its ends.
TEST(SpuReverbBlock, FastPlacementMatchesPlain) {
  uint32_t seed = 5;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  for (int layout = 0; layout < 3000; ++layout) {
    const uint16_t areas[] = {0xFFFE, 0xFFF0, 0xF204, 0xC000, 0x0201, 0x0000};
    spu_write_register(s, spu_reg_work_area, areas[layout % 6]);
    for (uint32_t i = 0; i < 32; ++i) {
      const uint32_t r = next();
      spu_write_register(s, 0x1F801DC0 + 2 * i, layout % 3 == 0 ? r & 0xFFFF : (r & 0x3FF) - 0x200);
    }
    if (layout % 50 == 7) s->reverb.comb1_left = 0x7FFFFFFF / 4;  // beyond the registers: the plain form
    if (s->reverb.work_start == 0) continue;
    spu_reverb_net::network n = spu_reverb_net::load_network(s);
    spu_reverb_net::offsets_for_blocks(n);
    const int32_t span = 0x40000 - s->reverb.work_start;
    for (int32_t pos : {s->reverb.work_start, 0x3FFFF, s->reverb.work_start + static_cast<int32_t>(next() % span)}) {
      int32_t plain[spu_reverb_net::tap_count], fast[spu_reverb_net::tap_count];
      const int32_t plain_run = spu_reverb_net::place_taps(s, n, pos, plain);
      const int32_t fast_run = spu_reverb_net::place_taps_fast(s, n, pos, fast);
      ASSERT_EQ(fast_run, plain_run) << layout << " " << pos;
      for (int t = 0; t < spu_reverb_net::tap_count; ++t) ASSERT_EQ(fast[t], plain[t]) << layout << " " << t;
    }
  }
}

}  // namespace
