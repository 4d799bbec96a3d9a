/*
 * Checks how register writes turn into voice, reverb and global state, and what reads give back. A
 * test makes a fresh unit with spu_create, writes through spu_write_register, then looks at the
 * decoded fields directly and, for some registers, at spu_read_register. Two views of a register
 * are compared: the raw halfword kept in a shadow array, and the decoded value that playback works
 * from. Some tests set fields by hand first, since the result of a write or read can depend on
 * state such as a voice already sounding. No audio is rendered here.
 */
#include <gtest/gtest.h>

#include "spu_test_util.h"

namespace {

TEST(SpuRegisters, CreateSetsStartingState) {
  spu_ptr spu(spu_create(nullptr));
  ASSERT_NE(spu, nullptr);
  EXPECT_EQ(spu->seek_target, 0xFFFFFFFFu);
  EXPECT_EQ(spu->transfer_address, 0xFFFFFFFFu);
  EXPECT_EQ(spu->irq_address, spu_irq_none);
  EXPECT_EQ(spu->out_frames, 0u);
  EXPECT_EQ(spu->sample_count, 0u);
  EXPECT_EQ(spu->cycle_remainder, 0);
  EXPECT_EQ(spu->output_callback, nullptr);
  for (const spu_voice& v : spu->voices) {
    // 1024 is a starting value that the envelope register does not produce: a write there stores a
    // four-bit level, such as 0xD below.
    EXPECT_EQ(v.sustain_level, 1024);
    EXPECT_EQ(v.on, 0);
  }
  spu_destroy(nullptr);  // ignored
}

// With bit 15 clear, the low 15 bits are a signed number: 0x7FFF gives 16383 - 16384 = -1. With
// bit 15 set, the expected values fit a sweep approximation: take the low seven bits (inverted if
// bit 12 is set), add 1 and halve, add half of that again or subtract it if bit 13 is set, then
// multiply by 128. So 0x807F gives (64 + 32) * 128 = 12288, and 0xA07F gives (64 - 32) * 128 =
// 4096.
TEST(SpuRegisters, VolumeRule) {
  struct { uint32_t value; int32_t volume; } cases[] = {
      {0x4000, -16384}, {0x3FFF, 16383}, {0x807F, 12288}, {0xA07F, 4096}, {0x9000, 12288},
      {0x0000, 0},      {0x7FFF, -1},    {0x8000, 0},     {0x8001, 128},  {0xB000, 4096}, {0xB07F, 0},
  };
  spu_ptr spu(spu_create(nullptr));
  for (const auto& c : cases) {
    spu_write_register(spu.get(), spu_voice_reg(3, 0x0), c.value);
    spu_write_register(spu.get(), spu_voice_reg(3, 0x2), c.value);
    EXPECT_EQ(spu->voices[3].volume_left, c.volume) << std::hex << c.value;
    EXPECT_EQ(spu->voices[3].volume_right, c.volume) << std::hex << c.value;
    // Reading gives the raw halfword, not the decoded volume.
    EXPECT_EQ(spu_read_register(spu.get(), spu_voice_reg(3, 0x0)), c.value);
  }
}

// Pitch is capped at 0x3FFF, and the rate is pitch * 44100 / 4096 rounded down, but at least 1.
// Pitch 1 gives 10.77, so 10; pitch 0 would give 0 and is raised to 1.
TEST(SpuRegisters, PitchToRate) {
  struct { uint32_t value; int32_t pitch, rate; } cases[] = {
      {0x4000, 0x3FFF, 176389}, {0x1000, 0x1000, 44100}, {0, 0, 1}, {1, 1, 10}, {0xFFFF, 0x3FFF, 176389},
  };
  spu_ptr spu(spu_create(nullptr));
  for (const auto& c : cases) {
    spu_write_register(spu.get(), spu_voice_reg(23, 0x4), c.value);
    EXPECT_EQ(spu->voices[23].pitch, c.pitch) << c.value;
    EXPECT_EQ(spu->voices[23].requested_rate, c.rate) << c.value;
  }
}

TEST(SpuRegisters, EnvelopeAndAddressRegisters) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_write_register(s, spu_voice_reg(5, 0x8), 0xABCD);  // 1 0101011 1100 1101
  const spu_voice& v = s->voices[5];
  EXPECT_EQ(v.attack_exp, 1);
  EXPECT_EQ(v.attack_rate, 0x2B);
  EXPECT_EQ(v.decay_rate, 0xC);
  EXPECT_EQ(v.sustain_level, 0xD);
  spu_write_register(s, spu_voice_reg(5, 0xA), 0x9FE5);  // 1 0 0111111 1 00101
  // The sustain rate is bits 6-12: 0x9FE5 >> 6 is 0x27F, and its low seven bits are 0x7F. Bit 14
  // means decrease, so sustain_increase is its inverse.
  EXPECT_EQ(v.sustain_exp, 1);
  EXPECT_EQ(v.sustain_increase, 1);
  EXPECT_EQ(v.sustain_rate, 0x7F);
  EXPECT_EQ(v.release_exp, 1);
  EXPECT_EQ(v.release_rate, 5);
  spu_write_register(s, spu_voice_reg(5, 0xA), 0x4000);
  EXPECT_EQ(v.sustain_increase, 0);
  spu_write_register(s, spu_voice_reg(5, 0x6), 0x0123);
  // Voice addresses are in units of 8 bytes: 0x123 * 8 = 0x918.
  EXPECT_EQ(v.start_address, 0x918);
  spu_write_register(s, spu_voice_reg(5, 0xE), 0x0456);
  EXPECT_EQ(v.loop_address, 0x22B0);
  // Writing the loop address also locks it; a later key-on releases the lock.
  EXPECT_EQ(v.loop_locked, 1);
  EXPECT_EQ(spu_read_register(s, spu_voice_reg(5, 0xE)), 0x456u);
  // Odd addresses touch only the shadow halfword that holds them.
  spu_write_register(s, spu_voice_reg(5, 0x5), 0x0777);
  EXPECT_EQ(v.pitch, 0);
  EXPECT_EQ(s->regs[(16 * 5 + 4) / 2], 0x0777);
  EXPECT_EQ(spu_read_register(s, spu_voice_reg(5, 0xF)), 0x0456u);
}

