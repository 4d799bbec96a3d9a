// Sound processor state and register file at 0x1F801C00-0x1F801DFF (16-bit accesses).
#include <cstdlib>
#include <cstring>
#include <new>

#include "spu/spu.h"

namespace {

// Reverb registers 0x1F801DC0.. in address order.
int32_t spu_reverb::* const reverb_registers[32] = {
    &spu_reverb::apf_offset1,       &spu_reverb::apf_offset2,     &spu_reverb::iir_volume,
    &spu_reverb::comb_volume1,      &spu_reverb::comb_volume2,    &spu_reverb::comb_volume3,
    &spu_reverb::comb_volume4,      &spu_reverb::wall_volume,     &spu_reverb::apf_volume1,
    &spu_reverb::apf_volume2,       &spu_reverb::same_dest_left,  &spu_reverb::same_dest_right,
    &spu_reverb::comb1_left,        &spu_reverb::comb1_right,     &spu_reverb::comb2_left,
    &spu_reverb::comb2_right,       &spu_reverb::same_src_left,   &spu_reverb::same_src_right,
    &spu_reverb::diff_dest_left,    &spu_reverb::diff_dest_right, &spu_reverb::comb3_left,
    &spu_reverb::comb3_right,       &spu_reverb::comb4_left,      &spu_reverb::comb4_right,
    &spu_reverb::diff_src_left,     &spu_reverb::diff_src_right,  &spu_reverb::apf1_left,
    &spu_reverb::apf1_right,        &spu_reverb::apf2_left,       &spu_reverb::apf2_right,
    &spu_reverb::input_volume_left, &spu_reverb::input_volume_right,
};

// Moves bit 15 of a halfword into the sign: 0xFFFF becomes -1, 0x7FFF stays 32767. Bits above 15
// are dropped.
int32_t sign_extend16(uint32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// Entries 0 to 23 are 0, the next twelve come from first, and from 36 on each entry doubles the
// one four before it: table[36] = 2 * table[32] = 8. The cap is reached at index 140 and holds to
// the end, so the doubling never exceeds 0x40000000 and cannot overflow.
void build_rate_table(uint32_t* table) {
  static const uint32_t first[12] = {1, 1, 1, 1, 2, 2, 3, 3, 4, 5, 6, 7};
  for (int i = 0; i < 24; ++i) table[i] = 0;
  for (int i = 0; i < 12; ++i) table[24 + i] = first[i];
  for (int i = 36; i < 160; ++i) {
    uint32_t doubled = table[i - 4] * 2;
    table[i] = doubled > 0x20000000 ? 0x20000000 : doubled;
  }
}

// Bit i stands for voice first + i; bits past voice 23 are ignored. Nothing starts here: the voice
// only gets a non-zero start_delay, longer when it is already on. Clearing loop_locked means that
// a loop address lock lasts only if that register is written after key-on.
void key_on(spu_state* spu, uint32_t bits, int first) {
  for (int i = 0; i < 16 && first + i < 24; ++i) {
    if (!(bits >> i & 1)) continue;
    spu_voice& v = spu->voices[first + i];
    v.loop_locked = 0;
    v.start_delay = v.on ? 64 : 1;
  }
}

// Only marks the voice. The count is restarted as it is when an envelope register is written.
void key_off(spu_state* spu, uint32_t bits, int first) {
  for (int i = 0; i < 16 && first + i < 24; ++i) {
    if (!(bits >> i & 1)) continue;
    spu->voices[first + i].key_off = 1;
    spu->voices[first + i].envelope_count = 0;
  }
}

// Ascending walk: a set bit makes its voice modulated and the voice below its modulator.
void pitch_modulation(spu_state* spu, uint32_t bits, int first) {
  for (int i = 0; i < 16 && first + i < 24; ++i) {
    int v = first + i;
    if (!(bits >> i & 1)) {
      spu->voices[v].fm_mode = 0;
    } else if (v > 0) {
      // With bits 1 and 2 set, voice 1 first becomes 1 and then, on voice 2's turn, 2. Bit 0 of
      // the upper register reaches down to voice 15, which belongs to the lower one.
      spu->voices[v].fm_mode = 1;
      spu->voices[v - 1].fm_mode = 2;
    }
  }
}

void set_noise(spu_state* spu, uint32_t bits, int first) {
  for (int i = 0; i < 16 && first + i < 24; ++i) spu->voices[first + i].noise = bits >> i & 1;
}

// Halfword at transfer_address, then the address moves on by 2 and wraps past the end.
uint32_t data_port(spu_state* spu, int write, uint32_t value) {
  uint32_t result = 0;
  // Outside the RAM a write is dropped and a read gives 0, but the address still advances.
  if (spu->transfer_address < spu_ram_size) {
    // Held-back reverb work may touch these two bytes, so it is settled before the access.
    spu_reverb_sync_ram(spu, spu->transfer_address, uint64_t{spu->transfer_address} + 2);
    uint8_t* p = spu->sound_ram + (spu->transfer_address & ~1u);
    if (write) {
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>(value >> 8);
    } else {
      result = p[0] | static_cast<uint32_t>(p[1]) << 8;
    }
  }
  spu->transfer_address += 2;
  if (spu->transfer_address > spu_ram_size - 1) spu->transfer_address = 0;
  return result;
}

void write_voice(spu_voice& v, uint32_t k, uint32_t value) {
  switch (k) {
    case 0x0: v.volume_left = spu_volume_rule(value); break;
    case 0x2: v.volume_right = spu_volume_rule(value); break;
    case 0x4:
      v.pitch = static_cast<int32_t>(value > 0x3FFF ? 0x3FFF : value);
      // Pitch 0x1000 gives 44100 and the largest, 0x3FFF, gives 176389; the product stays within
      // 32 bits. Only pitch 0 comes out below 1 and is raised.
      v.requested_rate = v.pitch * 44100 / 4096;
      if (v.requested_rate < 1) v.requested_rate = 1;
      break;
    case 0x6: v.start_address = static_cast<int32_t>(value * 8); break;
    // For example 0x9F3C sets attack_exp 1, attack_rate 0x1F, decay_rate 3 and sustain_level 12.
    case 0x8:
      v.attack_exp = value >> 15 & 1;
      v.attack_rate = value >> 8 & 0x7F;
      v.decay_rate = value >> 4 & 0xF;
      v.sustain_level = value & 0xF;
      v.envelope_count = 0;
      break;
    case 0xA:
      v.sustain_exp = value >> 15 & 1;
      // The bit is inverted: bit 14 set means the level does not increase.
      v.sustain_increase = 1 - static_cast<int32_t>(value >> 14 & 1);
      v.sustain_rate = value >> 6 & 0x7F;
      v.release_exp = value >> 5 & 1;
      v.release_rate = value & 0x1F;
      v.envelope_count = 0;
      break;
    case 0xE:
      v.loop_address = static_cast<int32_t>(value * 8);
      v.loop_locked = 1;
      break;
    default: break;  // 0xC: shadow only
  }
}

// Expects an even offset from 0xD80 to 0xDFE and a 16-bit value, as spu_write_register passes
// them; the table index below relies on it.
void write_global(spu_state* spu, uint32_t a, uint32_t value) {
  spu_reverb& r = spu->reverb;
  if (a >= 0xDC0) {
    // The first reverb register is unsigned and the others signed: 0x8000 is 32768 in 0xDC0 but
    // -32768 in 0xDC2.
    int32_t ext = a == 0xDC0 ? static_cast<int32_t>(value) : sign_extend16(value);
    r.*reverb_registers[(a - 0xDC0) >> 1] = ext;
    return;
  }
  switch (a) {
    case 0xD84: r.out_volume_left = sign_extend16(value); break;
    case 0xD86: r.out_volume_right = sign_extend16(value); break;
    case 0xD88: key_on(spu, value, 0); break;
    case 0xD8A: key_on(spu, value & 0xFF, 16); break;
    case 0xD8C: key_off(spu, value, 0); break;
    case 0xD8E: key_off(spu, value & 0xFF, 16); break;
    case 0xD90: pitch_modulation(spu, value, 0); break;
    case 0xD92: pitch_modulation(spu, value & 0xFF, 16); break;
    case 0xD94: set_noise(spu, value, 0); break;
    case 0xD96: set_noise(spu, value & 0xFF, 16); break;
    case 0xD98:
      // Each of the two registers replaces its own half of the mask and keeps the other.
      r.enable_mask = static_cast<int32_t>((static_cast<uint32_t>(r.enable_mask) & 0xFFFF0000u) | value);
      break;
    case 0xD9A:
      r.enable_mask = static_cast<int32_t>((static_cast<uint32_t>(r.enable_mask) & 0xFFFFu) | value << 16);
      break;
    case 0xDA2:
      if (value == 0xFFFF || value <= 0x200) {
        r.work_start = r.work_pos = 0;
      } else if (static_cast<int32_t>(value * 4) != r.work_start) {
        r.work_start = r.work_pos = static_cast<int32_t>(value * 4);
      }
      break;
    case 0xDA4:
      spu->irq_reg = static_cast<uint16_t>(value);
      spu->irq_address = value * 8;
      break;
    case 0xDA6: spu->transfer_address = value * 8; break;
    case 0xDA8: data_port(spu, 1, value); break;
    case 0xDAA: spu->ctrl = static_cast<uint16_t>(value); break;
    case 0xDAE: spu->stat = static_cast<uint16_t>(value & 0xF800); break;
    default: break;
  }
}

// Whether the write changes what the reverb reads: its registers, its output volume, the work
// area's start, ctrl bit 7.
bool reverb_input(const spu_state* spu, uint32_t a, uint32_t value) {
  if (a >= 0xDC0 || a == 0xD84 || a == 0xD86 || a == 0xDA2) return true;
  // ctrl must still hold the old value here, so this has to run before the write: 0x8080 over
  // 0x8000 counts, 0x8080 over 0x8080 does not.
  return a == 0xDAA && ((value ^ spu->ctrl) & 0x80) != 0;
}

}  // namespace

// Without bit 15 the low 15 bits are a signed volume: 0x3FFF gives 16383, 0x4000 gives -16384 and
// 0x7FFF gives -1.
int32_t spu_volume_rule(uint32_t value) {
  value &= 0xFFFF;
  if (!(value & 0x8000)) {
    int32_t v = static_cast<int32_t>(value & 0x3FFF);
    return value & 0x4000 ? v - 0x4000 : v;
  }
  // Sweep request: no sweep is run; it becomes the fixed volume it would head for.
  uint32_t x = value & 0x1000 ? ~value : value;
  // 0x807F gives 64, then 64 + 32 = 96, and 96 * 128 = 12288, the largest result; with bit 13 also
  // set it is 32 * 128 = 4096. Bit 12 inverts the low bits, so 0x907F gives 0.
  int32_t v = static_cast<int32_t>(((x & 0x7F) + 1) / 2);
  v = value & 0x2000 ? v - v / 2 : v + v / 2;
  return (v * 128) & 0x3FFF;
}

// Returns null when the allocation fails. The block comes from calloc, so it must be released
// through spu_destroy, which uses free.
spu_state* spu_create(psx_instance* psx) {
  void* block = std::calloc(1, sizeof(spu_state));
  if (!block) return nullptr;
  spu_state* spu = new (block) spu_state;  // trivial type: contents stay zero
  build_rate_table(spu->rate_table);
  spu->instance = psx;
  spu->cycle_remainder = 0;
  spu->sample_count = 0;
  spu->seek_target = spu_no_seek;
  spu->irq_reg = spu->ctrl = spu->stat = 0;
  // Out of range until an address is written, so a first data port access touches no memory.
  spu->transfer_address = 0xFFFFFFFF;
  spu->irq_address = spu_irq_none;
  for (spu_voice& v : spu->voices) {
    v.sustain_level = 1024;  // beyond 0..15: a voice keyed on before ADSR1 skips decay
    v.start_address = v.current_address = v.loop_address = 0;
  }
  spu->out_frames = 0;
  spu_equalizer_init(spu);
  return spu;
}

void spu_destroy(spu_state* spu) { std::free(spu); }

// Only the low 12 address bits count, and offsets outside 0xC00 to 0xDFF are ignored. An odd
// address updates the shadow of its halfword and has no other effect.
void spu_write_register(spu_state* spu, uint32_t address, uint32_t value) {
  uint32_t a = address & 0xFFF;
  if (a < 0xC00 || a >= 0xE00) return;
  value &= 0xFFFF;
  spu->regs[(a - 0xC00) >> 1] = static_cast<uint16_t>(value);
  if (a & 1) return;
  // Frames held back so far must get their reverb with the old settings, so they are finished
  // before the register changes.
  if (spu->deferred && reverb_input(spu, a, value)) spu_reverb_sync(spu);
  if (a < 0xD80) {
    // Sixteen bytes per voice: 0xC10 is voice 1, 0xD7E is voice 23.
    write_voice(spu->voices[(a >> 4) - 0xC0], a & 0xF, value);
  } else {
    write_global(spu, a, value);
  }
  // Called after the write has taken effect, with the masked offset and the 16-bit value.
  if (spu->write_observer) spu->write_observer(spu->observer_user, a, value);
}

// Most registers read back their shadow; those that change by themselves are taken from the live
// state.
uint32_t spu_read_register(spu_state* spu, uint32_t address) {
  uint32_t a = address & 0xFFF;
  if (a < 0xC00 || a >= 0xE00) return 0;
  uint32_t shadow = spu->regs[(a - 0xC00) >> 1];
  if (a & 1) return shadow;
  if (a < 0xD80) {
    const spu_voice& v = spu->voices[(a >> 4) - 0xC0];
    switch (a & 0xF) {
      case 0xC:
        // A voice that is waiting to start, or whose level is not quite zero, reads as 1, so that
        // it is not taken for a silent one.
        if (v.start_delay != 0) return 1;
        if (v.envelope_level != 0 && v.envelope == 0) return 1;
        return static_cast<uint32_t>(v.envelope_level) & 0xFFFF;
      case 0xE: return static_cast<uint32_t>(v.loop_address) >> 3 & 0xFFFF;
      default: return shadow;
    }
  }
  switch (a) {
    case 0xDA4: return spu->irq_reg;
    // Follows the transfers: after four halfwords it reads one higher than what was written.
    case 0xDA6: return spu->transfer_address >> 3 & 0xFFFF;
    // This read has a side effect: it moves the transfer address on.
    case 0xDA8: return data_port(spu, 0, 0);
    case 0xDAA: return spu->ctrl;
    // Bits 0-5 follow control 0-5 and bit 7 control bit 5 (transfers complete at once, so
    // busy and the request bits 8-10 read 0); bits 11-15 are what was written.
    case 0xDAE: return spu->stat | (spu->ctrl & 0x3Fu) | (spu->ctrl & 0x20u) << 2;
    default: return shadow;
  }
}
