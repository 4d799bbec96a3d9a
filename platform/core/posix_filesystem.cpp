/*
 * Implements the host's file system on POSIX descriptors, including the replacement of a file by a
 * finished temporary. For that, a writer gets a file from create_temporary, fills it, and passes
 * its path to replace_file, which flushes it and renames it over the target. lock_exclusive allows
 * for such a rename happening while it waits. Failed system calls mostly end in raise_errno, which
 * picks the exception type. The fault plan, behind its mutex, and the atomic open counter are
 * shared by the whole process.
 */
#include "platform/core/posix_filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

namespace {
std::atomic<uint64_t> g_open_count{0};
std::mutex g_fault_lock;
posix_fault_plan g_faults;

std::string strip_scheme(const char* path) {
  const char* scheme = "file://";
  if (std::strncmp(path, scheme, std::strlen(scheme)) == 0) return path + std::strlen(scheme);
  return path;
}

// The error number is a parameter so that a caller can save errno before a cleanup call that may
// change it.
[[noreturn]] void raise_errno(int err, const std::string& what, const std::string& path) {
  std::string message = what + " " + path + ": " + std::strerror(err);
  if (err == ENOENT || err == ENOTDIR) throw exception_io_not_found(message);
  if (err == EACCES || err == EPERM || err == EROFS) throw exception_io_denied(message);
  throw exception_io(message);
}

// 100-ns units since 1601-01-01.
t_filetimestamp to_filetimestamp(const struct timespec& ts) {
  // The Unix epoch lies 11644473600 seconds after 1601, so tv_sec 0 gives 116444736000000000. A
  // time before 1601 would wrap around in the unsigned type and is reported as invalid instead.
  if (ts.tv_sec < -11644473600LL) return filetimestamp_invalid;
  uint64_t seconds = uint64_t(ts.tv_sec + 11644473600LL);
  return seconds * 10000000u + uint64_t(ts.tv_nsec) / 100u;
}

// When this process began, as near as the file system can tell: its first use.
const struct timespec g_process_start = [] {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}();

class posix_file : public file {
 public:
  // Takes ownership of fd, which the destructor closes. The path and flags are kept so that
  // lock_exclusive can open the file again.
  posix_file(int fd, std::string path, int flags = O_RDWR | O_CLOEXEC)
      : fd_(fd), path_(std::move(path)), flags_(flags) {}
  ~posix_file() override { ::close(fd_); }

  size_t read(void* buffer, size_t size, abort_callback& abort) override {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // read may deliver less than asked, so the loop runs until the buffer is full or the file
    // ends. A result smaller than size therefore means end of file.
    while (done < size) {
      abort.check();
      size_t chunk = size - done;
      // Pieces of at most 1 MiB let an abort take effect in the middle of a large read.
      if (chunk > (size_t(1) << 20)) chunk = size_t(1) << 20;
      ssize_t n = ::read(fd_, out + done, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        raise_errno(errno, "cannot read", path_);
      }
      if (n == 0) break;
      done += size_t(n);
    }
    return done;
  }

  void write(const void* buffer, size_t size, abort_callback& abort) override {
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t allowed = size;
    bool fail = false;
    {
      std::lock_guard<std::mutex> g(g_fault_lock);
      // The budget is charged before the bytes are written, so the mutex is not held during I/O.
      // With 10 bytes left, a write of 16 stores 10, brings the budget to 0 and then fails as if
      // the disk were full. A negative budget means no limit and is left alone.
      if (g_faults.write_budget >= 0) {
        if (uint64_t(g_faults.write_budget) < size) {
          allowed = size_t(g_faults.write_budget);
          fail = true;
        }
        g_faults.write_budget -= int64_t(allowed);
      }
    }
    size_t done = 0;
    while (done < allowed) {
      abort.check();
      ssize_t n = ::write(fd_, in + done, allowed - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        raise_errno(errno, "cannot write", path_);
      }
      done += size_t(n);
    }
    if (fail) raise_errno(ENOSPC, "cannot write", path_);
  }

  void seek_ex(int64_t offset, t_seek_mode mode, abort_callback& abort) override {
    abort.check();
    int64_t base = 0;
    if (mode == seek_from_current) base = int64_t(get_position(abort));
    else if (mode == seek_from_eof) base = int64_t(get_size(abort));
    else if (mode != seek_from_beginning) throw exception_io("invalid seek origin");
    // The first test keeps base + offset from overflowing; a negative offset cannot overflow
    // because base is never negative. With base 100, offset -100 is accepted and -101 is refused.
    // A position past the end of the file is allowed.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
      throw exception_io("seek outside the file " + path_);
    if (::lseek(fd_, off_t(base + offset), SEEK_SET) < 0) raise_errno(errno, "cannot seek", path_);
  }

  t_filesize get_position(abort_callback& abort) override {
    off_t p = ::lseek(fd_, 0, SEEK_CUR);
    if (p < 0) raise_errno(errno, "cannot tell the position of", path_);
    return t_filesize(p);
  }

