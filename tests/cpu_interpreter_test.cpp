// Interpreter: every instruction class, register by register.
#include <gtest/gtest.h>

#include <cstring>

#include "support/cpu_program.h"

namespace {

using namespace mips;

// Two tables of short machine-code programs are run on the interpreter, and the registers they
// leave behind are compared with worked-out values. Each row gets a new machine: its inputs are
// loaded first, then the program is run for one step per word, then the listed registers are
// checked. Arithmetic rows also check LO, HI and pc, while memory rows first fill two data words
// and judge stores by loading them back. The remaining tests cover words that must have no effect,
// the wrapping cycle count and fetches from unmapped pages.
struct alu_case {
  const char* name;
  reg_values in;
  std::vector<uint32_t> code;  // straight-line, one step per word
  reg_values out;
  // The input and output defaults match on purpose: a row that leaves out all four values also
  // asserts that its code does not touch LO or HI. The two divide-by-zero rows rely on this.
  uint32_t lo_in = 0x11111111, hi_in = 0x22222222;
  uint32_t lo_out = 0x11111111, hi_out = 0x22222222;
};

// The initializer order after the registers is lo_in, hi_in, lo_out, hi_out. In div_truncates, -7
// / 2 gives quotient -3 in LO (0xFFFFFFFD) and remainder -1 in HI. The SLTIU rows show that the
// immediate is sign-extended and then compared unsigned: -1 becomes 0xFFFFFFFF, so 0xFFFFFFFE is
// below it and 0xFFFFFFFF is not. SLLV by 36 shifts by 36 & 31 = 4, turning 3 into 48.
const alu_case alu_cases[] = {
    {"addiu_r0_stays_zero", {}, {addiu(zero, zero, 5)}, {{zero, 0}}},
    {"addiu_negative", {}, {addiu(t0, zero, -1)}, {{t0, 0xFFFFFFFF}}},
    {"addi_no_overflow_trap", {{t1, 0x7FFFFFFF}}, {addi(t0, t1, 1)}, {{t0, 0x80000000}}},
    {"add_no_overflow_trap", {{t1, 0x7FFFFFFF}, {t2, 1}}, {add(t0, t1, t2)}, {{t0, 0x80000000}}},
    {"addu_wraps", {{t1, 0xFFFFFFFF}, {t2, 2}}, {addu(t0, t1, t2)}, {{t0, 1}}},
    {"sub_wraps", {{t2, 1}}, {sub(t0, zero, t2)}, {{t0, 0xFFFFFFFF}}},
    {"subu", {{t1, 10}, {t2, 3}}, {subu(t0, t1, t2)}, {{t0, 7}}},
    {"slti_signed", {{t1, 0xFFFFFFFE}}, {slti(t0, t1, -1), slti(t2, zero, -1)}, {{t0, 1}, {t2, 0}}},
    {"sltiu_minus_one_zero", {}, {sltiu(t0, zero, -1)}, {{t0, 1}}},
    {"sltiu_minus_one_big", {{t1, 0xFFFFFFFE}}, {sltiu(t0, t1, -1)}, {{t0, 1}}},
    {"sltiu_minus_one_max", {{t1, 0xFFFFFFFF}}, {sltiu(t0, t1, -1)}, {{t0, 0}}},
    {"andi_zero_extends", {{t1, 0xFFFFFFFF}}, {andi(t0, t1, 0x8001)}, {{t0, 0x8001}}},
    {"ori_zero_extends", {{t1, 0x12340000}}, {ori(t0, t1, 0x8000)}, {{t0, 0x12348000}}},
    {"xori", {{t1, 0xFFFF00FF}}, {xori(t0, t1, 0xFFFF)}, {{t0, 0xFFFFFF00}}},
    {"lui", {}, {lui(t0, 0x8001)}, {{t0, 0x80010000}}},
    {"lui_ori_constant", {}, {lui(t0, 0xDEAD), ori(t0, t0, 0xBEEF)}, {{t0, 0xDEADBEEF}}},
    {"sll", {{t1, 0x80000001}}, {sll(t0, t1, 4)}, {{t0, 0x10}}},
    {"srl", {{t1, 0x80000010}}, {srl(t0, t1, 4)}, {{t0, 0x08000001}}},
    {"sra", {{t1, 0x80000010}}, {sra(t0, t1, 4)}, {{t0, 0xF8000001}}},
    {"sllv_uses_low_five_bits", {{t1, 3}, {t2, 36}}, {sllv(t0, t1, t2)}, {{t0, 48}}},
    {"srlv", {{t1, 0x80000000}, {t2, 31}}, {srlv(t0, t1, t2)}, {{t0, 1}}},
    {"srav", {{t1, 0x80000000}, {t2, 33}}, {srav(t0, t1, t2)}, {{t0, 0xC0000000}}},
    {"and_or_xor_nor", {{t1, 0xF0F0FF00}, {t2, 0xFF00F0F0}},
     {and_(t3, t1, t2), or_(t4, t1, t2), xor_(t5, t1, t2), nor(t6, t1, t2)},
     {{t3, 0xF000F000}, {t4, 0xFFF0FFF0}, {t5, 0x0FF00FF0}, {t6, 0x000F000F}}},
    {"slt_signed", {{t1, 0xFFFFFFFF}, {t2, 1}}, {slt(t0, t1, t2), slt(t3, t2, t1)}, {{t0, 1}, {t3, 0}}},
    {"sltu_unsigned", {{t1, 0xFFFFFFFF}, {t2, 1}}, {sltu(t0, t1, t2), sltu(t3, t2, t1)}, {{t0, 0}, {t3, 1}}},
    {"r0_destination_ignored", {{t1, 7}}, {addu(zero, t1, t1), sll(zero, t1, 2), lui(zero, 1)}, {{zero, 0}}},
    {"mult_signed", {{t1, 0xFFFFFFFD}, {t2, 5}}, {mult(t1, t2)}, {}, 0, 0, 0xFFFFFFF1, 0xFFFFFFFF},
    {"multu", {{t1, 0xFFFFFFFF}, {t2, 2}}, {multu(t1, t2)}, {}, 0, 0, 0xFFFFFFFE, 1},
    {"mult_min_squared", {{t1, 0x80000000}}, {mult(t1, t1)}, {}, 0, 0, 0, 0x40000000},
    {"div_truncates", {{t1, 0xFFFFFFF9}, {t2, 2}}, {div(t1, t2)}, {}, 0, 0, 0xFFFFFFFD, 0xFFFFFFFF},
    {"div_min_by_minus_one", {{t1, 0x80000000}, {t2, 0xFFFFFFFF}}, {div(t1, t2)}, {}, 7, 7, 0x80000000, 0},
    {"div_by_zero_unchanged", {{t1, 5}}, {div(t1, zero)}, {}},
    {"divu", {{t1, 0xFFFFFFFF}, {t2, 16}}, {divu(t1, t2)}, {}, 0, 0, 0x0FFFFFFF, 15},
    {"divu_by_zero_unchanged", {{t1, 5}}, {divu(t1, zero)}, {}},
    {"mfhi_mflo", {}, {mfhi(t0), mflo(t1)}, {{t0, 0x22222222}, {t1, 0x11111111}}},
    {"mthi_mtlo", {{t2, 3}, {t3, 4}}, {mthi(t2), mtlo(t3)}, {}, 0, 0, 4, 3},
};

class CpuAlu : public ::testing::TestWithParam<alu_case> {};

TEST_P(CpuAlu, Registers) {
  const alu_case& c = GetParam();
  auto psx = make_psx(1);
  set_regs(psx.get(), c.in);
  psx->cpu.lo = c.lo_in;
  psx->cpu.hi = c.hi_in;
  run_program(psx.get(), c.code, static_cast<uint32_t>(c.code.size()));
  // Only the registers a row lists are compared, so a stray write to another one goes unnoticed
  // here.
  for (auto [r, v] : c.out) EXPECT_EQ(psx->cpu.gpr[r], v) << "r" << r;
  EXPECT_EQ(psx->cpu.lo, c.lo_out);
  EXPECT_EQ(psx->cpu.hi, c.hi_out);
  // Exactly four bytes per word also shows that no exception was entered, which is what the
  // no_overflow_trap rows depend on besides their wrapped result.
  EXPECT_EQ(psx->cpu.pc, test_code_base + 4 * c.code.size());
}

// Adding a row to the table is enough to add a test. GoogleTest requires the generated names to be
// unique and to use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CpuAlu, ::testing::ValuesIn(alu_cases),
                         case_name<alu_case>);

