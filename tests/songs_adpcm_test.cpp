// The songs' ADPCM encoder, checked against a block decoder written here from the block format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "songs/tools/adpcm.h"

namespace {

struct decoder {
  int32_t h1 = 0, h2 = 0;
  // Decodes one 16-byte block into 28 samples (clamped as a voice fetches them).
  void block(const uint8_t* b, std::vector<int32_t>& out) {
    static const int coef[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
    int shift = b[0] & 0xF, filter = b[0] >> 4;
    ASSERT_LT(filter, 5);
    for (int i = 0; i < 28; ++i) {
      int nibble = (b[2 + i / 2] >> (i % 2 ? 4 : 0)) & 0xF;
      int32_t n = int16_t(uint16_t(nibble << 12));
      int32_t s = ((coef[filter][0] * h1) >> 6) + ((coef[filter][1] * h2) >> 6) + (n >> shift);
      h2 = h1;
      h1 = s;
      out.push_back(s < -32767 ? -32767 : s > 32767 ? 32767 : s);
    }
  }
};

double snr_db(const std::vector<int16_t>& want, const std::vector<int32_t>& got, size_t from, size_t count) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < count; ++i) {
    double w = want[(from + i) % want.size()], g = got[from + i];
    sig += w * w;
    err += (w - g) * (w - g);
  }
  return 10 * std::log10(sig / std::max(err, 1e-9));
}

std::vector<int16_t> sine(size_t n, double cycles, double amp) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = int16_t(std::lround(amp * std::sin(2 * 3.14159265358979323846 * cycles * double(i) / double(n))));
  return x;
}

// Samples that some filter and shift represent exactly are encoded without error, whichever
// filter and shift made them.
TEST(SongsAdpcm, ExactlyRepresentableBlocksAreFoundWithoutError) {
  struct choice {
    int filter, shift;
  } cases[] = {{0, 4}, {1, 8}, {2, 10}, {3, 9}, {4, 11}, {2, 12}};
  uint32_t seed = 7;
  for (const choice& c : cases) {
    uint8_t block[16] = {uint8_t(c.filter << 4 | c.shift), 0};
    for (int i = 2; i < 16; ++i) {
      seed = seed * 1103515245u + 12345u;
      block[i] = uint8_t(seed >> 16);
    }
    decoder d;
    std::vector<int32_t> pcm32;
    d.block(block, pcm32);
    std::vector<int16_t> pcm(pcm32.begin(), pcm32.end());
    bool in_range = true;
    for (int32_t v : pcm32) in_range = in_range && v > -32767 && v < 32767;
    if (!in_range) continue;  // clamped samples are not exactly representable
    adpcm_block_choice got = adpcm_encode_block(pcm.data(), adpcm_history{});
    EXPECT_EQ(got.error, 0) << "filter " << c.filter << " shift " << c.shift;
    decoder check;
    std::vector<int32_t> back;
    check.block(got.bytes, back);
    EXPECT_EQ(back, pcm32);
  }
}

// A looping sine: loop start on its first block, end and repeat on its last, nothing else;
// the first pass and a repeat both decode close to the input.
TEST(SongsAdpcm, LoopingSampleFlagsAndQuality) {
  std::vector<int16_t> x = sine(224, 2, 24000);
  std::vector<uint8_t> enc = adpcm_encode(x, true, 0);
  ASSERT_EQ(enc.size(), 8u * 16);
  for (size_t b = 0; b < 8; ++b) {
    uint8_t want = b == 0 ? 0x04 : b == 7 ? 0x03 : 0x00;
    EXPECT_EQ(enc[b * 16 + 1], want) << "block " << b;
  }
  decoder d;
  std::vector<int32_t> out;
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t b = 0; b < 8; ++b) d.block(&enc[b * 16], out);
  }
  EXPECT_GT(snr_db(x, out, 0, 224), 25.0);  // the first pass starts from silent history
  EXPECT_GT(snr_db(x, out, 224, 448), 35.0);  // the repeats
}

// A one-shot sample is padded with silence to whole blocks and only its last block ends it.
TEST(SongsAdpcm, OneShotSampleEndsWithItsLastBlock) {
  std::vector<int16_t> x(100);
  for (size_t i = 0; i < x.size(); ++i) x[i] = int16_t(20000.0 * std::exp(-double(i) / 30.0) * std::cos(0.3 * double(i)));
  std::vector<uint8_t> enc = adpcm_encode(x, false, 0);
  ASSERT_EQ(enc.size(), 4u * 16);  // 100 samples -> 4 blocks
  EXPECT_EQ(enc[1], 0);
  EXPECT_EQ(enc[17], 0);
  EXPECT_EQ(enc[33], 0);
  EXPECT_EQ(enc[49], 0x01);
  decoder d;
  std::vector<int32_t> out;
  for (size_t b = 0; b < 4; ++b) d.block(&enc[b * 16], out);
  x.resize(112, 0);
  EXPECT_GT(snr_db(x, out, 0, 112), 18.0);  // the attack from silence costs the first block
}

// A loop of one block would not repeat, so the encoder makes it two.
TEST(SongsAdpcm, OneBlockLoopBecomesTwoBlocks) {
  std::vector<int16_t> x(28, 0);
  std::vector<uint8_t> enc = adpcm_encode(x, true, 0);
  ASSERT_EQ(enc.size(), 32u);
  EXPECT_EQ(enc[1], 0x04);
  EXPECT_EQ(enc[17], 0x03);
}

// Small and loud signals both use the shift range: a quiet sine is not buried in steps of
// 4096 and a loud one does not clip the nibble range.
TEST(SongsAdpcm, QuietAndLoudSignalsKeepTheirShape) {
  for (double amp : {300.0, 32000.0}) {
    std::vector<int16_t> x = sine(280, 5, amp);
    std::vector<uint8_t> enc = adpcm_encode(x, false, 0);
    decoder d;
    std::vector<int32_t> out;
    for (size_t b = 0; b < enc.size() / 16; ++b) d.block(&enc[b * 16], out);
    EXPECT_GT(snr_db(x, out, 0, 280), 25.0) << "amplitude " << amp;
  }
}

}  // namespace
