// Sound DMA (channel 4) between emulated memory and sound RAM, and the sound interrupt.
#include <unordered_set>
#include <vector>

#include "cpu/psx_instance.h"
#include "spu/spu.h"

namespace {

// Sound-RAM byte of the transfer halfword, or null while the address lies outside.
uint8_t* transfer_halfword(spu_state* spu) {
  if (spu->transfer_address >= spu_ram_size) return nullptr;
  return spu->sound_ram + (spu->transfer_address & ~1u);
}

uint8_t* emulated(spu_state* spu, uint32_t address) {
  return spu->instance ? psx_translate(spu->instance, address) : nullptr;
}

void advance(spu_state* spu) {
  spu->transfer_address += 2;
  if (spu->transfer_address > spu_ram_size - 1) spu->transfer_address = 0;
}

// n advances at once. From an even address inside sound RAM the address just counts
// halfwords modulo its size; an odd one or one outside takes single steps until it wraps to 0,
// which is at most one pass over sound RAM.
void skip(spu_state* spu, uint32_t n) {
  for (; n > 0 && (spu->transfer_address & 1 || spu->transfer_address >= spu_ram_size); --n) advance(spu);
  if (n == 0) return;
  const uint32_t halfwords = spu_ram_size / 2;
  spu->transfer_address = 2 * ((spu->transfer_address / 2 + n % halfwords) % halfwords);
}

}  // namespace

void spu_dma_to_sound(spu_state* spu, uint32_t main_address, uint32_t count) {
  const int32_t n = static_cast<int32_t>(count);
  if (n > 0) spu_reverb_sync_ram(spu, spu->transfer_address, spu->transfer_address + 2 * uint64_t(count));
  for (int32_t i = 0; i < n; ++i) {
    // Each halfword is translated on its own: mirrors and unmapped pages decide.
    const uint8_t* src = emulated(spu, main_address + 2 * static_cast<uint32_t>(i));
    uint8_t* dst = transfer_halfword(spu);
    if (dst) {
      dst[0] = src ? src[0] : 0;
      dst[1] = src ? src[1] : 0;
    }
    advance(spu);
  }
}

namespace {

// One page's share of a download: halfwords [first, first + count) of the transfer, all
// starting in the page at address, written through host block base.
struct download_run {
  uint32_t address, first, count;
  const uint8_t* base;
  bool live;
};

// The runs of a download that start in mapped pages. After the first, every run but the
// last covers a whole page (0x8000 halfwords), so the runs that write through one host block
// cover the same bytes, and the first and last ones a part of them: only the runs after the
// last whole one of their block decide its bytes. The others are marked dead.
std::vector<download_run> download_runs(spu_state* spu, uint32_t main_address, int32_t count) {
  std::vector<download_run> runs;
  uint32_t address = main_address, first = 0;
  for (int32_t left = count; left > 0;) {
    const uint32_t in_page = (0x10000 - (address & 0xFFFF) + 1) / 2;  // halfwords starting here
    const int32_t n = left < static_cast<int32_t>(in_page) ? left : static_cast<int32_t>(in_page);
    if (const uint8_t* p = emulated(spu, address))
      runs.push_back({address, first, static_cast<uint32_t>(n), p - (address & 0xFFFF), true});
    address += 2 * static_cast<uint32_t>(n);
    first += static_cast<uint32_t>(n);
    left -= n;
  }
  std::unordered_set<const uint8_t*> whole_later;
  for (size_t i = runs.size(); i-- > 0;) {
    download_run& r = runs[i];
    if (whole_later.count(r.base) != 0) r.live = false;
    if (r.count == 0x8000) whole_later.insert(r.base);
  }
  return runs;
}

}  // namespace

void spu_dma_from_sound(spu_state* spu, uint32_t main_address, uint32_t count) {
  // Page by page: the halfwords aimed at an unmapped page are dropped, so such a run only
  // moves the transfer address, as do runs whose bytes a later run writes again. A count of
  // 2^31 then costs at most one write of each host block.
  if (static_cast<int32_t>(count) > 0)
    spu_reverb_sync_ram(spu, spu->transfer_address, spu->transfer_address + 2 * uint64_t(count));
  uint32_t done = 0;
  for (const download_run& r : download_runs(spu, main_address, static_cast<int32_t>(count))) {
    if (!r.live) continue;
    skip(spu, r.first - done);
    for (uint32_t i = 0; i < r.count; ++i) {
      uint8_t* dst = emulated(spu, r.address + 2 * i);
      const uint8_t* src = transfer_halfword(spu);
      dst[0] = src ? src[0] : 0;
      dst[1] = src ? src[1] : 0;
      advance(spu);
    }
    done = r.first + r.count;
  }
  if (static_cast<int32_t>(count) > 0) skip(spu, count - done);
}

// Window: the 16 bytes after the block's first byte, and for an ending or repeating block
// also the 16 bytes up to the loop target (loop_address before this block changes it).
void spu_irq_test(spu_state* spu, const spu_voice* voice, uint32_t address, uint32_t flags) {
  if (spu->irq_address == spu_irq_none) return;
  const int64_t irq = spu->irq_address;
  const int64_t a = address;
  const int64_t loop = voice->loop_address;
  const bool hit = (a < irq && irq <= a + 16) || ((flags & 1) && loop - 16 < irq && irq <= loop);
  if (hit && spu->instance) psx_raise_spu_irq(spu->instance);
}
