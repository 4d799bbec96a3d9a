// The reverb's half-band filters: decimation of the sends to 22050 Hz and interpolation of the
// network's output back to 44100 Hz, over eight entries; the plain per-frame forms and the
// block forms. Only the reverb includes this.
#pragma once
#include <cstdint>

namespace spu_halfband {

inline constexpr int32_t halfband[8] = {1283, 5344, 10895, 15243, 15243, 10895, 5344, 1283};

// 32-bit two's-complement product.
inline int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Newest entry is history[p - 1], oldest history[p]. One instance per ring position, so that
// every index is a constant; both channels at once.
template <int32_t p>
inline void halfband_at(const int32_t* left, const int32_t* right, int32_t& out_left, int32_t& out_right) {
  int32_t l = 0, r = 0;
  for (int age = 0; age < 8; ++age) {
    l += mul32(left[(p - 1 - age) & 7], halfband[age]) >> 8;
    r += mul32(right[(p - 1 - age) & 7], halfband[age]) >> 8;
  }
  out_left = l;
  out_right = r;
}

using halfband_pair = void (*)(const int32_t*, const int32_t*, int32_t&, int32_t&);
inline constexpr halfband_pair halfband_by_pos[8] = {
    halfband_at<0>, halfband_at<1>, halfband_at<2>, halfband_at<3>,
    halfband_at<4>, halfband_at<5>, halfband_at<6>, halfband_at<7>,
};

inline void halfband_filter(const int32_t* left, const int32_t* right, int32_t p, int32_t& out_left,
                     int32_t& out_right) {
  halfband_by_pos[p & 7](left, right, out_left, out_right);
}

// Half-band filter over eight entries in time order, oldest first (the taps are symmetric,
// and the sum of shifted products cannot overflow: entries are sums of 16-bit mixes).
inline int32_t halfband_linear(const int32_t* e) {
  int32_t sum = 0;
  for (int age = 0; age < 8; ++age) sum += mul32(e[7 - age], halfband[age]) >> 8;
  return sum;
}

// Block forms (spu_halfband.cpp); entries are one channel's values in time order.
// For tick k < ticks: halfband_linear(entries + first + 2k) >> 8, the network's input.
void halfband_decimate(const int32_t* entries, uint32_t first, uint32_t ticks, int32_t* out);
// The wet signal while every second output entry is 0: tick k's output is the entry of frame
// z + 2k (z = 0 or 1), the other frames push zeros, and ticks[-4..-1] are the four tick outputs
// before the block. Adds the half-band sum of the eight newest entries >> 7 to mix[f] for every
// frame f < frames.
void halfband_interpolate(const int32_t* ticks, uint32_t z, uint32_t frames, int32_t* mix);

}  // namespace spu_halfband
