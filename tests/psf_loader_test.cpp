/*
 * Checks the loader registry, psf_open, psf_read_all and the stdio operations. Most tests run on
 * `mem_ops`, which serves the strings in `files` and counts open handles; the fixture refills the
 * files before each test and afterwards requires a count of zero. Two test loaders are registered
 * during static initialisation, because the registry is fixed at the first probe. The last test
 * uses a real temporary file instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "psf/psf_loader.h"

namespace {

// In-memory files behind a psf_io_ops table that counts opens and closes.
struct mem_file {
  // Points into `files`, so that map must not be refilled while a handle is open.
  const std::string* data;
  int64_t pos;
  bool fail_tell;
};
std::map<std::string, std::string> files;
// Atomic because ConcurrentProbesAgree opens and closes handles from eight threads.
std::atomic<int> open_handles{0};

void* mem_open(const char* path, const char* mode) {
  auto it = files.find(path);
  if (it == files.end()) return nullptr;
  ++open_handles;
  // The rfind at position 0 is a prefix test: files named "notell..." get handles whose tell
  // fails.
  return new mem_file{&it->second, 0, it->first.rfind("notell", 0) == 0};
}
size_t mem_read(void* buffer, size_t size, size_t count, void* handle) {
  auto* f = static_cast<mem_file*>(handle);
  // Must come before the division by size below.
  if (size == 0) return 0;
  // A seek may leave the position past the end, where nothing is available.
  size_t avail = f->pos < int64_t(f->data->size()) ? f->data->size() - size_t(f->pos) : 0;
  // Only whole items are delivered: with 6 bytes left and items of 4, one item is copied and the
  // position advances by 4.
  size_t items = std::min(count, avail / size);
  std::memcpy(buffer, f->data->data() + f->pos, items * size);
  f->pos += int64_t(items * size);
  return items;
}
int mem_seek(void* handle, int32_t offset, int origin) {
  auto* f = static_cast<mem_file*>(handle);
  // Origins 0, 1 and 2 count from the start, the current position and the end, as in fseek.
  int64_t base = origin == 0 ? 0 : origin == 1 ? f->pos : int64_t(f->data->size());
  if (base + offset < 0) return 1;
  f->pos = base + offset;
  return 0;
}
int mem_close(void* handle) {
  --open_handles;
  delete static_cast<mem_file*>(handle);
  return 0;
}
int32_t mem_tell(void* handle) {
  auto* f = static_cast<mem_file*>(handle);
  return f->fail_tell ? -1 : int32_t(f->pos);
}
const psf_io_ops mem_ops = {mem_open, mem_read, mem_seek, mem_close, mem_tell, nullptr};

// A test loader, registered before main() and so before the first probe of the process.
const uint8_t test_magic[4] = {'K', 'T', 'S', 'T'};
const uint8_t null_magic[4] = {'K', 'N', 'U', 'L'};
// Only its address matters: it is a recognisable non-null result that the tests compare.
int test_module_storage;
struct open_call {
  // -2 differs from any result of mem_tell, which gives -1 on failure, so it means that no open
  // was recorded.
  int32_t position = -2;
  std::string path;
  const psf_io_ops* ops = nullptr;
} last_call;

psf_module* test_open(void* handle, const char* path, const psf_io_ops* ops) {
  last_call = {ops->tell(handle), path, ops};
  return reinterpret_cast<psf_module*>(&test_module_storage);
}
// Stands for a loader that recognises a file but cannot open it.
psf_module* null_open(void*, const char*, const psf_io_ops*) { return nullptr; }

// The initialiser runs before any test, and so ahead of the first probe, after which registrations
// have no effect.
const bool registered = [] {
  psf_register_default_loaders();
  psf_register_loader(test_magic, test_open);
  psf_register_loader(null_magic, null_open);
  psf_register_default_loaders();  // repeated: registers nothing more
  return true;
}();

psf_open_function probe(const std::string& path) {
  void* h = mem_ops.open(path.c_str(), "rb");
  psf_open_function fn = psf_probe(h, &mem_ops);
  if (h) mem_ops.close(h);
  return fn;
}

class PsfLoader : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registered);
    files = {{"song.tst", std::string("KTST") + "rest of file"},
             {"exact.tst", "KTST"},
             {"short", "KTS"},
             {"empty", ""},
             {"other", "PSF\x03...."},
             {"nul.tst", "KNUL...."},
             {"late", "LATE...."},
             {"notell", "data"}};
    open_handles = 0;
  }
  // Every test thus also checks for leaked handles, including those psf_open takes on its failure
  // paths.
  void TearDown() override { EXPECT_EQ(open_handles, 0); }
};

}  // namespace

TEST_F(PsfLoader, ProbeMatchesMagicAtStart) {
  EXPECT_EQ(probe("song.tst"), test_open);
  EXPECT_EQ(probe("exact.tst"), test_open);
  EXPECT_EQ(probe("nul.tst"), null_open);
  for (const char* path : {"short", "empty", "other"}) EXPECT_EQ(probe(path), nullptr) << path;
  EXPECT_EQ(psf_probe(nullptr, &mem_ops), nullptr);
}

TEST_F(PsfLoader, OpenHandsTheRewoundHandleToTheLoaderAndClosesIt) {
  last_call = {};
  EXPECT_EQ(psf_open(&mem_ops, "song.tst"), reinterpret_cast<psf_module*>(&test_module_storage));
  // Probing reads the magic and moves the position, so psf_open has to rewind before calling the
  // loader.
  EXPECT_EQ(last_call.position, 0);
  EXPECT_EQ(last_call.path, "song.tst");
  EXPECT_EQ(last_call.ops, &mem_ops);
}

TEST_F(PsfLoader, OpenFailuresCloseTheHandle) {
  for (const char* path : {"missing", "short", "empty", "other", "nul.tst"})
    EXPECT_EQ(psf_open(&mem_ops, path), nullptr) << path;
}

TEST_F(PsfLoader, RegistrationAfterFirstProbeIsNeverSeen) {
  // Probing first makes the result independent of which tests ran before.
  EXPECT_EQ(probe("song.tst"), test_open);  // the table exists from here on
  static const uint8_t late_magic[4] = {'L', 'A', 'T', 'E'};
  psf_register_loader(late_magic, test_open);
  EXPECT_EQ(probe("late"), nullptr);
}

TEST_F(PsfLoader, ConcurrentProbesAgree) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Run on its own, this test makes the first probes of the process, so the threads also compete
  // to build the table.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (probe("song.tst") != test_open) ++wrong;
        if (probe("other") != nullptr) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(PsfLoader, ReadAllReturnsWholeFileAndRestoresPosition) {
  void* h = mem_ops.open("song.tst", "rb");
  ASSERT_NE(h, nullptr);
  // A start position other than 0 shows both that reading begins at the start of the file and that
  // the old position is put back.
  mem_ops.seek(h, 3, 0);
  size_t size = 0;
  uint8_t* data = psf_read_all(&mem_ops, h, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), files["song.tst"]);
  EXPECT_EQ(mem_ops.tell(h), 3);
  std::free(data);
  std::free(psf_read_all(&mem_ops, h, nullptr));  // the size place is optional
  mem_ops.close(h);
}

TEST_F(PsfLoader, ReadAllOfEmptyFileGivesBufferOfSizeZero) {
  void* h = mem_ops.open("empty", "rb");
  size_t size = 99;
  uint8_t* data = psf_read_all(&mem_ops, h, &size);
  // An empty file still gives a buffer that must be freed; null is kept for failure.
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(size, 0u);
  std::free(data);
  mem_ops.close(h);
}

TEST_F(PsfLoader, ReadAllFailsWithoutSize) {
  void* h = mem_ops.open("notell", "rb");
  size_t size = 99;
  EXPECT_EQ(psf_read_all(&mem_ops, h, &size), nullptr);
  // A failure also resets the size, here from 99.
  EXPECT_EQ(size, 0u);
  mem_ops.close(h);
  EXPECT_EQ(psf_read_all(&mem_ops, nullptr, &size), nullptr);
}

TEST(PsfStdioOps, ReadSeekTellOnRealFiles) {
  const std::string path = testing::TempDir() + "kelvo_stdio.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  std::fclose(f);
  void* h = psf_stdio_ops.open(path.c_str(), "rb");
  ASSERT_NE(h, nullptr);
  char buf[4] = {};
  EXPECT_EQ(psf_stdio_ops.seek(h, -3, 2), 0);
  EXPECT_EQ(psf_stdio_ops.tell(h), 7);
  EXPECT_EQ(psf_stdio_ops.read(buf, 2, 2, h), 1u);  // one whole item of 2 bytes remains
  // Three bytes were left: the count reports one item of 2, yet the odd third byte is in the
  // buffer too.
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(psf_stdio_ops.read(buf, 0, 2, h), 0u);
  EXPECT_NE(psf_stdio_ops.seek(h, -1, 0), 0);
  // 7 is no valid origin, so the seek must be refused.
  EXPECT_NE(psf_stdio_ops.seek(h, 0, 7), 0);
  size_t size = 0;
  uint8_t* data = psf_read_all(&psf_stdio_ops, h, &size);
  ASSERT_NE(data, nullptr);
  // The read above left the position at the end, and the whole file is returned all the same.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "0123456789");
  std::free(data);
  EXPECT_EQ(psf_stdio_ops.close(h), 0);
  std::remove(path.c_str());
  EXPECT_EQ(psf_stdio_ops.open(path.c_str(), "rb"), nullptr);
}
