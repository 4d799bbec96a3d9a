// R3000A interpreter: handlers and the four decode tables (by op, funct, rt and rs).
#include <array>

#include "bios/bios.h"
#include "cpu/psx_decode.h"
#include "cpu/psx_ops.h"

namespace {

using u32 = uint32_t;
using i32 = int32_t;

inline u32& gpr_rs(psx_instance* psx) { return psx->cpu.gpr[psx_rs(psx->cpu.code)]; }
// pc already points at the delay slot, and the offset counts words from there: a branch at
// 0x80010000 with immediate 0xFFFF gives 0x80010004 - 4, the branch itself.
inline u32 branch_target(psx_instance* psx) { return psx->cpu.pc + (psx_simm(psx->cpu.code) << 2); }
inline i32 s(u32 v) { return static_cast<i32>(v); }

void op_nothing(psx_instance*) {}

// Table entry for an instruction of psx_ops: passes the word being executed.
template <void (*op)(psx_instance*, u32)>
void with_code(psx_instance* p) {
  // op is a template argument, so each instruction gets a function of its own with the psx_handler
  // signature.
  op(p, p->cpu.code);
}

constexpr auto special_table = [] {
  using namespace psx_ops;
  std::array<psx_handler, 64> t{};
  // Filling each slot first means that an unassigned funct, BREAK included, runs as a no-op
  // instead of calling a null pointer.
  for (auto& h : t) h = op_nothing;
  t[0] = with_code<sll>, t[2] = with_code<srl>, t[3] = with_code<sra>;
  t[4] = with_code<sllv>, t[6] = with_code<srlv>, t[7] = with_code<srav>;
  t[8] = with_code<jr>, t[9] = with_code<jalr>, t[12] = with_code<syscall>;
  t[16] = with_code<mfhi>, t[17] = with_code<mthi>, t[18] = with_code<mflo>, t[19] = with_code<mtlo>;
  t[24] = with_code<mult>, t[25] = with_code<multu>, t[26] = with_code<div>, t[27] = with_code<divu>;
  // ADD shares the entry of ADDU, and SUB that of SUBU, so the table makes no distinction for
  // signed overflow.
  t[32] = with_code<addu>, t[33] = with_code<addu>, t[34] = with_code<subu>, t[35] = with_code<subu>;
  t[36] = with_code<and_>, t[37] = with_code<or_>, t[38] = with_code<xor_>, t[39] = with_code<nor>;
  t[42] = with_code<slt>, t[43] = with_code<sltu>;
  return t;
}();

// REGIMM (op 1) by rt. The linking forms write r31 whether or not they branch.
void op_bltz(psx_instance* p) {
  if (s(gpr_rs(p)) < 0) psx_do_branch(p, branch_target(p));
}
void op_bgez(psx_instance* p) {
  if (s(gpr_rs(p)) >= 0) psx_do_branch(p, branch_target(p));
}
void op_bltzal(psx_instance* p) {
  // The condition is taken before r31 is written, because rs may itself be r31.
  const bool taken = s(gpr_rs(p)) < 0;
  // The link skips the delay slot: for a branch at 0x1000, pc is 0x1004 and r31 becomes 0x1008. It
  // must be written before psx_do_branch, which runs the delay slot and may go on to nested
  // branches that read r31.
  p->cpu.gpr[31] = p->cpu.pc + 4;
  if (taken) psx_do_branch(p, branch_target(p));
}
void op_bgezal(psx_instance* p) {
  // Zero counts as taken, so with r0 as rs this is an unconditional relative call.
  const bool taken = s(gpr_rs(p)) >= 0;
  p->cpu.gpr[31] = p->cpu.pc + 4;
  if (taken) psx_do_branch(p, branch_target(p));
}

constexpr auto regimm_table = [] {
  std::array<psx_handler, 32> t{};
  for (auto& h : t) h = op_nothing;
  t[0] = op_bltz, t[1] = op_bgez, t[16] = op_bltzal, t[17] = op_bgezal;
  return t;
}();

void op_special(psx_instance* p) { special_table[psx_funct(p->cpu.code)](p); }

void op_trap(psx_instance* p) { hle_trap_execute(p); }

}  // namespace

void psx_op_regimm(psx_instance* psx) { regimm_table[psx_rt(psx->cpu.code)](psx); }

// The extern declaration in psx_decode.h gives this table external linkage; without it a constexpr
// object would be local to this file and the other users of psx_execute would not link.
constexpr std::array<psx_handler, 64> psx_primary_table = [] {
  using namespace psx_ops;
  std::array<psx_handler, 64> t{};
  for (auto& h : t) h = op_nothing;
  t[0] = op_special, t[1] = psx_op_regimm, t[2] = with_code<j>, t[3] = with_code<jal>;
  t[4] = with_code<beq>, t[5] = with_code<bne>, t[6] = with_code<blez>, t[7] = with_code<bgtz>;
  t[8] = with_code<addiu>, t[9] = with_code<addiu>, t[10] = with_code<slti>, t[11] = with_code<sltiu>;
  t[12] = with_code<andi>, t[13] = with_code<ori>, t[14] = with_code<xori>, t[15] = with_code<lui>;
  t[16] = psx_op_cop0;
  t[32] = with_code<lb>, t[33] = with_code<lh>, t[34] = with_code<lwl>, t[35] = with_code<lw>;
  t[36] = with_code<lbu>, t[37] = with_code<lhu>, t[38] = with_code<lwr>;
  t[40] = with_code<sb>, t[41] = with_code<sh>, t[42] = with_code<swl>, t[43] = with_code<sw>;
  // Slots left alone, such as 50 and 58 (LWC2 and SWC2), stay no-ops.
  t[46] = with_code<swr>, t[59] = op_trap;
  return t;
}();
