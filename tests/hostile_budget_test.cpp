// Hostile programs that try to make one render call take unbounded host time: BIOS string
// calls over 512 KiB, sound DMA loops with the largest block counts, memset/memcpy over RAM,
// an interrupt storm whose handler never returns. Every render call must return within
// 50 ms of host time (scaled for sanitizer builds; the fastest of a few runs counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "module/psf_module.h"
#include "psf/psf_loader.h"
#include "spu/spu.h"
#include "support/mips_asm.h"
#include "support/psf_build.h"

namespace {

using namespace mips;

enum : uint32_t { v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, t2 = 10, t3 = 11, s0 = 16, s1 = 17 };

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double slow_build = 8.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr double slow_build = 8.0;
#else
constexpr double slow_build = 1.0;
#endif
#else
constexpr double slow_build = 1.0;
#endif

// A program at 0x80010000 written word by word, with backward branches to marks.
struct program {
  std::vector<uint32_t> w;
  uint32_t here() const { return 0x80010000u + 4 * uint32_t(w.size()); }
  void li(uint32_t r, uint32_t v) {
    w.push_back(lui(r, v >> 16));
    w.push_back(ori(r, r, v & 0xFFFF));
  }
  void bne_to(uint32_t rs, uint32_t rt, uint32_t mark) {
    w.push_back(bne(rs, rt, offset(here(), mark)));
    w.push_back(nop());
  }
  void b_to(uint32_t mark) { bne_to(0, 0, mark), w[w.size() - 2] = beq(0, 0, offset(here() - 8, mark)); }
  void call(uint32_t vector, uint32_t number) {
    li(t2, vector);
    w.push_back(jalr(31, t2));
    w.push_back(addiu(t1, 0, int32_t(number)));
  }
  // Bytes [from, to) set to value by a store loop.
  void fill(uint32_t from, uint32_t to, uint32_t value) {
    li(s0, from);
    li(s1, to);
    w.push_back(addiu(t0, 0, int32_t(value)));
    const uint32_t loop = here();
    w.push_back(sb(t0, 0, s0));
    w.push_back(addiu(s0, s0, 1));
    bne_to(s0, s1, loop);
  }
};

constexpr uint32_t text = 0x80100000, text_end = 0x80180000;  // 512 KiB of 'a'
constexpr uint32_t set = 0x80190000;                            // 0x80-0xFF, then one more byte

// A loop of one A0 string call over the 512 KiB string, with a 129-byte set whose last
// byte is `last` ('a' for strspn, so that every byte is in the set; 'b' for the others).
program string_call(uint32_t number, uint32_t last) {
  program p;
  p.fill(text, text_end, 'a');
  p.fill(set, set + 0x80, 0);
  p.li(s0, set);
  p.w.push_back(addiu(t0, 0, 0x80));
  const uint32_t loop = p.here();
  p.w.push_back(sb(t0, 0, s0));
  p.w.push_back(addiu(s0, s0, 1));
  p.w.push_back(addiu(t0, t0, 1));
  p.w.push_back(slti(t3, t0, 0x100));
  p.bne_to(t3, 0, loop);
  p.w.push_back(addiu(t0, 0, int32_t(last)));
  p.w.push_back(sb(t0, 0, s0));
  const uint32_t again = p.here();
  p.li(a0, text);
  p.li(a1, set);
  p.call(0xA0, number);
  p.b_to(again);
  return p;
}

// Sound DMA with BCR 0xFFFFFFFF into (or from) mapped RAM, again and again.
program dma_loop(uint32_t control, bool set_transfer_address) {
  program p;
  p.li(t0, 0x1F801000);
  p.li(t1, 0x0FFFFFFF);
  p.w.push_back(sw(t1, 0x0F0, t0));
  if (set_transfer_address) p.w.push_back(sh(0, 0xDA6, t0));
  const uint32_t again = p.here();
  p.li(t1, 0x80100000);
  p.w.push_back(sw(t1, 0x0C0, t0));
  p.li(t1, 0xFFFFFFFF);
  p.w.push_back(sw(t1, 0x0C4, t0));
  p.li(t1, control);
  p.w.push_back(sw(t1, 0x0C8, t0));
  p.b_to(again);
  return p;
}

// memset (0x2B) or memcpy (0x2A) over RAM above the program, again and again.
program memory_loop(uint32_t number) {
  program p;
  const uint32_t again = p.here();
  p.li(a0, 0x80020000);
  p.li(a1, number == 0x2B ? 0x55 : 0x80000000);
  p.li(a2, 0x1E0000);
  p.call(0xA0, number);
  p.b_to(again);
  return p;
}

// The vertical-blank event calls a handler that loops for ever; interrupts on.
program interrupt_storm() {
  program p;
  const uint32_t start = p.here();
  p.w.resize(p.w.size() + 2 * 64, 0);  // room for the setup, filled in below
  const uint32_t handler = p.here();
  p.w.push_back(addiu(v1, v1, 1));
  p.w.push_back(j(handler));
  p.w.push_back(nop());
  program s;
  s.li(a0, 0xF2000003);
  s.li(a1, 2);
  s.li(a2, 0x1000);
  s.li(a3, handler);
  s.call(0xB0, 0x08);  // OpenEvent
  s.w.push_back(addu(a0, v0, 0));
  s.call(0xB0, 0x0C);  // EnableEvent
  s.li(a0, 3);
  s.li(a1, 0);
  s.call(0xC0, 0x0A);  // ChangeClearRCnt
  s.li(a0, 3);
  s.call(0xB0, 0x04);  // StartRCnt
  s.w.push_back(addiu(a0, 0, 2));
  s.w.push_back(syscall());  // interrupts on
  const uint32_t idle = s.here();
  s.w.push_back(addiu(v1, v1, 1));
  s.b_to(idle);
  EXPECT_LE(s.w.size(), 128u);
  std::copy(s.w.begin(), s.w.end(), p.w.begin() + (start - 0x80010000u) / 4);
  return p;
}

// The slowest render call of one run of about `seconds` of audio, in host milliseconds.
// A call slower than give_up_ms ends the run.
double slowest_call(const std::string& path, double seconds, double give_up_ms) {
  psf_register_default_loaders();
  psf_module* m = psf_open(&psf_stdio_ops, path.c_str());
  EXPECT_NE(m, nullptr);
  if (!m) return 1e9;
  double slowest = 0;
  for (int calls = 0; calls < 200 && m->instance.spu && m->instance.spu->sample_count < uint32_t(seconds * 44100);
       ++calls) {
    int16_t* block = nullptr;
    const auto t = std::chrono::steady_clock::now();
    const uint32_t n = m->render(&m->instance, &block);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    slowest = std::max(slowest, ms);
    if (n == 0 || ms > give_up_ms) break;  // ended, or already far over
  }
  psf_close_module(m, false);
  return slowest;
}

TEST(HostileBudget, EveryRenderCallReturnsWithin50Ms) {
  const struct {
    const char* name;
    std::function<program()> make;
  } cases[] = {
      {"strcspn", [] { return string_call(0x22, 'b'); }},
      {"strpbrk", [] { return string_call(0x20, 'b'); }},
      {"strspn", [] { return string_call(0x21, 'a'); }},
      {"strtok", [] { return string_call(0x23, 'b'); }},
      {"dma_to_sound", [] { return dma_loop(0x01000201, false); }},
      {"dma_to_sound_aligned", [] { return dma_loop(0x01000201, true); }},
      {"dma_from_sound", [] { return dma_loop(0x01000200, false); }},
      {"dma_from_sound_aligned", [] { return dma_loop(0x01000200, true); }},
      {"memset", [] { return memory_loop(0x2B); }},
      {"memcpy", [] { return memory_loop(0x2A); }},
      {"interrupt_storm", [] { return interrupt_storm(); }},
  };
  const auto dir = test_psf::temp_dir("budget");
  const double bound = 50.0 * slow_build;
  for (const auto& c : cases) {
    const std::string path = (dir / (std::string(c.name) + ".psf")).string();
    test_psf::write_file(path, test_psf::container(test_psf::exe_image({.words = c.make().w}), "length=10\nfade=0\n"));
    double best = 1e9;
    for (int run = 0; run < 3 && best > bound; ++run) best = std::min(best, slowest_call(path, 3.0, 10 * bound));
    EXPECT_LE(best, bound) << c.name << ": slowest render call in ms";
    std::printf("%-24s slowest render call %.2f ms\n", c.name, best);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
