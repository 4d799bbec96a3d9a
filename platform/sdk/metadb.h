// The host's library of items (one per path) with their cached information, selections of
// items, and the service that rewrites items' information through a filter.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/sdk/dialog.h"
#include "platform/sdk/file_info.h"
#include "platform/sdk/filesystem.h"
#include "platform/sdk/service.h"

class metadb_handle : public service_base {
 public:
  virtual const char* get_path() const = 0;
  // The cached record; valid only while the metadata lock is held. False when the host has
  // no information for the item.
  virtual bool get_info_locked(const file_info*& out) const = 0;
};
using metadb_handle_ptr = service_ptr_t<metadb_handle>;

// A selection: handles in order, or sorted by address for bisection.
class metadb_handle_list {
 public:
  size_t get_count() const { return items_.size(); }
  const metadb_handle_ptr& get_item(size_t index) const { return items_[index]; }
  const metadb_handle_ptr& operator[](size_t index) const { return items_[index]; }
  void add_item(const metadb_handle_ptr& item) { items_.push_back(item); }
  void remove_all() { items_.clear(); }
  void sort_by_pointer();
  // After sort_by_pointer: the index of item, or pfc_infinite.
  size_t bsearch_by_pointer(const metadb_handle_ptr& item) const;

 private:
  std::vector<metadb_handle_ptr> items_;
};

// The metadata lock, held while cached records are read.
class metadb : public service_base {
  KELVO_SERVICE_CLASS(metadb, {0x4E8C9A2Fu, 0x61D0, 0x4B7E, {0x8F, 0x35, 0xC2, 0x19, 0x7A, 0xE6, 0x0B, 0x54}})

 public:
  virtual void database_lock() = 0;
  virtual void database_unlock() = 0;
};

// Holds the metadata lock for its lifetime (no lock when the host has no metadb).
class in_metadb_sync {
 public:
  in_metadb_sync() : db_(standard_api_get<metadb>()) {
    if (db_) db_->database_lock();
  }
  ~in_metadb_sync() {
    if (db_) db_->database_unlock();
  }
  in_metadb_sync(const in_metadb_sync&) = delete;
  in_metadb_sync& operator=(const in_metadb_sync&) = delete;

 private:
  service_ptr_t<metadb> db_;
};

// Changes an item's record; true when it changed it (the host then saves the record).
class file_info_filter : public service_base {
 public:
  virtual bool apply_filter(metadb_handle_ptr location, t_filestats stats, file_info& info) = 0;
};

class completion_notify : public service_base {
 public:
  virtual void on_completion(unsigned code) = 0;
};

class metadb_io_v2 : public service_base {
  KELVO_SERVICE_CLASS(metadb_io_v2, {0x265C4ECEu, 0xFFB2, 0x4299, {0x91, 0xB5, 0x6C, 0xA6, 0x60, 0x3D, 0xA1, 0x53}})

 public:
  // Reads each item's record from its file, applies the filter and saves the records it
  // changed, after the call returns; failures are the host's to report.
  virtual void update_info_async(const metadb_handle_list& items,
                                 service_ptr_t<file_info_filter> filter, HWND parent,
                                 unsigned op_flags, service_ptr_t<completion_notify> notify) = 0;
};
