/*
 * Loads small ELF images, built in memory with elf_image, into emulated PSX RAM and compares the
 * returned entry address, the bytes in RAM and the load base with values worked out by hand. A
 * test composes an image, passes it to load or load_relocated, then reads RAM back, mostly through
 * ram32. The fixture's base is shared state: a successful load moves it past what was placed, so
 * the loops that load repeatedly set it again first. RAM starts out as 0xAA, which makes cleared
 * and untouched bytes tell apart.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cpu/psx_instance.h"
#include "psf2/irx_load.h"
#include "psf2_fixtures.h"

using namespace psf2_test;

namespace {

struct IrxLoad : ::testing::Test {
  std::unique_ptr<psx_instance> psx{new psx_instance{}};
  // A plain RAM offset, without the 0x80000000 that the returned entry address carries. irx_load
  // reads it as the place to load and writes the next free place back.
  uint32_t base = irx_first_load_base;

  void SetUp() override {
    psx_memory_init(psx.get());
    std::memset(psx->ram, 0xAA, psx_ram_size);
  }
  // Takes a RAM offset, not a CPU address, and assembles the word little-endian whatever the
  // host's byte order.
  uint32_t ram32(uint32_t offset) {
    const uint8_t* p = psx->ram + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  uint32_t load(const bytes& img) { return irx_load(psx.get(), img.data(), uint32_t(img.size()), &base); }
  // Loads the text words at address 0 with the given relocation entries after them.
  uint32_t load_relocated(std::initializer_list<uint32_t> text,
                          std::initializer_list<std::pair<uint32_t, uint32_t>> entries) {
    // The text section has to come first, because relocation patches words already in RAM. Entry
    // offsets count from the load base, so offset 4 means RAM 0x23F04.
    return load(elf_image(0, {{1, 0, words(text)}, {9, 0, rel(entries)}}));
  }
};

// Packs an ELF32 relocation info word: index above bit 8, type in the low byte. The images have no
// symbol table, so the index serves here to tell HI16/LO16 pairs apart.
constexpr uint32_t sym(uint32_t index, uint32_t type) { return index << 8 | type; }

}  // namespace

// With the base at 0x23F00, entry 0x100 becomes 0x80024000, and 0x1000 bytes of text plus 0x200 of
// zeros end at 0x25100. The bytes just outside that range must still hold the filler.
TEST_F(IrxLoad, PlacesProgramAndZeroSectionsAndAdvancesBase) {
  bytes text = pattern(0x1000, 3);
  uint32_t pc = load(elf_image(0x100, {{1, 0, text}, {8, 0x1000, {}, 0x200}}));
  EXPECT_EQ(pc, 0x80024000u);
  EXPECT_EQ(base, 0x25100u);
  EXPECT_EQ(std::memcmp(psx->ram + 0x23F00, text.data(), 0x1000), 0);
  for (uint32_t a = 0x24F00; a < 0x25100; ++a) ASSERT_EQ(psx->ram[a], 0) << a;
  EXPECT_EQ(psx->ram[0x25100], 0xAA);
  EXPECT_EQ(psx->ram[0x23EFF], 0xAA);
}

// 0x23F01 rounds up to 0x23F04, so entry 0x10 gives 0x23F14 and the two words end at 0x23F0C.
TEST_F(IrxLoad, BaseIsAlignedUpToFourBytes) {
  base = 0x23F01;
  EXPECT_EQ(load(elf_image(0x10, {{1, 0, words({1, 2})}})), 0x80023F14u);
  EXPECT_EQ(base, 0x23F0Cu);
  EXPECT_EQ(ram32(0x23F04), 1u);
}

// The low half is sign-extended when the CPU adds it. For 0x28000 the low half 0x8000 counts as
// -0x8000, so the high half must be 3: 0x30000 - 0x8000 = 0x28000.
TEST_F(IrxLoad, Hi16Lo16PairCarriesBit15) {
  struct cse {
    uint32_t lo, want_hi, want_lo;
  };
  // AHL = 0x10 + 0x23F00 = 0x23F10; AHL = 0x4100 + 0x23F00 = 0x28000 sets bit 15.
  const cse cases[] = {{0x24420010, 0x3C020002, 0x24423F10}, {0x24424100, 0x3C020003, 0x24428000}};
  for (const cse& c : cases) {
    // Refills RAM so that the second case can't pass on words left by the first.
    SetUp();
    base = irx_first_load_base;
    ASSERT_NE(load_relocated({0x3C020000, c.lo}, {{0, sym(1, R_MIPS_HI16)}, {4, sym(1, R_MIPS_LO16)}}),
              irx_load_failed);
    EXPECT_EQ(ram32(0x23F00), c.want_hi);
    EXPECT_EQ(ram32(0x23F04), c.want_lo);
  }
}

// By the second LO16 the lui in RAM already reads 0x3C020002. Taking its addend from there again
// would add the base a second time.
TEST_F(IrxLoad, SecondLo16ComputesFromTheOriginalHi16Addend) {
  // lui v0,0; addiu v0,v0,0x10; lw v1,0x20(v0-relative %lo): one HI16, two LO16.
  load_relocated({0x3C020000, 0x24420010, 0x8C430020},
                 {{0, sym(1, R_MIPS_HI16)}, {4, sym(1, R_MIPS_LO16)}, {8, sym(1, R_MIPS_LO16)}});
  EXPECT_EQ(ram32(0x23F00), 0x3C020002u);  // the base is added once, not twice (0x3C020004)
  EXPECT_EQ(ram32(0x23F08), 0x8C433F20u);
}

// The last word's addend gives 0x4100 + 0x23F00 = 0x28000, which would call for a high half of 3.
// Both lui words must stay at 2, so this entry may patch its own word alone.
TEST_F(IrxLoad, Lo16OfAnEarlierSymbolLeavesALaterPairAlone) {
  // Pair A (symbol 1), pair B (symbol 2), then one more LO16 of A whose addend would carry.
  load_relocated({0x3C020000, 0x24420010, 0x3C030000, 0x24630010, 0x8C444100},
                 {{0, sym(1, R_MIPS_HI16)},
                  {4, sym(1, R_MIPS_LO16)},
                  {8, sym(2, R_MIPS_HI16)},
                  {12, sym(2, R_MIPS_LO16)},
                  {16, sym(1, R_MIPS_LO16)}});
  EXPECT_EQ(ram32(0x23F00), 0x3C020002u);
  EXPECT_EQ(ram32(0x23F08), 0x3C030002u);
  EXPECT_EQ(ram32(0x23F10), 0x8C448000u);
}

TEST_F(IrxLoad, SeveralHi16EntriesPairWithOneLo16) {
  load_relocated({0x3C020001, 0x3C020001, 0x24427000},
                 {{0, sym(1, R_MIPS_HI16)}, {4, sym(1, R_MIPS_HI16)}, {8, sym(1, R_MIPS_LO16)}});
  // AHL = 0x17000 + 0x23F00 = 0x3AF00 = (4 << 16) - 0x5100: bit 15 carries.
  EXPECT_EQ(ram32(0x23F00), 0x3C020004u);
  EXPECT_EQ(ram32(0x23F04), 0x3C020004u);
  EXPECT_EQ(ram32(0x23F08), 0x2442AF00u);
}

TEST_F(IrxLoad, Word32AndJump26AreRelocated) {
  // .word 0x120; jal 0x100 (field 0x40); j with the field's top bit set wraps in 26 bits.
  load_relocated({0x00000120, 0x0C000040, 0x0BFFFFFF},
                 {{0, R_MIPS_32}, {4, R_MIPS_26}, {8, R_MIPS_26}});
  EXPECT_EQ(ram32(0x23F00), 0x00024020u);
  EXPECT_EQ(ram32(0x23F04), 0x0C009000u);  // 0x100 + 0x23F00 = 0x24000 = 0x9000 << 2
  EXPECT_EQ(ram32(0x23F08), 0x08008FBFu);  // (0x3FFFFFF + 0x8FC0) & 0x3FFFFFF
}

// The word must end up as the plain 0x100, not 0x24000, since the text overwrites the patched
// filler.
TEST_F(IrxLoad, RelocationActsOnWhatIsInMemoryAtThatPoint) {
  // The relocation section comes first: it patches the 0xAA filler, then the text lands.
  load(elf_image(0, {{9, 0, rel({{0, R_MIPS_32}})}, {1, 0, words({0x100})}}));
  EXPECT_EQ(ram32(0x23F00), 0x100u);
}

TEST_F(IrxLoad, RelocationOnUnmappedMemoryIsHarmless) {
  EXPECT_EQ(load_relocated({0}, {{0x40000000, R_MIPS_32}, {0x40000004, R_MIPS_HI16}, {0x40000008, R_MIPS_LO16}}),
            0x80023F00u);
}

TEST_F(IrxLoad, RejectedImagesGiveFailureAndKeepTheBase) {
  struct cse {
    const char* what;
    bytes img;
  };
  bytes ok = elf_image(0, {{1, 0, words({1})}});
  bytes not_elf = ok;
  not_elf[2] = 'X';
  // 49 bytes cut through the two-byte section count at offset 48.
  bytes short_header(ok.begin(), ok.begin() + 49);
  bytes table_outside = ok;
  // Leaves 20 bytes of the image for a 40-byte section header.
  put_u32(table_outside, 32, uint32_t(ok.size()) - 20);
  bytes small_entsize = ok;
  put_u16(small_entsize, 46, 20);
  bytes data_outside = ok;
  // The single section header is the image's last 40 bytes; its offset field is at 16 and its size
  // field at 20.
  put_u32(data_outside, data_outside.size() - 40 + 16, 0xFFFFFFF0u);
  bytes size_outside = ok;
  put_u32(size_outside, size_outside.size() - 40 + 20, 0x7FFFFFFF);
  bytes zero_too_big = elf_image(0, {{8, 0, {}, psx_ram_size + 1}});
  // Four sections share one set of 16 entries: 64 entries where the image has room for 42.
  bytes entries16;
  for (int i = 0; i < 16; ++i) entries16.insert(entries16.end(), {0, 0, 0, 0, R_MIPS_32, 0, 0, 0});
  bytes shared_relocs = elf_image(0, {{9, 0, entries16}});
  // The image is 52 + 128 + 40 = 220 bytes, and three more headers make 340, room for 42 entries
  // of 8 bytes. Each header points at the same 16 entries.
  put_u16(shared_relocs, 48, 4);
  for (int k = 1; k < 4; ++k) {
    // Copied out first, because inserting a vector's own range into itself is invalid.
    bytes header(shared_relocs.end() - 40, shared_relocs.end());
    shared_relocs.insert(shared_relocs.end(), header.begin(), header.end());
  }
  const cse cases[] = {
      {"not ELF", not_elf},
      {"header shorter than 50 bytes", short_header},
      {"section header table outside the image", table_outside},
      {"section header smaller than 24 bytes", small_entsize},
      {"program data outside the image", data_outside},
      {"program size beyond the image", size_outside},
      {"more than RAM would be placed", zero_too_big},
      {"relocation entries used twice", shared_relocs},
      {"relocation type 3", elf_image(0, {{1, 0, words({1})}, {9, 0, rel({{0, 3}})}})},
  };
  for (const cse& c : cases) {
    base = irx_first_load_base;
    EXPECT_EQ(load(c.img), irx_load_failed) << c.what;
    EXPECT_EQ(base, irx_first_load_base) << c.what;
  }
  EXPECT_EQ(load(ok), 0x80023F00u);
}

TEST_F(IrxLoad, NoSectionsGivesTheEntryOnly) {
  EXPECT_EQ(load(elf_image(0x40, {})), 0x80023F40u);
  EXPECT_EQ(base, irx_first_load_base);
}
