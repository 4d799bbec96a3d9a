// Voice mix. |out| <= 32783 and volumes are -16384..16383, so a scaled output
// (out * volume) >> 15 is within 16391 and the saturating 16-bit add after every voice,
// raising -32768 to -32767, is the clamp of the plain mix.
#include "spu/spu_voice_mix.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>

#include "spu/spu_simd.h"
#endif

#include "spu/spu_voice_frame.h"

namespace spu_detail {
namespace {

#if defined(__SSE2__)
// Exact (out * volume) >> 15 for any output, four lanes: with out = 2a + b (a = out >> 1,
// b = out & 1) the product is a * 2volume + b * volume, one 16-bit pair product per lane.
// pair holds (2volume, volume) in each lane.
inline __m128i scaled_exact(__m128i o, __m128i pair) {
  // The mask leaves a's low 16 bits in the low half of the lane and b goes to the high half,
  // matching the order in pair. The arithmetic shift rounds down, so b is 0 or 1 for negative
  // outputs too: -3 splits into a = -2, b = 1. An output of 32783 gives a = 16391, which fits a
  // signed halfword where the output itself would not.
  const __m128i ab = _mm_or_si128(_mm_and_si128(_mm_srai_epi32(o, 1), _mm_set1_epi32(0xFFFF)),
                                  _mm_slli_epi32(_mm_and_si128(o, _mm_set1_epi32(1)), 16));
  return _mm_srai_epi32(_mm_madd_epi16(ab, pair), 15);
}

// The mask matters for negative volumes, whose sign bits would otherwise fill the high half. For
// volume -3 the halves are 0xFFFA (-6) and 0xFFFD (-3).
__m128i volume_pair(int32_t volume) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(2 * volume) & 0xFFFF) |
                                             static_cast<uint32_t>(volume) << 16));
}

// Eight frames' outputs packed to 16 bits in o; exact unless a lane saturated, which only
// outputs beyond -32768..32767 do, and then the lane is 32767 or -32768.
inline bool maybe_saturated(__m128i o) {
  const __m128i edge = _mm_or_si128(_mm_cmpeq_epi16(o, _mm_set1_epi16(32767)),
                                    _mm_cmpeq_epi16(o, _mm_set1_epi16(-32768)));
  // An output of exactly 32767 or -32768 also counts as saturated. That costs only the slower
  // path, which gives the same result.
  return _mm_movemask_epi8(edge) != 0;
}

// For a 16-bit output, (out * 2volume) >> 16 is (out * volume) >> 15, and 2volume fits 16 bits.
template <bool sends>
void mix_sse2(const spu_voice& v, const int32_t* __restrict outs, uint32_t frames,
              voice_mix& __restrict sums, spu_mix_block* __restrict mix, bool first_mix,
              bool first_send) {
  // Doubling leaves no room above the volume range: 16383 becomes 32766, but 16384 would become
  // 32768 and wrap to -32768, flipping the sign.
  const __m128i hl = _mm_set1_epi16(static_cast<int16_t>(2 * v.volume_left));
  const __m128i hr = _mm_set1_epi16(static_cast<int16_t>(2 * v.volume_right));
  const __m128i low = _mm_set1_epi16(-32767);
  // There is no tail loop, so a count of 20 touches entries 0..23. outs, sums and mix must all
  // have room for a whole last step.
  for (uint32_t f = 0; f < frames; f += 8) {
    const __m128i o0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(outs + f));
    const __m128i o1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(outs + f + 4));
    const __m128i o = _mm_packs_epi32(o0, o1);
    __m128i l, r;
    if (maybe_saturated(o)) [[unlikely]] {
      const __m128i wl = volume_pair(v.volume_left), wr = volume_pair(v.volume_right);
      // The exact path works from the 32-bit outputs, not from o, which has already lost the
      // excess. This second pack cannot saturate, since the scaled values stay within 16391.
      l = _mm_packs_epi32(scaled_exact(o0, wl), scaled_exact(o1, wl));
      r = _mm_packs_epi32(scaled_exact(o0, wr), scaled_exact(o1, wr));
    } else {
      // The high half of the product rounds down just as the shift does: -3 at volume 8192 is
      // -49152 >> 16 = -1, and -24576 >> 15 = -1.
      l = _mm_mulhi_epi16(o, hl);
      r = _mm_mulhi_epi16(o, hr);
    }
    // The first voice overwrites the sums, so whatever they held before does not matter, and a
    // single contribution is too small to need the clamp. Later voices must pass first_mix false
    // or they discard the mix so far. These pointers are dereferenced directly, so the sums must
    // be 16-byte aligned.
    __m128i* ls = reinterpret_cast<__m128i*>(sums.left + f);
    __m128i* rs = reinterpret_cast<__m128i*>(sums.right + f);
    *ls = first_mix ? l : _mm_max_epi16(_mm_adds_epi16(*ls, l), low);
    *rs = first_mix ? r : _mm_max_epi16(_mm_adds_epi16(*rs, r), low);
    if constexpr (sends) {
      auto add = [&](int32_t* a, __m128i x) {
        __m128i* p = reinterpret_cast<__m128i*>(a + f);
        // Pairing each halfword with itself and shifting right by 16 sign-extends it: 0xFFFE
        // becomes 0xFFFEFFFE, then -2. The send sums are kept in 32 bits and are not clamped here.
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        _mm_storeu_si128(p, first_send ? lo : _mm_add_epi32(_mm_loadu_si128(p), lo));
        _mm_storeu_si128(p + 1, first_send ? hi : _mm_add_epi32(_mm_loadu_si128(p + 1), hi));
      };
      add(mix->rev_left, l);
      add(mix->rev_right, r);
    }
  }
}

