// The host's file system over POSIX files.
#include "host_fixture.h"
#include "platform/core/posix_filesystem.h"

using namespace host_test;

namespace {
// Runs the file system calls on real files in a temporary folder, with a component host alive for
// the length of each test. SetUp points the configuration directory into that folder before it
// creates the host, so the user's own settings stay out of the tests. Results are checked from
// outside as well, with the standard library and stat.
class PlatformFilesystem : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    host = std::make_unique<component_host>();
  }
  // Declared before host and so destroyed after it: the folder still exists while the host shuts
  // down.
  temp_dir dir;
  std::unique_ptr<component_host> host;
  abort_callback_dummy abort;
};

TEST_F(PlatformFilesystem, OpenModesAndErrors) {
  service_ptr_t<file> f;
  std::string missing = dir.file("missing");
  EXPECT_THROW(filesystem::g_open(f, missing.c_str(), open_mode_read, abort), exception_io_not_found);
  EXPECT_THROW(filesystem::g_open(f, missing.c_str(), open_mode_write_existing, abort), exception_io_not_found);
  // Opening for writing to an existing file must not create one as a side effect.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_THROW(filesystem::g_open(f, dir.path.c_str(), open_mode_read, abort), exception_io);

  std::string path = dir.file("new");
  filesystem::g_open(f, ("file://" + path).c_str(), open_mode_write_new, abort);
  f->write("hello world", 11, abort);
  EXPECT_EQ(f->get_position(abort), 11u);
  f->seek(5, abort);
  // Cuts the file at the current position: after the seek to 5, "hello world" becomes "hello".
  f->set_eof(abort);
  EXPECT_EQ(f->get_size(abort), 5u);
  // Two before the end of 5 bytes is position 3, so a read of 8 bytes returns just the 2 that are
  // left.
  f->seek_ex(-2, seek_from_eof, abort);
  char buf[8] = {};
  EXPECT_EQ(f->read(buf, sizeof buf, abort), 2u);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_THROW(f->seek_ex(-10, seek_from_current, abort), exception_io);
  // Unlike read, read_object treats a short result as an error.
  EXPECT_THROW(f->read_object(buf, 1, abort), exception_io_data);  // at the end
  EXPECT_NE(f->get_timestamp(abort), filetimestamp_invalid);
  f.release();
  EXPECT_EQ(read_file(path), "hello");
  EXPECT_TRUE(filesystem::g_exists(path.c_str(), abort));
  filesystem::g_remove(path.c_str(), abort);
  EXPECT_FALSE(filesystem::g_exists(path.c_str(), abort));
}

TEST_F(PlatformFilesystem, CancelledTokenRaisesAbort) {
  abort_callback_impl cancel;
  cancel.abort();
  service_ptr_t<file> f;
  write_file(dir.file("x"), "abc");
  EXPECT_THROW(filesystem::g_open(f, dir.file("x").c_str(), open_mode_read, cancel), exception_aborted);
  filesystem::g_open(f, dir.file("x").c_str(), open_mode_read, abort);
  char buf[4];
  EXPECT_THROW(f->read(buf, 3, cancel), exception_aborted);
  cancel.reset();
  // The cancelled read took nothing: after the reset all 3 bytes are still there.
  EXPECT_EQ(f->read(buf, 3, cancel), 3u);
}

TEST_F(PlatformFilesystem, ReplaceKeepsTheOldPermissions) {
  std::string old_file = dir.file("old"), new_file = dir.file("new");
  write_file(old_file, "old");
  write_file(new_file, "new");
  // The two modes differ, so the final 0604 can only come from the replaced file.
  ASSERT_EQ(::chmod(old_file.c_str(), 0604), 0);
  ASSERT_EQ(::chmod(new_file.c_str(), 0600), 0);
  filesystem::g_replace_file(new_file.c_str(), old_file.c_str(), abort);
  EXPECT_EQ(read_file(old_file), "new");
  EXPECT_FALSE(std::filesystem::exists(new_file));
  struct stat st;
  ASSERT_EQ(::stat(old_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}
}  // namespace
