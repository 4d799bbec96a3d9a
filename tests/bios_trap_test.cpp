// Trap words, the words the BIOS leaves in memory, and how calls are dispatched.
#include <set>

#include "tests/bios_fixture.h"

using namespace bios_test;

namespace {

// The address is a CPU address, segment included, because read32 goes through the memory map:
// 0x800000A0 is RAM offset 0xA0, while 0xBFC00000 is the start of the ROM.
struct word_case {
  uint32_t address, value;
};
// Kernel words after initialisation, read through the memory map.
constexpr word_case init_words[] = {
    {0x80000000, 0xEC000000}, {0x800000A0, 0xEC000001}, {0x800000B0, 0xEC000002},
    {0x800000C0, 0xEC000003}, {0x80000150, 0x00000160}, {0x80000154, 0x00000320},
    {0x80000160, 0x00000248}, {0x80000248, 0x00007562}, {0x8000068C, 0x00000C80},
    {0x800007A0, 0xEC000000}, {0x80000874, 0x000043D0}, {0x80000884, 0xEC000000},
    {0x80000894, 0xEC000000}, {0x800009E0, 0x000043D0}, {0x80000CA8, 0x1F410004},
    {0x80000CF0, 0x3C020000}, {0x80000CF4, 0x2442641C}, {0x80004C54, 0xEC000000},
    {0x80004D98, 0x946F000A}, {0x80008000, 0xEC000005}, {0xBFC00000, 0xEC000004},
};

}  // namespace

using BiosInit = bios_machine;

// Works in two passes: the listed words must hold their values, then the rest of RAM must read as
// zero. A kernel word added at initialisation must therefore also go into init_words, or the sweep
// fails on it.
TEST_F(BiosInit, WritesExactlyTheKernelWords) {
  std::set<uint32_t> expected;
  for (const word_case& w : init_words) {
    EXPECT_EQ(read32(w.address), w.value) << std::hex << w.address;
    // The mask turns 0x80000CA8 into offset 0xCA8. The ROM word is left out because 0xBFC00000
    // would mask to 0, a RAM offset it has nothing to do with.
    if (w.address < 0xA0000000) expected.insert(w.address & 0x1FFFFF);
  }
  for (uint32_t offset = 0; offset < psx_ram_size; offset += 4) {
    if (expected.count(offset)) continue;
    // ASSERT stops at the first stray word, so a broad mistake does not print a failure for each
    // word of RAM.
    ASSERT_EQ(read32(0x80000000 + offset), 0u) << std::hex << offset;
  }
}

TEST_F(BiosInit, StateStartsWithThreadZeroRunningAndEveryEventClosed) {
  const bios_state* b = psx->bios;
  ASSERT_NE(b, nullptr);
  // Both event tables live inside the ROM array: offset 0x1000 is what the CPU sees at 0xBFC01000.
  EXPECT_EQ(b->event_table, psx->bios_rom + 0x1000);
  EXPECT_EQ(b->counter_events, psx->bios_rom + 0x9000);
  EXPECT_EQ(b->entry_int_hook, nullptr);
  EXPECT_EQ(b->heap_start, 0u);
  EXPECT_EQ(b->current_thread, 0u);
  // Status 2 is the running thread and 0 a free slot, so the first thread opened gets index 1.
  EXPECT_EQ(b->threads[0].status, 2u);
  for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(b->threads[i].status, 0u);
  for (uint32_t s : b->intr_routine_slots) EXPECT_EQ(s, 0u);
}

