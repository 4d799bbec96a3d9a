#include <gtest/gtest.h>

#include <cstring>

#include "spu_test_util.h"

namespace {

constexpr uint32_t unmapped = 0x30000000;  // no page of the memory map lies here

TEST(SpuDma, ToSoundFillsFromTransferAddress) {
  psx_holder m;
  spu_ptr spu(spu_create(m.psx.get()));
  spu_state* s = spu.get();
  for (uint32_t i = 0; i < 16; ++i) m.psx->ram[0x1000 + i] = static_cast<uint8_t>(0x40 + i);
  spu_write_register(s, spu_reg_transfer, 0x0100);
  spu_dma_to_sound(s, 0x80001000, 8);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(s->sound_ram[0x800 + i], 0x40 + i) << i;
  EXPECT_EQ(s->sound_ram[0x810], 0);
  EXPECT_EQ(s->transfer_address, 0x810u);
  // The next transfer continues where this one stopped; the data port shares the address.
  spu_dma_to_sound(s, 0x00001000, 1);
  EXPECT_EQ(s->sound_ram[0x810], 0x40);
  EXPECT_EQ(spu_read_register(s, spu_reg_transfer), 0x0102u);
}

TEST(SpuDma, ToSoundWrapsAtEndOfSoundRam) {
  psx_holder m;
  spu_ptr spu(spu_create(m.psx.get()));
  spu_state* s = spu.get();
  for (uint32_t i = 0; i < 8; ++i) m.psx->ram[0x2000 + i] = static_cast<uint8_t>(0x10 + i);
  s->transfer_address = 0x7FFFC;
  spu_dma_to_sound(s, 0x2000, 4);
  EXPECT_EQ(s->sound_ram[0x7FFFC], 0x10);
  EXPECT_EQ(s->sound_ram[0x7FFFF], 0x13);
  EXPECT_EQ(s->sound_ram[0], 0x14);
  EXPECT_EQ(s->sound_ram[3], 0x17);
  EXPECT_EQ(s->transfer_address, 4u);
}

TEST(SpuDma, UnmappedAndOutsideAddresses) {
  psx_holder m;
  spu_ptr spu(spu_create(m.psx.get()));
  spu_state* s = spu.get();
  // From an unmapped page: zeros arrive.
  s->sound_ram[0x100] = 0xAA;
  s->transfer_address = 0x100;
  spu_dma_to_sound(s, unmapped, 1);
  EXPECT_EQ(s->sound_ram[0x100], 0);
  // To an unmapped page: nothing lands, the address still moves.
  s->sound_ram[0x200] = 0x55;
  s->transfer_address = 0x200;
  spu_dma_from_sound(s, unmapped, 3);
  EXPECT_EQ(s->transfer_address, 0x206u);
  // From sound into RAM.
  s->transfer_address = 0x200;
  spu_dma_from_sound(s, 0xA0003000, 1);
  EXPECT_EQ(m.psx->ram[0x3000], 0x55);
  EXPECT_EQ(s->transfer_address, 0x202u);
  // Before the transfer address is ever set, sound RAM is not touched.
  spu_ptr fresh(spu_create(m.psx.get()));
  m.psx->ram[0x4000] = 0x77;
  spu_dma_to_sound(fresh.get(), 0x4000, 1);
  EXPECT_EQ(fresh->transfer_address, 1u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(fresh->sound_ram[i], 0) << i;
}

TEST(SpuDma, NonPositiveCountMovesNothing) {
  psx_holder m;
  spu_ptr spu(spu_create(m.psx.get()));
  spu_state* s = spu.get();
  s->transfer_address = 0x800;
  for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    spu_dma_to_sound(s, 0x1000, count);
    spu_dma_from_sound(s, 0x1000, count);
    EXPECT_EQ(s->transfer_address, 0x800u) << count;
  }
}

struct irq_case {
  uint32_t irq, block, flags, loop;
  uint16_t ctrl;
  bool raised;
};

// The download as a halfword-by-halfword loop: each halfword translated on its own, the
// transfer address stepped by two and wrapped past the end of sound RAM.
void download_one_by_one(spu_state* s, psx_instance* psx, uint32_t address, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* dst = psx_translate(psx, address + 2 * i);
    const uint32_t t = s->transfer_address;
    if (dst) {
      dst[0] = t < spu_ram_size ? s->sound_ram[t & ~1u] : 0;
      dst[1] = t < spu_ram_size ? s->sound_ram[(t & ~1u) + 1] : 0;
    }
    s->transfer_address = t + 2 > spu_ram_size - 1 ? 0 : t + 2;
  }
}

