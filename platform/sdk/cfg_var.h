// Persisted settings. Each is a static object with a GUID and an initial value; constructing
// it links it into this module's list, through which the host loads and saves its bytes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/sdk/guid.h"

class cfg_var {
 public:
  cfg_var(const cfg_var&) = delete;
  cfg_var& operator=(const cfg_var&) = delete;
  const GUID& get_guid() const { return guid_; }
  cfg_var* get_next() const { return next_; }
  // The bytes to persist; empty when there is nothing to store.
  virtual std::vector<uint8_t> get_data() const = 0;
  // Stored bytes; malformed data leaves the value unchanged.
  virtual void set_data(const uint8_t* data, size_t size) = 0;
  // Back to the initial value (what a freshly loaded module holds).
  virtual void reset() = 0;
  static cfg_var* list_head();

 protected:
  explicit cfg_var(const GUID& guid);
  ~cfg_var() = default;

 private:
  GUID guid_;
  cfg_var* next_;
};

// An integer setting, persisted as sizeof(T) little-endian bytes. Read from decoder threads
// while the user-interface thread may write it, hence atomic.
template <typename T>
class cfg_int_t final : public cfg_var {
  static_assert(std::is_integral_v<T>);

 public:
  cfg_int_t(const GUID& guid, T initial) : cfg_var(guid), initial_(initial), value_(initial) {}
  T get_value() const { return value_.load(std::memory_order_relaxed); }
  operator T() const { return get_value(); }  // NOLINT: reads like the integer it holds
  cfg_int_t& operator=(T v) {
    value_.store(v, std::memory_order_relaxed);
    return *this;
  }
  std::vector<uint8_t> get_data() const override {
    using U = std::make_unsigned_t<T>;
    U u = U(get_value());
    std::vector<uint8_t> out(sizeof(T));
    for (size_t i = 0; i < sizeof(T); i++) out[i] = uint8_t(u >> (8 * i));
    return out;
  }
  void set_data(const uint8_t* data, size_t size) override {
    using U = std::make_unsigned_t<T>;
    if (size != sizeof(T)) return;
    U u = 0;
    for (size_t i = 0; i < sizeof(T); i++) u |= U(U(data[i]) << (8 * i));
    value_.store(T(u), std::memory_order_relaxed);
  }
  void reset() override { value_.store(initial_, std::memory_order_relaxed); }

 private:
  const T initial_;
  std::atomic<T> value_;
};

// A window's placement (44 bytes when stored): the record size, flags, show state, the
// minimised and maximised positions and the normal rectangle, in screen coordinates.
struct window_placement {
  uint32_t length = 44;
  uint32_t flags = 0;
  uint32_t show_cmd = 0;
  int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
constexpr size_t window_placement_size = 44;

// A window placement setting; empty until a window has stored one.
class cfg_window_placement final : public cfg_var {
 public:
  explicit cfg_window_placement(const GUID& guid) : cfg_var(guid) {}
  bool get(window_placement* out) const;
  void set(const window_placement& placement);
  void clear();
  std::vector<uint8_t> get_data() const override;
  void set_data(const uint8_t* data, size_t size) override;
  void reset() override { clear(); }

 private:
  mutable std::mutex lock_;
  bool present_ = false;
  window_placement placement_;
};
