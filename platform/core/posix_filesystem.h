// The host's file system over POSIX files. Paths are plain paths, or "file://" plus a path.
#pragma once
#include <cstdint>

#include "platform/sdk/filesystem.h"

class posix_filesystem : public filesystem {
 public:
  bool is_our_path(const char* path) override;
  void open(service_ptr_t<file>& out, const char* path, t_open_mode mode,
            abort_callback& abort) override;
  bool exists(const char* path, abort_callback& abort) override;
  void remove(const char* path, abort_callback& abort) override;
  void replace_file(const char* from, const char* to, abort_callback& abort) override;
  void list_directory(const char* path, std::vector<std::string>& names, abort_callback& abort) override;
  std::string resolve_links(const char* path, abort_callback& abort) override;
  std::string create_temporary(const char* beside, service_ptr_t<file>& out,
                               abort_callback& abort) override;
};

// Failures made on purpose, for tests of what callers leave behind. Process-wide.
struct posix_fault_plan {
  int64_t write_budget = -1;  // bytes that writes may still store; -1: no limit
  bool fail_replace = false;  // replace_file fails before it renames
};
void posix_filesystem_set_faults(const posix_fault_plan& plan);
// Files opened so far through the host's file system (successful opens), process-wide.
uint64_t posix_filesystem_open_count();
