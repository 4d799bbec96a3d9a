/*
 * Hands out one handle per path and track, caches a record in it, and runs tag updates to
 * completion inside the call. load_info and the update service do their decoder work without the
 * store's mutex and take it to copy the finished record into the handle; get_info copies it out
 * under the same mutex. That mutex is not recursive: set_info_locked expects it held, while
 * record_failure takes it itself and must be called without it.
 */
#include "platform/core/metadb_impl.h"

#include <optional>

#include "platform/core/input_helpers.h"

namespace {
class metadb_handle_impl : public metadb_handle {
 public:
  metadb_handle_impl(metadb_store* store, std::string path, uint32_t subsong)
      : store_(store), path_(std::move(path)), subsong_(subsong) {}
  const char* get_path() const override { return path_.c_str(); }
  uint32_t get_subsong_index() const override { return subsong_; }
  bool get_info(file_info& out) const override {
    std::lock_guard<std::mutex> g(store_->lock());
    if (!info_) return false;
    out.copy(*info_);
    return true;
  }
  // Called with the store's lock held.
  void set_info_locked(const file_info& info) {
    info_.emplace();
    info_->copy(info);
  }

 private:
  metadb_store* store_;
  std::string path_;
  uint32_t subsong_;
  std::optional<file_info_impl> info_;
};

class metadb_io_impl : public metadb_io_v2 {
 public:
  void update_info_async(const metadb_handle_list& items, service_ptr_t<file_info_filter> filter,
                         void* parent, unsigned flags, service_ptr_t<completion_notify> notify) override {
    metadb_store& store = metadb_store_get();
    abort_callback_dummy abort;
    for (const metadb_handle_ptr& item : items) {
      // Null items are skipped without a failure report, and so is the whole list when there is no
      // filter; notify is still called.
      if (!item || !filter) continue;
      try {
        service_ptr_t<input_info_writer> writer = input_open_writer(item->get_path(), abort);
        file_info_impl info;
        writer->get_info(item->get_subsong_index(), info, abort);
        // False from the filter leaves both the file and the cached record as they were.
        if (!filter->apply_filter(item, writer->get_file_stats(abort), info)) continue;
        writer->set_info(item->get_subsong_index(), info, abort);
        writer->commit(abort);
        std::lock_guard<std::mutex> g(store.lock());
        // The cache takes the record just committed, without reading the file again.
        static_cast<metadb_handle_impl*>(item.get_ptr())->set_info_locked(info);
      } catch (const std::exception& e) {
        // The guard from the try block is already released when a handler runs, so record_failure
        // can lock.
        store.record_failure(item->get_path(), e.what());
      }
    }
    if (notify) notify->on_completion(0);
  }
};
}  // namespace

service_ptr_t<metadb_io_v2> metadb_io_create() { return service_new<metadb_io_impl>(); }

metadb_handle_ptr metadb_store::handle_create(const std::string& path, uint32_t subsong) {
  std::lock_guard<std::mutex> g(lock_);
  // A new key inserts an empty handle, which the next line fills. Tracks 0 and 1 of one path are
  // two keys and get two handles.
  metadb_handle_ptr& h = handles_[{path, subsong}];
  if (!h) h = service_new<metadb_handle_impl>(this, path, subsong);
  return h;
}

void metadb_store::load_info(const metadb_handle_ptr& item, abort_callback& abort) {
  file_info_impl info;
  service_ptr_t<input_entry> entry = input_find_entry(item->get_path());
  if (!entry) throw exception_io_data("no decoder accepts files of this type");
  service_ptr_t<input_info_reader> reader;
  entry->open_for_info_read(reader, {}, item->get_path(), abort);
  reader->get_info(item->get_subsong_index(), info, abort);
  std::lock_guard<std::mutex> g(lock_);
  // The cast relies on the item having come from handle_create.
  static_cast<metadb_handle_impl*>(item.get_ptr())->set_info_locked(info);
}

std::vector<metadb_store::failure> metadb_store::take_failures() {
  std::lock_guard<std::mutex> g(lock_);
  return std::exchange(failures_, {});
}

void metadb_store::record_failure(const std::string& path, const std::string& message) {
  std::lock_guard<std::mutex> g(lock_);
  failures_.push_back({path, message});
}

metadb_store& metadb_store_get() {
  static metadb_store store;
  return store;
}
