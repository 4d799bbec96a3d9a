// The host's metadata store: one handle per (path, track), the records read through the
// decoders, and the update service. Updates run to completion inside the call (this host
// has no user-interface thread to keep free); each failed item is kept in a report.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/sdk/abort_callback.h"
#include "platform/sdk/metadb.h"

class metadb_store {
 public:
  // The one handle of this path and track.
  metadb_handle_ptr handle_create(const std::string& path, uint32_t subsong = 0);
  // Reads the item's record through its decoder into the cache; host exceptions on failure.
  void load_info(const metadb_handle_ptr& item, abort_callback& abort);

  struct failure {
    std::string path, message;
  };
  // Items the update service could not update, oldest first; cleared by the call.
  std::vector<failure> take_failures();

  // Used by the handles and the update service.
  std::mutex& lock() { return lock_; }
  void record_failure(const std::string& path, const std::string& message);

 private:
  std::mutex lock_;
  std::map<std::pair<std::string, uint32_t>, metadb_handle_ptr> handles_;
  std::vector<failure> failures_;
};

// The store of the running host (one per process), created on first use.
metadb_store& metadb_store_get();
// The update service over that store (the host registers one).
service_ptr_t<metadb_io_v2> metadb_io_create();
