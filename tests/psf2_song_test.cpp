// End to end: the demo PSF2 song built in songs/psf2 (a MiniPSF2 naming a PSF2 library that
// holds the module image) opens through the loader registry and plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "cpu/psx_instance.h"
#include "module/psf_module.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "psf2/irx_load.h"
#include "psf2/psf2_vfs.h"
#include "songs_files.h"

namespace fs = std::filesystem;

namespace {

fs::path song_dir() { return fs::path(songs_dir()) / "psf2"; }

#define PSF2_SONG_REQUIRED()                                                 \
  do {                                                                       \
    if (!fs::exists(song_dir() / "demo.minipsf2"))                           \
      GTEST_SKIP() << "songs not built (KELVO_SONGS=OFF)";                   \
  } while (0)

std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct rendered {
  std::vector<int16_t> left, right;
  uint32_t length_ms = 0, fade_ms = 0;
  bool opened = false;
};

const rendered& demo() {
  static rendered r = [] {
    rendered out;
    psf_register_default_loaders();
    std::string path = (song_dir() / "demo.minipsf2").string();
    psf_module* m = psf_open(&psf_stdio_ops, path.c_str());
    if (!m) return out;
    out.opened = true;
    out.length_ms = uint32_t(m->metadata->length_ms);
    out.fade_ms = uint32_t(m->metadata->fade_ms);
    int16_t* block = nullptr;
    // Bounded: a song that never ends fails the length check instead of hanging.
    for (uint32_t n; out.left.size() < 44100u * 60 && (n = m->render(&m->instance, &block)) != 0;) {
      for (uint32_t i = 0; i < n; ++i) {
        out.left.push_back(block[2 * i]);
        out.right.push_back(block[2 * i + 1]);
      }
    }
    psf_close_module(m, true);
    return out;
  }();
  return r;
}

// Frequency from rising crossings with hysteresis over frames [from, to).
double frequency(const std::vector<int16_t>& s, size_t from, size_t to) {
  int state = 0;
  size_t first = 0, last = 0, rises = 0;
  for (size_t i = from; i < to; ++i) {
    if (state <= 0 && s[i] > 2000) {
      if (state < 0) {
        if (rises == 0) first = i;
        last = i;
        ++rises;
      }
      state = 1;
    } else if (state >= 0 && s[i] < -2000) {
      state = -1;
    }
  }
  return rises < 2 ? 0.0 : double(rises - 1) * 44100.0 / double(last - first);
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

}  // namespace

TEST(Psf2Song, OpensWithItsTags) {
  PSF2_SONG_REQUIRED();
  const rendered& r = demo();
  ASSERT_TRUE(r.opened) << song_dir();
  EXPECT_EQ(r.length_ms, 2500u);
  EXPECT_EQ(r.fade_ms, 500u);
}

TEST(Psf2Song, PlaysExactlyToLengthPlusFade) {
  PSF2_SONG_REQUIRED();
  const rendered& r = demo();
  ASSERT_TRUE(r.opened);
  // The song ends at frame 3.0 s * 44100 = 132300, and every frame before it is handed over:
  // blocks of 257 frames (every catch-up of this song makes at most one) and a last one of
  // the 132300 mod 257 = 202 frames left.
  EXPECT_EQ(r.left.size(), 132300u);
}

TEST(Psf2Song, HeldNotesHaveThePitchesTheDriverSets) {
  PSF2_SONG_REQUIRED();
  const rendered& r = demo();
  ASSERT_GT(r.left.size(), 44100u * 2);
  // Pitch register 2289 over a 56-sample period: 2289 * 44100 / 4096 / 56 = 440.085 Hz,
  // from 0 to 1.2 s; then 3429: 659.262 Hz until 2.2 s.
  EXPECT_NEAR(frequency(r.left, 13230, 48510), 440.085, 0.5);
  EXPECT_NEAR(frequency(r.right, 13230, 48510), 440.085, 0.5);
  EXPECT_NEAR(frequency(r.left, 57330, 92610), 659.262, 0.7);
}

TEST(Psf2Song, SoundsAndDecaysAfterKeyOff) {
  PSF2_SONG_REQUIRED();
  const rendered& r = demo();
  ASSERT_GT(r.left.size(), 44100u * 2.9);
  EXPECT_GT(rms(r.left, 4410, 44100), 3000.0);
  EXPECT_GT(rms(r.right, 4410, 44100), 3000.0);
  // Key off at 2.2 s; by 2.6 s the release has run out.
  EXPECT_LT(rms(r.left, 114660, 127890), 50.0);
}

uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes && at + size_t(i) < b.size(); ++i) v |= uint32_t(b[at + size_t(i)]) << (8 * i);
  return v;
}

