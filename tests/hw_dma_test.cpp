// DMA channel 4: starts, completion, the interrupt flag and the enable in DPCR.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw/psx_dma.h"
#include "hw/psx_hw.h"
#include "spu/spu.h"
#include "support/cpu_program.h"

namespace {

struct dma_case {
  const char* name;
  uint32_t dpcr, dicr, chcr_written;
  uint32_t chcr_after, dicr_after, istat_after;
};

// Bit 0x00080000 of DPCR enables this channel; 0x00F7FFFF has the other 23 low bits set and still
// starts nothing. A finished transfer clears the start bit 0x01000000 in CHCR. It sets the flag
// 0x10000000 in DICR and requests an interrupt only where the enable 0x00100000 is set. A channel
// that is off keeps its start bit pending.
const dma_case dma_cases[] = {
    {"to_sound_completes", 0x00080000, 0x00100000, 0x01000201, 0x00000201, 0x10100000, 0x08},
    {"from_sound_completes", 0x00080000, 0x00100000, 0x01000200, 0x00000200, 0x10100000, 0x08},
    {"channel_disabled", 0x00000000, 0x00100000, 0x01000201, 0x01000201, 0x00100000, 0},
    {"other_channels_enabled_only", 0x00F7FFFF, 0x00100000, 0x01000201, 0x01000201, 0x00100000, 0},
    {"start_without_direction", 0x00080000, 0x00100000, 0x01000000, 0x00000000, 0x10100000, 0x08},
    {"no_irq_enable", 0x00080000, 0x00000000, 0x01000201, 0x00000201, 0x00000000, 0},
    {"not_started", 0x00080000, 0x00100000, 0x00000201, 0x00000201, 0x00100000, 0},
};

class HwDma : public ::testing::TestWithParam<dma_case> {};

TEST_P(HwDma, ControlWrite) {
  const dma_case& c = GetParam();
  auto psx = make_psx(1);
  psx_write32(psx.get(), DPCR, c.dpcr);
  psx_write32(psx.get(), DICR, c.dicr);
  psx_write32(psx.get(), DMA4_MADR, 0x80020000);
  psx_write32(psx.get(), DMA4_BCR, 0x00040010);
  // This store has to come last: it starts the transfer with the enable, address and length
  // already in place. The transfer is complete when the store returns, so the results can be read
  // at once.
  psx_write32(psx.get(), DMA4_CHCR, c.chcr_written);
  EXPECT_EQ(psx_read32(psx.get(), DMA4_CHCR), c.chcr_after);
  EXPECT_EQ(psx_read32(psx.get(), DICR), c.dicr_after);
  EXPECT_EQ(psx_read32(psx.get(), I_STAT), c.istat_after);
  EXPECT_EQ(psx_read32(psx.get(), DMA4_MADR), 0x80020000u);
  EXPECT_EQ(psx_read32(psx.get(), DMA4_BCR), 0x00040010u);
}

INSTANTIATE_TEST_SUITE_P(Table, HwDma, ::testing::ValuesIn(dma_cases), case_name<dma_case>);

TEST(HwDma, HalfwordWritesStartNothing) {
  auto psx = make_psx(1);
  psx_write32(psx.get(), DPCR, 0x00080000);
  psx_write32(psx.get(), DICR, 0x00100000);
  psx_write16(psx.get(), DMA4_CHCR, 0x0201);
  psx_write16(psx.get(), DMA4_CHCR + 2, 0x0100);
  // The two halves add up to the value that starts a transfer when stored as one word. The start
  // bit still being set shows that nothing ran.
  EXPECT_EQ(psx_read32(psx.get(), DMA4_CHCR), 0x01000201u);
  EXPECT_EQ(psx_read32(psx.get(), I_STAT), 0u);
}

TEST(HwDma, HugeBlockCountIsSafe) {
  auto psx = make_psx(1);
  psx_write32(psx.get(), DPCR, 0x00080000);
  psx_write32(psx.get(), DMA4_MADR, 0x80000000);
  psx_write32(psx.get(), DMA4_BCR, 0xFFFFFFFF);  // 0xFFFE0001 words
  psx_write32(psx.get(), DMA4_CHCR, 0x01000201);
  // The cleared start bit shows that even this count finishes within the single store.
  EXPECT_EQ(psx_read32(psx.get(), DMA4_CHCR), 0x00000201u);
}

}  // namespace

