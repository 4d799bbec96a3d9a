// The host's metadata store and update service, over the loaded component.
#include <algorithm>

#include "host_fixture.h"
#include "platform/core/metadb_impl.h"

using namespace host_test;

namespace {
using PlatformMetadb = host_fixture;

// Sets psf_length on the items it was made for; leaves the rest alone.
class length_filter : public file_info_filter {
 public:
  length_filter(metadb_handle_list items, int32_t ms) : items_(std::move(items)), ms_(ms) {
    // apply_filter looks items up with binary_search, which needs them sorted by this same
    // comparison.
    std::sort(items_.begin(), items_.end(), metadb_handle_less);
  }
  // The return value decides whether the item is saved: false leaves the file as it is. The size
  // is noted only for accepted items.
  bool apply_filter(metadb_handle_ptr location, t_filestats stats, file_info& info) override {
    if (!std::binary_search(items_.begin(), items_.end(), location, metadb_handle_less)) return false;
    seen_size = stats.m_size;
    info.info_set_int("psf_length", ms_);
    return true;
  }
  t_filesize seen_size = 0;

 private:
  metadb_handle_list items_;
  int32_t ms_;
};

class count_notify : public completion_notify {
 public:
  void on_completion(unsigned code) override { calls++, last = code; }
  int calls = 0;
  unsigned last = 99;
};

TEST_F(PlatformMetadb, HandlesAreOnePerItem) {
  metadb_store& store = metadb_store_get();
  metadb_handle_ptr a = store.handle_create(dir.file("a.psf"));
  // Handles can be compared by pointer, because the same path and subsong give the same object;
  // subsong 1 of that path is another one.
  EXPECT_EQ(a.get_ptr(), store.handle_create(dir.file("a.psf")).get_ptr());
  EXPECT_NE(a.get_ptr(), store.handle_create(dir.file("a.psf"), 1).get_ptr());
  EXPECT_STREQ(a->get_path(), dir.file("a.psf").c_str());
  file_info_impl info;
  EXPECT_FALSE(a->get_info(info));  // nothing read yet
  write_file(dir.file("a.psf"), make_psf(1, "[TAG]title=A"));
  abort_callback_dummy abort;
  store.load_info(a, abort);
  ASSERT_TRUE(a->get_info(info));
  EXPECT_STREQ(info.meta_get("title", 0), "A");
}

TEST_F(PlatformMetadb, UpdateAppliesTheFilterAndSavesChangedRecords) {
  metadb_store& store = metadb_store_get();
  std::string chosen = dir.file("chosen.psf"), other = dir.file("other.psf");
  write_file(chosen, make_psf(1, "[TAG]title=C"));
  std::string other_bytes = make_psf(1, "[TAG]title=O");
  write_file(other, other_bytes);
  metadb_handle_ptr c = store.handle_create(chosen), o = store.handle_create(other);
  metadb_handle_ptr gone = store.handle_create(dir.file("gone.psf"));

  auto io = standard_api_get<metadb_io_v2>();
  ASSERT_TRUE(io.is_valid());
  // gone is on the filter's list although its file was never written, so its failure comes from
  // the file and not from the filter. o is absent from the list and has to be refused.
  auto filter = service_new<length_filter>(metadb_handle_list{c, gone}, 180000);
  auto notify = service_new<count_notify>();
  io->update_info_async({c, o, gone}, filter, nullptr, 0, notify);

  // Checked straight after the call, so despite its name the update has to be finished when it
  // returns. There is one notification for the whole batch, even with a failed item, and last
  // starts at 99 so that a 0 proves it was set.
  EXPECT_EQ(notify->calls, 1);
  EXPECT_EQ(notify->last, 0u);
  EXPECT_EQ(filter->seen_size, make_psf(1, "[TAG]title=C").size());  // the stats before writing
  // 180000 ms are 180 s, written to the tag as 3:00.
  EXPECT_EQ(tag_section(chosen), "[TAG]title=C\nlength=3:00");
  EXPECT_EQ(read_file(other), other_bytes);  // the filter said no change: not rewritten
  file_info_impl cached;
  ASSERT_TRUE(c->get_info(cached));
  EXPECT_STREQ(cached.info_get("psf_length"), "180000");
  // Taking the failures also empties the list, as the second call shows.
  auto failures = store.take_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path, dir.file("gone.psf"));
  EXPECT_TRUE(store.take_failures().empty());
}
}  // namespace
