/*
 * Builds small PSF2 directory images in memory, scans them into a psf2_vfs and checks which files
 * come out, in which order and with which bytes. Scanning tests mostly fill an `area` with a
 * directory, its entries and its compressed blocks, pass the bytes to `scan`, then read the list
 * through `paths` or look a file up through `file_bytes`. Damaged, oversized and self-referring
 * directories are judged by the files that remain in the list. A last test resolves library paths
 * and needs no vfs.
 */
#include <gtest/gtest.h>

#include <memory>

#include "psf2/psf2_vfs.h"
#include "psf2_fixtures.h"

using namespace psf2_test;

namespace {

struct vfs_deleter {
  void operator()(psf2_vfs* v) const { psf2_vfs_free(v); }
};
using vfs_ptr = std::unique_ptr<psf2_vfs, vfs_deleter>;

// A damaged directory is not reported to the caller here; it shows only in the files missing from
// the returned list.
vfs_ptr scan(const bytes& a, const char* prefix = "") {
  vfs_ptr v(psf2_vfs_new());
  psf2_scan_directory(v.get(), prefix, a.data(), uint32_t(a.size()), 0);
  return v;
}

// Follows the list in lookup order, which differs from the order of adding.
std::vector<std::string> paths(const psf2_vfs* v) {
  std::vector<std::string> out;
  for (const psf2_vfs_file* f = v->first; f; f = f->next) out.push_back(f->path);
  return out;
}

// A missing file and a file of size 0 both give an empty result, so a test that must tell them
// apart calls psf2_vfs_find itself.
bytes file_bytes(const psf2_vfs* v, const char* path) {
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  if (!psf2_vfs_find(v, path, &d, &n)) return {};
  return bytes(d, d + n);
}

}  // namespace

TEST(Psf2Vfs, UpperCaseRootFileIsFoundCaseInsensitively) {
  area a;
  size_t root = a.dir(1);
  bytes data = pattern(100, 1);
  a.add_file(root, 0, "PSF2.IRX", data);
  vfs_ptr v = scan(a.b);
  EXPECT_EQ(paths(v.get()), std::vector<std::string>{"/PSF2.IRX"});
  EXPECT_EQ(file_bytes(v.get(), "/psf2.irx"), data);
  const uint8_t* d;
  uint32_t n;
  EXPECT_FALSE(psf2_vfs_find(v.get(), "psf2.irx", &d, &n));  // no leading slash
}

TEST(Psf2Vfs, LookupOrderIsFirstThenNewestToOldest) {
  vfs_ptr v(psf2_vfs_new());
  EXPECT_EQ(v->first, nullptr);
  const uint8_t x = 0;
  for (const char* p : {"/a", "/b", "/c", "/d"}) ASSERT_TRUE(psf2_vfs_add(v.get(), p, &x, 1));
  // The first file stays at the head and each later one goes in directly behind it: a, then a b,
  // then a c b, then a d c b.
  EXPECT_EQ(paths(v.get()), (std::vector<std::string>{"/a", "/d", "/c", "/b"}));
  EXPECT_STREQ(v->anchor->path, "/a");
}

TEST(Psf2Vfs, DuplicatePathSongWinsOnlyAsVeryFirstFile) {
  const uint8_t song = 1, lib = 2;
  {
    // As the head of the list, the song's file is met before the library's, although the library's
    // path matches too when case is ignored.
    vfs_ptr v(psf2_vfs_new());
    psf2_vfs_add(v.get(), "/x", &song, 1);
    psf2_vfs_add(v.get(), "/X", &lib, 1);
    EXPECT_EQ(file_bytes(v.get(), "/x"), bytes{1});
  }
  {
    // With "/a" at the head, the list becomes /a, /x (library), /x (song), so the lookup stops at
    // the newer library file and gives 2.
    vfs_ptr v(psf2_vfs_new());
    psf2_vfs_add(v.get(), "/a", &song, 1);
    psf2_vfs_add(v.get(), "/x", &song, 1);
    psf2_vfs_add(v.get(), "/x", &lib, 1);
    EXPECT_EQ(file_bytes(v.get(), "/x"), bytes{2});
  }
}

