#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spu_test_util.h"

namespace {

struct lcg {
  uint32_t state;
  uint32_t next() { return state = state * 1664525u + 1013904223u; }
  uint32_t below(uint32_t n) { return (next() >> 8) % n; }
};

// Random ADPCM blocks everywhere, including the reverb work area, with loop starts, repeats
// and ends scattered about.
void fill_sound_ram(spu_state* s, lcg& r) {
  for (uint32_t a = 0; a < spu_ram_size; a += 16) {
    s->sound_ram[a] = static_cast<uint8_t>(r.below(16) << 4 | r.below(13));
    const uint32_t kind = r.below(40);
    s->sound_ram[a + 1] = kind == 0 ? 1 : kind == 1 ? 3 : kind == 2 ? 7 : kind < 6 ? 4 : 0;
    for (uint32_t i = 2; i < 16; ++i) s->sound_ram[a + i] = static_cast<uint8_t>(r.next() >> 24);
  }
}

// One random register write of the kinds a sound driver makes.
void random_write(spu_state* s, lcg& r) {
  const int v = static_cast<int>(r.below(24));
  switch (r.below(16)) {
    case 0: spu_write_register(s, spu_voice_reg(v, 0x0), r.below(3) ? r.below(0x8000) : 0x8000 | r.below(0x8000)); break;
    case 1: spu_write_register(s, spu_voice_reg(v, 0x2), r.below(0x10000)); break;
    case 2: spu_write_register(s, spu_voice_reg(v, 0x4), r.below(3) ? 0x0400 + r.below(0x2000) : r.below(0x4100)); break;
    case 3: spu_write_register(s, spu_voice_reg(v, 0x6), r.below(0x10000)); break;
    case 4: spu_write_register(s, spu_voice_reg(v, 0x8), r.below(0x10000)); break;
    case 5: spu_write_register(s, spu_voice_reg(v, 0xA), r.below(0x10000)); break;
    case 6: spu_write_register(s, spu_voice_reg(v, 0xE), r.below(0x10000)); break;
    case 7: case 8: spu_write_register(s, spu_reg_key_on + 2 * r.below(2), r.next() >> 16); break;
    case 9: spu_write_register(s, spu_reg_key_off + 2 * r.below(2), r.below(4) ? 1u << r.below(16) : 0); break;
    case 10: spu_write_register(s, spu_reg_fm + 2 * r.below(2), r.below(2) ? r.next() >> 16 : 0); break;
    case 11: spu_write_register(s, 0x1F801D94 + 2 * r.below(2), r.below(3) ? 0 : 1u << r.below(16)); break;
    case 12: spu_write_register(s, 0x1F801D98 + 2 * r.below(2), r.next() >> 16); break;
    case 13: spu_write_register(s, spu_reg_ctrl, (r.below(4) ? 0xC0C0 : r.next() >> 16) | (r.below(4) ? 0x4000 : 0)); break;
    case 14: spu_write_register(s, spu_reg_work_area, r.below(3) ? 0xE000 + r.below(0x1000) : r.below(0x10000)); break;
    default: spu_write_register(s, 0x1F801DC0 + 2 * r.below(32), r.next() >> 16); break;
  }
}

// spu_render works in blocks of frames, voice by voice; it must give exactly what running
// every frame voice by voice gives: the same frames and the same state after every call.
TEST(SpuRender, BlocksMatchFrameByFrame) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    spu_ptr a(spu_create(nullptr)), b(spu_create(nullptr));
    lcg r{seed};
    fill_sound_ram(a.get(), r);
    std::memcpy(b->sound_ram, a->sound_ram, spu_ram_size);
    if (seed % 3 == 0) {
      spu_set_length(a.get(), 2000, 1000);
      spu_set_length(b.get(), 2000, 1000);
    }
    for (int step = 0; step < 300; ++step) {
      const uint32_t writes = r.below(6);
      for (uint32_t k = 0; k < writes; ++k) {
        lcg copy = r;
        random_write(a.get(), r);
        random_write(b.get(), copy);
      }
      const uint32_t cycles = r.below(5) ? 16 + r.below(3000) : r.below(120000);
      const int ra = spu_render(a.get(), cycles);
      const int rb = spu_render_per_frame(b.get(), cycles);
      ASSERT_EQ(ra, rb) << seed << " " << step;
      ASSERT_EQ(a->out_frames, b->out_frames) << seed << " " << step;
      ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof(spu_state)), 0) << seed << " " << step;
      if (!ra) break;
      if (a->out_frames > 4096) a->out_frames = b->out_frames = 0;
    }
  }
}

// A voice playing inside the reverb work area just ahead of work_pos: the reverb (all its
// registers 0) overwrites the blocks as it passes them, faster than the voice reads them.
// spu_render must see each block as the reverb left it at that very frame.
TEST(SpuRender, VoiceReadingTheReverbAreaSeesItsWrites) {
  spu_ptr a(spu_create(nullptr)), b(spu_create(nullptr));
  lcg r{99};
  for (uint32_t i = 0; i < spu_ram_size; ++i) a->sound_ram[i] = static_cast<uint8_t>(r.next() >> 24);
  for (uint32_t blk = 0; blk < spu_ram_size; blk += 16) {
    a->sound_ram[blk] &= 0x3F;  // filters 0-3
    a->sound_ram[blk + 1] = 0;  // no flags: the voice runs on through the area
  }
  std::vector<uint8_t> ram(a->sound_ram, a->sound_ram + spu_ram_size);
  for (spu_state* s : {a.get(), b.get()}) {
    spu_write_register(s, spu_reg_ctrl, 0xC080);
    spu_write_register(s, spu_reg_work_area, 0x0201);  // halfword 0x804, byte 0x1008
    spu_steady_voice(s, 0, 0x1008 + 2 * 40);
    spu_write_register(s, spu_voice_reg(0, 0x4), 0x0C00);
    std::memcpy(s->sound_ram, ram.data(), spu_ram_size);  // the blocks run on, unlooped
  }
  for (int step = 0; step < 40; ++step) {
    spu_render(a.get(), 384 * 100);
    spu_render_per_frame(b.get(), 384 * 100);
    ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof(spu_state)), 0) << step;
  }
  // The voice did meet the reverb's writes: its output has gone silent.
  EXPECT_EQ(a->out_buffer[2 * (a->out_frames - 1)], 0);
  int nonzero = 0;
  for (uint32_t f = 0; f < 200; ++f) nonzero += a->out_buffer[2 * f] != 0;
  EXPECT_GT(nonzero, 100);
}

}  // namespace
