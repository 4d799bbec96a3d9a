// Runs a short straight-line or branching program placed at a fixed RAM address.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/mips_asm.h"
#include "support/psx_machine.h"

constexpr uint32_t test_code_base = 0x80010000;  // programs start here
constexpr uint32_t test_data_base = 0x80020000;  // scratch data for loads and stores

using reg_values = std::vector<std::pair<uint32_t, uint32_t>>;  // register number, value

inline void set_regs(psx_instance* psx, const reg_values& regs) {
  for (auto [r, v] : regs) psx->cpu.gpr[r] = v;
}

// Places the words at test_code_base, points pc there and executes steps instructions.
inline void run_program(psx_instance* psx, const std::vector<uint32_t>& code, uint32_t steps) {
  mips::place(psx, test_code_base, code);
  psx->cpu.pc = test_code_base;
  for (uint32_t i = 0; i < steps; ++i) psx_step(psx);
}

// Test names for tables of cases that carry a `name` field.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param_info) {
  return param_info.param.name;
}