TEST(Psf2Vfs, ScanBuildsNestedPathsAndZeroByteFiles) {
  area a;
  size_t root = a.dir(3);
  a.add_file(root, 0, "a", pattern(10, 2));
  size_t sub = a.dir(2);
  // Size 0 with block size 0 marks a subdirectory; the "empty" entry below also has size 0, but
  // its nonzero block size makes it a file.
  a.entry(root, 1, "snd", uint32_t(sub), 0, 0);
  a.add_file(sub, 0, "x.bd", pattern(33, 3));
  a.entry(sub, 1, "empty", 0, 0, 0x800);  // size 0: no blocks, offset unused
  a.add_file(root, 2, "z", pattern(5, 4));
  vfs_ptr v = scan(a.b);
  // A subdirectory is scanned when its entry is reached: the files are added as a, snd/x.bd,
  // snd/empty, z, and all but the first then appear newest to oldest.
  EXPECT_EQ(paths(v.get()), (std::vector<std::string>{"/a", "/z", "/snd/empty", "/snd/x.bd"}));
  EXPECT_EQ(file_bytes(v.get(), "/snd/x.bd"), pattern(33, 3));
  const uint8_t* d = nullptr;
  // Starts nonzero so that the 0 checked below must have been written by the lookup.
  uint32_t n = 99;
  ASSERT_TRUE(psf2_vfs_find(v.get(), "/snd/empty", &d, &n));
  EXPECT_EQ(n, 0u);
}

TEST(Psf2Vfs, FileSplitIntoTwoBlocksIsJoined) {
  area a;
  size_t root = a.dir(1);
  bytes data = pattern(0x18000, 5);
  // 0x18000 bytes in blocks of 0x10000 need two blocks, the second holding the remaining 0x8000
  // bytes.
  a.add_file(root, 0, "two", data, 0x10000);
  // Two table entries, then the blocks.
  uint32_t off = uint32_t(a.b[4 + 36]) | uint32_t(a.b[4 + 37]) << 8 | uint32_t(a.b[4 + 38]) << 16;
  bytes second = zlib_block(bytes(data.begin() + 0x10000, data.end()));
  // The table holds one 4-byte compressed length per block, so the second length lies at off + 4.
  // Three bytes of it are enough for an area this small.
  uint32_t len1 = uint32_t(a.b[off + 4]) | uint32_t(a.b[off + 5]) << 8 | uint32_t(a.b[off + 6]) << 16;
  EXPECT_EQ(len1, second.size());
  vfs_ptr v = scan(a.b);
  EXPECT_EQ(file_bytes(v.get(), "/two"), data);
}

TEST(Psf2Vfs, CorruptBlockInSubdirectoryStopsOnlyThatDirectory) {
  area a;
  size_t root = a.dir(3);
  a.add_file(root, 0, "before", pattern(8, 6));
  size_t sub = a.dir(3);
  a.entry(root, 1, "sub", uint32_t(sub), 0, 0);
  a.add_file(root, 2, "after", pattern(8, 7));
  a.add_file(sub, 0, "ok", pattern(8, 8));
  // These bytes must fail to inflate. The failure ends the scan of "sub" before "lost" is reached,
  // while the parent goes on to "after".
  size_t bad = a.blocks({bytes{0x78, 0x9C, 0xFF, 0xFF, 0xFF}});
  a.entry(sub, 1, "bad", uint32_t(bad), 8, 0x100);
  a.add_file(sub, 2, "lost", pattern(8, 9));
  vfs_ptr v = scan(a.b);
  EXPECT_EQ(paths(v.get()), (std::vector<std::string>{"/before", "/after", "/sub/ok"}));
}

TEST(Psf2Vfs, EntryCountZeroOrNegativeIsEmpty) {
  // The last two counts have their top bit set and would be huge if taken as unsigned.
  for (int32_t count : {0, -1, int32_t(0x80000000)}) {
    bytes b;
    append_u32(b, uint32_t(count));
    b.resize(4 + 48);  // room for one entry that must not be read
    vfs_ptr v = scan(b);
    EXPECT_EQ(v->first, nullptr) << count;
  }
}

