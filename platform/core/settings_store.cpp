#include "platform/core/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool make_directories(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_directories(dir.substr(0, slash)))
    return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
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
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : ".") + "/.config";
  }
  return base + "/kelvo/settings";
}

bool settings_store::load(std::string* error) {
  entries_.clear();
  changed_ = false;
  FILE* f = std::fopen(path_.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return true;
    if (error) *error = "cannot read " + path_ + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= max_file_size)
    text.append(buf, n);
  std::fclose(f);
  if (text.size() > max_file_size) {
    if (error) *error = path_ + " is too large to be a settings file";
    return false;
  }
  // Lines that do not parse are skipped; the rest of the file still counts.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    GUID guid;
    if (space == std::string::npos || !guid_from_text(line.substr(0, space), &guid)) continue;
    std::string hex = line.substr(space + 1);
    if (hex.size() % 2 != 0 || hex.size() / 2 > max_value_size) continue;
    std::vector<uint8_t> bytes;
    bool ok = true;
    for (size_t i = 0; i < hex.size(); i += 2) {
      int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
      if (hi < 0 || lo < 0) {
        ok = false;
        break;
      }
      bytes.push_back(uint8_t(hi * 16 + lo));
    }
    if (ok && !bytes.empty()) entries_[guid_to_text(guid)] = std::move(bytes);
  }
  return true;
}

bool settings_store::get(const GUID& guid, std::vector<uint8_t>* out) const {
  auto it = entries_.find(guid_to_text(guid));
  if (it == entries_.end()) return false;
  *out = it->second;
  return true;
}

void settings_store::set(const GUID& guid, const std::vector<uint8_t>& data) {
  std::string key = guid_to_text(guid);
  auto it = entries_.find(key);
  if (data.empty()) {
    if (it != entries_.end()) {
      entries_.erase(it);
      changed_ = true;
    }
    return;
  }
  if (it != entries_.end() && it->second == data) return;
  entries_[key] = data;
  changed_ = true;
}

bool settings_store::save(std::string* error) {
  if (!changed_) return true;
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  size_t slash = path_.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash);
  if (!make_directories(dir)) return fail("cannot create " + dir);
  std::string text = std::string(header_line) + "\n";
  static const char digits[] = "0123456789ABCDEF";
  for (const auto& [key, bytes] : entries_) {
    text += key + " ";
    for (uint8_t b : bytes) {
      text += digits[b >> 4];
      text += digits[b & 15];
    }
    text += "\n";
  }
  std::string temp = path_ + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write " + temp);
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = err;
    return fail("cannot write " + temp);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return fail("cannot replace " + path_);
  }
  changed_ = false;
  return true;
}
