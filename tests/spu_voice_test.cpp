#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spu_test_util.h"

namespace {

// Runs one frame of every voice and returns what voice v handed to the mixer (or -99999).
int32_t frame(spu_state* s, int v) {
  int32_t result = -99999;
  for (int i = 0; i < 24; ++i) {
    int32_t out;
    if (spu_voice_step(s, i, &out) && i == v) result = out;
  }
  return result;
}

struct row { int f; uint16_t w[4]; };

TEST(SpuVoice, GaussianTableRows) {
  const uint16_t* g = spu_gauss_table;
  const row rows[] = {
      {0, {370, 1305, 374, 0}},    {64, {168, 1210, 659, 11}}, {128, {56, 965, 969, 58}},
      {192, {10, 654, 1213, 171}}, {255, {0, 374, 1305, 370}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(g[255 - r.f], r.w[0]) << r.f;
    EXPECT_EQ(g[511 - r.f], r.w[1]) << r.f;
    EXPECT_EQ(g[256 + r.f], r.w[2]) << r.f;
    EXPECT_EQ(g[r.f], r.w[3]) << r.f;
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], 0) << i;
  EXPECT_EQ(g[511], 1305);
  for (int i = 1; i < 512; ++i) EXPECT_GE(g[i], g[i - 1]) << i;
  for (int f = 0; f < 256; ++f) {
    int sum = g[255 - f] + g[511 - f] + g[256 + f] + g[f];
    EXPECT_GE(sum, 2047) << f;
    EXPECT_LE(sum, 2049) << f;
  }
}

TEST(SpuVoice, BlockDecoding) {
  struct { uint8_t header; int32_t h1, h2; uint8_t byte; int32_t first, second; } cases[] = {
      {0x0C, 0, 0, 0x71, 1, 7},            // shift 12, filter 0: low nibble first
      {0x1C, 0, 0, 0x71, 1, 7 + (60 * 1 >> 6)},  // filter 1, histories 0
      {0x00, 0, 0, 0x87, 28672, -32768},   // shift 0: nibble in bits 12-15, sign-extended
      {0x0F, 0, 0, 0x80, 0, -1},           // shift 15 only shrinks
      {0x2C, 1000, -500, 0x00, (115 * 1000 >> 6) + (-52 * -500 >> 6),
       (115 * ((115 * 1000 >> 6) + (-52 * -500 >> 6)) >> 6) + (-52 * 1000 >> 6)},
      {0x3C, -1000, 300, 0x00, (98 * -1000 >> 6) + (-55 * 300 >> 6), 0},
      {0x4C, 64, 64, 0x00, (122 * 64 >> 6) + (-60 * 64 >> 6), 0},
      {0x5C, 1000, 1000, 0x71, 1, 7},  // filters 5-15 decode as filter 0
      {0xFC, 1000, 1000, 0x71, 1, 7},
  };
  spu_ptr spu(spu_create(nullptr));
  spu_voice& v = spu->voices[0];
  for (const auto& c : cases) {
    spu_put_block(spu.get(), 0x2000, c.header, 0, c.byte);
    v.history1 = c.h1;
    v.history2 = c.h2;
    spu_decode_block(spu.get(), &v, 0x2000);
    EXPECT_EQ(v.decoded[0], c.first) << std::hex << int(c.header);
    if (c.header != 0x3C && c.header != 0x4C) {
      EXPECT_EQ(v.decoded[1], c.second) << std::hex << int(c.header);
    }
    EXPECT_EQ(v.block_pos, 0);
    EXPECT_EQ(v.current_address, 0x2010);
    EXPECT_EQ(v.history1, v.decoded[27]);
    EXPECT_EQ(v.history2, v.decoded[26]);
  }
}

// The decoding rule written out sample by sample, from the block at address in sound RAM.
void rule_decode(const spu_state* spu, uint32_t address, int32_t h1, int32_t h2, int32_t* out) {
  constexpr int32_t c0[16] = {0, 60, 115, 98, 122}, c1[16] = {0, 0, -52, -55, -60};
  auto mul = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
  };
  auto add = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  };
  const uint8_t header = spu->sound_ram[address % spu_ram_size];
  for (int k = 0; k < 28; ++k) {
    const uint8_t byte = spu->sound_ram[(address + 2 + k / 2) % spu_ram_size];
    const int32_t nibble = k % 2 ? byte >> 4 : byte & 0xF;
    const int32_t n = static_cast<int16_t>(static_cast<uint16_t>(nibble << 12)) >> (header & 0xF);
    const int32_t s = add(add(mul(c0[header >> 4], h1) >> 6, mul(c1[header >> 4], h2) >> 6), n);
    out[k] = s;
    h2 = h1;
    h1 = s;
  }
}