// (out * volume) >> 15 in 32 bits: |out * volume| < 2^30.
__attribute__((target("avx2"))) inline __m256i scaled_avx2(__m256i o, int32_t volume) {
  return _mm256_srai_epi32(_mm256_mullo_epi32(o, _mm256_set1_epi32(volume)), 15);
}

// Adds the sixteen 16-bit values x, sign-extended, to a[0..15] (first: stores them there).
__attribute__((target("avx2"))) inline void add_sends_avx2(int32_t* a, __m256i x, bool first) {
  __m256i* p = reinterpret_cast<__m256i*>(a);
  const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(x));
  const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1));
  _mm256_storeu_si256(p, first ? lo : _mm256_add_epi32(_mm256_loadu_si256(p), lo));
  _mm256_storeu_si256(p + 1, first ? hi : _mm256_add_epi32(_mm256_loadu_si256(p + 1), hi));
}

// packs works within 128-bit lanes; the permute puts the frames back in order.
__attribute__((target("avx2"))) inline __m256i packs_in_order(__m256i a, __m256i b) {
  // The pack yields the quarters a low, b low, a high, b high; selecting 0, 2, 1, 3 makes that a
  // low, a high, b low, b high.
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}

// The same, sixteen frames a step.
template <bool sends>
__attribute__((target("avx2"))) void mix_avx2(const spu_voice& v, const int32_t* __restrict outs,
                                              uint32_t frames, voice_mix& __restrict sums,
                                              spu_mix_block* __restrict mix, bool first_mix,
                                              bool first_send) {
  const __m256i hl = _mm256_set1_epi16(static_cast<int16_t>(2 * v.volume_left));
  const __m256i hr = _mm256_set1_epi16(static_cast<int16_t>(2 * v.volume_right));
  const __m256i low = _mm256_set1_epi16(-32767);
  const __m256i top = _mm256_set1_epi16(32767), bottom = _mm256_set1_epi16(-32768);
  for (uint32_t f = 0; f < frames; f += 16) {
    const __m256i o0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(outs + f));
    const __m256i o1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(outs + f + 8));
    const __m256i o = packs_in_order(o0, o1);
    __m256i l, r;
    const __m256i edge = _mm256_or_si256(_mm256_cmpeq_epi16(o, top), _mm256_cmpeq_epi16(o, bottom));
    if (!_mm256_testz_si256(edge, edge)) [[unlikely]] {
      // With a 32-bit lane multiply at hand, the outputs need no splitting into halves as in
      // scaled_exact.
      l = packs_in_order(scaled_avx2(o0, v.volume_left), scaled_avx2(o1, v.volume_left));
      r = packs_in_order(scaled_avx2(o0, v.volume_right), scaled_avx2(o1, v.volume_right));
    } else {
      l = _mm256_mulhi_epi16(o, hl);
      r = _mm256_mulhi_epi16(o, hr);
    }
    __m256i* ls = reinterpret_cast<__m256i*>(sums.left + f);
    __m256i* rs = reinterpret_cast<__m256i*>(sums.right + f);
    *ls = first_mix ? l : _mm256_max_epi16(_mm256_adds_epi16(*ls, l), low);
    *rs = first_mix ? r : _mm256_max_epi16(_mm256_adds_epi16(*rs, r), low);
    if constexpr (sends) {
      add_sends_avx2(mix->rev_left + f, l, first_send);
      add_sends_avx2(mix->rev_right + f, r, first_send);
    }
  }
}

