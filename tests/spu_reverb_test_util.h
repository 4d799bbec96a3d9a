// The reverb tests' comparison of a block-rendered sound processor with a frame-by-frame one.
#pragma once
#include <gtest/gtest.h>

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