// Every nibble position, shift and filter, diverging histories and a block that wraps past
// the end of sound RAM, against the decoding rule.
TEST(SpuVoice, BlockDecodingMatchesTheRuleSampleBySample) {
  spu_ptr spu(spu_create(nullptr));
  spu_voice& v = spu->voices[0];
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 600; ++round) {
    const uint32_t address = round % 50 == 0 ? spu_ram_size - 8 : (next() >> 8) % (spu_ram_size / 16) * 16;
    for (uint32_t i = 0; i < 16; ++i) spu->sound_ram[(address + i) % spu_ram_size] = static_cast<uint8_t>(next() >> 24);
    int32_t h1 = round % 7 == 0 ? static_cast<int32_t>(next()) : static_cast<int32_t>(next() >> 16) - 32768;
    int32_t h2 = static_cast<int32_t>(next() >> 15) - 65536;
    v.history1 = h1;
    v.history2 = h2;
    spu_decode_block(spu.get(), &v, address);
    int32_t want[28];
    rule_decode(spu.get(), address, h1, h2, want);
    for (int k = 0; k < 28; ++k) ASSERT_EQ(v.decoded[k], want[k]) << round << " " << k;
    EXPECT_EQ(v.history1, want[27]);
    EXPECT_EQ(v.history2, want[26]);
  }
}

// Blocks decoded again come from the memo of decoded blocks: whatever was decoded before,
// each decoding is the rule's, and a block's flags still act on every decoding.
TEST(SpuVoice, DecodingAgainGivesTheRule) {
  spu_ptr spu(spu_create(nullptr));
  spu_voice& v = spu->voices[0];
  uint32_t seed = 11;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  auto check = [&](uint32_t address, int32_t h1, int32_t h2, const char* what) {
    v.history1 = h1;
    v.history2 = h2;
    spu_decode_block(spu.get(), &v, address);
    int32_t want[28];
    rule_decode(spu.get(), address, h1, h2, want);
    for (int k = 0; k < 28; ++k) ASSERT_EQ(v.decoded[k], want[k]) << what << " " << std::hex << address << " " << k;
    ASSERT_EQ(v.history1, want[27]) << what;
    ASSERT_EQ(v.history2, want[26]) << what;
  };
  auto fill = [&](uint32_t address) {
    for (uint32_t i = 0; i < 16; ++i) spu->sound_ram[address + i] = static_cast<uint8_t>(next() >> 24);
    spu->sound_ram[address] = static_cast<uint8_t>(0x10 * (1 + next() % 4) + next() % 13);
  };

  // One part of the block or its histories over many values, the rest held: more values than
  // the memo has entries, so that some of them share an entry.
  fill(0x3000);
  for (int part = 0; part < 4; ++part) {
    for (int32_t x = 0; x < 6000; ++x) {
      const int32_t h1 = part == 0 ? x - 3000 : 100, h2 = part == 1 ? 3000 - x : -100;
      if (part >= 2) std::memcpy(spu->sound_ram + 0x3000 + (part == 2 ? 2 : 10), &x, 2);
      check(0x3000, h1, h2, part == 0 ? "newer history" : part == 1 ? "older history" : "bytes");
    }
  }
  // The same bytes at another address.
  std::memcpy(spu->sound_ram + 0x5000, spu->sound_ram + 0x3000, 16);
  check(0x5000, 100, -100, "copy");
  // Many different blocks and histories, twice over.
  std::vector<std::pair<int32_t, int32_t>> histories;
  for (uint32_t b = 0; b < 6000; ++b) {
    fill(0x10000 + 16 * (b % 1500));
    histories.emplace_back(static_cast<int32_t>(next() >> 17) - 16384, static_cast<int32_t>(next() >> 17) - 16384);
    check(0x10000 + 16 * (b % 1500), histories.back().first, histories.back().second, "first pass");
  }
  for (uint32_t b = 4500; b < 6000; ++b) check(0x10000 + 16 * (b % 1500), histories[b].first, histories[b].second, "second pass");

  // A block that wraps past the end of sound RAM, decoded and then found again, with its flag
  // byte changed in between.
  for (uint32_t i = 0; i < 16; ++i) spu->sound_ram[(spu_ram_size - 6 + i) % spu_ram_size] = static_cast<uint8_t>(next() >> 24);
  spu->sound_ram[spu_ram_size - 6] = 0x3A;
  check(spu_ram_size - 6, 700, -300, "wrap");
  spu->sound_ram[spu_ram_size - 5] ^= 0x02;
  check(spu_ram_size - 6, 700, -300, "wrap again");

  // The flag byte does not change the samples, but its loop and end flags still act.
  fill(0x7000);
  spu->sound_ram[0x7001] = 0;
  check(0x7000, 5, 6, "no flags");
  EXPECT_EQ(v.current_address, 0x7010);
  v.loop_address = 0x1230;
  spu->sound_ram[0x7001] = 3;
  check(0x7000, 5, 6, "loop");
  EXPECT_EQ(v.current_address, 0x1230);
  spu->sound_ram[0x7001] = 4;
  v.loop_locked = 0;
  check(0x7000, 5, 6, "loop start");
  EXPECT_EQ(v.loop_address, 0x7000);
  EXPECT_EQ(v.current_address, 0x7010);
}