// Loads and stores against data at test_data_base: bytes 0x80 0x01 0x7F 0xFF 0x11 0x22 0x33 0x44.
struct memory_case {
  const char* name;
  reg_values in;
  std::vector<uint32_t> code;
  reg_values out;
  // These are the contents before the program runs. Stored little-endian, 0xFF7F0180 puts 0x80 at
  // offset 0 and 0xFF at offset 3.
  uint32_t word0 = 0xFF7F0180, word1 = 0x44332211;  // data words after the program
};

// In lwr_lwl_unaligned_word, LWR at offset 1 puts bytes 1 to 3 in the low part, giving 0xAAFF7F01,
// and LWL at offset 4 then replaces the top byte with 0x11. In load_visible_to_next_instruction,
// ADDU must already see the loaded value, so no load delay is modelled.
const memory_case memory_cases[] = {
    {"lb_sign_extends", {}, {lb(t0, 0, s0), lb(t1, 2, s0)}, {{t0, 0xFFFFFF80}, {t1, 0x7F}}},
    {"lbu", {}, {lbu(t0, 0, s0), lbu(t1, 3, s0)}, {{t0, 0x80}, {t1, 0xFF}}},
    {"lh_sign_extends", {}, {lh(t0, 2, s0), lh(t1, 0, s0)}, {{t0, 0xFFFFFF7F}, {t1, 0x0180}}},
    {"lhu", {}, {lhu(t0, 2, s0)}, {{t0, 0xFF7F}}},
    {"lw_negative_offset", {{s1, test_data_base + 8}}, {lw(t0, -4, s1)}, {{t0, 0x44332211}}},
    {"load_visible_to_next_instruction", {}, {lw(t0, 4, s0), addu(t1, t0, zero)}, {{t1, 0x44332211}}},
    {"lw_into_r0", {}, {lw(zero, 0, s0), lh(zero, 0, s0)}, {{zero, 0}}},
    {"lwr_lwl_unaligned_word", {{t0, 0xAAAAAAAA}}, {lwr(t0, 1, s0), lwl(t0, 4, s0)}, {{t0, 0x11FF7F01}}},
    {"lwl_alone_k0", {{t0, 0xAAAAAAAA}}, {lwl(t0, 4, s0)}, {{t0, 0x11AAAAAA}}},
    {"lwl_alone_k3", {{t0, 0xAAAAAAAA}}, {lwl(t0, 7, s0)}, {{t0, 0x44332211}}},
    {"lwr_alone_k0", {{t0, 0xAAAAAAAA}}, {lwr(t0, 4, s0)}, {{t0, 0x44332211}}},
    {"lwr_alone_k3", {{t0, 0xAAAAAAAA}}, {lwr(t0, 3, s0)}, {{t0, 0xAAAAAAFF}}},
    {"lwl_lwr_into_r0", {}, {lwl(zero, 4, s0), lwr(zero, 3, s0)}, {{zero, 0}}},
    {"sb_sh_sw", {{t0, 0xAABBCCDD}},
     {sb(t0, 0, s0), sh(t0, 2, s0), lw(t1, 0, s0), sw(t0, 4, s0), lw(t2, 4, s0)},
     {{t1, 0xCCDD01DD}, {t2, 0xAABBCCDD}}},
    {"swr_swl_unaligned_word", {{t0, 0xAABBCCDD}},
     {swr(t0, 1, s0), swl(t0, 4, s0), lw(t1, 0, s0), lw(t2, 4, s0)},
     {{t1, 0xBBCCDD80}, {t2, 0x443322AA}}},
    {"swl_k3_whole_word", {{t0, 0xAABBCCDD}}, {swl(t0, 7, s0), lw(t1, 4, s0)}, {{t1, 0xAABBCCDD}}},
    {"swr_k2", {{t0, 0xAABBCCDD}}, {swr(t0, 6, s0), lw(t1, 4, s0)}, {{t1, 0xCCDD2211}}},
};

