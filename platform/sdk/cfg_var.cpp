/*
 * Links settings into one list as they are constructed, and turns a window placement into bytes
 * and back. get_data writes the fields in the order set_data reads them, and set_data stores its
 * result through set, which takes the lock. That mutex covers the placement and its present flag
 * together.
 */
#include "platform/sdk/cfg_var.h"

namespace {
// A function-local static is initialised on first use, so settings constructed in other source
// files can link themselves in any order.
cfg_var*& head() {
  static cfg_var* list = nullptr;
  return list;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

cfg_var::cfg_var(const GUID& guid) : guid_(guid), next_(head()) { head() = this; }

cfg_var* cfg_var::list_head() { return head(); }

bool cfg_window_placement::get(window_placement* out) const {
  std::lock_guard<std::mutex> g(lock_);
  if (present_) *out = placement_;
  return present_;
}

void cfg_window_placement::set(const window_placement& placement) {
  std::lock_guard<std::mutex> g(lock_);
  placement_ = placement;
  // Forces the length that set_data requires, whatever the caller passed.
  placement_.length = window_placement_size;
  present_ = true;
}

void cfg_window_placement::clear() {
  std::lock_guard<std::mutex> g(lock_);
  present_ = false;
}

std::vector<uint8_t> cfg_window_placement::get_data() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<uint8_t> out;
  if (!present_) return out;
  const window_placement& w = placement_;
  put32(out, w.length);
  put32(out, w.flags);
  put32(out, w.show_cmd);
  for (int32_t v : {w.min_x, w.min_y, w.max_x, w.max_y, w.left, w.top, w.right, w.bottom})
    put32(out, uint32_t(v));
  return out;
}

void cfg_window_placement::set_data(const uint8_t* data, size_t size) {
  // The size is tested first, so get32 never reads a short buffer.
  if (size != window_placement_size || get32(data) != window_placement_size) return;
  window_placement w;
  w.flags = get32(data + 4);
  w.show_cmd = get32(data + 8);
  int32_t* fields[] = {&w.min_x, &w.min_y, &w.max_x, &w.max_y, &w.left, &w.top, &w.right, &w.bottom};
  // The last field, i = 7, starts at byte 40 and ends the 44-byte record.
  for (int i = 0; i < 8; i++) *fields[i] = int32_t(get32(data + 12 + 4 * i));
  set(w);
}