namespace {

// Uploads longer than two passes over sound RAM, from odd, outside and even transfer
// addresses, leave the sound RAM and transfer address of the halfword-by-halfword rule.
TEST(HwDmaSound, LongUploadsMatchOneByOne) {
  struct upload_case {
    uint32_t madr, bcr, transfer;
  };
  const upload_case cases[] = {
      {0x80000000, 0x00C80010, 0x00000},     // 0x19000 halfwords: under one pass
      {0x80010000, 0x02010100, 0x01000},     // 0x102000 halfwords
      {0x80000002, 0x02030101, 0xFFFFFFFF},  // never set: odd steps first
      {0x801FFF00, 0x01FF0203, 0x7FFFF},     // odd and last, across the end of the mirrors
      {0xFFFF0000, 0x01800200, 0x12340},     // past 4 GiB
  };
  for (const upload_case& c : cases) {
    auto psx = make_psx(1);
    // i * 13 alone repeats every 256 bytes. The i >> 11 term shifts the pattern in each 2 KiB, so
    // a chunk copied from the wrong place shows up.
    for (uint32_t i = 0; i < psx_ram_size; ++i) psx->ram[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
    spu_state* s = psx->spu;
    // Starting from the present contents makes the final comparison also cover bytes the upload
    // must leave alone.
    std::vector<uint8_t> expected(s->sound_ram, s->sound_ram + spu_ram_size);
    uint32_t t = c.transfer;
    // Beginning with 2ull keeps the whole product in 64 bits.
    const uint64_t halfwords = 2ull * (c.bcr >> 16) * (c.bcr & 0xFFFF);
    for (uint64_t i = 0; i < halfwords; ++i) {
      // Translating each halfword anew lets the model cross mirrors and unmapped areas at the
      // exact halfword. The address wraps in 32 bits: from 0xFFFF0000 it reaches 0 after 0x8000
      // halfwords.
      const uint8_t* src = psx_translate(psx.get(), c.madr + static_cast<uint32_t>(2 * i));
      // Outside sound RAM the halfword is dropped, yet it still uses up a source halfword and
      // advances the address. An odd address stores to the even pair below it, and an unmapped
      // source stores zeros.
      if (t < spu_ram_size) {
        expected[t & ~1u] = src ? src[0] : 0;
        expected[(t & ~1u) + 1] = src ? src[1] : 0;
      }
      // Both 0x7FFFE and 0x7FFFF go on to 0, so an odd address turns even at its first wrap.
      // 0xFFFFFFFF + 2 overflows to 1, so that start drops one halfword and then runs through the
      // odd addresses.
      t = t + 2 > spu_ram_size - 1 ? 0 : t + 2;
    }
    // Set in the state instead of through the 16-bit register, whose scaling (0x100 gives 0x800)
    // yields no odd address.
    s->transfer_address = c.transfer;
    psx_write32(psx.get(), DPCR, 0x00080000);
    psx_write32(psx.get(), DMA4_MADR, c.madr);
    psx_write32(psx.get(), DMA4_BCR, c.bcr);
    psx_write32(psx.get(), DMA4_CHCR, 0x01000201);
    EXPECT_EQ(s->transfer_address, t) << std::hex << c.madr;
    EXPECT_EQ(std::memcmp(s->sound_ram, expected.data(), spu_ram_size), 0) << std::hex << c.madr;
  }
}

// Transfers up to all of sound RAM take no emulated time; longer ones cost a cycle for
// each further halfword, at most psx_charge_limit for one transfer.
TEST(HwDmaSound, LongTransfersChargeCycles) {
  struct charge_case {
    uint32_t bcr, chcr, cycles;
  };
  // The count is blocks * words * 2 halfwords, and the first 0x40000 are free. 0xAAAB * 3 is
  // 0x20001 words, or 0x40002 halfwords, which costs 2. 0x3000 * 0x10 is 0x60000 halfwords, which
  // costs 0x20000. The largest count, 0x1FFFC0002 halfwords, does not fit in 32 bits and is
  // charged the limit.
  const charge_case cases[] = {
      {0x00040010, 0x01000201, 0},
      {0x20000010, 0x01000201, 0},        // exactly 0x40000 halfwords
      {0xAAAB0003, 0x01000200, 2},        // two more
      {0x30000010, 0x01000201, 0x20000},
      {0xFFFFFFFF, 0x01000201, psx_charge_limit},
      {0xFFFFFFFF, 0x01000200, psx_charge_limit},
      {0xFFFFFFFF, 0x01000000, 0},        // no direction: nothing moves
  };
  for (const charge_case& c : cases) {
    auto psx = make_psx(1);
    psx_write32(psx.get(), DPCR, 0x00080000);
    psx_write32(psx.get(), DMA4_MADR, 0x80100000);
    psx_write32(psx.get(), DMA4_BCR, c.bcr);
    // Read just before the starting store, so the difference holds the charge of the transfer
    // alone.
    const uint32_t before = psx->cpu.cycle;
    psx_write32(psx.get(), DMA4_CHCR, c.chcr);
    EXPECT_EQ(psx->cpu.cycle - before, c.cycles) << std::hex << c.bcr << " " << c.chcr;
  }
}

// With the sound processor: data really moves between RAM and sound RAM.
TEST(HwDmaSound, UploadAndDownload) {
  auto psx = make_psx(1);
  ASSERT_NE(psx->spu, nullptr);
  for (uint32_t i = 0; i < 64; ++i) psx_write32(psx.get(), 0x80020000 + 4 * i, 0x01000100u * i + 0x00020001);
  psx_write16(psx.get(), 0x1F801DA6, 0x100);  // transfer address 0x800
  psx_write32(psx.get(), DPCR, 0x00080000);
  psx_write32(psx.get(), DICR, 0x00100000);
  psx_write32(psx.get(), DMA4_MADR, 0x80020000);
  psx_write32(psx.get(), DMA4_BCR, 0x00040010);  // 4 blocks of 16 words
  psx_write32(psx.get(), DMA4_CHCR, psx_dma_to_sound);
  EXPECT_EQ(std::memcmp(psx->spu->sound_ram + 0x800, psx->ram + 0x20000, 256), 0);
  // The 256 bytes end at 0x8FF; a zero here shows that the upload did not run over.
  EXPECT_EQ(psx->spu->sound_ram[0x900], 0);
  EXPECT_EQ(psx->spu->transfer_address, 0x900u);
  EXPECT_EQ(psx_read32(psx.get(), DMA4_CHCR), 0x00000201u);
  EXPECT_EQ(psx_read32(psx.get(), DICR), 0x10100000u);
  EXPECT_EQ(psx_read32(psx.get(), I_STAT) & psx_irq_dma, psx_irq_dma);

  // The upload left the transfer address at 0x900, so it must be set back before the same data can
  // be read. The length is not written again, because BCR keeps its value after a transfer.
  psx_write16(psx.get(), 0x1F801DA6, 0x100);
  psx_write32(psx.get(), DMA4_MADR, 0x80030000);
  psx_write32(psx.get(), DMA4_CHCR, psx_dma_from_sound);
  // The round trip is compared with the original source, at a different RAM address so that stale
  // data cannot pass for a download.
  EXPECT_EQ(std::memcmp(psx->ram + 0x30000, psx->ram + 0x20000, 256), 0);
  EXPECT_EQ(psx->ram[0x30100], 0);
}

TEST(HwDmaSound, DisabledChannelMovesNothing) {
  auto psx = make_psx(1);
  ASSERT_NE(psx->spu, nullptr);
  // A nonzero low byte, 0x78, would appear at sound RAM 0x800 if the upload ran. DPCR is not
  // written in this test, so the channel stays off as it is after reset.
  psx_write32(psx.get(), 0x80020000, 0x12345678);
  psx_write16(psx.get(), 0x1F801DA6, 0x100);
  psx_write32(psx.get(), DMA4_MADR, 0x80020000);
  psx_write32(psx.get(), DMA4_BCR, 0x00040010);
  psx_write32(psx.get(), DMA4_CHCR, psx_dma_to_sound);
  EXPECT_EQ(psx->spu->sound_ram[0x800], 0);
  EXPECT_EQ(psx_read32(psx.get(), DMA4_CHCR), 0x01000201u);
}

}  // namespace
