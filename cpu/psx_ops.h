// The instructions that touch only registers and data memory, as inline functions of the
// instance and the instruction word. The decode tables and the block loop share them.
// Writes to r0 are undone by the caller after each instruction.
#pragma once
#include <cstdint>

#include "cpu/psx_decode.h"

namespace psx_ops {

using u32 = uint32_t;
using i32 = int32_t;

// Reinterprets the same 32 bits as signed, so 0xFFFFFFFF becomes -1. Signed compares, arithmetic
// shifts and signed division depend on it, because the registers are stored unsigned.
inline i32 s(u32 v) { return static_cast<i32>(v); }
// These three return references into gpr, so the same call serves as source and destination. Two
// fields may name one register, and a write through one then changes what the other reads.
inline u32& rs(psx_instance* p, u32 w) { return p->cpu.gpr[psx_rs(w)]; }
inline u32& rt(psx_instance* p, u32 w) { return p->cpu.gpr[psx_rt(w)]; }
inline u32& rd(psx_instance* p, u32 w) { return p->cpu.gpr[psx_rd(w)]; }
// The sum wraps at 32 bits, which makes negative offsets work: base 0x80010000 with immediate
// 0xFFFC gives 0x8000FFFC.
inline u32 address(psx_instance* p, u32 w) { return rs(p, w) + psx_simm(w); }

// SPECIAL (op 0) by funct.
inline void sll(psx_instance* p, u32 w) { rd(p, w) = rt(p, w) << psx_sa(w); }
inline void srl(psx_instance* p, u32 w) { rd(p, w) = rt(p, w) >> psx_sa(w); }
// The signed shift copies the top bit downwards: 0x80000000 shifted by 4 gives 0xF8000000, where
// srl gives 0x08000000.
inline void sra(psx_instance* p, u32 w) { rd(p, w) = static_cast<u32>(s(rt(p, w)) >> psx_sa(w)); }
// Only the low five bits count, so an amount of 33 shifts by 1. Without the mask, amounts of 32
// and more would be undefined in C++.
inline void sllv(psx_instance* p, u32 w) { rd(p, w) = rt(p, w) << (rs(p, w) & 31); }
inline void srlv(psx_instance* p, u32 w) { rd(p, w) = rt(p, w) >> (rs(p, w) & 31); }
inline void srav(psx_instance* p, u32 w) { rd(p, w) = static_cast<u32>(s(rt(p, w)) >> (rs(p, w) & 31)); }
inline void mfhi(psx_instance* p, u32 w) { rd(p, w) = p->cpu.hi; }
inline void mthi(psx_instance* p, u32 w) { p->cpu.hi = rs(p, w); }
inline void mflo(psx_instance* p, u32 w) { rd(p, w) = p->cpu.lo; }
inline void mtlo(psx_instance* p, u32 w) { p->cpu.lo = rs(p, w); }
// Widening before the multiplication keeps the upper half. -1 times 2 leaves lo 0xFFFFFFFE and hi
// 0xFFFFFFFF; multu, on the same bits, leaves hi 1.
inline void mult(psx_instance* p, u32 w) {
  const auto product = static_cast<uint64_t>(static_cast<int64_t>(s(rs(p, w))) * s(rt(p, w)));
  p->cpu.lo = static_cast<u32>(product);
  p->cpu.hi = static_cast<u32>(product >> 32);
}
inline void multu(psx_instance* p, u32 w) {
  const uint64_t product = static_cast<uint64_t>(rs(p, w)) * rt(p, w);
  p->cpu.lo = static_cast<u32>(product);
  p->cpu.hi = static_cast<u32>(product >> 32);
}
inline void div(psx_instance* p, u32 w) {
  const u32 n = rs(p, w), d = rt(p, w);
  if (d == 0) return;  // division by zero leaves hi and lo as they were
  if (n == 0x80000000 && d == 0xFFFFFFFF) {  // the one quotient that does not fit
    p->cpu.lo = 0x80000000;
    p->cpu.hi = 0;
    return;
  }
  // C++ truncates towards zero and gives the remainder the sign of the dividend: -7 by 2 puts -3
  // in lo and -1 in hi.
  p->cpu.lo = static_cast<u32>(s(n) / s(d));
  p->cpu.hi = static_cast<u32>(s(n) % s(d));
}
inline void divu(psx_instance* p, u32 w) {
  const u32 n = rs(p, w), d = rt(p, w);
  // As in div, hi and lo keep their values. The other special case of div is not needed here:
  // 0x80000000 by 0xFFFFFFFF is simply 0, remainder 0x80000000.
  if (d == 0) return;
  p->cpu.lo = n / d;
  p->cpu.hi = n % d;
}
inline void addu(psx_instance* p, u32 w) { rd(p, w) = rs(p, w) + rt(p, w); }  // ADD too: no trap
inline void subu(psx_instance* p, u32 w) { rd(p, w) = rs(p, w) - rt(p, w); }  // SUB too
inline void and_(psx_instance* p, u32 w) { rd(p, w) = rs(p, w) & rt(p, w); }
inline void or_(psx_instance* p, u32 w) { rd(p, w) = rs(p, w) | rt(p, w); }
inline void xor_(psx_instance* p, u32 w) { rd(p, w) = rs(p, w) ^ rt(p, w); }
inline void nor(psx_instance* p, u32 w) { rd(p, w) = ~(rs(p, w) | rt(p, w)); }
// Signed here, unsigned in sltu: for 0xFFFFFFFF against 1 this gives 1 and sltu gives 0.
inline void slt(psx_instance* p, u32 w) { rd(p, w) = s(rs(p, w)) < s(rt(p, w)) ? 1 : 0; }
inline void sltu(psx_instance* p, u32 w) { rd(p, w) = rs(p, w) < rt(p, w) ? 1 : 0; }

// Immediate forms.
inline void addiu(psx_instance* p, u32 w) { rt(p, w) = rs(p, w) + psx_simm(w); }  // ADDI too
inline void slti(psx_instance* p, u32 w) { rt(p, w) = s(rs(p, w)) < s(psx_simm(w)) ? 1 : 0; }
// The immediate is sign-extended first and then compared unsigned, so 0xFFFF stands for 0xFFFFFFFF
// and the result is 1 for every other register value.
inline void sltiu(psx_instance* p, u32 w) { rt(p, w) = rs(p, w) < psx_simm(w) ? 1 : 0; }
inline void andi(psx_instance* p, u32 w) { rt(p, w) = rs(p, w) & psx_zimm(w); }
inline void ori(psx_instance* p, u32 w) { rt(p, w) = rs(p, w) | psx_zimm(w); }
inline void xori(psx_instance* p, u32 w) { rt(p, w) = rs(p, w) ^ psx_zimm(w); }
// The shift pushes the opcode and register fields out, so no mask is needed: 0x3C018001 loads
// 0x80010000.
inline void lui(psx_instance* p, u32 w) { rt(p, w) = w << 16; }

// Loads into r0 read nothing, except the halfword loads (their read may have side effects).
inline void lb(psx_instance* p, u32 w) {
  // The cast through int8_t extends the sign: a byte of 0x80 loads as 0xFFFFFF80, while lbu gives
  // 0x00000080.
  if (psx_rt(w) != 0) rt(p, w) = static_cast<u32>(static_cast<int8_t>(psx_fast_read8(p, address(p, w))));
}
inline void lh(psx_instance* p, u32 w) {
  rt(p, w) = static_cast<u32>(static_cast<int16_t>(psx_fast_read16(p, address(p, w))));
}
inline void lw(psx_instance* p, u32 w) {
  if (psx_rt(w) != 0) rt(p, w) = psx_fast_read32(p, address(p, w));
}
inline void lbu(psx_instance* p, u32 w) {
  if (psx_rt(w) != 0) rt(p, w) = psx_fast_read8(p, address(p, w));
}
inline void lhu(psx_instance* p, u32 w) { rt(p, w) = psx_fast_read16(p, address(p, w)); }

// Indexed by the low two address bits. The load masks select the register bits to keep, the store
// masks the memory bits to keep; each covers exactly the bits that the matching shift fills with
// zeros, so a mask and its shift must change together.
inline constexpr u32 lwl_mask[4] = {0x00FFFFFF, 0x0000FFFF, 0x000000FF, 0};
inline constexpr u32 lwr_mask[4] = {0, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
inline constexpr u32 swl_mask[4] = {0xFFFFFF00, 0xFFFF0000, 0xFF000000, 0};
inline constexpr u32 swr_mask[4] = {0, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
inline constexpr u32 left_shift[4] = {24, 16, 8, 0};
inline constexpr u32 right_shift[4] = {0, 8, 16, 24};

// Unaligned accesses always go through the whole aligned word (registers included).
inline void lwl(psx_instance* p, u32 w) {
  if (psx_rt(w) == 0) return;
  const u32 a = address(p, w), k = a & 3, word = psx_fast_read32(p, a & ~3u);
  // With k = 1, register 0x11223344 and word 0xAABBCCDD give 0xCCDD3344. The kept half is what the
  // register holds now, so an lwl and lwr pair builds one unaligned word in either order.
  rt(p, w) = (rt(p, w) & lwl_mask[k]) | (word << left_shift[k]);
}
inline void lwr(psx_instance* p, u32 w) {
  if (psx_rt(w) == 0) return;
  const u32 a = address(p, w), k = a & 3, word = psx_fast_read32(p, a & ~3u);
  // The same values with k = 1 give 0x11AABBCC; with k = 0 the whole word is loaded.
  rt(p, w) = (rt(p, w) & lwr_mask[k]) | (word >> right_shift[k]);
}
inline void sb(psx_instance* p, u32 w) { psx_fast_write8(p, address(p, w), rt(p, w) & 0xFF); }
inline void sh(psx_instance* p, u32 w) { psx_fast_write16(p, address(p, w), rt(p, w) & 0xFFFF); }
inline void sw(psx_instance* p, u32 w) { psx_fast_write32(p, address(p, w), rt(p, w)); }
// Reads the aligned word, replaces part of it and writes all of it back. Register 0x11223344 over
// word 0xAABBCCDD with k = 1 stores 0xAABB1122; swr stores 0x223344DD. There is no test for r0,
// since storing its zero is a real write.
inline void swl(psx_instance* p, u32 w) {
  const u32 a = address(p, w), k = a & 3, word = psx_fast_read32(p, a & ~3u);
  psx_fast_write32(p, a & ~3u, (word & swl_mask[k]) | (rt(p, w) >> left_shift[k]));
}
inline void swr(psx_instance* p, u32 w) {
  const u32 a = address(p, w), k = a & 3, word = psx_fast_read32(p, a & ~3u);
  psx_fast_write32(p, a & ~3u, (word & swr_mask[k]) | (rt(p, w) << right_shift[k]));
}

// Jumps and branches; they read pc (the delay slot's address), so it must be current.
inline u32 branch_target(psx_instance* p, u32 w) { return p->cpu.pc + (psx_simm(w) << 2); }
// The top four bits come from the delay slot's address, so a jump stays in that 256 MB region:
// word 0x08004000 with pc 0x80000004 goes to 0x80010000.
inline void j(psx_instance* p, u32 w) { psx_do_branch(p, (p->cpu.pc & 0xF0000000) | ((w & 0x03FFFFFF) << 2)); }
inline void jal(psx_instance* p, u32 w) {
  // The return address skips the delay slot: a JAL at 0x80010000 links 0x80010008. It is written
  // before the jump because psx_do_branch runs the slot, which may read r31.
  p->cpu.gpr[31] = p->cpu.pc + 4;
  j(p, w);
}
inline void beq(psx_instance* p, u32 w) {
  // When not taken, nothing happens here: pc already points at the delay slot, which then runs as
  // the next instruction.
  if (rs(p, w) == rt(p, w)) psx_do_branch(p, branch_target(p, w));
}
inline void bne(psx_instance* p, u32 w) {
  if (rs(p, w) != rt(p, w)) psx_do_branch(p, branch_target(p, w));
}
inline void blez(psx_instance* p, u32 w) {
  if (s(rs(p, w)) <= 0) psx_do_branch(p, branch_target(p, w));
}
inline void bgtz(psx_instance* p, u32 w) {
  if (s(rs(p, w)) > 0) psx_do_branch(p, branch_target(p, w));
}
inline void jr(psx_instance* p, u32 w) { psx_do_branch(p, rs(p, w)); }
inline void jalr(psx_instance* p, u32 w) {
  const u32 target = rs(p, w);  // read before rd is written (JALR rd = rs)
  // The delay slot runs inside psx_do_branch, before the caller clears r0, so a link written to r0
  // would be visible to it.
  if (psx_rd(w) != 0) rd(p, w) = p->cpu.pc + 4;
  psx_do_branch(p, target);
}
inline void syscall(psx_instance* p, u32) {
  // pc has already moved on; stepping back makes it the address of the SYSCALL itself when the
  // exception is raised.
  p->cpu.pc -= 4;
  psx_exception(p, 0x20, p->cpu.in_delay_slot);
}

}  // namespace psx_ops