TEST(SpuVoice, HistoryStaysUnclampedSamplesClampAtFetch) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->ctrl = 0x4000;
  spu_put_block(s, 0x1000, 0x00, 0, 0x77);  // filter 0 shift 0 gives 28672...
  spu_put_block(s, 0x1010, 0x40, 7, 0x77);  // ...then filter 4 builds up past 32767
  spu_write_register(s, spu_voice_reg(0, 0x4), 0x1000);
  spu_write_register(s, spu_voice_reg(0, 0x6), 0x1000 / 8);
  spu_write_register(s, spu_reg_key_on, 1);
  for (int i = 0; i < 30; ++i) frame(s, 0);  // into the second block
  const spu_voice& v = s->voices[0];
  EXPECT_GT(v.decoded[0], 32767);
  EXPECT_GT(v.history1, 32767);
  for (int32_t r : v.ring) EXPECT_LE(r, 32767);
}

TEST(SpuVoice, PitchUnityAttackLevelsAndRowZero) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->ctrl = 0x4000;
  // Samples 4096 * n for nibbles 1..7 then -8 (clamped to -32767) ...
  const uint8_t bytes[14] = {0x21, 0x43, 0x65, 0x87, 0x21, 0x43, 0x65, 0x87, 0x21, 0x43, 0x65, 0x87, 0x21, 0x43};
  s->sound_ram[0x1000] = 0x00;
  s->sound_ram[0x1001] = 7;
  for (int i = 0; i < 14; ++i) s->sound_ram[0x1002 + i] = bytes[i];
  std::vector<int32_t> samples;
  for (uint8_t b : bytes) {
    for (int n : {b & 0xF, b >> 4}) samples.push_back(n >= 8 ? -32767 : n * 4096);
  }
  spu_write_register(s, spu_voice_reg(0, 0x4), 0x1000);
  spu_write_register(s, spu_voice_reg(0, 0x6), 0x1000 / 8);
  spu_write_register(s, spu_voice_reg(0, 0x8), 0x0000);  // linear attack rate 0, sustain level 0
  spu_write_register(s, spu_reg_key_on, 1);
  const spu_voice& v = s->voices[0];
  const int32_t levels[] = {0, 0x2000, 0x4000, 0x6000, 0x7FFF};
  for (int f = 0; f < 8; ++f) {
    int32_t out = frame(s, 0);
    // Frame 0 fetches four samples, every later frame one; the fraction stays 0 (row 0).
    ASSERT_EQ(v.block_pos, 4 + f);
    EXPECT_EQ((v.position - v.step) & 0xFFFF, 0);
    const int32_t* x4 = samples.data() + f;
    int32_t x = (x4[0] * 370 + x4[1] * 1305 + x4[2] * 374 + x4[3] * 0) >> 11;
    if (f < 5) {
      EXPECT_EQ(v.envelope_level, levels[f]) << f;
      EXPECT_EQ(out, (x * levels[f]) >> 15) << f;
    }
    if (f == 4) {
      EXPECT_EQ(v.adsr_phase, 1);  // the decay begins at the fifth frame
    }
  }
}