// The sums to the block's mix, sixteen frames a step.
__attribute__((target("avx2"))) void finish_avx2(const voice_mix& sums, uint32_t frames, spu_mix_block* mix) {
  // The loads from the sums need 32-byte alignment; the stores to the mix do not.
  for (uint32_t f = 0; f < frames; f += 16) {
    const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(sums.left + f));
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(sums.right + f));
    // Passing true stores the widened sums, replacing what the block's mix held.
    add_sends_avx2(mix->left + f, l, true);
    add_sends_avx2(mix->right + f, r, true);
  }
}
#endif

}  // namespace

// Voices must come in a fixed order, because the clamp after each one makes the result depend on
// it: 30000 + 10000 - 10000 ends at 22767, not 30000. With SSE2, left and right gather in sums
// until finish_voice_mix, while the sends go straight to mix.
void mix_voice_outputs(const spu_voice& v, const int32_t* outs, uint32_t frames, bool send,
                       voice_mix& sums, spu_mix_block* mix, bool first_mix, bool first_send) {
  frames = mix_rounded(frames);
#if defined(__SSE2__)
  // The AVX2 functions carry their own target attribute, so this check alone decides whether their
  // instructions run.
  if (spu_simd() == spu_simd_avx2) {
    if (send) {
      mix_avx2<true>(v, outs, frames, sums, mix, first_mix, first_send);
    } else {
      // Without sends the last flag is not read, so its value is irrelevant.
      mix_avx2<false>(v, outs, frames, sums, mix, first_mix, false);
    }
  } else if (send) {
    mix_sse2<true>(v, outs, frames, sums, mix, first_mix, first_send);
  } else {
    mix_sse2<false>(v, outs, frames, sums, mix, first_mix, false);
  }
#else
  (void)sums;
  (void)first_mix;
  (void)first_send;
  // This form adds directly to mix and ignores the first flags, so mix has to be zero before the
  // first voice.
  const int32_t vl = v.volume_left, vr = v.volume_right;
  for (uint32_t f = 0; f < frames; ++f) {
    const int32_t l = (outs[f] * vl) >> 15, r = (outs[f] * vr) >> 15;
    mix->left[f] = clamp16(mix->left[f] + l);
    mix->right[f] = clamp16(mix->right[f] + r);
    if (send) {
      mix->rev_left[f] += l;
      mix->rev_right[f] += r;
    }
  }
#endif
}

// Runs once after the block's last voice. mixed and sent tell whether any voice wrote the sums or
// the sends; if none did, they hold no result for this block and zeros take their place. Without
// SSE2 there is nothing to do, as mix is already complete.
void finish_voice_mix(const voice_mix& sums, bool mixed, bool sent, uint32_t frames, spu_mix_block* mix) {
#if defined(__SSE2__)
  // The sends are settled first because the branch for an unmixed block returns early.
  if (!sent) {
    std::memset(mix->rev_left, 0, sizeof mix->rev_left);
    std::memset(mix->rev_right, 0, sizeof mix->rev_right);
  }
  if (!mixed) {
    std::memset(mix->left, 0, sizeof mix->left);
    std::memset(mix->right, 0, sizeof mix->right);
    return;
  }
  if (spu_simd() == spu_simd_avx2) {
    finish_avx2(sums, frames, mix);
    return;
  }
  for (uint32_t f = 0; f < frames; f += 8) {
    auto put = [&](int32_t* a, const int16_t* s) {
      const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(s + f));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + f), _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + f + 4), _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
    };
    put(mix->left, sums.left);
    put(mix->right, sums.right);
  }
#else
  (void)sums;
  (void)mixed;
  (void)sent;
  (void)frames;
  (void)mix;
#endif
}

}  // namespace spu_detail