TEST(SpuRegisters, WorkAreaStart) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  // The work area counts in halfwords, four to a register unit: 0x0201 * 4 = 0x804. The values
  // 0x0200 and 0xFFFF give a start of 0 instead of their product.
  spu_write_register(s, spu_reg_work_area, 0x0201);
  EXPECT_EQ(s->reverb.work_start, 0x804);
  EXPECT_EQ(s->reverb.work_pos, 0x804);
  // Moved by hand so that a restart caused by the repeated write would show.
  s->reverb.work_pos = 0x900;
  spu_write_register(s, spu_reg_work_area, 0x0201);  // same value: no restart
  EXPECT_EQ(s->reverb.work_pos, 0x900);
  spu_write_register(s, spu_reg_work_area, 0x0300);
  EXPECT_EQ(s->reverb.work_start, 0xC00);
  EXPECT_EQ(s->reverb.work_pos, 0xC00);
  spu_write_register(s, spu_reg_work_area, 0x0200);
  EXPECT_EQ(s->reverb.work_start, 0);
  EXPECT_EQ(s->reverb.work_pos, 0);
  spu_write_register(s, spu_reg_work_area, 0xFFFE);
  EXPECT_EQ(s->reverb.work_start, 0x3FFF8);
  spu_write_register(s, spu_reg_work_area, 0xFFFF);
  EXPECT_EQ(s->reverb.work_start, 0);
}

