/*
 * Supplies the default behaviour of files and file systems and the static entry points that route
 * a call by path. Each entry point asks g_get_interface for the first registered file system that
 * claims the path, then forwards the call to it with the caller's token. The defaults for locking,
 * identity, ownership, listing and temporary files raise an exception, so an implementation
 * overrides just what it supports.
 */
#include "platform/sdk/filesystem.h"

#include <string>

void file::read_object(void* buffer, size_t size, abort_callback& abort) {
  // On this failure buffer may already hold the bytes before the end, so it can't be taken as
  // untouched.
  if (read(buffer, size, abort) != size) throw exception_io_data("unexpected end of file");
}

void file::seek(t_filesize position, abort_callback& abort) {
  // seek_ex takes a signed offset; without this check a position of 2^63 would turn into a
  // negative one.
  if (position > t_filesize(INT64_MAX)) throw exception_io_data("seek beyond the file's range");
  seek_ex(int64_t(position), seek_from_beginning, abort);
}

t_filestats file::get_stats(abort_callback& abort) {
  t_filestats stats;
  stats.m_size = get_size(abort);
  stats.m_timestamp = get_timestamp(abort);
  return stats;
}

service_ptr_t<filesystem> filesystem::g_get_interface(const char* path) {
  service_enum_t<filesystem> e;
  service_ptr_t<filesystem> fs;
  // Enumeration order decides when several file systems claim a path. While no host API is set,
  // next returns false at once and the lookup ends in exception_io_not_found.
  while (e.next(fs))
    if (fs->is_our_path(path)) return fs;
  throw exception_io_not_found(std::string("no file system for ") + path);
}

void filesystem::g_open(service_ptr_t<file>& out, const char* path, t_open_mode mode,
                        abort_callback& abort) {
  abort.check();
  g_get_interface(path)->open(out, path, mode, abort);
}

bool filesystem::g_exists(const char* path, abort_callback& abort) {
  return g_get_interface(path)->exists(path, abort);
}

void filesystem::list_directory(const char* path, std::vector<std::string>&, abort_callback&) {
  throw exception_io(std::string("cannot list ") + path);
}

void filesystem::g_list_directory(const char* path, std::vector<std::string>& names, abort_callback& abort) {
  abort.check();
  g_get_interface(path)->list_directory(path, names, abort);
}

void filesystem::g_remove(const char* path, abort_callback& abort) {
  g_get_interface(path)->remove(path, abort);
}

void filesystem::g_replace_file(const char* from, const char* to, abort_callback& abort) {
  // The destination picks the file system; from is handed to it without asking is_our_path.
  g_get_interface(to)->replace_file(from, to, abort);
}

void file::lock_exclusive(abort_callback&) { throw exception_io("this file cannot be locked"); }

t_file_identity file::get_identity(abort_callback&) {
  throw exception_io("this file has no identity to tell");
}

void file::set_owner(uint32_t, uint32_t, abort_callback&) {
  throw exception_io_denied("this file's owner cannot be set");
}

std::string filesystem::resolve_links(const char* path, abort_callback&) { return path; }

std::string filesystem::create_temporary(const char* beside, service_ptr_t<file>&, abort_callback&) {
  throw exception_io(std::string("cannot make a temporary file beside ") + beside);
}

std::string filesystem::g_resolve_links(const char* path, abort_callback& abort) {
  return g_get_interface(path)->resolve_links(path, abort);
}

std::string filesystem::g_create_temporary(const char* beside, service_ptr_t<file>& out,
                                           abort_callback& abort) {
  abort.check();
  return g_get_interface(beside)->create_temporary(beside, out, abort);
}
