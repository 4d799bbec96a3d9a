// Every kernel call with hostile arguments: pointers at region ends and in unmapped pages,
// huge counts and indexes. Each call must come back (bounded) and touch nothing outside the
// instance (the sanitizer builds check the second part).
#include <random>

#include "tests/bios_fixture.h"

using namespace bios_test;

using BiosHostile = bios_machine;

TEST_F(BiosHostile, RandomCallsWithEdgeArgumentsReturn) {
  const uint32_t values[] = {
      0,          1,          2,          3,          7,          8,          0xFF,
      0x100,      0x1000,     0x2000,     0x4000,     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
      0x80000000, 0x801FFFF0, 0x801FFFFC, 0x801FFFFF, 0x807FFFFF, 0x00800000, 0x00900000,
      0x1F000000, 0x1F00FFFE, 0x1F800FF0, 0x1F801070, 0x1F80FFFC, 0xBFC00000, 0xBFC7FFFE,
      0xF2000000, 0xF2000003, 0xF0000011, 0xFF0000FF, 0x80100000, data_area + 0x10};
  std::mt19937 gen(1234);
  auto pick = [&] { return gen() % 4 == 0 ? uint32_t(gen()) : values[gen() % std::size(values)]; };
  // Some text to chew on.
  for (uint32_t i = 0; i < 0x100; ++i) psx->ram[0x100000 + i] = uint8_t('a' + i % 7);
  const uint32_t vectors[] = {0xA0, 0xB0, 0xC0};
  int returned = 0;
  for (int round = 0; round < 4000; ++round) {
    // Calls may legitimately overwrite low RAM: put the trap words back each time.
    put_code(0x80000000, {hle_opcode(0)});
    put_code(0x800000A0, {hle_opcode(1)});
    put_code(0x800000B0, {hle_opcode(2)});
    put_code(0x800000C0, {hle_opcode(3)});
    const uint32_t vector = vectors[gen() % 3];
    const uint32_t number = gen() % 0x80;  // every implemented call is below 0x80
    for (uint32_t r = a0; r <= a3; ++r) reg(r) = pick();
    reg(t1) = number;
    reg(ra) = return_address;
    reg(s0) = pick();
    cop0(12) = 0;  // no interrupts: the calls alone are under test
    psx->cpu.pc = 0x80000000u | vector;
    psx_step(psx);  // the trap runs the whole call, soft calls included
    ASSERT_EQ(psx->bios->soft_call_depth, 0u);
    returned += psx->cpu.pc == return_address;
  }
  // Only longjmp, ChangeTh and ReturnFromException go elsewhere.
  EXPECT_GT(returned, 3600);
  EXPECT_EQ(a0_call(0x25, {'k'}), uint32_t('K'));
}
