// Tiny R3000A encoder for test programs: each function returns one instruction word.
// Branch offsets are in instructions from the delay slot: target = branch address + 4 + 4 * offset.
#pragma once
#include <cstdint>
#include <vector>

#include "cpu/psx_instance.h"

namespace mips {

// The enumerators count up from 0, so each one's value is its register number: t8 and t9 come
// after s7 as 24 and 25, and ra is 31. Inserting or reordering a name would shift every later one.
// The enum is unscoped so that names convert to the uint32_t parameters without a cast.
enum reg : uint32_t {
  zero, at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7,
  s0, s1, s2, s3, s4, s5, s6, s7, t8, t9, k0, k1, gp, sp, fp, ra
};

// The opcode field stays 0 and funct selects the operation. Parameters come destination first, as
// in assembly, not in bit order. Example: addu(v0, a0, a1) gives 4 << 21 | 5 << 16 | 2 << 11 | 33
// = 0x00851021. Fields are not masked, so a shift amount of 32 would spill into rd.
constexpr uint32_t r_type(uint32_t funct, uint32_t rd, uint32_t rs, uint32_t rt, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask keeps the sign bits of a negative immediate out of the register and opcode fields:
// addiu(sp, sp, -8) ends in 0xFFF8 and gives 0x27BDFFF8. An immediate wider than 16 bits silently
// loses its upper part.
constexpr uint32_t i_type(uint32_t op, uint32_t rt, uint32_t rs, int32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
// The target is an absolute address stored as a 26-bit word index, so jal(0x80010000) gives
// 0x0C004000. The top four bits are dropped, and the CPU takes them from the delay slot's address,
// so a jump can't leave its 256 MB region.
constexpr uint32_t j_type(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x03FFFFFF); }

// Offset (in instructions) of a branch at address from to address to.
constexpr int32_t offset(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from - 4) / 4; }

// The zero word is also the encoding of sll zero, zero, 0.
constexpr uint32_t nop() { return 0; }
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rd, 0, rt, sa); }
constexpr uint32_t srl(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(2, rd, 0, rt, sa); }
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(3, rd, 0, rt, sa); }
// In the variable shifts rt holds the value and rs the amount, of which the CPU uses the low five
// bits.
constexpr uint32_t sllv(uint32_t rd, uint32_t rt, uint32_t rs) { return r_type(4, rd, rs, rt); }
constexpr uint32_t srlv(uint32_t rd, uint32_t rt, uint32_t rs) { return r_type(6, rd, rs, rt); }
constexpr uint32_t srav(uint32_t rd, uint32_t rt, uint32_t rs) { return r_type(7, rd, rs, rt); }
constexpr uint32_t jr(uint32_t rs) { return r_type(8, 0, rs, 0); }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return r_type(9, rd, rs, 0); }
constexpr uint32_t syscall() { return 12; }
constexpr uint32_t break_() { return 13; }
constexpr uint32_t mfhi(uint32_t rd) { return r_type(16, rd, 0, 0); }
constexpr uint32_t mthi(uint32_t rs) { return r_type(17, 0, rs, 0); }
constexpr uint32_t mflo(uint32_t rd) { return r_type(18, rd, 0, 0); }
constexpr uint32_t mtlo(uint32_t rs) { return r_type(19, 0, rs, 0); }
// Multiplication and division name no destination: results go to HI and LO and are read with mfhi
// and mflo. A division leaves the quotient in LO and the remainder in HI.
constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return r_type(24, 0, rs, rt); }
constexpr uint32_t multu(uint32_t rs, uint32_t rt) { return r_type(25, 0, rs, rt); }
constexpr uint32_t div(uint32_t rs, uint32_t rt) { return r_type(26, 0, rs, rt); }
constexpr uint32_t divu(uint32_t rs, uint32_t rt) { return r_type(27, 0, rs, rt); }
// add, sub and addi trap on signed overflow; addu, subu and addiu compute the same sum or
// difference but wrap.
constexpr uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(32, rd, rs, rt); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(33, rd, rs, rt); }
constexpr uint32_t sub(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(34, rd, rs, rt); }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(35, rd, rs, rt); }
// The trailing underscore is needed because and, or and xor are operator tokens in C++.
constexpr uint32_t and_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(36, rd, rs, rt); }
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(37, rd, rs, rt); }
constexpr uint32_t xor_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(38, rd, rs, rt); }
constexpr uint32_t nor(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(39, rd, rs, rt); }
constexpr uint32_t slt(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(42, rd, rs, rt); }
constexpr uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(43, rd, rs, rt); }