TEST(SpuRegisters, GlobalRegisters) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_write_register(s, 0x1F801DC0, 0xFFFF);  // apf_offset1: zero-extended
  spu_write_register(s, 0x1F801DC2, 0xFFFF);  // apf_offset2: sign-extended
  spu_write_register(s, 0x1F801DFE, 0x8000);  // input_volume_right
  spu_write_register(s, 0x1F801DD8, 0x0010);  // comb1_left
  EXPECT_EQ(s->reverb.apf_offset1, 65535);
  EXPECT_EQ(s->reverb.apf_offset2, -1);
  EXPECT_EQ(s->reverb.input_volume_right, -32768);
  EXPECT_EQ(s->reverb.comb1_left, 16);
  EXPECT_EQ(spu_read_register(s, 0x1F801DC2), 0xFFFFu);
  spu_write_register(s, 0x1F801D84, 0xC000);
  EXPECT_EQ(s->reverb.out_volume_left, -16384);
  spu_write_register(s, 0x1F801D98, 0x8001);
  spu_write_register(s, 0x1F801D9A, 0x00FF);
  // Two 16-bit registers fill the mask, the lower address holding the low half.
  EXPECT_EQ(static_cast<uint32_t>(s->reverb.enable_mask), 0x00FF8001u);
  spu_write_register(s, 0x1F801D94, 0x0005);
  // The second noise register continues at voice 16, so its bit 7 is voice 23.
  spu_write_register(s, 0x1F801D96, 0x0080);
  EXPECT_EQ(s->voices[0].noise, 1);
  EXPECT_EQ(s->voices[1].noise, 0);
  EXPECT_EQ(s->voices[2].noise, 1);
  EXPECT_EQ(s->voices[23].noise, 1);
  spu_write_register(s, 0x1F801DAE, 0xFFFF);
  EXPECT_EQ(s->stat, 0xF800);
  EXPECT_EQ(spu_read_register(s, 0x1F801DAE), 0xF800u);
  spu_write_register(s, spu_reg_ctrl, 0xC0C0);
  EXPECT_EQ(spu_read_register(s, spu_reg_ctrl), 0xC0C0u);
  spu_write_register(s, spu_reg_irq, 0x0202);
  EXPECT_EQ(s->irq_address, 0x1010u);
  EXPECT_EQ(spu_read_register(s, spu_reg_irq), 0x0202u);
  spu_write_register(s, spu_reg_transfer, 0x0100);
  EXPECT_EQ(s->transfer_address, 0x800u);
  EXPECT_EQ(spu_read_register(s, spu_reg_transfer), 0x0100u);
  spu_write_register(s, 0x1F801D80, 0x1234);  // main volume: shadow only
  EXPECT_EQ(spu_read_register(s, 0x1F801D80), 0x1234u);
}

// Status bits 0-5 follow control bits 0-5 and bit 7 follows control bit 5; bits 6 and 8-10
// read 0; the bits written above 0xF800 are kept.
TEST(SpuRegisters, StatusFollowsControl) {
  const struct {
    uint16_t ctrl, written_stat, expected;
  } cases[] = {
      {0x0000, 0x0000, 0x0000}, {0x003F, 0x0000, 0x00BF}, {0x0020, 0x0000, 0x00A0},
      {0x0010, 0x0000, 0x0010}, {0xC01F, 0x0000, 0x001F}, {0xFFC0, 0x0000, 0x0000},
      {0x0030, 0xFFFF, 0xF8B0}, {0x0000, 0x07FF, 0x0000}, {0x8001, 0x5800, 0x5801},
  };
  for (const auto& c : cases) {
    // A new unit for each row keeps status bits from one case out of the next.
    spu_ptr s(spu_create(nullptr));
    spu_write_register(s.get(), 0x1F801DAE, c.written_stat);
    spu_write_register(s.get(), spu_reg_ctrl, c.ctrl);
    EXPECT_EQ(spu_read_register(s.get(), 0x1F801DAE), c.expected) << std::hex << c.ctrl << " " << c.written_stat;
  }
}

TEST(SpuRegisters, DataPort) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->sound_ram[0] = 0x34;
  s->sound_ram[1] = 0x12;
  // The starting address 0xFFFFFFFF reads as 0 yet still advances by 2, wrapping to 1. The next
  // read ignores the odd bit and takes bytes 0 and 1, low byte first.
  EXPECT_EQ(spu_read_register(s, spu_reg_data), 0u);  // transfer address outside sound RAM
  EXPECT_EQ(s->transfer_address, 1u);
  EXPECT_EQ(spu_read_register(s, spu_reg_data), 0x1234u);
  EXPECT_EQ(s->transfer_address, 3u);

  // 0xFFFF * 8 = 0x7FFF8 leaves room for four halfwords before the end of sound RAM. The other
  // twelve wrap to address 0 and end at 24.
  spu_write_register(s, spu_reg_transfer, 0xFFFF);
  for (uint32_t i = 0; i < 16; ++i) spu_write_register(s, spu_reg_data, 0xA000 + i);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s->sound_ram[0x7FFF8 + 2 * i], i);
    EXPECT_EQ(s->sound_ram[0x7FFF9 + 2 * i], 0xA0);
  }
  for (uint32_t i = 4; i < 16; ++i) EXPECT_EQ(s->sound_ram[2 * (i - 4)], i);
  EXPECT_EQ(s->transfer_address, 24u);
}

