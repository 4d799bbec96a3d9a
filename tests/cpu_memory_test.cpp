// Memory map: mirrors, unmapped segments, hardware page bytes, cache isolation, blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/psx_instance.h"
#include "hw/psx_hw.h"
#include "support/psx_machine.h"

namespace {

TEST(CpuMemory, RamMirrorsAndSegments) {
  auto psx = make_psx(0);
  psx_write32(psx.get(), 0x00001000, 0xCAFEF00D);
  for (uint32_t a : {0x00001000u, 0x80001000u, 0xA0001000u, 0x00201000u, 0x00601000u, 0x80601000u})
    EXPECT_EQ(psx_read32(psx.get(), a), 0xCAFEF00Du) << std::hex << a;
  // Only the first 8 MB of each RAM segment and no hardware or BIOS mirrors.
  for (uint32_t a : {0x00801000u, 0x20001000u, 0xC0001000u})
    EXPECT_EQ(psx_read32(psx.get(), a), 0u) << std::hex << a;
  EXPECT_EQ(psx_translate(psx.get(), 0x00801000), nullptr);
  EXPECT_EQ(psx_translate(psx.get(), 0x80001003), psx->ram + 0x1003);
  EXPECT_EQ(psx_translate(psx.get(), 0x1F000010), psx->parallel_port + 0x10);
  EXPECT_EQ(psx_translate(psx.get(), 0xBFC70000), psx->bios_rom + 0x70000);
  for (uint32_t a : {0x9F800000u, 0xBF800000u, 0x1FC00000u, 0x9FC00000u, 0xBFC80000u})
    EXPECT_EQ(psx_translate(psx.get(), a), nullptr) << std::hex << a;
}

TEST(CpuMemory, LittleEndianWidths) {
  auto psx = make_psx(0);
  psx_write32(psx.get(), 0x80000100, 0x11223344);
  EXPECT_EQ(psx->ram[0x100], 0x44);
  EXPECT_EQ(psx->ram[0x103], 0x11);
  EXPECT_EQ(psx_read16(psx.get(), 0x80000102), 0x1122u);
  EXPECT_EQ(psx_read8(psx.get(), 0x80000101), 0x33u);
  psx_write16(psx.get(), 0x80000100, 0xABCD1234);  // low halfword only
  psx_write8(psx.get(), 0x80000103, 0x1FF);        // low byte only
  EXPECT_EQ(psx_read32(psx.get(), 0x80000100), 0xFF221234u);
}

TEST(CpuMemory, HardwarePageBytesAndScratchpad) {
  auto psx = make_psx(1);
  psx_write32(psx.get(), 0x1F801074, 0x1);         // I_MASK
  psx_write8(psx.get(), 0x1F801070, 0x81);         // byte store: no acknowledge masking
  EXPECT_EQ(psx_read32(psx.get(), 0x1F801070), 0x81u);
  EXPECT_EQ(psx_read32(psx.get(), 0xBF801070), 0x81u);  // the registers seen through KSEG1
  psx_write32(psx.get(), 0x1F800FFC, 0x12345678);    // scratchpad is plain memory
  EXPECT_EQ(psx_read32(psx.get(), 0x1F800FFC), 0x12345678u);
  psx_write32(psx.get(), 0x1F800000 + 0x814, 0xAAAA5555);  // scratchpad word, not the GPU port
  EXPECT_EQ(psx_read32(psx.get(), 0x1F800814), 0xAAAA5555u);
}

// The registers 0x1F801000-0x1F802FFF seen through KSEG0 and KSEG1 with their rules; the
// scratchpad and the rest of the page are not mirrored there.
TEST(CpuMemory, HardwareRegistersThroughKseg0AndKseg1) {
  struct view_case {
    const char* what;
    uint32_t write_address, width, value;  // width 1, 2 or 4
    uint32_t read_address, read_width, expected;
  };
  const view_case cases[] = {
      {"I_MASK written via KSEG1", 0xBF801074, 4, 0x0201, 0x1F801074, 4, 0x0201},
      {"I_MASK read via KSEG0", 0x1F801074, 4, 0x0005, 0x9F801074, 4, 0x0005},
      {"I_STAT acknowledge rule via KSEG1", 0xBF801070, 4, 0xFFFFFFFF, 0x1F801070, 4, 0x0200},
      {"I_STAT half rule via KSEG0", 0x9F801070, 2, 0xFFFF, 0x1F801070, 4, 0x0200},
      {"GPU status word via KSEG1", 0x1F801814, 4, 0, 0xBF801814, 4, 0x14802000},
      {"GPU status write ignored via KSEG0", 0x9F801814, 4, 7, 0x1F801814, 4, 0x14802000},
      {"DICR flag rule via KSEG1", 0xBF8010F4, 4, 0x00900000, 0x1F8010F4, 4, 0x00900000},
      {"counter target via KSEG1", 0xBF801128, 4, 0x1234, 0x1F801128, 4, 0x1234},
      {"counter mode via KSEG0", 0x9F801124, 2, 0x0100, 0xBF801124, 2, 0x0100},
      {"SPU control reaches status via KSEG1", 0xBF801DAA, 2, 0x8025, 0x1F801DAE, 2, 0x00A5},
      {"SPU envelope level read via KSEG0", 0x1F801C0C, 2, 0x1234, 0x9F801C0C, 2, 0},
      {"SPU word stays storage via KSEG0", 0x9F801C00, 4, 0xABCD1234, 0x1F801C00, 4, 0xABCD1234},
      {"byte of I_MASK via KSEG1", 0xBF801075, 1, 0x80, 0x1F801074, 4, 0x8001},
      {"plain word at 0x2000 via KSEG0", 0x9F802000, 4, 0x55AA, 0xBF802000, 4, 0x55AA},
      {"last view byte", 0xBF802FFF, 1, 0x77, 0x1F802FFF, 1, 0x77},
      {"no view past 0x2FFF", 0xBF803000, 4, 0x99, 0x1F803000, 4, 0},
      {"no view past 0x2FFF (read)", 0x1F803004, 4, 0x99, 0xBF803004, 4, 0},
      {"scratchpad not mirrored (write)", 0x9F800010, 4, 0x1234, 0x1F800010, 4, 0},
      {"scratchpad not mirrored (read)", 0x1F800020, 4, 0x1234, 0xBF800020, 4, 0},
      {"other KUSEG page stays unmapped", 0x3F801074, 4, 0x3, 0x1F801074, 4, 0x0201},
  };
  for (const auto& c : cases) {
    for (bool interpreted : {false, true}) {
      auto owner = make_psx(1);
      psx_instance* psx = owner.get();
      psx_hw_set_word(psx, I_MASK, 0x0201);
      if (interpreted) {  // the same accesses as instructions: the interpreter's own path
        const uint32_t store = c.width == 1 ? 40 : c.width == 2 ? 41 : 43;
        const uint32_t load = c.read_width == 1 ? 36 : c.read_width == 2 ? 37 : 35;
        const uint32_t code[] = {store << 26 | 8 << 21 | 9 << 16, load << 26 | 10 << 21 | 11 << 16, 0};
        psx_write_block(psx, 0x80040000, code, sizeof code);
        psx->cpu.gpr[8] = c.write_address;
        psx->cpu.gpr[9] = c.value;
        psx->cpu.gpr[10] = c.read_address;
        psx->cpu.pc = 0x80040000;
        psx_step(psx);
        psx_step(psx);
        EXPECT_EQ(psx->cpu.gpr[11], c.expected) << c.what << " (interpreted)";
        continue;
      }
      if (c.width == 1) psx_write8(psx, c.write_address, c.value);
      if (c.width == 2) psx_write16(psx, c.write_address, c.value);
      if (c.width == 4) psx_write32(psx, c.write_address, c.value);
      const uint32_t got = c.read_width == 1   ? psx_read8(psx, c.read_address)
                           : c.read_width == 2 ? psx_read16(psx, c.read_address)
                                               : psx_read32(psx, c.read_address);
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }
}

TEST(CpuMemory, UnmappedReadsZeroAndDropsWrites) {
  auto psx = make_psx(0);
  psx_write32(psx.get(), 0x00900000, 5);
  psx_write16(psx.get(), 0x00900000, 5);
  psx_write8(psx.get(), 0x00900000, 5);
  EXPECT_EQ(psx_read32(psx.get(), 0x00900000), 0u);
  EXPECT_EQ(psx_read16(psx.get(), 0x00900000), 0u);
  EXPECT_EQ(psx_read8(psx.get(), 0x00900000), 0u);
}

TEST(CpuMemory, CacheIsolation) {
  struct step { uint32_t value; uint32_t width; bool mapped_after; };
  const step steps[] = {
      {0x804, 4, false},    // isolate
      {0, 4, false},        // 0 does not restore
      {0x1E988, 2, false},  // halfword store to the control port is ignored
      {0x1E988, 4, true},   // restore, contents intact
      {0x800, 4, false},
      {0x800, 4, false},    // already isolated
      {0x1E988, 4, true},
  };
  auto psx = make_psx(0);
  psx_write32(psx.get(), 0x80000000, 0x600DF00D);
  for (const step& s : steps) {
    if (s.width == 4)
      psx_write32(psx.get(), 0xFFFE0130, s.value);
    else
      psx_write16(psx.get(), 0xFFFE0130, s.value);
    EXPECT_EQ(psx->write_enabled, s.mapped_after ? 1u : 0u) << std::hex << s.value;
    EXPECT_EQ(psx_read32(psx.get(), 0x80000000), s.mapped_after ? 0x600DF00Du : 0u);
    if (!s.mapped_after) psx_write32(psx.get(), 0xA0000000, 0xDEAD);  // dropped
    EXPECT_EQ(psx_translate(psx.get(), 0x00000000) != nullptr, s.mapped_after);
  }
  EXPECT_EQ(psx_read32(psx.get(), 0x00000000), 0x600DF00Du);
  EXPECT_EQ(psx_read32(psx.get(), 0x1F800000), 0u);  // other pages stay mapped
  EXPECT_NE(psx_translate(psx.get(), 0xBFC00000), nullptr);
}

TEST(CpuMemory, WriteBlockSplitsAtPages) {
  auto psx = make_psx(0);
  std::vector<uint8_t> data(0x18000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  psx_write_block(psx.get(), 0x8000F000, data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(std::memcmp(psx->ram + 0xF000, data.data(), data.size()), 0);
  EXPECT_EQ(psx->ram[0xEFFF], 0);
  EXPECT_EQ(psx->ram[0x27000], 0);
  // Past the end of RAM a block continues in the next mirror, i.e. at the start of RAM.
  psx_write_block(psx.get(), 0x801FFFF0, data.data(), 0x20);
  EXPECT_EQ(std::memcmp(psx->ram + 0x1FFFF0, data.data(), 0x10), 0);
  EXPECT_EQ(std::memcmp(psx->ram, data.data() + 0x10, 0x10), 0);
  // Bytes that fall on an unmapped page are lost; the rest still arrives.
  psx_write_block(psx.get(), 0x807FFFF0, data.data(), 0x20);  // 0x80800000 is unmapped
  EXPECT_EQ(std::memcmp(psx->ram + 0x1FFFF0, data.data(), 0x10), 0);
  psx_clear_block(psx.get(), 0x80010000, 0x10);
  EXPECT_EQ(psx->ram[0x1000F], 0);
  EXPECT_EQ(psx->ram[0x10010], data[0x1010]);
  psx_clear_block(psx.get(), 0x80010000, -5);  // nothing for a negative count
  EXPECT_EQ(psx->ram[0x10010], data[0x1010]);
}

// A halfword or word at the last bytes of a page touches only its own block's spare bytes.
TEST(CpuMemory, PageEndAccessesStayInTheirBlock) {
  auto psx = make_psx(1);
  uint8_t* before[0x10000];
  std::memcpy(before, psx->page_table, sizeof before);
  const uint8_t parallel0 = psx->parallel_port[0], bios0 = psx->bios_rom[0], hw0 = psx->hw[0];
  const uint8_t ram0 = psx->ram[0];
  for (uint32_t a : {0x801FFFFDu, 0x801FFFFFu, 0x1F00FFFFu, 0xBFC7FFFFu, 0x1F80FFFDu, 0x1F80FFFFu}) {
    psx_write32(psx.get(), a, 0xFFFFFFFF);
    psx_write16(psx.get(), a, 0xFFFF);
    (void)psx_read32(psx.get(), a);
    (void)psx_read16(psx.get(), a);
  }
  EXPECT_EQ(std::memcmp(before, psx->page_table, sizeof before), 0);
  EXPECT_EQ(psx->parallel_port[0], parallel0);
  EXPECT_EQ(psx->bios_rom[0], bios0);
  EXPECT_EQ(psx->hw[0], hw0);
  EXPECT_EQ(psx->ram[0], ram0);  // the last RAM page does not spill into the first
}

}  // namespace
