// ADPCM block decoding, with a memo of blocks already decoded.
//
// A block's 28 samples are a pure function of its header byte, its 14 data bytes and the two
// history values it starts from. Key-on clears the history, so every note of an instrument
// decodes the same blocks from the same histories again; a song spends most of its decoding
// on blocks it has decoded before. The memo keeps the samples of recent blocks by that key,
// per thread, and is only ever a cache: a hit gives exactly what decoding gives.
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spu/spu_voice_frame.h"

using namespace spu_detail;

namespace {

// Decoder filters (c0, c1); numbers 5-15 decode as filter 0.
constexpr int32_t filter_c0[16] = {0, 60, 115, 98, 122};
constexpr int32_t filter_c1[16] = {0, 0, -52, -55, -60};

// 32-bit two's-complement product (a diverging decoder history wraps, never traps).
int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The block's 16 bytes as two little-endian words, with the flag byte (bits 8-15 of lo)
// cleared: the flags never change the samples.
struct memo_key {
  uint64_t lo, hi;
  int32_t history1, history2;
};

// Only blocks whose samples all fit in 16 bits are kept (all but those of a diverging
// history). The keys are packed together (24 bytes each) and each entry's 28 samples fill one
// cache line of their own, so that a hit reads two lines at most, one of them shared with
// neighbouring keys.
constexpr uint32_t memo_bits = 12;  // 4096 entries: 352 KiB a thread
constexpr uint32_t memo_entries = 1u << memo_bits;
struct alignas(64) memo_samples {
  int16_t s[32];  // 28 used
};
struct memo_table {
  memo_samples samples[memo_entries];
  memo_key keys[memo_entries];
};

// The look-up reads the plain pointer (a thread_local with a trivial type needs no guard);
// the owner frees the table at thread exit and clears the pointer, so that a decoding later
// in the thread's exit makes a new table rather than reading a freed one.
thread_local memo_table* memo_ptr = nullptr;
struct memo_owner_record {
  memo_table* table = nullptr;
  ~memo_owner_record() {
    delete table;
    table = nullptr;
    memo_ptr = nullptr;
  }
};
thread_local memo_owner_record memo_owner;

[[gnu::noinline]] memo_table* make_memo() {
  memo_table* t = new (std::nothrow) memo_table();  // zeroed: every field is read
  if (!t) return nullptr;  // no memory: decode every block
  for (memo_key& k : t->keys) k.lo = 0xFF00;  // a stored flag byte of 0xFF marks an empty entry
  memo_owner.table = t;  // held none: memo_ptr was null
  memo_ptr = t;
  return t;
}

memo_table* memo() {
  memo_table* t = memo_ptr;
  return __builtin_expect(t != nullptr, 1) ? t : make_memo();
}

// One multiply for each word, in parallel, and the top bits of their sum: the look-up waits
// on this.
uint32_t memo_index(uint64_t lo, uint64_t hi, int32_t history1, int32_t history2) {
  const uint64_t histories = static_cast<uint32_t>(history1) | uint64_t{static_cast<uint32_t>(history2)} << 32;
  const uint64_t h = lo * 0x9E3779B97F4A7C15u ^ hi * 0xC2B2AE3D27D4EB4Fu ^ histories * 0x165667B19E3779F9u;
  return static_cast<uint32_t>(h >> (64 - memo_bits));
}

// The block at address (continuing at 0 past the end of sound RAM) as two words, read
// straight into registers.
void load_words(const uint8_t* ram, uint32_t address, uint64_t& lo, uint64_t& hi) {
  uint8_t block[16];
  const uint8_t* from = ram + address;
  if (address > spu_ram_size - 16) {
    for (uint32_t i = 0; i < 16; ++i) block[i] = ram[(address + i) & (spu_ram_size - 1)];
    from = block;
  }
  std::memcpy(&lo, from, 8);
  std::memcpy(&hi, from + 8, 8);
}

}  // namespace

