// The render pump: blocks, the end of the song, stop, seek and execute.
#include <gtest/gtest.h>

#include "hw/psx_counters.h"
#include "module/psf_module.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "spu/spu.h"
#include "support/mips_asm.h"
#include "support/psf_build.h"

namespace {

// A program that spins on a branch to itself (idle skips) and one that loops over a few
// instructions so that catch-ups come every 16 cycles.
const std::vector<uint32_t> spin = {0x1000FFFF, 0x00000000};                  // b . ; nop
const std::vector<uint32_t> busy = {0x24420001, 0x24630001, 0x1000FFFD, 0};  // addiu; addiu; b -3; nop

class Pump : public ::testing::Test {
 protected:
  std::filesystem::path dir = test_psf::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  psf_module* module = nullptr;
  bool ended = false;
  void TearDown() override {
    psf_close_module(module, ended);
    std::filesystem::remove_all(dir);
  }
  void open(const std::vector<uint32_t>& words, const std::string& tags) {
    test_psf::write_file(dir / "s.psf", test_psf::container(test_psf::exe_image({.words = words}), tags));
    psf_register_default_loaders();
    module = psf_open(&psf_stdio_ops, (dir / "s.psf").c_str());
    ASSERT_NE(module, nullptr);
  }
  psx_instance* psx() { return &module->instance; }
  // Renders until the end; returns the frames handed over. Only the last block may hold
  // 256 frames or fewer.
  uint64_t drain(uint64_t cap = 100000000) {
    uint64_t total = 0;
    uint32_t last = 257;
    int16_t* block = nullptr;
    while (total < cap) {
      uint32_t n = module->render(psx(), &block);
      if (n == 0) {
        ended = true;
        break;
      }
      EXPECT_GT(last, 256u) << "a short block before the last";
      EXPECT_NE(block, nullptr);
      last = n;
      total += n;
    }
    return total;
  }
};

TEST_F(Pump, OpenSetsTotalAndRate) {
  open(spin, "length=0:02\nfade=1\n");
  EXPECT_EQ(module->metadata->length_ms, 2000);
  EXPECT_EQ(module->metadata->fade_ms, 1000);
  EXPECT_EQ(module->metadata->total_ms, 3000);
  EXPECT_EQ(module->metadata->sample_rate, 44100);
}

TEST_F(Pump, TotalPastTheIntegerRangeSaturates) {
  open(spin, "length=596:31:23\nfade=1000\n");
  EXPECT_EQ(module->metadata->length_ms, 2147483000);
  EXPECT_EQ(module->metadata->total_ms, INT32_MAX);
}

// The song ends at frame length + fade, and every frame up to it is handed over: the frames
// still waiting when it ends are the last block.
TEST_F(Pump, SongEndsAtLengthPlusFade) {
  for (const auto* words : {&spin, &busy}) {
    SCOPED_TRACE(words == &spin ? "spin" : "busy");
    open(*words, "length=1\nfade=0.5\n");
    uint64_t total = drain();
    EXPECT_TRUE(ended);
    EXPECT_EQ(psx()->spu, nullptr);
    EXPECT_EQ(total, 66150u);
    psf_close_module(module, ended);
    module = nullptr;
  }
}

TEST_F(Pump, NoLengthPlaysOn) {
  open(spin, "fade=1\n");
  EXPECT_EQ(module->metadata->total_ms, 1000);
  EXPECT_GE(drain(3 * 44100), 3 * 44100u);  // a fade without a length never ends by itself
  EXPECT_FALSE(ended);
}

TEST_F(Pump, StopEndsAtTheNextFrame) {
  open(busy, "length=10\n");
  int16_t* block = nullptr;
  ASSERT_GT(module->render(psx(), &block), 256u);
  module->stop(psx());
  EXPECT_EQ(module->render(psx(), &block), 0u);
  ended = true;
  EXPECT_EQ(psx()->spu, nullptr);
  EXPECT_EQ(module->render(psx(), &block), 0u);  // stays ended
}

TEST_F(Pump, SeekForwardSkipsAndBackwardIsRefused) {
  open(busy, "length=10\n");
  EXPECT_EQ(module->seek(psx(), 1000), 1);
  int16_t* block = nullptr;
  uint32_t n = module->render(psx(), &block);
  ASSERT_GT(n, 256u);
  uint32_t first = psx()->spu->sample_count - n;  // frame number of the block's first frame
  EXPECT_EQ(first, 44100u);                       // exactly the target frame
  EXPECT_EQ(module->seek(psx(), 500), 0);
  EXPECT_EQ(module->seek(psx(), 0), 0);
  EXPECT_EQ(module->seek(psx(), 5000), 1);
}

// execute pushes blocks to the callback; during a seek it gets empty calls only.
TEST_F(Pump, ExecuteWithCallbackDuringSeek) {
  open(busy, "length=2\nfade=0\n");
  struct counts {
    uint64_t empty = 0, frames = 0, empty_after_data = 0;
  } c;
  module->set_output(
      psx(),
      [](const int16_t* block, uint32_t bytes, void* user) {
        auto* k = static_cast<counts*>(user);
        if (!block) {
          EXPECT_EQ(bytes, 0u);
          ++k->empty;
          if (k->frames) ++k->empty_after_data;
        } else {
          k->frames += bytes / 4;
        }
      },
      &c);
  EXPECT_EQ(module->seek(psx(), 1000), 1);
  module->execute(psx());
  ended = true;
  EXPECT_EQ(psx()->spu, nullptr);
  EXPECT_GT(c.empty, 44100u * 384 / 8);  // about one per instruction until the target
  EXPECT_EQ(c.empty_after_data, 0u);
  EXPECT_LE(c.frames, 44101u);
  EXPECT_GT(c.frames, 44100u - 257 - 16);
}

// A vertical-blank handler that never returns: every interrupt abandons it after the BIOS's
// soft-call budget, emulated time still moves on, and the song ends at its length.
TEST_F(Pump, HandlerThatNeverReturnsStillEnds) {
  using namespace mips;
  std::vector<uint32_t> w;
  auto li = [&w](uint32_t reg, uint32_t v) {
    w.push_back(lui(reg, v >> 16));
    w.push_back(ori(reg, reg, v & 0xFFFF));
  };
  li(4, 0xF2000003);  // OpenEvent(vertical blank, spec 2, mode 0x1000, handler)
  li(5, 2);
  li(6, 0x1000);
  li(7, 0x80010100);
  li(9, 0x08);
  w.push_back(jal(0xB0));
  w.push_back(nop());
  w.push_back(addu(4, 2, 0));  // EnableEvent(handle)
  li(9, 0x0C);
  w.push_back(jal(0xB0));
  w.push_back(nop());
  li(8, 0x1F801074);  // I_MASK: vertical blank
  li(9, 1);
  w.push_back(sw(9, 0, 8));
  li(9, 0x401);  // interrupts on
  w.push_back(mtc0(9, 12));
  w.push_back(beq(0, 0, -1));
  w.push_back(nop());
  w.resize(0x100 / 4, 0);
  w.push_back(lui(12, 0x8000));  // the handler at 0x80010100 counts its entries, then spins
  w.push_back(lw(11, 0x200, 12));
  w.push_back(nop());
  w.push_back(addiu(11, 11, 1));
  w.push_back(sw(11, 0x200, 12));
  w.push_back(beq(0, 0, -1));
  w.push_back(nop());
  open(w, "length=3\nfade=0\n");
  int16_t* block = nullptr;
  uint64_t frames = 0;
  int calls = 0;
  for (uint32_t n; (n = module->render(psx(), &block)) != 0 && calls < 100000; ++calls) frames += n;
  ended = psx()->spu == nullptr;
  EXPECT_TRUE(ended);
  EXPECT_LE(frames, 3 * 44100u);
  EXPECT_GT(psx_read32(psx(), 0x80000200), 1u);  // entered again after being abandoned
}

}  // namespace