class CpuMemoryOps : public ::testing::TestWithParam<memory_case> {};

TEST_P(CpuMemoryOps, Registers) {
  const memory_case& c = GetParam();
  auto psx = make_psx(1);
  // Rows address the data through s0. It is set before the row's own registers, so a row that
  // lists s0 would override it.
  psx->cpu.gpr[s0] = test_data_base;
  set_regs(psx.get(), c.in);
  psx_write32(psx.get(), test_data_base, c.word0);
  psx_write32(psx.get(), test_data_base + 4, c.word1);
  run_program(psx.get(), c.code, static_cast<uint32_t>(c.code.size()));
  for (auto [r, v] : c.out) EXPECT_EQ(psx->cpu.gpr[r], v) << "r" << r;
}

INSTANTIATE_TEST_SUITE_P(Table, CpuMemoryOps, ::testing::ValuesIn(memory_cases),
                         case_name<memory_case>);

// Coprocessor 2, BREAK, LWC2/SWC2 and empty opcode slots change only pc, code and cycle.
TEST(CpuInterpreter, UnemulatedInstructionsDoNothing) {
  // The last word is an RFE encoding with the rs field raised from 16 to 17, so it must not pop
  // the mode stack in Status.
  const uint32_t words[] = {0x48000000, 0x4A000001, break_(),
                            0xC8000000, 0xE8000000, 0x7C000000, 0x00000001, 0x0000003F,
                            0x04020000, 0x42000010 | (1u << 21)};
  for (uint32_t w : words) {
    auto psx = make_psx(1);
    // Every register gets a different value, so a write to the wrong one or a copy between two
    // shows up in the comparison.
    for (uint32_t r = 1; r < 32; ++r) psx->cpu.gpr[r] = 0x1000 * r;
    psx->cpu.gpr[29] = test_data_base;
    const r3000_state before = psx->cpu;
    run_program(psx.get(), {w}, 1);
    EXPECT_EQ(std::memcmp(psx->cpu.gpr, before.gpr, sizeof before.gpr), 0) << std::hex << w;
    // Unchanged coprocessor 0 registers prove that BREAK records no Cause or EPC, unlike SYSCALL.
    EXPECT_EQ(std::memcmp(psx->cpu.cop0, before.cop0, sizeof before.cop0), 0) << std::hex << w;
    EXPECT_EQ(psx->cpu.lo, before.lo);
    EXPECT_EQ(psx->cpu.hi, before.hi);
    EXPECT_EQ(psx->cpu.pc, test_code_base + 4);
    EXPECT_EQ(psx->cpu.code, w);
    EXPECT_EQ(psx->cpu.cycle, before.cycle + 1);
  }
}

