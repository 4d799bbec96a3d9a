// The reverb on the filter thread: a song that, while it plays, changes the reverb's registers,
// ctrl bit 7 and the work area's start, writes and reads sound RAM in the work area through the
// data port and DMA (what it reads sets a voice's volume), and plays a voice from inside the
// work area, gives the same blocks with the thread as without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hw/psx_dma.h"
#include "module/psf_module.h"
#include "module/psf_render.h"
#include "psf/psf_loader.h"
#include "support/mips_asm.h"
#include "support/module_render.h"
#include "support/psf_build.h"

namespace {

using namespace mips;

constexpr uint32_t text = 0x80010000;
constexpr uint32_t buffer = 0x80100000;  // main RAM the DMA moves
constexpr uint32_t area = 0xF000;        // work area start register: sound RAM byte 0x78000

// The SPU register at 0x1F801C00 + offset (t0 holds that base).
void spu_store(std::vector<uint32_t>& w, uint32_t offset, uint32_t value) {
  for (uint32_t x : li(t1, value)) w.push_back(x);
  w.push_back(sh(t1, int32_t(offset), t0));
}

// Branch forward past the next `skip` instructions after the delay slot unless rs == rt.
uint32_t skip_unless_equal(uint32_t rs, uint32_t rt, uint32_t skip) { return bne(rs, rt, int32_t(skip) + 1); }

std::vector<uint32_t> song_program() {
  std::vector<uint32_t> w;
  auto put = [&w](const std::vector<uint32_t>& x) { w.insert(w.end(), x.begin(), x.end()); };
  put(li(t0, 0x1F801C00));
  // A looping two-block sample at 0x1000 and the same one at the work area's start.
  const uint16_t sample[16] = {0x0402, 0x1357, 0x7531, 0x9BDF, 0xFDB9, 0x7777, 0x8888, 0x4C4C,
                               0x0302, 0x2468, 0x8642, 0xACE0, 0x0ECA, 0x7F7F, 0x8080, 0x1234};
  for (uint32_t at : {0x200u, area}) {
    spu_store(w, 0x1A6, at);
    for (uint16_t h : sample) spu_store(w, 0x1A8, h);
  }
  // Voice 0 plays the sample low in RAM, voice 1 the one in the work area (keyed on later).
  for (uint32_t v = 0; v < 2; ++v) {
    const uint32_t base = 0x10 * v;
    spu_store(w, base + 0x0, 0x3FFF - 0x1000 * v);
    spu_store(w, base + 0x2, 0x3000);
    spu_store(w, base + 0x4, 0x0800 + 0x0400 * v);
    spu_store(w, base + 0x6, v == 0 ? 0x200 : area);
    spu_store(w, base + 0x8, 0x00FF);
    spu_store(w, base + 0xA, 0x0000);
  }
  // The reverb: out volume, both voices send, the work area, the registers.
  spu_store(w, 0x184, 0x3FFF);
  spu_store(w, 0x186, 0x3FFF);
  spu_store(w, 0x198, 3);
  spu_store(w, 0x1A2, area);
  const uint16_t regs[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
                             0x0902, 0x0824, 0x0822, 0x07A4, 0x07A2, 0x0676, 0x0674, 0x0550, 0x054E, 0x0420, 0x041E,
                             0x0300, 0x02FE, 0x0230, 0x022E, 0x01A0, 0x019E, 0x0100, 0x00FE, 0x7FFF, 0x7FFF};
  for (uint32_t i = 0; i < 32; ++i) spu_store(w, 0x1C0 + 2 * i, regs[i]);
  spu_store(w, 0x1AA, 0xC080);
  spu_store(w, 0x188, 1);
  // DMA channel 4 on.
  put(li(t2, 0x1F8010F0));
  w.push_back(lw(t3, 0, t2));
  put(li(t4, psx_dma4_enable));
  w.push_back(or_(t3, t3, t4));
  w.push_back(sw(t3, 0, t2));
  put(li(s3, buffer));
  put(li(s4, 0x1F8010C0));  // DMA4 MADR, BCR at +4, CHCR at +8

  // Each pass: the changes, each after a wait of about 100 frames, so that frames wait for
  // their reverb when it comes.
  auto wait = [&] {
    put(li(s1, 13000));
    w.push_back(addiu(s1, s1, -1));
    w.push_back(bne(s1, zero, -2));
    w.push_back(nop());
  };
  const uint32_t loop = text + 4 * uint32_t(w.size());
  wait();
  w.push_back(addiu(s0, s0, 1));
  w.push_back(addiu(s2, s2, 0x0135));
  // A reverb register: the IIR volume.
  w.push_back(andi(t1, s2, 0x7FFF));
  w.push_back(sh(t1, 0x1C4, t0));
  wait();
  // The data port writes into the work area, then reads from where the reverb writes; what
  // it reads is voice 0's left volume.
  w.push_back(andi(t1, s0, 0x3FF));
  w.push_back(addiu(t1, t1, int32_t(area)));
  w.push_back(sh(t1, 0x1A6, t0));
  w.push_back(sh(s2, 0x1A8, t0));
  w.push_back(sh(s2, 0x1A8, t0));
  wait();
  spu_store(w, 0x1A6, area + 0x200);
  w.push_back(lhu(t2, 0x1A8, t0));
  w.push_back(andi(t2, t2, 0x3FFF));
  w.push_back(sh(t2, 0x000, t0));
  wait();
  // Ctrl bit 7 flips every 8 passes, the work area's start every 16.
  w.push_back(andi(t3, s0, 8));
  w.push_back(sll(t3, t3, 4));
  w.push_back(ori(t3, t3, 0xC000));
  w.push_back(sh(t3, 0x1AA, t0));
  wait();
  w.push_back(andi(t4, s0, 16));
  w.push_back(sll(t4, t4, 8));
  put(li(t5, area));
  w.push_back(subu(t4, t5, t4));
  w.push_back(sh(t4, 0x1A2, t0));
  wait();
  // Voice 1, whose blocks lie in the work area, on at pass 10 of every 32 (ctrl bit 7 is on
  // then) and off at pass 20.
  w.push_back(andi(t6, s0, 31));
  put(li(t7, 10));
  w.push_back(skip_unless_equal(t6, t7, 3));
  w.push_back(nop());
  put(li(t7, 2));
  w.push_back(sh(t7, 0x188, t0));
  put(li(t7, 20));
  w.push_back(skip_unless_equal(t6, t7, 3));
  w.push_back(nop());
  put(li(t7, 2));
  w.push_back(sh(t7, 0x18C, t0));
  wait();
  // DMA: 16 halfwords from main RAM into the work area, then 16 back from another place in
  // it; one of them is voice 0's right volume.
  w.push_back(sw(s2, 0, s3));
  w.push_back(sw(s0, 4, s3));
  spu_store(w, 0x1A6, area + 0x100);
  w.push_back(sw(s3, 0, s4));
  put(li(t1, 0x00010008));
  w.push_back(sw(t1, 4, s4));
  put(li(t1, psx_dma_to_sound));
  w.push_back(sw(t1, 8, s4));
  wait();
  spu_store(w, 0x1A6, area + 0x300);
  w.push_back(addiu(t2, s3, 0x40));
  w.push_back(sw(t2, 0, s4));
  put(li(t1, 0x00010008));
  w.push_back(sw(t1, 4, s4));
  put(li(t1, psx_dma_from_sound));
  w.push_back(sw(t1, 8, s4));
  w.push_back(lhu(t2, 0x46, s3));
  w.push_back(andi(t2, t2, 0x3FFF));
  w.push_back(sh(t2, 0x002, t0));
  w.push_back(j(loop));
  w.push_back(nop());
  return w;
}

class RenderExactReverbThread : public ::testing::Test {
 protected:
  std::filesystem::path dir = test_psf::temp_dir("reverb-thread");
  void SetUp() override {
    test_psf::write_file(dir / "s.psf", test_psf::container(test_psf::exe_image({.words = song_program()}),
                                                             "length=0:06\nfade=1\n"));
    psf_register_default_loaders();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The song to its end, after 2000 frames heard and a seek when seek_ms is not 0: its
  // samples, and the blocks' frames in sizes.
  std::vector<int16_t> render(bool threaded, uint32_t seek_ms, std::vector<uint32_t>& sizes) {
    return test_psf::library_render((dir / "s.psf").string(), seek_ms, seek_ms ? 2000 : 0, threaded, &sizes);
  }
};

TEST_F(RenderExactReverbThread, ChangesToWhatTheReverbReadsGiveTheSameBlocks) {
  for (const uint32_t seek_ms : {0u, 3300u}) {
    SCOPED_TRACE("seek " + std::to_string(seek_ms));
    std::vector<uint32_t> plain_sizes, thread_sizes;
    const std::vector<int16_t> plain = render(false, seek_ms, plain_sizes);
    const std::vector<int16_t> threaded = render(true, seek_ms, thread_sizes);
    EXPECT_EQ(thread_sizes, plain_sizes);
    ASSERT_EQ(threaded.size(), plain.size());
    const auto diff = std::mismatch(threaded.begin(), threaded.end(), plain.begin());
    EXPECT_TRUE(diff.first == threaded.end()) << "first difference at frame " << (diff.first - threaded.begin()) / 2;
    // The reverb is heard and changes: the song is not silent, and its wet part moves.
    EXPECT_GT(std::count_if(plain.begin(), plain.end(), [](int16_t s) { return s > 1000 || s < -1000; }), 10000);
  }
}

}  // namespace