TEST(SpuRegisters, KeyOnKeyOffAndEnvelopeRead) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->voices[2].on = 1;
  s->voices[17].loop_locked = 1;
  spu_write_register(s, spu_reg_key_on, 0x0006);
  spu_write_register(s, spu_reg_key_on + 2, 0x0102);  // bits above 7 ignored
  EXPECT_EQ(s->voices[1].start_delay, 1);
  // Voice 2 was already on, so its restart waits 64 where a silent voice waits 1.
  EXPECT_EQ(s->voices[2].start_delay, 64);
  EXPECT_EQ(s->voices[17].start_delay, 1);
  EXPECT_EQ(s->voices[17].loop_locked, 0);
  EXPECT_EQ(s->voices[0].start_delay, 0);
  // A voice waiting to start reads 1, though its envelope is still 0.
  EXPECT_EQ(spu_read_register(s, spu_voice_reg(1, 0xC)), 1u);

  s->voices[4].envelope_count = 9;
  spu_write_register(s, spu_reg_key_off, 0x0010);
  spu_write_register(s, spu_reg_key_off + 2, 0x0080);
  EXPECT_EQ(s->voices[4].key_off, 1);
  EXPECT_EQ(s->voices[4].envelope_count, 0);
  EXPECT_EQ(s->voices[23].key_off, 1);

  spu_voice& v = s->voices[6];
  v.envelope_level = 0x1234;
  v.envelope = 0x12340000;
  EXPECT_EQ(spu_read_register(s, spu_voice_reg(6, 0xC)), 0x1234u);
  v.envelope = 0;  // level still shown, envelope already 0: reads 1
  EXPECT_EQ(spu_read_register(s, spu_voice_reg(6, 0xC)), 1u);
  v.envelope_level = 0;
  EXPECT_EQ(spu_read_register(s, spu_voice_reg(6, 0xC)), 0u);
}

// Bit n makes voice n modulated (mode 1) and voice n - 1 its modulator (mode 2). With 0x0006,
// voice 1 is first set to 1 by its own bit, then to 2 by the bit of voice 2, so the higher bit
// wins.
TEST(SpuRegisters, PitchModulationRule) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_write_register(s, spu_reg_fm, 0x0006);
  EXPECT_EQ(s->voices[0].fm_mode, 2);
  EXPECT_EQ(s->voices[1].fm_mode, 2);
  EXPECT_EQ(s->voices[2].fm_mode, 1);
  EXPECT_EQ(s->voices[3].fm_mode, 0);
  spu_write_register(s, spu_reg_fm, 0x0001);  // voice 0 cannot be modulated: it stays as it was
  EXPECT_EQ(s->voices[0].fm_mode, 2);
  EXPECT_EQ(s->voices[1].fm_mode, 0);
  EXPECT_EQ(s->voices[2].fm_mode, 0);
  spu_write_register(s, spu_reg_fm + 2, 0x0081);  // voice 16 and 23
  // Bit 0 of the upper register is voice 16, so its modulator, voice 15, lies in the range of the
  // lower register.
  EXPECT_EQ(s->voices[15].fm_mode, 2);
  EXPECT_EQ(s->voices[16].fm_mode, 1);
  EXPECT_EQ(s->voices[22].fm_mode, 2);
  EXPECT_EQ(s->voices[23].fm_mode, 1);
}

TEST(SpuRegisters, RateTable) {
  spu_ptr spu(spu_create(nullptr));
  const uint32_t* r = spu->rate_table;
  for (int i = 0; i < 24; ++i) EXPECT_EQ(r[i], 0u) << i;
  // These entries are spelled out because the formula below would shift by a negative count for
  // indices under 32.
  const uint32_t first[12] = {1, 1, 1, 1, 2, 2, 3, 3, 4, 5, 6, 7};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(r[24 + i], first[i]) << i;
  // (4 + (i & 3)) * 2^((i >> 2) - 8), capped at 0x20000000.
  for (int i = 36; i < 160; ++i) {
    // The shift is done in 64 bits because it passes 32 bits before the table ends: index 152
    // gives 4 << 30, which is 2^32.
    uint64_t e = static_cast<uint64_t>(4 + (i & 3)) << ((i >> 2) - 8);
    EXPECT_EQ(r[i], e > 0x20000000 ? 0x20000000u : e) << i;
  }
  // The cap is first reached at 140: 7 << 26 = 0x1C000000 at index 139, then 4 << 27 = 0x20000000
  // exactly.
  EXPECT_LT(r[139], 0x20000000u);
  EXPECT_EQ(r[140], 0x20000000u);
}

}  // namespace