// These four share opcode 1, and the rt field picks the condition; its bit 4 (16 and 17) adds the
// link to ra.
constexpr uint32_t bltz(uint32_t rs, int32_t off) { return i_type(1, 0, rs, off); }
constexpr uint32_t bgez(uint32_t rs, int32_t off) { return i_type(1, 1, rs, off); }
constexpr uint32_t bltzal(uint32_t rs, int32_t off) { return i_type(1, 16, rs, off); }
constexpr uint32_t bgezal(uint32_t rs, int32_t off) { return i_type(1, 17, rs, off); }
constexpr uint32_t j(uint32_t target) { return j_type(2, target); }
constexpr uint32_t jal(uint32_t target) { return j_type(3, target); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return i_type(4, rt, rs, off); }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) { return i_type(5, rt, rs, off); }
constexpr uint32_t blez(uint32_t rs, int32_t off) { return i_type(6, 0, rs, off); }
constexpr uint32_t bgtz(uint32_t rs, int32_t off) { return i_type(7, 0, rs, off); }
constexpr uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(8, rt, rs, imm); }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(9, rt, rs, imm); }
constexpr uint32_t slti(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(10, rt, rs, imm); }
// The immediate is sign-extended first and then compared as unsigned, so -1 stands for 0xFFFFFFFF.
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(11, rt, rs, imm); }
// The logical immediates are zero-extended by the CPU, hence the unsigned parameter.
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(12, rt, rs, static_cast<int32_t>(imm)); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(13, rt, rs, static_cast<int32_t>(imm)); }
constexpr uint32_t xori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(14, rt, rs, static_cast<int32_t>(imm)); }
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(15, rt, 0, static_cast<int32_t>(imm)); }

// In the coprocessor 0 moves the rs field selects the direction and register set, and rd is a
// coprocessor register number, not one of the names in reg.
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) { return (16u << 26) | (0u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t cfc0(uint32_t rt, uint32_t rd) { return (16u << 26) | (2u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return (16u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t ctc0(uint32_t rt, uint32_t rd) { return (16u << 26) | (6u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t rfe() { return (16u << 26) | (16u << 21) | 0x10; }

constexpr uint32_t lb(uint32_t rt, int32_t off, uint32_t base) { return i_type(32, rt, base, off); }
constexpr uint32_t lh(uint32_t rt, int32_t off, uint32_t base) { return i_type(33, rt, base, off); }
// For an unaligned little-endian word, lwl takes offset + 3 and lwr takes offset; each replaces
// only part of rt.
constexpr uint32_t lwl(uint32_t rt, int32_t off, uint32_t base) { return i_type(34, rt, base, off); }
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) { return i_type(35, rt, base, off); }
constexpr uint32_t lbu(uint32_t rt, int32_t off, uint32_t base) { return i_type(36, rt, base, off); }
constexpr uint32_t lhu(uint32_t rt, int32_t off, uint32_t base) { return i_type(37, rt, base, off); }
constexpr uint32_t lwr(uint32_t rt, int32_t off, uint32_t base) { return i_type(38, rt, base, off); }
constexpr uint32_t sb(uint32_t rt, int32_t off, uint32_t base) { return i_type(40, rt, base, off); }
constexpr uint32_t sh(uint32_t rt, int32_t off, uint32_t base) { return i_type(41, rt, base, off); }
constexpr uint32_t swl(uint32_t rt, int32_t off, uint32_t base) { return i_type(42, rt, base, off); }
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) { return i_type(43, rt, base, off); }
constexpr uint32_t swr(uint32_t rt, int32_t off, uint32_t base) { return i_type(46, rt, base, off); }
// Opcode 59 in the top six bits, with only the low 8 bits of code kept.
constexpr uint32_t hle(uint32_t code) { return 0xEC000000u | (code & 0xFF); }

// Two words that load a 32-bit constant into rt.
inline std::vector<uint32_t> li(uint32_t rt, uint32_t value) {
  // ori zero-extends, so the upper half needs no correction when bit 15 of the value is set, as
  // addiu would require. Both words are emitted even for small values, which keeps the length
  // fixed for branch offsets.
  return {lui(rt, value >> 16), ori(rt, rt, value & 0xFFFF)};
}

// Writes the words at an emulated address (little-endian) through the page table.
inline void place(psx_instance* psx, uint32_t address, const std::vector<uint32_t>& words) {
  for (uint32_t w : words) {
    psx_write32(psx, address, w);
    address += 4;
  }
}

}  // namespace mips