// Long downloads through unmapped pages, from odd and even addresses and transfer addresses,
// give the memory and transfer address of the one-by-one loop.
TEST(SpuDma, FromSoundAcrossUnmappedPagesMatchesOneByOne) {
  struct download_case {
    uint32_t address, count, transfer;
  };
  const download_case cases[] = {
      {0x2FFF0000, 0x00100000, 0x00000},  // unmapped pages only
      {0x7FFF0001, 0x00200000, 0x7FFFF},  // odd address into KSEG0, odd transfer address
      {0x1F7F8000, 0x00030000, 0xFFFFFFFF},  // into the hardware page from an outside address
      {0x00700000, 0x00345679, 0x12346},  // RAM mirrors, then unmapped pages
      // RAM written again and again through its mirrors: only the last writes may remain.
      {0x80000000, 0x00400000, 0x00100},    // all of KSEG0's four mirrors, even
      {0x80000001, 0x00500000, 0xFFFFFFFF},  // odd address, transfer address never set
      {0x80012345, 0x00C00011, 0x7FFFE},  // into KSEG1 and on, odd
      {0xFFF00000, 0x00280000, 0x00000},  // past 4 GiB to address 0 and RAM
      {0xBFBF0000, 0x00120000, 0x00002},  // the BIOS area
  };
  for (const download_case& c : cases) {
    psx_holder fast, slow;
    spu_ptr fast_spu(spu_create(fast.psx.get())), slow_spu(spu_create(slow.psx.get()));
    for (uint32_t i = 0; i < spu_ram_size; ++i) {
      fast_spu->sound_ram[i] = slow_spu->sound_ram[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    fast_spu->transfer_address = slow_spu->transfer_address = c.transfer;
    spu_dma_from_sound(fast_spu.get(), c.address, c.count);
    download_one_by_one(slow_spu.get(), slow.psx.get(), c.address, c.count);
    EXPECT_EQ(fast_spu->transfer_address, slow_spu->transfer_address) << std::hex << c.address;
    EXPECT_EQ(std::memcmp(fast.psx->ram, slow.psx->ram, psx_ram_size), 0) << std::hex << c.address;
    EXPECT_EQ(std::memcmp(fast.psx->hw, slow.psx->hw, psx_hw_size), 0) << std::hex << c.address;
    EXPECT_EQ(std::memcmp(fast.psx->bios_rom, slow.psx->bios_rom, psx_bios_size), 0) << std::hex << c.address;
  }
}

TEST(SpuDma, LongestDownloadEndsWithTheTransferAddressCounted) {
  psx_holder m;
  spu_ptr spu(spu_create(m.psx.get()));
  spu->transfer_address = 0x100;
  spu_dma_from_sound(spu.get(), 0x80000000, 0x7FFFFFFF);  // every address once but one
  EXPECT_EQ(spu->transfer_address, 2 * ((0x80 + 0x7FFFFFFFu) % 0x40000));
}

TEST(SpuIrq, Window) {
  const irq_case cases[] = {
      {0x1010, 0x1000, 0, 0, 0x40, true},   // first byte of the next block is inside
      {0x1010, 0x1010, 0, 0, 0x40, false},  // the block's own first byte is not
      {0x1000, 0x0FF0, 0, 0, 0x40, true},
      {0x1000, 0x1000, 0, 0, 0x40, false},
      {0x1008, 0x1000, 0, 0, 0x40, true},
      {0x1018, 0x1000, 0, 0, 0x40, false},
      {0x1010, 0x1000, 0, 0, 0x00, false},   // interrupt disabled
      {0x3000, 0x1000, 3, 0x3000, 0x40, true},   // repeating block: up to the loop target
      {0x2FF8, 0x1000, 1, 0x3000, 0x40, true},
      {0x2FF0, 0x1000, 7, 0x3000, 0x40, false},
      {0x3000, 0x1000, 2, 0x3000, 0x40, false},  // no end flag: no loop window
      {0x3000, 0x1000, 4, 0x3000, 0x40, false},
  };
  psx_holder m;
  for (const irq_case& c : cases) {
    spu_ptr spu(spu_create(m.psx.get()));
    spu_state* s = spu.get();
    spu_write_register(s, spu_reg_irq, c.irq / 8);
    s->ctrl = c.ctrl;
    spu_put_block(s, c.block, 0x00, static_cast<uint8_t>(c.flags), 0);
    s->voices[4].loop_address = static_cast<int32_t>(c.loop);
    m.clear_i_stat();
    spu_decode_block(s, &s->voices[4], c.block);
    EXPECT_EQ((m.i_stat() & 0x200) != 0, c.raised) << std::hex << c.irq << " " << c.block << " " << c.flags;
  }
}

TEST(SpuIrq, NoneUntilWrittenAndNotFromTransfers) {
  psx_holder m;
  spu_ptr spu(spu_create(m.psx.get()));
  spu_state* s = spu.get();
  s->ctrl = 0x40;
  m.clear_i_stat();
  spu_decode_block(s, &s->voices[0], 0);  // irq address never written
  EXPECT_EQ(m.i_stat(), 0u);
  spu_write_register(s, spu_reg_irq, 0x1008 / 8);
  spu_write_register(s, spu_reg_transfer, 0x1008 / 8);
  spu_write_register(s, spu_reg_data, 0x1234);
  spu_dma_to_sound(s, 0x1000, 8);
  EXPECT_EQ(m.i_stat(), 0u);
  EXPECT_EQ(s->stat, 0);
}

TEST(SpuIrq, PlayingVoiceRaisesEveryTime) {
  psx_holder m;
  spu_ptr spu(spu_create(m.psx.get()));
  spu_state* s = spu.get();
  s->ctrl = 0x4040;
  spu_steady_voice(s, 7, 0x1000);  // one looping block
  spu_write_register(s, spu_reg_irq, 0x1008 / 8);
  int raised = 0;
  for (int f = 0; f < 28 * 3 + 1; ++f) {
    m.clear_i_stat();
    int32_t out;
    for (int v = 0; v < 24; ++v) spu_voice_step(s, v, &out);
    if (m.i_stat() & 0x200) ++raised;
  }
  EXPECT_EQ(raised, 4);  // the block is decoded at frames 1, 26, 54 and 82
  EXPECT_EQ(s->voices[7].on, 1);
}

}  // namespace
