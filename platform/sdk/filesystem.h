// Files and file systems. Every call raises a host exception (exception_io and kin) on
// failure and exception_aborted when its token is cancelled.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sdk/abort_callback.h"
#include "platform/sdk/service.h"

using t_filesize = uint64_t;
constexpr t_filesize filesize_invalid = ~t_filesize(0);
// 100-nanosecond units since 1601-01-01 UTC; 0 when unknown.
using t_filetimestamp = uint64_t;
constexpr t_filetimestamp filetimestamp_invalid = 0;

struct t_filestats {
  t_filesize m_size = filesize_invalid;
  t_filetimestamp m_timestamp = filetimestamp_invalid;
};

// Which file an open file is, how many names it has and who owns it.
struct t_file_identity {
  uint64_t device = 0, inode = 0, links = 0;
  uint32_t owner = 0, group = 0;
};

enum t_seek_mode { seek_from_beginning = 0, seek_from_current = 1, seek_from_eof = 2 };

class file : public service_base {
 public:
  // Up to size bytes; fewer only at the end of the file.
  virtual size_t read(void* buffer, size_t size, abort_callback& abort) = 0;
  virtual void write(const void* buffer, size_t size, abort_callback& abort) = 0;
  virtual void seek_ex(int64_t offset, t_seek_mode mode, abort_callback& abort) = 0;
  virtual t_filesize get_position(abort_callback& abort) = 0;
  virtual t_filesize get_size(abort_callback& abort) = 0;
  virtual t_filetimestamp get_timestamp(abort_callback& abort) = 0;
  // Cuts (or extends) the file at the current position.
  virtual void set_eof(abort_callback& abort) = 0;
  // Waits (honouring abort) for the exclusive writer's lock on the file its path names,
  // held until this object is released. When another writer has replaced the file meanwhile,
  // this object is first reopened on the file the path names now. The default raises
  // exception_io: a file system without locks.
  virtual void lock_exclusive(abort_callback& abort);
  // The default raises exception_io.
  virtual t_file_identity get_identity(abort_callback& abort);
  // Gives the file this owner and group; exception_io_denied when that is not allowed.
  virtual void set_owner(uint32_t owner, uint32_t group, abort_callback& abort);

  // Exactly size bytes, or exception_io_data.
  void read_object(void* buffer, size_t size, abort_callback& abort);
  void seek(t_filesize position, abort_callback& abort);
  t_filestats get_stats(abort_callback& abort);
};

enum t_open_mode {
  open_mode_read,            // existing file, read only
  open_mode_write_existing,  // existing file, read and write; never created
  open_mode_write_new,       // created or emptied, read and write
  open_mode_create_new,      // created, read and write; fails when the name exists
};

class filesystem : public service_base {
  KELVO_SERVICE_CLASS(filesystem, {0x4387E203u, 0xB7D1, 0x4FF5, {0x9A, 0x4E, 0x03, 0x7B, 0x82, 0xE4, 0x1E, 0xDD}})

 public:
  virtual bool is_our_path(const char* path) = 0;
  virtual void open(service_ptr_t<file>& out, const char* path, t_open_mode mode,
                    abort_callback& abort) = 0;
  virtual bool exists(const char* path, abort_callback& abort) = 0;
  virtual void remove(const char* path, abort_callback& abort) = 0;
  // Puts the file from over the file to in one step, so that to is always either the old or
  // the new file; the new file takes the permissions of the one it replaces.
  virtual void replace_file(const char* from, const char* to, abort_callback& abort) = 0;
  // The names in a folder, "." and ".." left out. A file system that cannot list raises
  // exception_io (the default).
  virtual void list_directory(const char* path, std::vector<std::string>& names, abort_callback& abort);

  // The path of the file that path finally names, symbolic links followed; the default
  // returns path unchanged.
  virtual std::string resolve_links(const char* path, abort_callback& abort);
  // Creates and opens a new empty file with a unique name in the folder of beside (never over
  // an existing name) and returns that name. Leftovers of the same pattern for beside that
  // are older than this process and belong to its user are removed first, so call it only
  // while holding beside's writer's lock. The default raises exception_io.
  virtual std::string create_temporary(const char* beside, service_ptr_t<file>& out,
                                       abort_callback& abort);

  // Through the first file system that claims the path; exception_io_not_found when none does.
  static void g_open(service_ptr_t<file>& out, const char* path, t_open_mode mode,
                     abort_callback& abort);
  static bool g_exists(const char* path, abort_callback& abort);
  static void g_remove(const char* path, abort_callback& abort);
  static void g_replace_file(const char* from, const char* to, abort_callback& abort);
  static void g_list_directory(const char* path, std::vector<std::string>& names, abort_callback& abort);
  static std::string g_resolve_links(const char* path, abort_callback& abort);
  static std::string g_create_temporary(const char* beside, service_ptr_t<file>& out,
                                        abort_callback& abort);
  static service_ptr_t<filesystem> g_get_interface(const char* path);
};