// Malformed directories: each case names the files that survive.
TEST(Psf2Vfs, MalformedEntriesGiveDefinedResults) {
  // Each builder fills a fresh area whose root directory comes first, because the scan starts at
  // the beginning of the bytes.
  struct cse {
    const char* what;
    void (*build)(area& a);
    std::vector<std::string> expect;
  };
  const cse cases[] = {
      {"unterminated name is skipped",
       [](area& a) {
         size_t r = a.dir(2);
         // 36 characters fill the whole name field and leave no room for the terminating zero.
         a.add_file(r, 0, std::string(36, 'n'), pattern(4, 1));
         a.add_file(r, 1, "next", pattern(4, 1));
       },
       {"/next"}},
      {"count beyond the area reads the entries that fit",
       [](area& a) {
         size_t r = a.dir(1);
         a.add_file(r, 0, "only", pattern(4, 1));
         // Only the count is changed; 1000 entries of 48 bytes would need 48000 bytes, far more
         // than the area has.
         put_u32(a.b, r, 1000);
       },
       {"/only"}},
      {"subdirectory outside the area is empty",
       [](area& a) {
         size_t r = a.dir(2);
         // In 32 bits this offset plus 4 + 48 bytes wraps to 0x24, so a bounds check on the
         // wrapped sum would accept it. Unlike a bad block, a bad subdirectory does not stop its
         // parent.
         a.entry(r, 0, "far", 0xFFFFFFF0u, 0, 0);
         a.add_file(r, 1, "next", pattern(4, 1));
       },
       {"/next"}},
      {"block table outside the area stops the directory",
       [](area& a) {
         size_t r = a.dir(2);
         // 0x100 bytes in blocks of 0x10 need 16 table entries, or 64 bytes; the offset plus 64
         // wraps to 0x3C in 32 bits.
         a.entry(r, 0, "far", 0xFFFFFFFCu, 0x100, 0x10);
         a.add_file(r, 1, "next", pattern(4, 1));
       },
       {}},
      {"block length beyond the area stops the directory",
       [](area& a) {
         size_t r = a.dir(3);
         a.add_file(r, 0, "first", pattern(4, 1));
         size_t f = a.blocks({zlib_block(pattern(4, 1))});
         // Overwrites the compressed length in the block table and leaves the block itself intact,
         // so the length is the only fault.
         put_u32(a.b, f, 0x7FFFFFFF);
         a.entry(r, 1, "long", uint32_t(f), 4, 0x10);
         a.add_file(r, 2, "next", pattern(4, 1));
       },
       {"/first"}},
      {"declared size above 16 MiB stops the directory",
       [](area& a) {
         size_t r = a.dir(2);
         size_t f = a.blocks({zlib_block(pattern(4, 1))});
         // The block size exceeds the file size, so one block suffices and only the declared size
         // is out of range.
         a.entry(r, 0, "huge", uint32_t(f), psf2_scratch_size + 1, 0x2000000);
         a.add_file(r, 1, "next", pattern(4, 1));
       },
       {}},
  };
  for (const cse& c : cases) {
    area a;
    c.build(a);
    vfs_ptr v = scan(a.b);
    EXPECT_EQ(paths(v.get()), c.expect) << c.what;
  }
}

TEST(Psf2Vfs, FileInflatingToMoreOrFewerBytesThanDeclared) {
  area a;
  size_t r = a.dir(3);
  bytes ff(20, 0xFF);
  a.add_file(r, 0, "fill", ff);  // leaves 0xFF in the scratch buffer
  size_t more = a.blocks({zlib_block(pattern(20, 1))});
  // The block inflates to 20 bytes but the entry declares 10; the declared size wins and the tail
  // is cut.
  a.entry(r, 1, "more", uint32_t(more), 10, 0x100);
  size_t fewer = a.blocks({zlib_block(pattern(10, 2))});
  a.entry(r, 2, "fewer", uint32_t(fewer), 20, 0x100);
  vfs_ptr v = scan(a.b);
  bytes want_more = pattern(20, 1);
  want_more.resize(10);
  EXPECT_EQ(file_bytes(v.get(), "/more"), want_more);
  bytes want_fewer = pattern(10, 2);
  want_fewer.resize(20, 0);  // zero padding, never stale bytes
  EXPECT_EQ(file_bytes(v.get(), "/fewer"), want_fewer);
}

TEST(Psf2Vfs, BlocksInflatingBeyond16MiBStopTheDirectory) {
  area a;
  size_t r = a.dir(1);
  bytes half(0x900000, 0);
  bytes z = zlib_block(half);
  size_t f = a.blocks({z, z});
  // The declared size is within the limit and asks for two blocks of 0x800000. Each inflates to
  // 0x900000 instead, together 0x1200000 bytes, past the 0x1000000 allowed.
  a.entry(r, 0, "big", uint32_t(f), psf2_scratch_size, 0x800000);
  vfs_ptr v = scan(a.b);
  EXPECT_EQ(v->first, nullptr);
}

