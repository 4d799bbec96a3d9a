// A reset machine for the BIOS tests, driven the way a program calls its kernel: arguments in
// a0-a3, the call number in t1, a jump to 0xA0/0xB0/0xC0, and back at ra.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "bios/bios.h"
#include "cpu/psx_instance.h"
#include "hw/psx_hw.h"
#include "tests/support/mips_asm.h"
#include "tests/support/psx_machine.h"

namespace bios_test {

namespace op = mips;  // instruction encoder for the small programs the tests run

enum : uint32_t {
  at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, t2 = 10,
  s0 = 16, s7 = 23, gp = 28, sp = 29, fp = 30, ra = 31,
};

constexpr uint32_t return_address = 0x80030000;  // where calls return; holds a NOP
constexpr uint32_t code_area = 0x80040000;       // test programs and handlers
constexpr uint32_t data_area = 0x80100000;       // strings and buffers

struct bios_machine : ::testing::Test {
  psx_machine owner = make_psx(1);
  psx_instance* psx = owner.get();

  uint32_t& reg(uint32_t n) { return psx->cpu.gpr[n]; }
  uint32_t& cop0(uint32_t n) { return psx->cpu.cop0[n]; }
  uint32_t read32(uint32_t address) { return psx_read32(psx, address); }
  void write32(uint32_t address, uint32_t value) { psx_write32(psx, address, value); }
  uint32_t hw_word(uint32_t address) { return psx_hw_word(psx, address); }
  void set_hw_word(uint32_t address, uint32_t value) { psx_hw_set_word(psx, address, value); }

  void put_bytes(uint32_t address, const void* bytes, uint32_t n) {
    psx_write_block(psx, address, bytes, int32_t(n));
  }
  void put_string(uint32_t address, const std::string& s) {
    put_bytes(address, s.c_str(), uint32_t(s.size() + 1));
  }
  std::string get_string(uint32_t address, uint32_t limit = 256) {
    std::string s;
    for (uint32_t i = 0; i < limit; ++i) {
      const uint32_t c = psx_read8(psx, address + i);
      if (c == 0) break;
      s += char(c);
    }
    return s;
  }
  void put_code(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      write32(address, w);
      address += 4;
    }
  }

  // Steps until pc reaches `until`; false if it does not within max_steps instructions.
  bool run_until(uint32_t until, uint32_t max_steps = 100000) {
    for (uint32_t i = 0; i < max_steps; ++i) {
      if (psx->cpu.pc == until) return true;
      psx_step(psx);
    }
    return psx->cpu.pc == until;
  }

  // Kernel call through its vector; returns v0 (checks that the call came back to ra).
  uint32_t call(uint32_t vector, uint32_t number, std::initializer_list<uint32_t> args = {}) {
    uint32_t n = a0;
    for (uint32_t v : args) reg(n++) = v;
    reg(t1) = number;
    reg(ra) = return_address;
    psx->cpu.pc = 0x80000000u | vector;
    EXPECT_TRUE(run_until(return_address)) << "call " << std::hex << vector << ":" << number;
    return reg(v0);
  }
  uint32_t a0_call(uint32_t number, std::initializer_list<uint32_t> args = {}) {
    return call(0xA0, number, args);
  }
  uint32_t b0_call(uint32_t number, std::initializer_list<uint32_t> args = {}) {
    return call(0xB0, number, args);
  }
  uint32_t c0_call(uint32_t number, std::initializer_list<uint32_t> args = {}) {
    return call(0xC0, number, args);
  }

  // A handler that adds 1 to the word at `counter` and returns through ra.
  void put_counting_handler(uint32_t address, uint32_t counter) {
    put_code(address, {op::lui(t0, counter >> 16), op::lw(t2, counter & 0xFFFF, t0), op::nop(),
                       op::addiu(t2, t2, 1), op::sw(t2, counter & 0xFFFF, t0), op::jr(ra), op::nop()});
  }
};

}  // namespace bios_test
