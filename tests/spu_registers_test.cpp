#include <gtest/gtest.h>

#include <memory>

#include "spu/spu.h"

namespace {

struct spu_deleter {
  void operator()(spu_state* s) const { spu_destroy(s); }
};
using spu_ptr = std::unique_ptr<spu_state, spu_deleter>;

constexpr uint32_t voice_reg(int v, uint32_t k) { return 0x1F801C00 + 16 * v + k; }

TEST(SpuRegisters, CreateSetsStartingState) {
  spu_ptr spu(spu_create(nullptr));
  ASSERT_NE(spu, nullptr);
  EXPECT_EQ(spu->seek_target, 0xFFFFFFFFu);
  EXPECT_EQ(spu->transfer_address, 0xFFFFFFFFu);
  EXPECT_EQ(spu->irq_address, spu_irq_none);
  EXPECT_EQ(spu->out_frames, 0u);
  for (const spu_voice& v : spu->voices) EXPECT_EQ(v.sustain_level, 1024);
}

TEST(SpuRegisters, VolumeRule) {
  struct { uint32_t value; int32_t volume; } cases[] = {
      {0x4000, -16384}, {0x3FFF, 16383}, {0x807F, 12288}, {0xA07F, 4096}, {0x9000, 12288},
      {0x0000, 0}, {0x7FFF, -1},
  };
  spu_ptr spu(spu_create(nullptr));
  for (const auto& c : cases) {
    spu_write_register(spu.get(), voice_reg(3, 0x0), c.value);
    spu_write_register(spu.get(), voice_reg(3, 0x2), c.value);
    EXPECT_EQ(spu->voices[3].volume_left, c.volume) << std::hex << c.value;
    EXPECT_EQ(spu->voices[3].volume_right, c.volume) << std::hex << c.value;
    EXPECT_EQ(spu_read_register(spu.get(), voice_reg(3, 0x0)), c.value);
  }
}

}  // namespace
