// The tag writer replaces a file as a whole: when the host's file fails at any point, the
// song is left exactly as it was, and nothing is left beside it.
#include "host_fixture.h"
#include "platform/core/input_helpers.h"
#include "platform/core/posix_filesystem.h"

using namespace host_test;

namespace {
class HostWriter : public host_fixture {
 protected:
  void TearDown() override {
    posix_filesystem_set_faults({});
    host_fixture::TearDown();
  }
  void retitle(const std::string& p) {
    abort_callback_dummy abort;
    input_edit_info(p.c_str(), abort, [](file_info& i) { i.meta_set("title", "A new and longer title"); });
  }
};

TEST_F(HostWriter, FailedWritesLeaveTheFileWhole) {
  std::string original = make_psf(1, "[TAG]title=Old\n_lib=x.psflib");
  const int64_t keep = int64_t(program_end(original));
  struct {
    const char* what;
    posix_fault_plan plan;
  } cases[] = {
      {"first write", {0, false}},
      {"inside the program", {keep / 2, false}},
      {"at the tag section", {keep, false}},
      {"inside the tag section", {keep + 8, false}},
      {"the final rename", {-1, true}},
  };
  for (const auto& c : cases) {
    std::string path = dir.file("song.psf");
    write_file(path, original);
    posix_filesystem_set_faults(c.plan);
    EXPECT_THROW(retitle(path), exception_io_data) << c.what;
    posix_filesystem_set_faults({});
    EXPECT_EQ(read_file(path), original) << c.what;
    EXPECT_EQ(temporaries(dir.path), "") << c.what;
  }
  // With the faults gone the same edit succeeds.
  std::string path = dir.file("song.psf");
  retitle(path);
  EXPECT_EQ(tag_section(path), "[TAG]title=A new and longer title\n_lib=x.psflib");
}

TEST_F(HostWriter, KeepsPermissionsAndLinks) {
  std::string path = dir.file("song.minipsf");
  write_file(path, make_psf(1, "[TAG]title=Old"));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::string link = dir.file("link.minipsf");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  retitle(link);
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(tag_section(path), "[TAG]title=A new and longer title");
}

// Signalled at its n-th check: cancels an operation at each of its steps in turn.
class abort_at_check final : public abort_callback {
 public:
  explicit abort_at_check(int n) : left_(n) {}
  bool is_aborting() const override { return --left_ < 0; }

 private:
  mutable int left_;
};

TEST_F(HostWriter, AnInPlaceRewriteCutShortPutsTheOldSectionBack) {
  // A second name makes the writer rewrite the file in place.
  const std::string original = make_psf(1, "[TAG]title=Old\nartist=A");
  const std::string rewritten = make_psf(1, "[TAG]title=A much longer title than before\nartist=A");
  bool finished = false;
  for (int n = 0; n < 200 && !finished; n++) {
    SCOPED_TRACE(n);
    std::string path = dir.file("song.psf"), other = dir.file("other.psf");
    std::filesystem::remove(other);
    write_file(path, original);
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    abort_callback_dummy no_abort;
    service_ptr_t<input_info_writer> writer = input_open_writer(path.c_str(), no_abort);
    file_info_impl info;
    writer->get_info(0, info, no_abort);
    info.meta_set("title", "A much longer title than before");
    abort_at_check abort(n);
    try {
      writer->set_info(0, info, abort);
      finished = true;
    } catch (const exception_aborted&) {
    }
    EXPECT_EQ(read_file(other), finished ? rewritten : original);
  }
  EXPECT_TRUE(finished);
}

TEST_F(HostWriter, ProgramAreaPastTheEndIsRefused) {
  std::string original = make_psf(1, "");
  original.resize(original.size() - 3);  // the program area claims 3 bytes more than there are
  std::string path = dir.file("short.psf");
  write_file(path, original);
  auto entry = host->services<input_entry>().at(0);
  abort_callback_dummy abort;
  // The container no longer parses, so the file does not even open for writing.
  service_ptr_t<input_info_writer> writer;
  EXPECT_THROW(entry->open_for_info_write(writer, {}, path.c_str(), abort), exception_io_data);
  EXPECT_EQ(read_file(path), original);
}
}  // namespace
