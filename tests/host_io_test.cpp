// The emulator's file operations over the host's file system.
#include <cstring>

#include "host/host_io.h"
#include "psf/psf_load.h"
#include "host_fixture.h"

using namespace host_test;

namespace {
// Exercises host_io_ops, a table of stdio-like file operations, on real files, first directly and
// then through psf_read_all and psf_open_library. SetUp creates a host without loading the
// component, and writes the same 31-byte data.bin for each test. The expected counts and positions
// follow from that size.
class HostIo : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    host = std::make_unique<component_host>();
    path = dir.file("data.bin");
    write_file(path, "0123456789abcdefghijklmnopqrstu");  // 31 bytes
  }
  temp_dir dir;
  std::unique_ptr<component_host> host;
  std::string path;
};

TEST_F(HostIo, OpenModes) {
  std::string missing = dir.file("missing.bin");
  // A mode opens the file only if it has b together with r or w, so "r", "b" and "ab" all fail.
  struct {
    const char* mode;
    bool existing_opens;
  } cases[] = {{"rb", true}, {"r", false}, {"", false}, {"b", false}, {"wb", true},
               {"r+b", true}, {"rwb", true}, {"w", false}, {"ab", false}};
  for (const auto& c : cases) {
    void* h = host_io_ops.open(path.c_str(), c.mode);
    EXPECT_EQ(h != nullptr, c.existing_opens) << '"' << c.mode << '"';
    // h is null for the refused modes, which close accepts.
    host_io_ops.close(h);
    EXPECT_EQ(host_io_ops.open(missing.c_str(), c.mode), nullptr) << '"' << c.mode << '"';
  }
  // Writing modes never create or empty a file.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(read_file(path).size(), 31u);
  EXPECT_EQ(host_io_ops.open(nullptr, "rb"), nullptr);
  EXPECT_EQ(host_io_ops.open(dir.path.c_str(), "rb"), nullptr);  // a directory
  EXPECT_EQ(host_io_ops.close(nullptr), 0);
}

TEST_F(HostIo, ReadSeekTell) {
  void* h = host_io_ops.open(path.c_str(), "rb");
  ASSERT_NE(h, nullptr);
  char buf[64] = {};
  // The result counts items, not bytes: 3 items of 4 bytes move the position to 12.
  EXPECT_EQ(host_io_ops.read(buf, 4, 3, h), 3u);  // whole items
  EXPECT_EQ(std::string(buf, 12), "0123456789ab");
  EXPECT_EQ(host_io_ops.tell(h), 12);
  EXPECT_EQ(host_io_ops.read(buf, 0, 5, h), 0u);
  EXPECT_EQ(host_io_ops.read(buf, 4, 10, h), 4u);  // 19 bytes left: 4 whole items of 4
  // The 3 bytes after the last whole item are consumed too: the position is 31, not 12 + 16 = 28.
  EXPECT_EQ(host_io_ops.tell(h), 31);

  // Each row starts where the one before ended. From 30, moving by -40 would give -10, so it is
  // refused and the position stays 30. Seeking to 40, beyond the 31 bytes, is allowed, and the
  // unknown origin 3 changes nothing.
  struct {
    int32_t offset;
    int origin;
    int result;
    int32_t position;
  } seeks[] = {{5, 0, 0, 5}, {3, 1, 0, 8}, {-1, 2, 0, 30}, {-40, 1, 1, 30},
               {0, 2, 0, 31}, {-31, 2, 0, 0}, {40, 0, 0, 40}, {2, 3, 1, 40}};
  for (const auto& s : seeks) {
    EXPECT_EQ(host_io_ops.seek(h, s.offset, s.origin), s.result) << s.offset << " from " << s.origin;
    EXPECT_EQ(host_io_ops.tell(h), s.position) << s.offset << " from " << s.origin;
  }
  EXPECT_EQ(host_io_ops.read(buf, 1, 1, h), 0u);  // past the end
  host_io_ops.close(h);
}

TEST_F(HostIo, ReadAllThroughTheHost) {
  write_file(dir.file("empty.bin"), "");
  for (const char* name : {"data.bin", "empty.bin"}) {
    void* h = host_io_ops.open(dir.file(name).c_str(), "rb");
    ASSERT_NE(h, nullptr);
    // Starting at 99 shows that the size is also written for the empty file, where it must become
    // 0.
    size_t size = 99;
    uint8_t* all = psf_read_all(&host_io_ops, h, &size);
    // An empty file still gives a buffer, so null is not its result. The caller releases it with
    // free.
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all), size), read_file(dir.file(name)));
    std::free(all);
    host_io_ops.close(h);
  }
}
}  // namespace

namespace {
// The player's file operations list folders, so library names match in any case there too.
TEST_F(HostIo, LibraryNamesMatchInAnyCase) {
  std::filesystem::create_directories(dir.file("Sub"));
  write_file(dir.file("Sub/Kelvo_Driver.PSFLIB"), "x");
  std::string song = dir.file("a.minipsf");
  // The tags differ from the disk in the case of folder and file, and one uses a backslash as
  // separator.
  for (const char* tag : {"sub/kelvo_driver.psflib", "SUB\\KELVO_DRIVER.psflib", "Sub/Kelvo_Driver.PSFLIB"}) {
    char* opened = nullptr;
    void* h = psf_open_library(&host_io_ops, song.c_str(), tag, &opened);
    ASSERT_NE(h, nullptr) << tag;
    // The returned path has the spelling found on disk, not the tag's, and the caller frees it.
    EXPECT_EQ(std::string(opened), dir.file("Sub/Kelvo_Driver.PSFLIB")) << tag;
    host_io_ops.close(h);
    std::free(opened);
  }
  // The folder matches but the file does not, so the result is null; the path argument may be
  // null.
  EXPECT_EQ(psf_open_library(&host_io_ops, song.c_str(), "sub/other.psflib", nullptr), nullptr);
}
}  // namespace