TEST(Psf2Vfs, SelfReferringDirectoryIsBoundedByDepth) {
  area a;
  size_t r = a.dir(2);
  a.add_file(r, 0, "f", pattern(3, 1));
  a.entry(r, 1, "d", 0, 0, 0);  // refers back to the root
  vfs_ptr v = scan(a.b);
  // One "f" is added at each level from 0 to psf2_max_depth, hence the extra one.
  EXPECT_EQ(v->file_count, psf2_max_depth + 1);
  std::string deepest;
  for (uint32_t i = 0; i < psf2_max_depth; ++i) deepest += "/d";
  EXPECT_EQ(file_bytes(v.get(), (deepest + "/f").c_str()), pattern(3, 1));
}

TEST(Psf2Vfs, BranchingSelfReferenceIsBoundedByEntryCount) {
  area a;
  size_t r = a.dir(2);
  a.entry(r, 0, "l", 0, 0, 0);
  a.entry(r, 1, "r", 0, 0, 0);  // 2^32 paths without the bound
  vfs_ptr v = scan(a.b);
  // No entry is a file, so the list is empty in any case; the real check is that the scan ends.
  EXPECT_EQ(v->first, nullptr);
}

TEST(Psf2Vfs, SelfReferenceWithLargeFilesIsBoundedByBytes) {
  area a;
  size_t r = a.dir(2);
  a.add_file(r, 0, "f", bytes(psf2_scratch_size, 0x11), psf2_scratch_size);
  a.entry(r, 1, "d", 0, 0, 0);
  vfs_ptr v = scan(a.b);
  // Each level adds one file of psf2_scratch_size bytes, so the byte limit is reached after this
  // many files and before the depth limit.
  EXPECT_EQ(v->file_count, uint32_t(psf2_max_bytes / psf2_scratch_size));
  EXPECT_LE(v->byte_count, psf2_max_bytes);
}

TEST(Psf2Vfs, AddRefusesBeyondTheFileBound) {
  vfs_ptr v(psf2_vfs_new());
  // Equal paths are stored side by side rather than replaced, so each add counts towards the
  // bound. A null pointer is accepted with size 0.
  for (uint32_t i = 0; i < psf2_max_files; ++i) ASSERT_TRUE(psf2_vfs_add(v.get(), "/f", nullptr, 0));
  EXPECT_FALSE(psf2_vfs_add(v.get(), "/g", nullptr, 0));
  EXPECT_EQ(v->file_count, psf2_max_files);
}

TEST(Psf2Vfs, PathsLongerThan4095CharactersAreSkipped) {
  area a;
  size_t r = a.dir(2);
  a.add_file(r, 0, "abcdef", pattern(2, 1));  // 4090 + 7 = 4097 characters
  a.add_file(r, 1, "ab", pattern(2, 1));      // 4093 characters
  std::string prefix(4090, 'p');
  vfs_ptr v = scan(a.b, prefix.c_str());
  // The overlong path costs only its own entry: the scan goes on to the next one.
  EXPECT_EQ(paths(v.get()), std::vector<std::string>{prefix + "/ab"});
}

TEST(Psf2Vfs, LibraryPathUsesTheLaterSeparator) {
  struct cse {
    const char* song;
    const char* lib;
    const char* want;
  };
  // Everything after the later of '/' and '\' is replaced, and that separator itself becomes '/'.
  // Without a separator the library name stands alone, and a library name may bring its own
  // subdirectory.
  const cse cases[] = {
      {"C:\\music\\song.minipsf2", "lib.psf2lib", "C:\\music/lib.psf2lib"},
      {"song.minipsf2", "lib.psf2lib", "lib.psf2lib"},
      {"/a/b\\c/song.minipsf2", "x", "/a/b\\c/x"},
      {"/a/b/c\\song.minipsf2", "x", "/a/b/c/x"},
      {"a|b.minipsf2", "x", "x"},  // the vertical bar is no separator here
      {"/song", "sub/x", "/sub/x"},
  };
  for (const cse& c : cases) EXPECT_EQ(psf2_resolve_library_path(c.song, c.lib), c.want) << c.song;
}