TEST_F(BiosInit, SecondResetLeavesTheSameWordsAndAFreshState) {
  // Dirty the state and the event table, then reset again.
  EXPECT_EQ(b0_call(0x08, {0xF2000000, 0x0002, 0x1000, code_area}), 0x0140u);
  EXPECT_EQ(b0_call(0x0E, {code_area, 0x801FFF00, 0}), 1u);
  // The same pointer is reset after the destroy, so psx_destroy may tear down what the instance
  // holds but not the instance itself.
  psx_destroy(psx);
  psx_reset(psx, 1);
  for (const word_case& w : init_words) EXPECT_EQ(read32(w.address), w.value) << std::hex << w.address;
  EXPECT_EQ(psx->bios->threads[0].status, 2u);
  EXPECT_EQ(psx->bios->threads[1].status, 0u);
  // The scan covers ROM offsets 0x1000 to 0x18FFF, which takes in the starts of both event tables,
  // so an entry left by the event opened above would show.
  for (uint32_t off = 0; off < 0x18000; off += 4) ASSERT_EQ(read32(0xBFC01000 + off), 0u);
}

using BiosCalls = bios_machine;

// Unimplemented calls return their second argument.
TEST_F(BiosCalls, DefaultCallReturnsSecondArgument) {
  const struct {
    uint32_t vector, number;
  } cases[] = {{0xB0, 0x12}, {0xA0, 0x00}, {0xA0, 0x34}, {0xA0, 0x38}, {0xA0, 0xFF},
               {0xB0, 0x00}, {0xB0, 0x32}, {0xC0, 0x00}, {0xC0, 0x0B}};
  for (const auto& c : cases) {
    // The preset value tells a call that returns a1 from one that leaves v0 alone; the differing
    // first argument, 7, rules out a0.
    reg(v0) = 0xDEAD;
    EXPECT_EQ(call(c.vector, c.number, {7, 0x1234}), 0x1234u) << std::hex << c.vector << ":" << c.number;
  }
  // calloc is not memory: it answers with its second argument.
  EXPECT_EQ(a0_call(0x37, {4, 16}), 16u);
}

TEST_F(BiosCalls, ReturnOnlyCallsLeaveV0) {
  const struct {
    uint32_t vector, number;
  } cases[] = {{0xA0, 0x3E}, {0xA0, 0x3F}, {0xA0, 0x44}, {0xA0, 0x71},
               {0xA0, 0x72}, {0xB0, 0x3F}, {0xC0, 0x3F}};
  for (const auto& c : cases) {
    reg(v0) = 0x5555;
    // The default call would answer 2, the second argument, so 0x5555 shows that these numbers
    // have their own handlers.
    EXPECT_EQ(call(c.vector, c.number, {1, 2, 3, 4}), 0x5555u) << std::hex << c.vector << ":" << c.number;
    EXPECT_EQ(reg(a1), 2u);
  }
}

TEST_F(BiosCalls, OnlyTheLowByteOfT1SelectsTheCall) {
  reg(v0) = 0x5555;
  // 0x13F is cut to 0x3F. The default call would give 2 here.
  EXPECT_EQ(a0_call(0x13F, {1, 2}), 0x5555u);  // printf, not the default call
  EXPECT_EQ(a0_call(0xFFFFFF0E, {0xFFFFFFFB}), 5u);  // abs
}

TEST_F(BiosCalls, TableAddressesAndTheWordsBehindThem) {
  EXPECT_EQ(b0_call(0x56), 0x674u);
  EXPECT_EQ(b0_call(0x57), 0x874u);
  // Entry 6 sits at 0x674 + 24 = 0x68C, one of the words written at initialisation. The calls
  // return bare offsets, so the kseg0 base is added for the read.
  EXPECT_EQ(read32(0x80000674 + 6 * 4), 0xC80u);
  EXPECT_EQ(read32(0x80000874), 0x43D0u);
  // The word is used as a distance from 0x884: 0x884 + 0x43D0 = 0x4C54, where initialisation
  // leaves a trap 0 word.
  EXPECT_EQ(0x884u + read32(0x80000874), 0x4C54u);
}