void spu_decode_samples(const uint8_t* block, int32_t history1, int32_t history2, int32_t* out) {
  const uint32_t header = block[0];
  const int shift = static_cast<int>(header & 0xF);
  // Sample 2i from the low nibble of data byte i, 2i + 1 from the high one: the nibble in
  // bits 12-15 of a halfword, sign-extended, then shifted.
  alignas(16) int32_t nibbles[28];
#if defined(__SSE2__)
  {
    const __m128i b = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), 2);
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xF0)), zero = _mm_setzero_si128();
    const __m128i lo = _mm_and_si128(_mm_slli_epi16(b, 4), high), hi = _mm_and_si128(b, high);
    const __m128i first = _mm_unpacklo_epi8(lo, hi), second = _mm_unpackhi_epi8(lo, hi);
    // The nibble in bits 28-31 of a word shifted by 16 + shift gives the same value.
    const __m128i count = _mm_cvtsi32_si128(16 + shift);
    __m128i* n = reinterpret_cast<__m128i*>(nibbles);
    auto put = [&](int at, __m128i halfwords) {
      n[at] = _mm_sra_epi32(_mm_unpacklo_epi16(zero, halfwords), count);
      if (at < 6) n[at + 1] = _mm_sra_epi32(_mm_unpackhi_epi16(zero, halfwords), count);
    };
    put(0, _mm_unpacklo_epi8(zero, first));
    put(2, _mm_unpackhi_epi8(zero, first));
    put(4, _mm_unpacklo_epi8(zero, second));
    put(6, _mm_unpackhi_epi8(zero, second));
  }
#else
  for (uint32_t i = 0; i < 14; ++i) {
    const uint32_t byte = block[2 + i];
    nibbles[2 * i] = static_cast<int16_t>(static_cast<uint16_t>(byte << 12)) >> shift;
    nibbles[2 * i + 1] = static_cast<int16_t>(static_cast<uint16_t>((byte & 0xF0) << 8)) >> shift;
  }
#endif
  int32_t h1 = history1, h2 = history2;
  const int32_t c0 = filter_c0[header >> 4], c1 = filter_c1[header >> 4];
  if ((c0 | c1) == 0) {  // filter 0: the shifted nibbles themselves, no recurrence
    for (uint32_t i = 0; i < 28; ++i) out[i] = nibbles[i];
  } else {
#pragma GCC unroll 28
    for (uint32_t i = 0; i < 28; ++i) {
      const int32_t s = add32(add32(mul32(c0, h1) >> 6, mul32(c1, h2) >> 6), nibbles[i]);
      out[i] = s;
      h2 = h1;
      h1 = s;
    }
  }
}

void spu_decode_block(spu_state* spu, spu_voice* voice, uint32_t address) {
  const uint8_t* ram = spu->sound_ram;
  address &= spu_ram_size - 1;
  uint64_t lo, hi;
  load_words(ram, address, lo, hi);
  const uint32_t flags = static_cast<uint32_t>(lo >> 8) & 0xFF;
  lo &= ~uint64_t{0xFF00};
  const int32_t h1 = voice->history1, h2 = voice->history2;
  int32_t* out = voice->decoded;
  int32_t last1, last2;  // samples 27 and 26: the next block's histories
  memo_table* table = memo();
  const uint32_t i = memo_index(lo, hi, h1, h2);
  const memo_key* k = table ? &table->keys[i] : nullptr;
  if (k && ((k->lo ^ lo) | (k->hi ^ hi) | static_cast<uint32_t>(k->history1 ^ h1) |
            static_cast<uint32_t>(k->history2 ^ h2)) == 0) {
    const int16_t* s = table->samples[i].s;
    for (uint32_t j = 0; j < 28; ++j) out[j] = s[j];
    last1 = s[27];  // from the entry, not back from out
    last2 = s[26];
  } else {
    // From sound RAM itself unless the block wraps (the decoder never reads the flag byte).
    alignas(16) uint8_t wrapped[16];
    const uint8_t* block = ram + address;
    if (address > spu_ram_size - 16) {
      std::memcpy(wrapped, &lo, 8);
      std::memcpy(wrapped + 8, &hi, 8);
      block = wrapped;
    }
    spu_decode_samples(block, h1, h2, out);
    bool fits = k != nullptr;
    for (uint32_t j = 0; j < 28; ++j) fits &= out[j] == static_cast<int16_t>(out[j]);
    if (fits) {
      table->keys[i] = memo_key{lo, hi, h1, h2};
      for (uint32_t j = 0; j < 28; ++j) table->samples[i].s[j] = static_cast<int16_t>(out[j]);
    }
    last1 = out[27];
    last2 = out[26];
  }
  if (spu->ctrl & 0x40) spu_irq_test(spu, voice, address, flags);
  if ((flags & 4) && !voice->loop_locked) voice->loop_address = static_cast<int32_t>(address);
  int32_t next = static_cast<int32_t>((address + 16) & (spu_ram_size - 1));
  if (flags & 1) next = flags == 3 ? voice->loop_address : spu_address_ended;
  voice->current_address = next;
  voice->history1 = last1;
  voice->history2 = last2;
  voice->block_pos = 0;
  // No prefetch of the next block's entry: the table mostly sits in the nearer caches, and
  // hashing the next key cost as much as the fetch saved.
}
