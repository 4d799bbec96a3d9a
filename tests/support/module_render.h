// A song through the library's render, as a player takes it: blocks heard first, a seek, then
// every block to the end.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "module/psf_module.h"
#include "module/psf_render.h"
#include "psf/psf_loader.h"

namespace test_psf {

// The library's render from seek_ms on (0: from the start) to the end: interleaved samples.
// play_first frames are heard before the seek; with threaded, the render's second thread
// runs; sizes gets the blocks' frames.
inline std::vector<int16_t> library_render(const std::string& path, uint32_t seek_ms, uint32_t play_first = 0,
                                           bool threaded = false, std::vector<uint32_t>* sizes = nullptr) {
  std::vector<int16_t> out;
  psf_register_default_loaders();
  psf_module* m = psf_open(&psf_stdio_ops, path.c_str());
  EXPECT_NE(m, nullptr) << path;
  if (!m) return out;
  if (threaded) {
    EXPECT_EQ(psf_render_filter_thread(&m->instance), 1);
  }
  int16_t* block = nullptr;
  for (uint32_t played = 0; played < play_first;) {
    const uint32_t n = m->render(&m->instance, &block);
    if (n == 0) break;
    played += n;
  }
  if (seek_ms) {
    EXPECT_EQ(m->seek(&m->instance, seek_ms), 1);
  }
  for (uint32_t n; (n = m->render(&m->instance, &block)) != 0;) {
    out.insert(out.end(), block, block + 2 * size_t(n));
    if (sizes) sizes->push_back(n);
  }
  psf_close_module(m, true);
  return out;
}

}  // namespace test_psf
