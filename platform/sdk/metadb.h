// Items the host knows (a path and a track), their cached information, and the host's
// update service, which applies a file_info_filter to items and saves changed records
// through the decoders' tag writers.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sdk/file_info.h"
#include "platform/sdk/filesystem.h"
#include "platform/sdk/service.h"

class metadb_handle : public service_base {
 public:
  virtual const char* get_path() const = 0;
  virtual uint32_t get_subsong_index() const = 0;
  // A copy of the record as the host has it cached, taken under the host's metadata lock;
  // false when the host has none.
  virtual bool get_info(file_info& out) const = 0;
};
using metadb_handle_ptr = service_ptr_t<metadb_handle>;
using metadb_handle_list = std::vector<metadb_handle_ptr>;

// A total order of handles (by identity), so that a sorted list can be searched by bisection.
inline bool metadb_handle_less(const metadb_handle_ptr& a, const metadb_handle_ptr& b) {
  return std::less<const metadb_handle*>()(a.get_ptr(), b.get_ptr());
}

class file_info_filter : public service_base {
 public:
  // Changes the item's record; true when it changed anything (the record is then saved).
  virtual bool apply_filter(metadb_handle_ptr location, t_filestats stats, file_info& info) = 0;
};

class completion_notify : public service_base {
 public:
  virtual void on_completion(unsigned code) = 0;  // 0: done
};

class metadb_io_v2 : public service_base {
  KELVO_SERVICE_CLASS(metadb_io_v2, {0x265C4ECEu, 0xFFB2, 0x4299, {0x91, 0xB5, 0x6C, 0xA6, 0x60, 0x3D, 0xA1, 0x53}})

 public:
  // Applies filter to each item's record and saves the changed ones. parent: the window
  // that owns any progress or error display (may be null); notify may be empty.
  virtual void update_info_async(const metadb_handle_list& items, service_ptr_t<file_info_filter> filter,
                                 void* parent, unsigned flags, service_ptr_t<completion_notify> notify) = 0;
};