  t_filesize get_size(abort_callback& abort) override { return t_filesize(stats().st_size); }

  t_filetimestamp get_timestamp(abort_callback& abort) override {
    return to_filetimestamp(stats().st_mtim);
  }

  void set_eof(abort_callback& abort) override {
    abort.check();
    // The current position becomes the file's size: the file is cut there, or extended with zeros
    // when the position lies past the end.
    off_t p = off_t(get_position(abort));
    if (::ftruncate(fd_, p) != 0) raise_errno(errno, "cannot truncate", path_);
  }

  void lock_exclusive(abort_callback& abort) override {
    for (;;) {
      abort.check();
      // Asking without blocking keeps the wait abortable, since abort is checked before each
      // attempt.
      if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) raise_errno(errno, "cannot lock", path_);
        struct timespec pause = {0, 1000000};  // 1 ms, then ask again
        ::nanosleep(&pause, nullptr);
        continue;
      }
      // The lock belongs to the open file, not to its name. If replace_file renamed another file
      // over the path while this one waited, the lock is on a file no longer found there, so
      // device and inode are compared with what the path names now.
      struct stat held, named;
      if (::fstat(fd_, &held) != 0) raise_errno(errno, "cannot examine", path_);
      if (::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        return;
      // A writer put another file in this one's place while we waited: lock that one.
      int fd;
      // The creation flags are dropped because the file must already exist: O_EXCL would make the
      // open fail and O_TRUNC would empty what the other writer just put there.
      do fd = ::open(path_.c_str(), flags_ & ~(O_CREAT | O_EXCL | O_TRUNC));
      while (fd < 0 && errno == EINTR);
      if (fd < 0) raise_errno(errno, "cannot open", path_);
      ::close(fd_);
      // The loop now locks the new file and compares again. Its position starts at 0 and its
      // contents may differ, so data read before this call must be read again.
      fd_ = fd;
    }
  }

  t_file_identity get_identity(abort_callback& abort) override {
    struct stat st = stats();
    t_file_identity id;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.links = uint64_t(st.st_nlink);
    id.owner = uint32_t(st.st_uid);
    id.group = uint32_t(st.st_gid);
    return id;
  }

  void set_owner(uint32_t owner, uint32_t group, abort_callback& abort) override {
    if (::fchown(fd_, uid_t(owner), gid_t(group)) != 0) raise_errno(errno, "cannot set the owner of", path_);
  }

 private:
  struct stat stats() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) raise_errno(errno, "cannot examine", path_);
    return st;
  }

  int fd_;
  std::string path_;
  int flags_;
};

// The temporaries of one file: ".NAME.kelvo-tmp-" and six characters mkstemp chose.
std::string temporary_prefix(const std::string& name) { return "." + name + ".kelvo-tmp-"; }

// For "a.mp3" the prefix is ".a.mp3.kelvo-tmp-", so ".a.mp3.kelvo-tmp-Ab3xYz" matches, while a
// tail of five or seven characters, or one with a dot in it, does not. The strict form matters
// because create_temporary deletes what matches.
bool is_temporary_of(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < entry.size(); ++i) {
    char c = entry[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Nanoseconds decide when the seconds are equal; an identical time does not count as older.
bool older_than_process(const struct timespec& t) {
  return t.tv_sec < g_process_start.tv_sec ||
         (t.tv_sec == g_process_start.tv_sec && t.tv_nsec < g_process_start.tv_nsec);
}
}  // namespace

void posix_filesystem_set_faults(const posix_fault_plan& plan) {
  std::lock_guard<std::mutex> g(g_fault_lock);
  g_faults = plan;
}

bool posix_filesystem::is_our_path(const char* path) {
  return std::strstr(path, "://") == nullptr || std::strncmp(path, "file://", 7) == 0;
}

void posix_filesystem::open(service_ptr_t<file>& out, const char* path, t_open_mode mode,
                            abort_callback& abort) {
  abort.check();
  std::string p = strip_scheme(path);
  int flags = O_CLOEXEC;
  // write_existing fails on a missing file, create_new fails on an existing one, and the remaining
  // mode creates the file or empties it.
  if (mode == open_mode_read) flags |= O_RDONLY;
  else if (mode == open_mode_write_existing) flags |= O_RDWR;
  else if (mode == open_mode_create_new) flags |= O_RDWR | O_CREAT | O_EXCL;
  else flags |= O_RDWR | O_CREAT | O_TRUNC;
  // Without blocking, so that a FIFO or device cannot hang the open; refused unless regular.
  int fd;
  do fd = ::open(p.c_str(), flags | O_NONBLOCK, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENXIO) throw exception_io("not a regular file: " + p);  // a FIFO with no reader
    raise_errno(errno, "cannot open", p);
  }
  struct stat st;
  // The check is made on the open descriptor, so it concerns the very file that was opened even if
  // the path changes meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw exception_io("not a regular file: " + p);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out = service_new<posix_file>(fd, p, flags);
  g_open_count.fetch_add(1, std::memory_order_relaxed);
}