TEST(CpuInterpreter, StepCountsOneCyclePerFetch) {
  auto psx = make_psx(1);
  // Three fetches from 0xFFFFFFFF pass through 0 and 1 and end at 2.
  psx->cpu.cycle = 0xFFFFFFFF;  // wraps
  run_program(psx.get(), {nop(), nop(), nop()}, 3);
  EXPECT_EQ(psx->cpu.cycle, 2u);
}

// Fetching from a page with no backing (here: outside the mirrored RAM and while the cache
// is isolated) must not fault; the word executes as a NOP.
TEST(CpuInterpreter, FetchThroughUnmappedPage) {
  auto psx = make_psx(1);
  // The test steps by hand because run_program starts at test_code_base, not at this address.
  psx->cpu.pc = 0x00900000;
  psx_step(psx.get());
  EXPECT_EQ(psx->cpu.pc, 0x00900004u);
  EXPECT_EQ(psx->cpu.code, 0u);
  // This isolates the cache, which unmaps RAM, so the next fetch from test_code_base finds no
  // backing page either.
  psx_write32(psx.get(), 0xFFFE0130, 0x804);
  psx->cpu.pc = test_code_base;
  psx_step(psx.get());
  EXPECT_EQ(psx->cpu.pc, test_code_base + 4);
  // Restores the RAM mapping; the control port still accepts word writes while the cache is
  // isolated.
  psx_write32(psx.get(), 0xFFFE0130, 0x1E988);
}

}  // namespace