TEST(SpuVoice, EndFlags) {
  struct { uint8_t flags; bool repeats; } cases[] = {{1, false}, {3, true}, {5, false}, {7, false}};
  for (const auto& c : cases) {
    spu_ptr spu(spu_create(nullptr));
    spu_state* s = spu.get();
    s->ctrl = 0x4000;
    spu_put_block(s, 0x1000, 0x00, c.flags, 0x11);
    spu_write_register(s, spu_voice_reg(0, 0x4), 0x1000);
    spu_write_register(s, spu_voice_reg(0, 0x6), 0x1000 / 8);
    spu_write_register(s, spu_voice_reg(0, 0xE), 0x3000 / 8);  // loop target before key-on
    spu_write_register(s, spu_reg_key_on, 1);
    // 28 samples: four in the first frame, one in each of the next 24.
    for (int f = 0; f < 25; ++f) {
      EXPECT_NE(frame(s, 0), -99999) << int(c.flags) << " frame " << f;
    }
    EXPECT_EQ(frame(s, 0) != -99999, c.repeats) << int(c.flags);
    EXPECT_EQ(s->voices[0].on, c.repeats ? 1 : 0);
    if (c.repeats) {
      EXPECT_EQ(s->voices[0].current_address, 0x3010);
    } else {
      EXPECT_EQ(s->voices[0].envelope_level, 0);
      EXPECT_EQ(s->voices[0].envelope, 0);
    }
  }
}

// A voice that runs out in the middle of a frame's fetch has used up its block and keeps the
// position it had when it needed the missing sample.
TEST(SpuVoice, EndInsideAFetch) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_put_block(s, 0x1000, 0x00, 1, 0x11);
  spu_write_register(s, spu_voice_reg(0, 0x4), 0x2800);  // 2.5 samples a frame
  spu_write_register(s, spu_voice_reg(0, 0x6), 0x1000 / 8);
  spu_write_register(s, spu_reg_key_on, 1);
  // Samples fetched: 4 in the first frame, then 2 and 3 in turn: 26 after ten frames, and
  // the eleventh wants three of the last two.
  for (int f = 0; f < 10; ++f) frame(s, 0);
  const spu_voice& v = s->voices[0];
  ASSERT_EQ(v.on, 1);
  const int32_t before = v.position;
  const int32_t left = 28 - v.block_pos;
  ASSERT_EQ(left, 2);
  frame(s, 0);
  EXPECT_EQ(v.on, 0);
  EXPECT_EQ(v.block_pos, 28);
  EXPECT_EQ(v.position, before - left * 0x10000);
  EXPECT_GE(v.position, 0x10000);
}

