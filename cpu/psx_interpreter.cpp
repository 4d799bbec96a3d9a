// R3000A interpreter: handlers and the four decode tables (by op, funct, rt and rs).
#include <array>

#include "bios/bios.h"
#include "cpu/psx_decode.h"

namespace {

using u32 = uint32_t;
using i32 = int32_t;

inline r3000_state& cpu(psx_instance* psx) { return psx->cpu; }
inline u32& gpr_rs(psx_instance* psx) { return psx->cpu.gpr[psx_rs(psx->cpu.code)]; }
inline u32& gpr_rt(psx_instance* psx) { return psx->cpu.gpr[psx_rt(psx->cpu.code)]; }
inline u32& gpr_rd(psx_instance* psx) { return psx->cpu.gpr[psx_rd(psx->cpu.code)]; }
inline u32 address(psx_instance* psx) { return gpr_rs(psx) + psx_simm(psx->cpu.code); }
inline u32 branch_target(psx_instance* psx) { return psx->cpu.pc + (psx_simm(psx->cpu.code) << 2); }
inline i32 s(u32 v) { return static_cast<i32>(v); }

void op_nothing(psx_instance*) {}

// SPECIAL (op 0) by funct. Writes to r0 are undone by psx_execute.
void op_sll(psx_instance* p) { gpr_rd(p) = gpr_rt(p) << psx_sa(p->cpu.code); }
void op_srl(psx_instance* p) { gpr_rd(p) = gpr_rt(p) >> psx_sa(p->cpu.code); }
void op_sra(psx_instance* p) { gpr_rd(p) = static_cast<u32>(s(gpr_rt(p)) >> psx_sa(p->cpu.code)); }
void op_sllv(psx_instance* p) { gpr_rd(p) = gpr_rt(p) << (gpr_rs(p) & 31); }
void op_srlv(psx_instance* p) { gpr_rd(p) = gpr_rt(p) >> (gpr_rs(p) & 31); }
void op_srav(psx_instance* p) { gpr_rd(p) = static_cast<u32>(s(gpr_rt(p)) >> (gpr_rs(p) & 31)); }
void op_jr(psx_instance* p) { psx_do_branch(p, gpr_rs(p)); }
void op_jalr(psx_instance* p) {
  const u32 target = gpr_rs(p);  // read before rd is written (JALR rd = rs)
  if (psx_rd(p->cpu.code) != 0) gpr_rd(p) = p->cpu.pc + 4;
  psx_do_branch(p, target);
}
void op_syscall(psx_instance* p) {
  p->cpu.pc -= 4;
  psx_exception(p, 0x20, p->cpu.in_delay_slot);
}
void op_mfhi(psx_instance* p) { gpr_rd(p) = p->cpu.hi; }
void op_mthi(psx_instance* p) { p->cpu.hi = gpr_rs(p); }
void op_mflo(psx_instance* p) { gpr_rd(p) = p->cpu.lo; }
void op_mtlo(psx_instance* p) { p->cpu.lo = gpr_rs(p); }
void op_mult(psx_instance* p) {
  const auto product = static_cast<uint64_t>(static_cast<int64_t>(s(gpr_rs(p))) * s(gpr_rt(p)));
  p->cpu.lo = static_cast<u32>(product);
  p->cpu.hi = static_cast<u32>(product >> 32);
}
void op_multu(psx_instance* p) {
  const uint64_t product = static_cast<uint64_t>(gpr_rs(p)) * gpr_rt(p);
  p->cpu.lo = static_cast<u32>(product);
  p->cpu.hi = static_cast<u32>(product >> 32);
}
void op_div(psx_instance* p) {
  const u32 n = gpr_rs(p), d = gpr_rt(p);
  if (d == 0) return;  // division by zero leaves hi and lo as they were
  if (n == 0x80000000 && d == 0xFFFFFFFF) {  // the one quotient that does not fit
    p->cpu.lo = 0x80000000;
    p->cpu.hi = 0;
    return;
  }
  p->cpu.lo = static_cast<u32>(s(n) / s(d));
  p->cpu.hi = static_cast<u32>(s(n) % s(d));
}
void op_divu(psx_instance* p) {
  const u32 n = gpr_rs(p), d = gpr_rt(p);
  if (d == 0) return;
  p->cpu.lo = n / d;
  p->cpu.hi = n % d;
}
void op_addu(psx_instance* p) { gpr_rd(p) = gpr_rs(p) + gpr_rt(p); }
void op_subu(psx_instance* p) { gpr_rd(p) = gpr_rs(p) - gpr_rt(p); }
void op_and(psx_instance* p) { gpr_rd(p) = gpr_rs(p) & gpr_rt(p); }
void op_or(psx_instance* p) { gpr_rd(p) = gpr_rs(p) | gpr_rt(p); }
void op_xor(psx_instance* p) { gpr_rd(p) = gpr_rs(p) ^ gpr_rt(p); }
void op_nor(psx_instance* p) { gpr_rd(p) = ~(gpr_rs(p) | gpr_rt(p)); }
void op_slt(psx_instance* p) { gpr_rd(p) = s(gpr_rs(p)) < s(gpr_rt(p)) ? 1 : 0; }
void op_sltu(psx_instance* p) { gpr_rd(p) = gpr_rs(p) < gpr_rt(p) ? 1 : 0; }

constexpr auto special_table = [] {
  std::array<psx_handler, 64> t{};
  for (auto& h : t) h = op_nothing;
  t[0] = op_sll, t[2] = op_srl, t[3] = op_sra, t[4] = op_sllv, t[6] = op_srlv, t[7] = op_srav;
  t[8] = op_jr, t[9] = op_jalr, t[12] = op_syscall;
  t[16] = op_mfhi, t[17] = op_mthi, t[18] = op_mflo, t[19] = op_mtlo;
  t[24] = op_mult, t[25] = op_multu, t[26] = op_div, t[27] = op_divu;
  t[32] = op_addu, t[33] = op_addu, t[34] = op_subu, t[35] = op_subu;  // no overflow traps
  t[36] = op_and, t[37] = op_or, t[38] = op_xor, t[39] = op_nor, t[42] = op_slt, t[43] = op_sltu;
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
  const bool taken = s(gpr_rs(p)) < 0;
  p->cpu.gpr[31] = p->cpu.pc + 4;
  if (taken) psx_do_branch(p, branch_target(p));
}
void op_bgezal(psx_instance* p) {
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
void op_regimm(psx_instance* p) { regimm_table[psx_rt(p->cpu.code)](p); }

// Primary opcodes.
void op_j(psx_instance* p) { psx_do_branch(p, (p->cpu.pc & 0xF0000000) | ((p->cpu.code & 0x03FFFFFF) << 2)); }
void op_jal(psx_instance* p) {
  p->cpu.gpr[31] = p->cpu.pc + 4;
  op_j(p);
}
void op_beq(psx_instance* p) {
  if (gpr_rs(p) == gpr_rt(p)) psx_do_branch(p, branch_target(p));
}
void op_bne(psx_instance* p) {
  if (gpr_rs(p) != gpr_rt(p)) psx_do_branch(p, branch_target(p));
}
void op_blez(psx_instance* p) {
  if (s(gpr_rs(p)) <= 0) psx_do_branch(p, branch_target(p));
}
void op_bgtz(psx_instance* p) {
  if (s(gpr_rs(p)) > 0) psx_do_branch(p, branch_target(p));
}
void op_addiu(psx_instance* p) { gpr_rt(p) = gpr_rs(p) + psx_simm(p->cpu.code); }  // ADDI too
void op_slti(psx_instance* p) { gpr_rt(p) = s(gpr_rs(p)) < s(psx_simm(p->cpu.code)) ? 1 : 0; }
void op_sltiu(psx_instance* p) { gpr_rt(p) = gpr_rs(p) < psx_simm(p->cpu.code) ? 1 : 0; }
void op_andi(psx_instance* p) { gpr_rt(p) = gpr_rs(p) & psx_zimm(p->cpu.code); }
void op_ori(psx_instance* p) { gpr_rt(p) = gpr_rs(p) | psx_zimm(p->cpu.code); }
void op_xori(psx_instance* p) { gpr_rt(p) = gpr_rs(p) ^ psx_zimm(p->cpu.code); }
void op_lui(psx_instance* p) { gpr_rt(p) = p->cpu.code << 16; }

// Loads into r0 read nothing, except the halfword loads (their read may have side effects).
void op_lb(psx_instance* p) {
  if (psx_rt(p->cpu.code) == 0) return;
  gpr_rt(p) = static_cast<u32>(static_cast<int8_t>(psx_fast_read8(p, address(p))));
}
void op_lh(psx_instance* p) {
  gpr_rt(p) = static_cast<u32>(static_cast<int16_t>(psx_fast_read16(p, address(p))));
}
void op_lw(psx_instance* p) {
  if (psx_rt(p->cpu.code) == 0) return;
  gpr_rt(p) = psx_fast_read32(p, address(p));
}
void op_lbu(psx_instance* p) {
  if (psx_rt(p->cpu.code) == 0) return;
  gpr_rt(p) = psx_fast_read8(p, address(p));
}
void op_lhu(psx_instance* p) { gpr_rt(p) = psx_fast_read16(p, address(p)); }

constexpr u32 lwl_mask[4] = {0x00FFFFFF, 0x0000FFFF, 0x000000FF, 0};
constexpr u32 lwr_mask[4] = {0, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
constexpr u32 swl_mask[4] = {0xFFFFFF00, 0xFFFF0000, 0xFF000000, 0};
constexpr u32 swr_mask[4] = {0, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
constexpr u32 left_shift[4] = {24, 16, 8, 0};
constexpr u32 right_shift[4] = {0, 8, 16, 24};

void op_lwl(psx_instance* p) {
  if (psx_rt(p->cpu.code) == 0) return;
  const u32 a = address(p), k = a & 3, w = psx_fast_read32(p, a & ~3u);
  gpr_rt(p) = (gpr_rt(p) & lwl_mask[k]) | (w << left_shift[k]);
}
void op_lwr(psx_instance* p) {
  if (psx_rt(p->cpu.code) == 0) return;
  const u32 a = address(p), k = a & 3, w = psx_fast_read32(p, a & ~3u);
  gpr_rt(p) = (gpr_rt(p) & lwr_mask[k]) | (w >> right_shift[k]);
}
void op_sb(psx_instance* p) { psx_fast_write8(p, address(p), gpr_rt(p) & 0xFF); }
void op_sh(psx_instance* p) { psx_fast_write16(p, address(p), gpr_rt(p) & 0xFFFF); }
void op_sw(psx_instance* p) { psx_fast_write32(p, address(p), gpr_rt(p)); }
void op_swl(psx_instance* p) {
  const u32 a = address(p), k = a & 3, w = psx_fast_read32(p, a & ~3u);
  psx_fast_write32(p, a & ~3u, (w & swl_mask[k]) | (gpr_rt(p) >> left_shift[k]));
}
void op_swr(psx_instance* p) {
  const u32 a = address(p), k = a & 3, w = psx_fast_read32(p, a & ~3u);
  psx_fast_write32(p, a & ~3u, (w & swr_mask[k]) | (gpr_rt(p) << right_shift[k]));
}
void op_trap(psx_instance* p) { hle_trap_execute(p); }



}  // namespace

constexpr std::array<psx_handler, 64> psx_primary_table = [] {
  std::array<psx_handler, 64> t{};
  for (auto& h : t) h = op_nothing;
  t[0] = op_special, t[1] = op_regimm, t[2] = op_j, t[3] = op_jal;
  t[4] = op_beq, t[5] = op_bne, t[6] = op_blez, t[7] = op_bgtz;
  t[8] = op_addiu, t[9] = op_addiu, t[10] = op_slti, t[11] = op_sltiu;  // no overflow traps
  t[12] = op_andi, t[13] = op_ori, t[14] = op_xori, t[15] = op_lui, t[16] = psx_op_cop0;
  t[32] = op_lb, t[33] = op_lh, t[34] = op_lwl, t[35] = op_lw;
  t[36] = op_lbu, t[37] = op_lhu, t[38] = op_lwr;
  t[40] = op_sb, t[41] = op_sh, t[42] = op_swl, t[43] = op_sw, t[46] = op_swr;
  t[59] = op_trap;
  return t;
}();

void psx_step(psx_instance* psx) {
  r3000_state& c = cpu(psx);
  c.code = psx_fetch(psx, c.pc);
  c.cycle += 1;
  c.pc += 4;
  psx_execute(psx);
}
