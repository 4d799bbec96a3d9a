/*
 * Sorts handles by address and finds one by bisection in the sorted list.
 */
#include "platform/sdk/metadb.h"

#include <algorithm>
#include <functional>

namespace {
bool before(const metadb_handle_ptr& a, const metadb_handle_ptr& b) {
  return std::less<const metadb_handle*>()(a.get_ptr(), b.get_ptr());
}
}  // namespace

void metadb_handle_list::sort_by_pointer() { std::sort(items_.begin(), items_.end(), before); }

// The list must still be in the order sort_by_pointer gave it; among duplicates any matching
// position may come back, and pfc_infinite means absent.
size_t metadb_handle_list::bsearch_by_pointer(const metadb_handle_ptr& item) const {
  size_t lo = 0, hi = items_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (items_[mid].get_ptr() == item.get_ptr()) return mid;
    if (before(items_[mid], item)) lo = mid + 1;
    else hi = mid;
  }
  return pfc_infinite;
}
