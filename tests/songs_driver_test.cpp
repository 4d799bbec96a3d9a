// The driver programs the sound processor as it claims: samples uploaded by DMA and through
// the data port, the reverb preset, pitch modulation and noise on their voices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module/psf_module.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "songs/driver/song_format.h"
#include "songs_files.h"
#include "spu/spu.h"

namespace {

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The ADPCM data of the bank inside a library's program (after its header and entries).
std::vector<uint8_t> bank_data(const std::string& library) {
  std::ifstream in(songs_dir() + "/" + library, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint8_t* program = nullptr;
  uint64_t size = 0;
  psf_tag_table* t = psf_parse(file.data(), file.size(), &program, &size);
  std::vector<uint8_t> data;
  for (uint64_t at = 0x800; program && at + sizeof(bank_header) <= size; at += 4) {
    if (word(program + at) == BANK_MAGIC) {
      uint32_t n = word(program + at + 8);
      if (at + sizeof(bank_header) + n <= size) data.assign(program + at + sizeof(bank_header), program + at + sizeof(bank_header) + n);
      break;
    }
  }
  std::free(program);
  std::free(t);
  return data;
}

// Opens a song and renders about `seconds` of it; the module stays open for inspection.
psf_module* open_and_run(const char* name, double seconds) {
  psf_register_default_loaders();
  psf_module* m = psf_open(&psf_stdio_ops, (songs_dir() + "/" + name).c_str());
  if (!m) return nullptr;
  int16_t* block = nullptr;
  while (m->instance.spu && m->instance.spu->sample_count < uint32_t(seconds * 44100)) {
    if (m->render(&m->instance, &block) == 0) break;
  }
  return m;
}

TEST(SongsDriver, ColdStartSetsUpItsVoicesAndReverb) {
  SONGS_REQUIRED();
  psf_module* m = open_and_run("cold_start.minipsf", 4.0);  // past the intro: every voice has played
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->instance.spu, nullptr);
  const spu_state* spu = m->instance.spu;
  std::vector<uint8_t> bank = bank_data("kelvo_driver.psflib");
  ASSERT_FALSE(bank.empty());
  EXPECT_EQ(std::memcmp(&spu->sound_ram[SONG_SPU_BANK1], bank.data(), bank.size()), 0) << "bank 1 by DMA";
  EXPECT_EQ(spu->voices[4].fm_mode, 2) << "voice 4 modulates";
  EXPECT_EQ(spu->voices[5].fm_mode, 1) << "voice 5 is modulated";
  EXPECT_EQ(spu->voices[2].noise, 1) << "the hi-hat voice plays noise";
  EXPECT_EQ(spu->voices[5].noise, 0);
  EXPECT_EQ(spu->reverb.work_start, 0xF204 * 4);  // the studio preset's work area
  EXPECT_EQ(spu->reverb.apf_offset1, 0x00E3);
  EXPECT_NE(spu->ctrl & 0x0080, 0) << "reverb enabled";
  EXPECT_EQ(spu->reverb.enable_mask & 0x1E0, 0x1E0) << "lead and pads send to the reverb";
  EXPECT_EQ(spu->reverb.enable_mask & 0x0F, 0) << "drums and bass stay dry";
  psf_close_module(m, false);
}

TEST(SongsDriver, SecondBankArrivesThroughTheDataPort) {
  SONGS_REQUIRED();
  psf_module* m = open_and_run("slow_glass.minipsf", 1.0);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->instance.spu, nullptr);
  const spu_state* spu = m->instance.spu;
  std::vector<uint8_t> bank2 = bank_data("kelvo_bank2.psflib");
  ASSERT_FALSE(bank2.empty());
  EXPECT_EQ(std::memcmp(&spu->sound_ram[SONG_SPU_BANK2], bank2.data(), bank2.size()), 0);
  EXPECT_EQ(spu->reverb.work_start, 0xEA44 * 4);  // the hall preset
  EXPECT_NE(spu->voices[0].on, 0) << "the pad plays, paced through the interrupt hook";
  psf_close_module(m, false);
}

}  // namespace
