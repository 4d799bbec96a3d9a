// The filter thread's handoff: counters on their own cache lines, a short poll before sleeping,
// and a wake-up only for a side that sleeps.
#include "module/psf_filter_pipe.h"

#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// How long a side polls before it sleeps. Longer than the pump takes for a block while it
// renders flat out, so that the worker stays awake then; short against a block's playing time
// (5.8 ms), so that in playback it sleeps nearly all the time.
constexpr auto poll_time = std::chrono::microseconds(100);

// Waits until s.value differs from old and returns it: polls for poll_time, then sleeps.
uint32_t await_change(psf_filter_pipe::signal& s, uint32_t old) {
  uint32_t v = s.value.load(std::memory_order_acquire);
  if (v != old) return v;
  const auto until = std::chrono::steady_clock::now() + poll_time;
  for (int i = 1;; ++i) {
    v = s.value.load(std::memory_order_acquire);
    if (v != old) return v;
#ifdef __SSE2__
    _mm_pause();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  // Announced before the last look (all sequentially consistent): the raising side either
  // sees the sleeper and wakes it, or stored its value before that look.
  s.sleepers.fetch_add(1);
  while ((v = s.value.load()) == old) s.value.wait(old);
  s.sleepers.fetch_sub(1, std::memory_order_relaxed);
  return v;
}

void raise(psf_filter_pipe::signal& s, uint32_t v) {
  s.value.store(v);
  if (s.sleepers.load() != 0) s.value.notify_all();
}

// Filters stretch j, which the caller has taken, once j - 1 is done.
void filter_stretch(psf_filter_pipe* p, uint32_t j) {
  for (uint32_t v = p->finished.value.load(std::memory_order_acquire); v != j - 1;) v = await_change(p->finished, v);
  const uint32_t k = (j - 1) & 1;
  psf_filter_pipe::deferred_frames& d = p->deferred[k];
  const uint32_t first = d.first, n = p->frames[k];
  if (first < n) {
    spu_reverb_finish(p->spu, d.on, d.left + first, d.right + first, d.rev_left + first, d.rev_right + first,
                      n - first, p->slot[k] + 2 * first);
  }
  psf_output_filters(p->spu, p->slot[k], n);
  raise(p->finished, j);
}

void worker_loop(psf_filter_pipe* p) {
  for (;;) {
    uint32_t t = p->taken.load(std::memory_order_acquire);
    await_change(p->submitted, t);  // stretches up to submitted are handed over; taken <= submitted
    if (p->quit.load(std::memory_order_acquire)) return;
    if (p->taken.compare_exchange_strong(t, t + 1)) filter_stretch(p, t + 1);
  }
}

}  // namespace

void psf_pipe_wait(psf_filter_pipe* p, uint32_t seq) {
  for (uint32_t v = p->finished.value.load(std::memory_order_acquire); int32_t(v - seq) < 0;) {
    uint32_t t = p->taken.load(std::memory_order_acquire);
    if (int32_t(t - seq) < 0 && p->taken.compare_exchange_strong(t, t + 1)) {
      filter_stretch(p, t + 1);  // the worker has not come to it: the pump filters it itself
      v = p->finished.value.load(std::memory_order_acquire);
    } else if (int32_t(t - seq) >= 0) {
      v = await_change(p->finished, v);  // the worker is on one of them
    }
  }
}

void psf_pipe_drain(void* pipe) {
  auto* p = static_cast<psf_filter_pipe*>(pipe);
  psf_pipe_wait(p, p->count);
}

uint32_t psf_pipe_submit(psf_filter_pipe* p, uint32_t count) {
  psf_pipe_wait(p, p->count - 1);
  const uint32_t k = p->count & 1;
  const spu_state* spu = p->spu;
  const spu_deferred* from = spu->deferred;
  const uint32_t first = from && from->resolved < count ? from->resolved : count;
  std::memcpy(p->slot[k], spu->out_buffer, size_t(first) * 4);
  psf_filter_pipe::deferred_frames& d = p->deferred[k];
  d.first = first;
  d.on = spu->ctrl & 0x80;
  if (first < count) {
    const size_t bytes = size_t(count - first) * 4;
    std::memcpy(d.left + first, from->left + first, bytes);
    std::memcpy(d.right + first, from->right + first, bytes);
    std::memcpy(d.rev_left + first, from->rev_left + first, bytes);
    std::memcpy(d.rev_right + first, from->rev_right + first, bytes);
  }
  p->frames[k] = count;
  raise(p->submitted, ++p->count);
  return k;
}

psf_filter_pipe* psf_pipe_start(spu_state* spu) {
  auto* p = new (std::nothrow) psf_filter_pipe;
  if (!p) return nullptr;
  p->spu = spu;
  try {
    p->worker = std::thread(worker_loop, p);
  } catch (const std::system_error&) {
    delete p;
    return nullptr;
  }
  return p;
}

void psf_pipe_stop(psf_filter_pipe* p) {
  psf_pipe_wait(p, p->count);
  p->quit.store(true);
  raise(p->submitted, p->count + 1);
  p->worker.join();
  delete p;
}
