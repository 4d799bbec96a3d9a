// Loader registry, probing and whole-file reads through a psf_io_ops table.
#include "psf/psf_loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "module/psf_module.h"
#include "psf/psf_container.h"
#include "psf2/psf2_open.h"

namespace {

struct loader_node {
  psf_loader_entry entry;
  loader_node* next;
};

// Filled during start-up on one thread; read once, by the first probe.
loader_node* registry_head = nullptr;

// The flattened registry: registered entries, larger offsets first, then one all-zero
// entry. Built exactly once, on the first probe; never rebuilt or freed.
const psf_loader_entry* loader_table() {
  static const psf_loader_entry* table = [] {
    size_t count = 0;
    for (loader_node* n = registry_head; n; n = n->next) ++count;
    auto* entries = static_cast<psf_loader_entry*>(std::calloc(count + 1, sizeof(psf_loader_entry)));
    if (!entries) {
      static const psf_loader_entry empty{};
      return &empty;
    }
    size_t i = 0;
    for (loader_node* n = registry_head; n; n = n->next) entries[i++] = n->entry;
    std::stable_sort(entries, entries + count,
                     [](const psf_loader_entry& a, const psf_loader_entry& b) {
                       return a.offset > b.offset;
                     });
    return static_cast<const psf_loader_entry*>(entries);
  }();
  return table;
}

// Regular files only, opened without blocking: a FIFO or device named as a song or a library
// is refused at once (errno EINVAL) instead of hanging in open or read.
uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void* stdio_open(const char* path, const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC | O_NONBLOCK;
  if (mode[0] == 'r') flags |= update ? O_RDWR : O_RDONLY;
  else flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
  int fd;
  do fd = ::open(path, flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, mode);
  if (!f) ::close(fd);
  return f;
}

size_t stdio_read(void* buffer, size_t size, size_t count, void* handle) {
  if (size == 0) return 0;
  return std::fread(buffer, size, count, static_cast<FILE*>(handle));
}

int stdio_seek(void* handle, int32_t offset, int origin) {
  static const int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return 1;
  return std::fseek(static_cast<FILE*>(handle), offset, origins[origin]) == 0 ? 0 : 1;
}

int stdio_close(void* handle) {
  if (handle) std::fclose(static_cast<FILE*>(handle));
  return 0;
}

// Positions beyond the int32 range cannot be reported: -1, as for any failure.
int32_t stdio_tell(void* handle) {
  long position = std::ftell(static_cast<FILE*>(handle));
  return position < 0 || position > INT32_MAX ? -1 : int32_t(position);
}

int stdio_list(const char* folder, void (*each)(const char* name, void* user), void* user) {
  DIR* d = opendir(folder[0] ? folder : ".");
  if (!d) return 1;
  while (dirent* e = readdir(d)) each(e->d_name, user);
  closedir(d);
  return 0;
}

}  // namespace

const psf_io_ops psf_stdio_ops = {stdio_open, stdio_read, stdio_seek, stdio_close, stdio_tell, stdio_list};

void psf_register_loader(const uint8_t* magic, psf_open_function open) {
  auto* node = static_cast<loader_node*>(std::calloc(1, sizeof(loader_node)));
  if (!node) return;
  node->entry.magic = magic;
  node->entry.magic_length = 4;
  node->entry.offset = 0;
  node->entry.open = open;
  node->next = registry_head;
  registry_head = node;
}

void psf_register_default_loaders() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const uint8_t psf1_magic[4] = {'P', 'S', 'F', 0x01};
    psf_register_loader(psf1_magic, psf1_open);
    static const uint8_t psf2_magic[4] = {'P', 'S', 'F', 0x02};
    psf_register_loader(psf2_magic, psf2_open);
  });
}

psf_open_function psf_probe(void* handle, const psf_io_ops* ops) {
  if (!handle) return nullptr;
  for (const psf_loader_entry* e = loader_table(); e->magic; ++e) {
    // magic_length is 4 for every registered entry; the buffer is sized to it regardless.
    auto* buffer = static_cast<uint8_t*>(std::calloc(e->magic_length ? e->magic_length : 1, 1));
    if (!buffer) return nullptr;
    bool match = true;
    if (e->magic_length != 0) {
      if (e->offset > uint32_t(INT32_MAX) || ops->seek(handle, int32_t(e->offset), 0) != 0) {
        match = false;  // the magic's position cannot be reached: no match
      } else {
        ops->read(buffer, e->magic_length, 1, handle);
        match = std::memcmp(buffer, e->magic, e->magic_length) == 0;
      }
    }
    std::free(buffer);
    if (match) return e->open;
  }
  return nullptr;
}

psf_module* psf_open(const psf_io_ops* ops, const char* path) {
  void* handle = ops->open(path, "rb");
  if (!handle) return nullptr;
  psf_open_function open = psf_probe(handle, ops);
  if (!open) {
    ops->close(handle);
    return nullptr;
  }
  ops->seek(handle, 0, 0);
  psf_module* module = open(handle, path, ops);
  ops->close(handle);
  return module;
}

uint8_t* psf_read_all(const psf_io_ops* ops, void* handle, size_t* size) {
  if (size) *size = 0;
  if (!handle) return nullptr;
  const int32_t position = ops->tell(handle);
  ops->seek(handle, 0, 2);
  const int32_t end = ops->tell(handle);
  if (position < 0 || end < 0) {
    if (position >= 0) ops->seek(handle, position, 0);
    return nullptr;
  }
  ops->seek(handle, 0, 0);
  size_t length = size_t(end);
  // A PSF is no longer than its header says, 16 + R + N, plus its tag section: a file whose
  // tag section would be larger than psf_tag_section_limit is refused (errno EFBIG) rather
  // than read into memory, so what is read is bounded by the header's sizes.
  uint8_t header[psf_header_size];
  if (length >= psf_header_size && ops->read(header, psf_header_size, 1, handle) == 1 &&
      std::memcmp(header, "PSF", 3) == 0) {
    const uint64_t needed = psf_header_size + uint64_t(read_le32(header + 4)) + read_le32(header + 8);
    if (length > needed && length - needed > psf_tag_section_limit) {
      ops->seek(handle, position, 0);
      errno = EFBIG;
      return nullptr;
    }
  }
  ops->seek(handle, 0, 0);
  // One spare byte so that an empty file still gives a buffer.
  auto* buffer = static_cast<uint8_t*>(std::calloc(length + 1, 1));
  if (buffer && length > 0) ops->read(buffer, length, 1, handle);
  ops->seek(handle, position, 0);
  if (buffer && size) *size = length;
  return buffer;
}
