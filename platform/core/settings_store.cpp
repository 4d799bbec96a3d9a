/*
 * Keeps settings as byte strings keyed by GUID in a text file, with unsaved edits held apart from
 * what was loaded. load fills file_ and empties changes_, get looks in changes_ first, and set
 * records differences from the loaded state. save reads the file again under a lock on its folder,
 * lays the changes over it and renames a new file into place, so entries other processes saved
 * meanwhile survive. A failed load stays in load_problem_ and blocks saving changes until a later
 * load succeeds.
 */
#include "platform/core/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr const char* header_line = "# kelvo settings: {GUID} followed by the value's bytes in hex";
constexpr size_t max_file_size = 1 << 20;
constexpr size_t max_value_size = 1 << 16;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parents come first: for "/a/b/c" the calls go down to "/a", then make "/a/b" and "/a/b/c". The
// slash > 0 test stops the recursion at the root.
bool make_directories(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_directories(dir.substr(0, slash)))
    return false;
  // EEXIST counts as success because another process may create the folder between the stat and
  // this call.
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// The file's bytes: "" and true for a missing file; false with a one-line error when it
// exists but is not a regular file, cannot be read or is larger than a settings file can be.
// Opened without blocking, so that a FIFO in its place cannot hang the process.
bool read_file(const std::string& path, std::string* text, bool* missing, std::string* error) {
  text->clear();
  *missing = false;
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  if (uint64_t(st.st_size) > max_file_size) {
    ::close(fd);
    *error = path + " is too large to be a settings file";
    return false;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buf, size_t(n));
    // Checked again while reading, since the file may have grown after its size was taken.
    if (text->size() > max_file_size) {
      ::close(fd);
      *error = path + " is too large to be a settings file";
      return false;
    }
  }
  ::close(fd);
  return true;
}

// One line "{GUID} HEX" (a CR before the line end is dropped); false for anything else.
bool parse_line(const std::string& line, std::string* key, std::vector<uint8_t>* bytes) {
  size_t space = line.find(' ');
  GUID guid;
  if (space == std::string::npos || !guid_from_text(line.substr(0, space), &guid)) return false;
  std::string hex = line.substr(space + 1);
  // Two digits make a byte, so an odd count is refused, as is a value of more than 65536 bytes
  // (131072 digits).
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > max_value_size) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "7F" gives 7 * 16 + 15 = 127. The key set below is rebuilt from the parsed GUID, so it has
    // the same spelling as the keys get and set look up.
    bytes->push_back(uint8_t(hi * 16 + lo));
  }
  *key = guid_to_text(guid);
  return true;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}
}  // namespace

std::string settings_store::default_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored. With HOME "/home/u" the result is
  // "/home/u/.config/kelvo/settings"; with HOME unset or empty it starts from the current folder.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : ".") + "/.config";
  }
  return base + "/kelvo/settings";
}

namespace {

// The entries of a settings file's text, and the lines that are neither entries, the
// header nor empty, kept in order.
void parse_text(const std::string& text, std::map<std::string, std::vector<uint8_t>>* entries,
                std::vector<std::string>* kept) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line end is still parsed; pos then moves past the size and ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == header_line) continue;
    std::string key;
    std::vector<uint8_t> bytes;
    // When a key occurs twice, the later line wins.
    if (parse_line(line, &key, &bytes))
      (*entries)[key] = std::move(bytes);
    else
      kept->push_back(line);  // written back as it stands
  }
}

}  // namespace

bool settings_store::load(std::string* error) {
  // Unsaved changes are dropped before the file is read, so they are gone even when the load
  // fails.
  file_ = {};
  changes_.clear();
  load_problem_.clear();
  std::string text, problem;
  bool missing = false;
  if (!read_file(path_, &text, &missing, &problem)) {
    load_problem_ = problem;
    if (error) *error = problem;
    return false;
  }
  parse_text(text, &file_.entries, &file_.kept_lines);
  return true;
}

bool settings_store::get(const GUID& guid, std::vector<uint8_t>* out) const {
  const std::string key = guid_to_text(guid);
  if (auto c = changes_.find(key); c != changes_.end()) {
    // A change without a value is a removal and hides the loaded entry of the same key.
    if (!c->second) return false;
    *out = *c->second;
    return true;
  }
  auto it = file_.entries.find(key);
  if (it == file_.entries.end()) return false;
  *out = it->second;
  return true;
}