TEST_F(BiosCalls, ProgramCallsInitHeapThroughTheVector) {
  // li t1,0x39; lui a0,0x8010; jal 0xA0; li a1,0x1000 (delay slot); then a marker store.
  put_code(code_area, {op::addiu(t1, 0, 0x39), op::lui(a0, 0x8010), op::jal(0x800000A0),
                       op::addiu(a1, 0, 0x1000), op::addiu(v1, 0, 0x77), op::nop()});
  psx->cpu.pc = code_area;
  // jal at +8 sets ra to +16, past its delay slot. Stopping at +20 means the marker at +16 has
  // run, so the call did return there.
  ASSERT_TRUE(run_until(code_area + 20, 20));
  EXPECT_EQ(reg(v1), 0x77u);
  EXPECT_EQ(psx->bios->heap_start, 0x80100000u);
  EXPECT_EQ(read32(0x80100004), 0x1000u);
}

TEST_F(BiosCalls, TailCallThroughJumpReturnsToTheCallersRa) {
  // A function ending in "j 0xB0" with t1 set: the call returns straight to ra.
  put_code(code_area, {op::addiu(t1, 0, 0x57), op::j(0x800000B0), op::nop()});
  // j does not write ra, so the value set here survives until the call uses it.
  reg(ra) = return_address;
  psx->cpu.pc = code_area;
  ASSERT_TRUE(run_until(return_address, 20));
  EXPECT_EQ(reg(v0), 0x874u);
}

using BiosTraps = bios_machine;

TEST_F(BiosTraps, TrapZeroReturnsToRaAndTakesPendingInterrupts) {
  // With ra pointing at the trap itself, each step comes back to the same address, which makes an
  // idle loop.
  reg(ra) = 0x80000000;
  psx->cpu.pc = 0x80000000;
  psx_step(psx);
  EXPECT_EQ(psx->cpu.pc, 0x80000000u);
  psx_step(psx);
  EXPECT_EQ(psx->cpu.pc, 0x80000000u);
  // A pending, enabled interrupt is taken at the trap and resumes at EPC = 0x80000000.
  set_hw_word(I_MASK, 0x1);
  set_hw_word(I_STAT, 0x1);
  // Bit 0 enables interrupts and bit 10 unmasks the hardware interrupt line; both are needed for
  // the pending bit to be taken.
  cop0(12) = 0x401;
  psx_step(psx);
  EXPECT_EQ(psx->cpu.pc, 0x80000000u);
  EXPECT_EQ(cop0(14), 0x80000000u);
  EXPECT_EQ(hw_word(I_STAT), 0u);
  // Entering the exception shifts the enable bits left by two (0x01 to 0x04) and the return shifts
  // them back, so 0x01 shows that one step did both.
  EXPECT_EQ(cop0(12) & 0x3F, 0x01u);
}

TEST_F(BiosTraps, ResetTrapDoesNothing) {
  psx->cpu.pc = 0xBFC00000;
  // A return through ra would land on 0x1234; the expected pc is simply the next word.
  reg(ra) = 0x1234;
  psx_step(psx);
  EXPECT_EQ(psx->cpu.pc, 0xBFC00004u);
  EXPECT_EQ(reg(ra), 0x1234u);
}

TEST_F(BiosTraps, ExecReturnRestoresFromTheRecordAtS0) {
  const uint32_t rec = data_area;
  write32(rec + 0x28, 0x801FFF00);  // sp
  write32(rec + 0x2C, 0x801FFF10);  // fp
  write32(rec + 0x30, 0x80090000);  // gp
  write32(rec + 0x34, return_address);
  write32(rec + 0x38, 0xABCD);      // s0
  // s0 is both the pointer to the record and a register restored from it (+0x38), so the record's
  // address must be held apart until the last word is read.
  reg(s0) = rec;
  psx->cpu.pc = 0x80008000;
  psx_step(psx);
  EXPECT_EQ(psx->cpu.pc, return_address);
  EXPECT_EQ(reg(ra), return_address);
  EXPECT_EQ(reg(sp), 0x801FFF00u);
  EXPECT_EQ(reg(fp), 0x801FFF10u);
  EXPECT_EQ(reg(gp), 0x80090000u);
  EXPECT_EQ(reg(s0), 0xABCDu);
  EXPECT_EQ(reg(v0), 1u);
}