TEST(SpuVoice, LoopAddressSources) {
  // Blocks: 0x1000 flags 0, 0x1010 flags 4 (loop start, unless omitted), 0x1020 flags 3.
  struct { bool loop_start_flag; bool write_after_key_on; int32_t target; } cases[] = {
      {true, false, 0x1010}, {true, true, 0x2000}, {false, false, 0x3000},
  };
  for (const auto& c : cases) {
    spu_ptr spu(spu_create(nullptr));
    spu_state* s = spu.get();
    s->ctrl = 0x4000;
    spu_put_block(s, 0x1000, 0x00, 0, 0x11);
    spu_put_block(s, 0x1010, 0x00, c.loop_start_flag ? 4 : 0, 0x11);
    spu_put_block(s, 0x1020, 0x00, 3, 0x11);
    spu_write_register(s, spu_voice_reg(0, 0x4), 0x4000);  // 4 samples a frame
    spu_write_register(s, spu_voice_reg(0, 0x6), 0x1000 / 8);
    spu_write_register(s, spu_voice_reg(0, 0xE), 0x3000 / 8);
    spu_write_register(s, spu_reg_key_on, 1);
    if (c.write_after_key_on) spu_write_register(s, spu_voice_reg(0, 0xE), 0x2000 / 8);
    for (int f = 0; f < 20; ++f) frame(s, 0);  // 80 samples: all three blocks decoded
    EXPECT_EQ(s->voices[0].loop_address, c.target);
  }
}

TEST(SpuVoice, RetriggerFade) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->ctrl = 0x4000;
  spu_steady_voice(s, 0);
  for (int f = 0; f < 10; ++f) frame(s, 0);
  ASSERT_EQ(frame(s, 0), spu_steady_out);
  spu_write_register(s, spu_reg_key_on, 1);
  EXPECT_EQ(s->voices[0].start_delay, 64);
  for (int k = 63; k >= 1; --k) {
    EXPECT_EQ(frame(s, 0), (k * spu_steady_x / 64) * 0x7FFF >> 15) << k;
  }
  EXPECT_EQ(frame(s, 0), 0);  // restarted: the attack begins at level 0
  EXPECT_EQ(s->voices[0].start_delay, 0);
  EXPECT_EQ(s->voices[0].block_pos, 4);
}

TEST(SpuVoice, MutedByControlBit14ButStillEnds) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->ctrl = 0x0000;
  spu_put_block(s, 0x1000, 0x00, 7, 0x77);
  spu_write_register(s, spu_voice_reg(0, 0x4), 0x1000);
  spu_write_register(s, spu_voice_reg(0, 0x6), 0x1000 / 8);
  spu_write_register(s, spu_voice_reg(0, 0x8), 0x000F);
  spu_write_register(s, spu_reg_key_on, 1);
  for (int f = 0; f < 25; ++f) EXPECT_EQ(frame(s, 0), 0) << f;
  EXPECT_EQ(frame(s, 0), -99999);
  EXPECT_EQ(s->voices[0].on, 0);
}

TEST(SpuVoice, ReleaseAtLevelZeroTurnsOff) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_put_block(s, 0x1000, 0x00, 3, 0x77);
  spu_write_register(s, spu_voice_reg(0, 0x8), 0x7F00);  // attack rate 127: stays at 0
  spu_write_register(s, spu_reg_key_on, 1);
  frame(s, 0);
  EXPECT_EQ(s->voices[0].on, 1);
  spu_write_register(s, spu_reg_key_off, 1);
  frame(s, 0);
  EXPECT_EQ(s->voices[0].on, 0);
  EXPECT_EQ(frame(s, 0), -99999);
}

TEST(SpuVoice, KeyOffBeforeStartIsLost) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_steady_voice(s, 0);
  spu_write_register(s, spu_reg_key_off, 1);
  frame(s, 0);
  EXPECT_EQ(s->voices[0].key_off, 0);
  EXPECT_EQ(s->voices[0].on, 1);
}

TEST(SpuVoice, PitchNeverWrittenHoldsPosition) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_put_block(s, 0x1000, 0x00, 3, 0x77);
  spu_write_register(s, spu_voice_reg(0, 0x6), 0x1000 / 8);
  spu_write_register(s, spu_reg_key_on, 1);
  for (int f = 0; f < 10; ++f) frame(s, 0);
  EXPECT_EQ(s->voices[0].step, 0);
  EXPECT_EQ(s->voices[0].block_pos, 4);
  spu_write_register(s, spu_voice_reg(0, 0x4), 0);
  frame(s, 0);
  EXPECT_EQ(s->voices[0].step, 1);
}