// The module exercises every relocation type the loader applies: calls (26), %hi/%lo pairs
// including several %lo per %hi, and a data word holding a function's address (32).
TEST(Psf2Song, ModuleCarriesEveryRelocationType) {
  PSF2_SONG_REQUIRED();
  std::vector<uint8_t> irx = slurp(song_dir() / "lib" / "psf2.irx");
  ASSERT_GE(irx.size(), 52u);
  uint32_t shoff = le(irx, 32, 4), shentsize = le(irx, 46, 2), shnum = le(irx, 48, 2);
  std::map<uint32_t, int> count;
  uint32_t lo_after_lo = 0;
  for (uint32_t i = 0; i < shnum; ++i) {
    size_t sh = shoff + size_t(i) * shentsize;
    if (le(irx, sh + 4, 4) != 9) continue;
    uint32_t offset = le(irx, sh + 16, 4), size = le(irx, sh + 20, 4);
    uint32_t previous = 0;
    for (uint32_t k = 0; k + 8 <= size; k += 8) {
      uint32_t type = le(irx, offset + k + 4, 1);
      count[type] += 1;
      if (type == 6 && previous == 6) ++lo_after_lo;
      previous = type;
    }
  }
  EXPECT_GT(count[2], 0);  // R_MIPS_32
  EXPECT_GT(count[4], 0);  // R_MIPS_26
  EXPECT_GT(count[5], 0);  // R_MIPS_HI16
  EXPECT_GT(count[6], 0);  // R_MIPS_LO16
  EXPECT_GT(lo_after_lo, 0u);
  EXPECT_EQ(count.size(), 4u);
}

// The loader's relocation must give exactly the words that the linker produces when it
// links the same objects at the load address itself.
TEST(Psf2Song, RelocatedModuleEqualsModuleLinkedAtItsBase) {
  PSF2_SONG_REQUIRED();
  std::vector<uint8_t> irx = slurp(song_dir() / "lib" / "psf2.irx");
  std::vector<uint8_t> linked = slurp(song_dir() / "psf2_at_23f00.bin");
  ASSERT_FALSE(irx.empty());
  ASSERT_FALSE(linked.empty());
  std::unique_ptr<psx_instance> psx(new psx_instance{});
  psx_memory_init(psx.get());
  uint32_t base = irx_first_load_base;
  uint32_t pc = irx_load(psx.get(), irx.data(), uint32_t(irx.size()), &base);
  ASSERT_NE(pc, irx_load_failed);
  ASSERT_LE(linked.size(), base - irx_first_load_base);
  EXPECT_EQ(std::memcmp(psx->ram + irx_first_load_base, linked.data(), linked.size()), 0);
}

// Regression guard, not a statement of correctness: the FNV-1a hash of the first second of
// interleaved samples as this build produced them. The checks above say why the output is
// right; this one only notices any change. When an intended change moves it, say why in
// the commit.
TEST(Psf2Song, RegressionGuardFirstSecond) {
  PSF2_SONG_REQUIRED();
  const rendered& r = demo();
  ASSERT_GE(r.left.size(), 44100u);
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < 44100; ++i) {
    for (int16_t s : {r.left[i], r.right[i]}) {
      for (int b = 0; b < 2; ++b) {
        h ^= uint8_t(uint16_t(s) >> (8 * b));
        h *= 0x100000001B3ull;
      }
    }
  }
  EXPECT_EQ(h, 0xD36107E86F6C835ull);
}
