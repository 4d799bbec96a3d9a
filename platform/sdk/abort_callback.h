// Cancellation tokens. A cancelled token raises exception_aborted at the next check.
#pragma once
#include <atomic>

#include "platform/sdk/exceptions.h"

class abort_callback {
 public:
  virtual bool is_aborting() const = 0;
  void check() const {
    if (is_aborting()) throw exception_aborted();
  }

 protected:
  ~abort_callback() = default;
};

// Never signalled.
class abort_callback_dummy final : public abort_callback {
 public:
  bool is_aborting() const override { return false; }
};

// Signalled by abort(), from any thread.
class abort_callback_impl final : public abort_callback {
 public:
  bool is_aborting() const override { return aborting_.load(std::memory_order_acquire); }
  void abort() { aborting_.store(true, std::memory_order_release); }
  void reset() { aborting_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> aborting_{false};
};
