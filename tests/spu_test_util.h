// Small helpers shared by the sound-processor tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "cpu/psx_instance.h"
#include "spu/spu.h"

struct spu_deleter {
  void operator()(spu_state* s) const { spu_destroy(s); }
};
using spu_ptr = std::unique_ptr<spu_state, spu_deleter>;

constexpr uint32_t spu_voice_reg(int v, uint32_t k) { return 0x1F801C00 + 16 * v + k; }
constexpr uint32_t spu_reg_ctrl = 0x1F801DAA;
constexpr uint32_t spu_reg_key_on = 0x1F801D88;
constexpr uint32_t spu_reg_key_off = 0x1F801D8C;
constexpr uint32_t spu_reg_fm = 0x1F801D90;
constexpr uint32_t spu_reg_work_area = 0x1F801DA2;
constexpr uint32_t spu_reg_irq = 0x1F801DA4;
constexpr uint32_t spu_reg_transfer = 0x1F801DA6;
constexpr uint32_t spu_reg_data = 0x1F801DA8;

// One 16-byte ADPCM block: header byte (shift | filter << 4), flags, 14 data bytes.
inline void spu_put_block(spu_state* spu, uint32_t address, uint8_t header, uint8_t flags,
                          uint8_t data_byte) {
  spu->sound_ram[address] = header;
  spu->sound_ram[address + 1] = flags;
  for (uint32_t i = 2; i < 16; ++i) spu->sound_ram[address + i] = data_byte;
}

// Voice v plays a looping block of the constant 28672 (nibbles 7, shift 0) at 0x1000 with a
// linear attack at rate 0 and a rising sustain at full level: levels 0, 0x2000, 0x4000,
// 0x6000, then 0x7FFF for good. Keyed on; it starts in the next frame.
inline void spu_steady_voice(spu_state* spu, int v, uint32_t block = 0x1000) {
  spu_put_block(spu, block, 0x00, 3, 0x77);
  spu_write_register(spu, spu_voice_reg(v, 0x4), 0x1000);
  spu_write_register(spu, spu_voice_reg(v, 0x6), block / 8);
  spu_write_register(spu, spu_voice_reg(v, 0xE), block / 8);
  spu_write_register(spu, spu_voice_reg(v, 0x8), 0x000F);
  spu_write_register(spu, spu_voice_reg(v, 0xA), 0x0000);
  spu_write_register(spu, spu_voice_reg(v, 0x0), 0x3FFF);
  spu_write_register(spu, spu_voice_reg(v, 0x2), 0x3FFF);
  spu_write_register(spu, v < 16 ? spu_reg_key_on : spu_reg_key_on + 2, 1u << (v & 15));
}

// Steady voice output once the attack is over: the constant through interpolation row 0
// (weights 370 + 1305 + 374 + 0) and the full level.
constexpr int32_t spu_steady_x = 28672 * (370 + 1305 + 374) >> 11;
constexpr int32_t spu_steady_out = spu_steady_x * 0x7FFF >> 15;

// A whole emulated machine with its memory map, on the heap (it is several megabytes).
struct psx_holder {
  std::unique_ptr<psx_instance> psx{new psx_instance()};
  psx_holder() { psx_memory_init(psx.get()); }
  uint32_t i_stat() const {
    const uint8_t* p = psx->hw + 0x1070;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  void clear_i_stat() { psx->hw[0x1070] = psx->hw[0x1071] = psx->hw[0x1072] = psx->hw[0x1073] = 0; }
};
