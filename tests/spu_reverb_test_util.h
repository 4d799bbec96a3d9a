// The reverb tests' comparison of a block-rendered sound processor with a frame-by-frame one.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "spu/spu.h"

// The reverb's position, both histories and sound RAM agree (use under ASSERT_NO_FATAL_FAILURE).
inline void expect_same_reverb(const spu_state* b, const spu_state* p, const std::string& where) {
  ASSERT_EQ(b->reverb.work_pos, p->reverb.work_pos) << where;
  ASSERT_EQ(b->reverb_in_pos, p->reverb_in_pos) << where;
  ASSERT_EQ(b->reverb_out_pos, p->reverb_out_pos) << where;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(b->reverb_in_left[i], p->reverb_in_left[i]) << where;
    ASSERT_EQ(b->reverb_in_right[i], p->reverb_in_right[i]) << where;
    ASSERT_EQ(b->reverb_out_left[i], p->reverb_out_left[i]) << where;
    ASSERT_EQ(b->reverb_out_right[i], p->reverb_out_right[i]) << where;
  }
  ASSERT_EQ(std::memcmp(b->sound_ram, p->sound_ram, spu_ram_size), 0) << where;
}

// n frames of sends through spu_reverb_block on b, adding to left and right, and frame by
// frame through spu_reverb_step on p, adding to copies of them: the mix, the reverb state and
// sound RAM must agree (use under ASSERT_NO_FATAL_FAILURE).
inline void expect_block_as_steps(spu_state* b, spu_state* p, uint32_t n, const int32_t* rev_left,
                                  const int32_t* rev_right, int32_t* left, int32_t* right,
                                  const std::string& where) {
  int32_t frame_left[spu_block_frames], frame_right[spu_block_frames];
  std::copy(left, left + n, frame_left);
  std::copy(right, right + n, frame_right);
  spu_reverb_block(b, n, rev_left, rev_right, left, right);
  for (uint32_t f = 0; f < n; ++f) spu_reverb_step(p, rev_left[f], rev_right[f], frame_left[f], frame_right[f]);
  for (uint32_t f = 0; f < n; ++f) {
    ASSERT_EQ(left[f], frame_left[f]) << where << " frame " << f;
    ASSERT_EQ(right[f], frame_right[f]) << where << " frame " << f;
  }
  ASSERT_NO_FATAL_FAILURE(expect_same_reverb(b, p, where));
}