TEST(SpuVoice, PitchModulation) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->ctrl = 0x4000;
  spu_steady_voice(s, 0, 0x1000);
  spu_steady_voice(s, 1, 0x2000);
  spu_write_register(s, spu_reg_fm, 0x0002);
  const int32_t levels[] = {0, 0x2000, 0x4000, 0x6000, 0x7FFF, 0x7FFF};
  for (int32_t level : levels) {
    int32_t heard[24];
    bool audible[24];
    for (int i = 0; i < 24; ++i) audible[i] = spu_voice_step(s, i, &heard[i]);
    EXPECT_FALSE(audible[0]);  // the modulator is not heard
    EXPECT_TRUE(audible[1]);
    int32_t out = spu_steady_x * level >> 15;
    int32_t m = (out + 0x8000) * 0x1000 >> 15;
    EXPECT_EQ(s->voices[1].step, m << 4) << level;
    EXPECT_EQ(s->voices[1].requested_rate, m * 44100 / 4096);
    EXPECT_EQ(s->voices[1].applied_rate, m * 44100 / 4096);
    EXPECT_EQ(s->voices[1].pitch, 0x1000);
  }
}

TEST(SpuVoice, NoiseGenerator) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  spu_voice& v = s->voices[0];
  // Field 0: step 0x8000; the counter only visits parity entries 0 and 32.
  EXPECT_EQ(spu_noise_next(s, &v), 32767);
  EXPECT_EQ(v.noise_counter, 0x8000);
  // Control bits 10-13 = 5: step 0x8000 >> 5 = 0x400, one parity entry per call; entries
  // 1-5 are 0, 0, 1, 0, 1.
  v.noise_counter = v.noise_level = 0;
  s->ctrl = 5 << 10;
  const int32_t expected[] = {2048, 2048 + 4096, 1 + 6144 + 6144, 8192 + 12289, 1 + 10240 + 20481, 32767};
  for (int32_t e : expected) EXPECT_EQ(spu_noise_next(s, &v), e);
  // The largest field gives the smallest step, 1.
  s->ctrl = 0x3F00;
  v.noise_counter = 0;
  spu_noise_next(s, &v);
  EXPECT_EQ(v.noise_counter, 1);
  // The counter wraps without fault.
  s->ctrl = 0;
  for (int i = 0; i < 200000; ++i) spu_noise_next(s, &v);
  EXPECT_GE(v.noise_level, -32767);
  EXPECT_LE(v.noise_level, 32767);
}

// The noise clock field (control bits 8-13) picks 0x8000 * 4 / (4 + (f & 3)) >> (f >> 2):
// never above 0x8000, falling as the field rises, never 0.
TEST(SpuVoice, NoiseStepFromClockField) {
  struct { uint32_t field, step; } cases[] = {
      {0, 0x8000}, {1, 131072 / 5}, {2, 131072 / 6}, {3, 131072 / 7}, {4, 0x4000},
      {7, 131072 / 7 / 2}, {20, 0x400}, {60, 1}, {63, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(spu_noise_step(c.field << 8 | 0x40C0), c.step) << c.field;
  uint32_t previous = 0x8000;
  for (uint32_t f = 0; f < 64; ++f) {
    const uint32_t step = spu_noise_step(f << 8);
    EXPECT_LE(step, previous) << f;
    EXPECT_GE(step, 1u) << f;
    previous = step;
  }
}

TEST(SpuVoice, NoiseVoiceStillFetchesAndEnds) {
  spu_ptr spu(spu_create(nullptr));
  spu_state* s = spu.get();
  s->ctrl = 0x4000;
  spu_steady_voice(s, 0);
  s->sound_ram[0x1001] = 7;  // the block ends
  spu_write_register(s, 0x1F801D94, 1);
  for (int f = 0; f < 25; ++f) frame(s, 0);
  EXPECT_EQ(s->voices[0].on, 1);
  EXPECT_EQ(frame(s, 0), -99999);
}

}  // namespace