TEST_F(BiosTraps, ExecReturnWithUnmappedRecordOnlyReturns) {
  reg(s0) = 0x00900000;  // unmapped
  // Unmapped memory reads as 0, so a restore that went ahead anyway would leave sp at 0 instead of
  // 0x11.
  reg(sp) = 0x11;
  reg(ra) = return_address;
  psx->cpu.pc = 0x80008000;
  psx_step(psx);
  EXPECT_EQ(psx->cpu.pc, return_address);
  EXPECT_EQ(reg(sp), 0x11u);
  EXPECT_EQ(reg(v0), 1u);
}

// Codes 6-255 have no action: execution goes on after the word. Bits 8-25 are ignored.
TEST_F(BiosTraps, UndefinedCodesFallThroughAndHighBitsAreIgnored) {
  for (uint32_t code : {6u, 7u, 0x80u, 0xFFu}) {
    write32(code_area, hle_opcode(code));
    psx->cpu.pc = code_area;
    reg(ra) = return_address;
    reg(v0) = 9;
    psx_step(psx);
    EXPECT_EQ(psx->cpu.pc, code_area + 4) << code;
    EXPECT_EQ(reg(v0), 9u);
  }
  // The word sits at code_area, not at 0xA0: its low byte, 1, selects the A0 table, whatever the
  // pc is.
  write32(code_area, 0xEC03FF01);  // A0 call with junk in bits 8-25
  psx->cpu.pc = code_area;
  reg(t1) = 0x57;
  reg(a1) = 0x42;
  reg(ra) = return_address;
  psx_step(psx);
  EXPECT_EQ(psx->cpu.pc, return_address);
  EXPECT_EQ(reg(v0), 0x42u);  // A0 0x57 is unimplemented
}

TEST(BiosTables, SharedHandlersAndNames) {
  EXPECT_EQ(a0_handlers[0x0F], a0_handlers[0x0E]);  // labs, abs
  EXPECT_EQ(a0_handlers[0x1C], a0_handlers[0x1E]);  // index, strchr
  EXPECT_EQ(a0_handlers[0x1D], a0_handlers[0x1F]);  // rindex, strrchr
  EXPECT_EQ(a0_handlers[0x29], a0_handlers[0x2D]);  // bcmp, memcmp
  EXPECT_EQ(a0_handlers[0x2C], a0_handlers[0x2A]);  // memmove, memcpy
  EXPECT_EQ(b0_handlers[0x0A], b0_handlers[0x0C]);  // WaitEvent, EnableEvent
  // This is why free returns its second argument and leaves the heap as it was. It has no name
  // either, as checked below.
  EXPECT_EQ(a0_handlers[0x34], a0_handlers[0x00]);  // free is the default call
  EXPECT_STREQ(bios_call_name(0xA0, 0x2C), "memmove");
  EXPECT_STREQ(bios_call_name(0xB0, 0x17), "ReturnFromException");
  EXPECT_STREQ(bios_call_name(0xC0, 0x0A), "ChangeClearRCnt");
  EXPECT_EQ(bios_call_name(0xA0, 0x34), nullptr);
  int implemented = 0;
  for (uint32_t n = 0; n < 256; ++n) {
    implemented += bios_call_name(0xA0, n) != nullptr;
    implemented += bios_call_name(0xB0, n) != nullptr;
    implemented += bios_call_name(0xC0, n) != nullptr;
  }
  // Counts the named calls of the three tables together, 68 in all; naming another call means
  // raising this sum.
  EXPECT_EQ(implemented, 42 + 22 + 4);
}