void settings_store::set(const GUID& guid, const std::vector<uint8_t>& data) {
  const std::string key = guid_to_text(guid);
  std::vector<uint8_t> now;
  const bool has = get(guid, &now);
  // Empty data means removal. Nothing is recorded when the visible value would stay the same,
  // including the removal of an absent key.
  if (data.empty() ? !has : (has && now == data)) return;
  auto loaded = file_.entries.find(key);
  // If the file holds 01 and the value is set to 02 and then back to 01, the change is erased, and
  // save has nothing to write for this key.
  const bool back_to_loaded = data.empty() ? loaded == file_.entries.end()
                                           : loaded != file_.entries.end() && loaded->second == data;
  if (back_to_loaded)
    changes_.erase(key);
  else
    changes_[key] = data.empty() ? std::nullopt : std::optional<std::vector<uint8_t>>(data);
}

namespace {

// Holds an exclusive lock on a folder while it lives.
struct folder_lock {
  int fd = -1;
  ~folder_lock() {
    if (fd >= 0) ::close(fd);  // closing releases the lock
  }
  bool take(const std::string& dir) {
    // The folder is locked, not the settings file: save replaces that file by a rename, so a lock
    // on the old file would not hold back a process that opens the new one.
    do fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    int r;
    do r = ::flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    return r == 0;
  }
};

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

bool settings_store::save(std::string* error) {
  // Without changes the file is not touched, and an earlier load problem is not reported here.
  if (changes_.empty()) return true;
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  auto fail_errno = [&](const std::string& what) { return fail(what + ": " + std::strerror(errno)); };
  if (!load_problem_.empty()) return fail(load_problem_ + "; it is left as it is and the changes are not saved");
  const std::string dir = folder_of(path_);
  if (!make_directories(dir)) return fail_errno("cannot create " + dir);
  // Lives until save returns, so reading, merging and renaming happen under one lock and no other
  // saver's entries are lost in between.
  folder_lock lock;
  if (!lock.take(dir)) return fail_errno("cannot lock " + (dir.empty() ? std::string(".") : dir));

  // Under the lock: the file as the other processes left it, with this process's changes.
  std::string text, problem;
  bool missing = false;
  if (!read_file(path_, &text, &missing, &problem))
    return fail(problem + "; it is left as it is and the changes are not saved");
  contents now;
  parse_text(text, &now.entries, &now.kept_lines);
  for (const auto& [key, value] : changes_) {
    if (value)
      now.entries[key] = *value;
    else
      now.entries.erase(key);
  }

  std::string out = std::string(header_line) + "\n";
  static const char digits[] = "0123456789ABCDEF";
  for (const auto& [key, bytes] : now.entries) {
    out += key + " ";
    for (uint8_t b : bytes) {
      // The high half of the byte comes first: 0xAF is written as "AF".
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    out += "\n";
  }
  // Lines that could not be parsed move behind the entries but keep their order among themselves.
  for (const std::string& line : now.kept_lines) out += line + "\n";

  // A link is written through: the file it points at is replaced, beside itself.
  std::string target = path_;
  char resolved[PATH_MAX];
  if (!missing && ::realpath(path_.c_str(), resolved)) target = resolved;
  std::string temp = target + ".XXXXXX.kelvo-tmp";
  // 10 is the length of ".kelvo-tmp", the part after the X characters that mkstemps must leave
  // alone.
  int fd = ::mkstemps(temp.data(), 10);
  if (fd < 0) return fail_errno("cannot write a temporary file beside " + target);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (!write_all(fd, out) || ::fsync(fd) != 0) {
    // close and unlink may change errno, and fail_errno reads it for the message, so it is saved
    // and put back.
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = err;
    return fail_errno("cannot write " + temp);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return fail_errno("cannot replace " + target);
  }
  // The merged contents become the loaded state, other processes' entries included. Changes are
  // cleared after the rename has succeeded, so a failed save leaves them for another try.
  file_ = std::move(now);
  changes_.clear();
  return true;
}
