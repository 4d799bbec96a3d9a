/*
 * Keeps one item per path together with the record last read through the decoders, and applies
 * queued filters to items on request. handle_for makes an item and fills it through refresh;
 * queue_update just stores a request, and run_pending_updates later edits and commits the files
 * and refreshes the items it saved. The items, their records and the queue share one recursive
 * mutex, which database_lock also takes, so a thread that holds it can still call back into the
 * host.
 */
#include "platform/core/metadb_host.h"

#include "platform/core/input_helpers.h"

namespace {
class metadb_handle_impl : public metadb_handle {
 public:
  explicit metadb_handle_impl(std::string path) : path_(std::move(path)) {}
  const char* get_path() const override { return path_.c_str(); }
  // Hands out a pointer to the cached record itself, not a copy. refresh overwrites that record in
  // place, so the pointer is to be used while the metadata lock is held.
  bool get_info_locked(const file_info*& out) const override {
    if (!has_info_) return false;
    out = &info_;
    return true;
  }
  // Null marks the record as absent; the old contents stay in info_ but are no longer handed out.
  void set_info(const file_info* info) {
    has_info_ = info != nullptr;
    if (info) info_.copy(*info);
  }

 private:
  std::string path_;
  bool has_info_ = false;
  file_info_impl info_;
};

metadb_handle_impl* impl(const metadb_handle_ptr& p) {
  return static_cast<metadb_handle_impl*>(p.get_ptr());
}

class metadb_impl : public metadb {
 public:
  void database_lock() override { metadb_host::get().lock().lock(); }
  void database_unlock() override { metadb_host::get().lock().unlock(); }
};

class metadb_io_impl : public metadb_io_v2 {
 public:
  void update_info_async(const metadb_handle_list& items, service_ptr_t<file_info_filter> filter,
                         HWND parent, unsigned op_flags,
                         service_ptr_t<completion_notify> notify) override {
    metadb_host::get().queue_update(items, std::move(filter), std::move(notify));
  }
};

service_factory_single_t<metadb_impl> g_metadb;
service_factory_single_t<metadb_io_impl> g_metadb_io;

// The record of path as the decoders read it; false when they cannot.
bool read_record(const std::string& path, file_info_impl& out) {
  try {
    abort_callback_dummy abort;
    input_read_info(path.c_str(), out, abort);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

metadb_host& metadb_host::get() {
  static metadb_host host;
  return host;
}

metadb_handle_ptr metadb_host::handle_for(const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Paths are compared as plain text, so two spellings of one file make two items.
  for (const metadb_handle_ptr& item : items_)
    if (path == item->get_path()) return item;
  metadb_handle_ptr item(new service_impl_t<metadb_handle_impl>(path));
  items_.push_back(item);
  // refresh locks the mutex already held here, which works because it is recursive.
  refresh(item);
  return item;
}

void metadb_host::refresh(const metadb_handle_ptr& item) {
  file_info_impl info;
  // The decoder runs before this function takes the lock, which then covers just the copy into the
  // item.
  bool ok = read_record(item->get_path(), info);
  std::lock_guard<std::recursive_mutex> g(lock_);
  impl(item)->set_info(ok ? &info : nullptr);
}

void metadb_host::queue_update(const metadb_handle_list& items,
                               service_ptr_t<file_info_filter> filter,
                               service_ptr_t<completion_notify> notify) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  pending_.push_back({items, std::move(filter), std::move(notify)});
}

size_t metadb_host::pending_updates() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return pending_.size();
}

std::vector<service_ptr_t<file_info_filter>> metadb_host::pending_filters() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::vector<service_ptr_t<file_info_filter>> out;
  for (const update& u : pending_) out.push_back(u.filter);
  return out;
}

std::vector<metadb_host::update_result> metadb_host::run_pending_updates() {
  std::vector<update> work;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Taking the whole queue at once lets filters and notifications run without this lock. An
    // update they queue lands in the fresh pending_ and waits for the next call.
    work.swap(pending_);
  }
  std::vector<update_result> results;
  for (update& u : work) {
    for (size_t i = 0; i < u.items.get_count(); i++) {
      const metadb_handle_ptr& item = u.items[i];
      update_result r{item->get_path(), false, {}};
      try {
        abort_callback_dummy abort;
        service_ptr_t<input_info_writer> writer = input_open_writer(item->get_path(), abort);
        file_info_impl info;
        writer->get_info(0, info, abort);
        // A filter that returns false leaves the file unwritten: the result then has saved false
        // and an empty error.
        if (u.filter && u.filter->apply_filter(item, writer->get_file_stats(abort), info)) {
          writer->set_info(0, info, abort);
          writer->commit(abort);
          r.saved = true;
          refresh(item);
        }
      } catch (const std::exception& e) {
        // A failure is noted for this item and the loop goes on with the next.
        r.error = e.what();
      }
      results.push_back(std::move(r));
    }
    if (u.notify) u.notify->on_completion(0);
  }
  return results;
}

void metadb_host::clear() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  pending_.clear();
  items_.clear();
}