uint64_t posix_filesystem_open_count() { return g_open_count.load(std::memory_order_relaxed); }

bool posix_filesystem::exists(const char* path, abort_callback& abort) {
  struct stat st;
  // Links are followed. A directory, a device or a link that leads nowhere counts as not existing.
  return ::stat(strip_scheme(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void posix_filesystem::list_directory(const char* path, std::vector<std::string>& names, abort_callback& abort) {
  abort.check();
  std::string p = strip_scheme(path);
  DIR* d = ::opendir(p.empty() ? "." : p.c_str());
  if (!d) raise_errno(errno, "cannot list", p);
  while (dirent* e = ::readdir(d)) {
    // Names are appended to what the vector already holds, in the order the directory yields them.
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
}

void posix_filesystem::remove(const char* path, abort_callback& abort) {
  std::string p = strip_scheme(path);
  // A link is removed itself; the file it points at stays.
  if (::unlink(p.c_str()) != 0) raise_errno(errno, "cannot remove", p);
}

void posix_filesystem::replace_file(const char* from, const char* to, abort_callback& abort) {
  abort.check();
  std::string src = strip_scheme(from), dst = strip_scheme(to);
  // A link is kept: the file it points at is the one replaced.
  char resolved[PATH_MAX];
  // realpath fails when the target does not exist yet; dst then stays as given and the rename
  // creates it.
  if (::realpath(dst.c_str(), resolved)) dst = resolved;
  int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) raise_errno(errno, "cannot open", src);
  struct stat st;
  // An existing target passes its permissions on to the new file. Without one, the source keeps
  // its own mode, which for a file from create_temporary is readable and writable by the owner
  // alone.
  if (::stat(dst.c_str(), &st) == 0) {
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
      int err = errno;
      ::close(fd);
      raise_errno(err, "cannot set the permissions of", src);
    }
    // Ownership follows when allowed (it is not for ordinary users); the mode above is kept.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
  }
  // The contents must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file whose data was never stored.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    raise_errno(err, "cannot flush", src);
  }
  ::close(fd);
  bool fail;
  {
    std::lock_guard<std::mutex> g(g_fault_lock);
    // The planned fault strikes after the flush and before the rename, so the target is untouched
    // and the source is still there for the caller to deal with.
    fail = g_faults.fail_replace;
  }
  if (fail) raise_errno(EIO, "cannot replace", dst);
  // rename swaps the name in one step, so a reader finds the old file or the new one. It works
  // within a single file system, which a temporary made beside its target satisfies.
  if (::rename(src.c_str(), dst.c_str()) != 0) raise_errno(errno, "cannot replace", dst);
  // Make the rename itself durable.
  std::string dir = dst.substr(0, dst.find_last_of('/') == std::string::npos ? 0 : dst.find_last_of('/'));
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The replacement has already happened here, so a folder that cannot be opened or flushed raises
  // nothing.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::string posix_filesystem::resolve_links(const char* path, abort_callback& abort) {
  std::string p = strip_scheme(path);
  char resolved[PATH_MAX];
  if (!::realpath(p.c_str(), resolved)) raise_errno(errno, "cannot resolve", p);
  return resolved;
}

std::string posix_filesystem::create_temporary(const char* beside, service_ptr_t<file>& out,
                                               abort_callback& abort) {
  abort.check();
  std::string target = strip_scheme(beside);
  size_t cut = target.find_last_of('/');
  // "/music/a.flac" splits into "/music" and "a.flac", and a bare "a.flac" gets the folder ".".
  // For "/a.flac" dir is "/" while folder below becomes empty, so that joining with "/" does not
  // double the slash.
  std::string dir = cut == std::string::npos ? "." : target.substr(0, cut == 0 ? 1 : cut);
  std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  std::string prefix = temporary_prefix(name);
  std::string folder = dir == "/" ? "" : dir;
  // Leftovers of writers that were killed: ours, older than this process.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (!is_temporary_of(e->d_name, prefix)) continue;
      std::string stale = folder + "/" + e->d_name;
      struct stat st;
      // lstat looks at the entry itself, so a link with a matching name is not taken for a
      // leftover. Files of other users, and temporaries modified since this process began, stay.
      if (::lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
          older_than_process(st.st_mtim))
        ::unlink(stale.c_str());
    }
    ::closedir(d);
  }
  std::string pattern = folder + "/" + prefix + "XXXXXX";
  // mkostemp replaces the six X characters in place, so pattern is the real path afterwards. The
  // caller receives that path along with the open file and has to rename or remove it.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) raise_errno(errno, "cannot create a temporary file beside", target);
  out = service_new<posix_file>(fd, pattern, O_RDWR | O_CLOEXEC);
  g_open_count.fetch_add(1, std::memory_order_relaxed);
  return pattern;
}
