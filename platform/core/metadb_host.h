// The host's library of items: one handle per path with the record the host read through
// the decoders, the metadata lock, and the update service that applies a file_info_filter
// to items and saves the records it changed through the decoder's tag writer.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/sdk/metadb.h"

class metadb_host {
 public:
  static metadb_host& get();

  // The item for path; its record is read when the item is first made (an item whose file
  // cannot be read has none).
  metadb_handle_ptr handle_for(const std::string& path);
  // Reads the item's record again.
  void refresh(const metadb_handle_ptr& item);

  struct update_result {
    std::string path;
    bool saved = false;  // the filter changed the record and it was written
    std::string error;   // empty on success
  };
  // Runs the updates asked for since the last call, in order.
  std::vector<update_result> run_pending_updates();
  size_t pending_updates() const;
  // The filters of the updates waiting, in order.
  std::vector<service_ptr_t<file_info_filter>> pending_filters() const;
  // Forgets every item and update (a new library).
  void clear();

  std::recursive_mutex& lock() { return lock_; }
  void queue_update(const metadb_handle_list& items, service_ptr_t<file_info_filter> filter,
                    service_ptr_t<completion_notify> notify);

 private:
  metadb_host() = default;
  struct update {
    metadb_handle_list items;
    service_ptr_t<file_info_filter> filter;
    service_ptr_t<completion_notify> notify;
  };

  mutable std::recursive_mutex lock_;
  std::vector<metadb_handle_ptr> items_;
  std::vector<update> pending_;
};
