// `kelvo pack` in its PSF2 forms, read back with the library's own reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "psf/psf_container.h"
#include "psf2/psf2_vfs.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

// Gives each test its own temporary directory, removed with its contents afterwards. Input trees
// go in subdirectories, because pack writes its err file at the top and would otherwise find it
// among the input.
struct Psf2Pack : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/kelvo_psf2_pack_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  void write(const fs::path& rel, const bytes& data) {
    fs::create_directories((dir / rel).parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // pack runs. Empty data still creates the file.
    std::ofstream(dir / rel, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
  }
  // Runs the real program through the shell, so args is split at spaces and paths in it must
  // contain none. The result is the raw status from system, where 0 means success; each run
  // replaces the previous error text.
  int pack(const std::string& args) {
    std::string cmd = std::string(KELVO_APP) + " pack " + args + " 2>" + (dir / "err").string();
    return std::system(cmd.c_str());
  }
  std::string err() {
    std::ifstream in(dir / "err");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bytes pattern(size_t n, uint32_t seed) {
  bytes b(n);
  uint32_t x = seed;
  // The top byte is used because the low byte of this generator repeats after 256 steps, which
  // could hide blocks that were swapped or read from the wrong place.
  for (auto& c : b) c = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  return b;
}

uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct vfs_deleter {
  void operator()(psf2_vfs* v) const { psf2_vfs_free(v); }
};

// Parses the file and scans its reserved area into a new file system. The caller owns *tags and
// releases it with std::free; when parsing fails it is null and the returned file system is empty.
std::unique_ptr<psf2_vfs, vfs_deleter> read_back(const bytes& file, psf_tag_table** tags) {
  uint8_t* program = nullptr;
  // Starts at 1 so that the later check for 0 shows that psf_parse really set it.
  uint64_t program_size = 1;
  *tags = psf_parse(file.data(), file.size(), &program, &program_size);
  std::unique_ptr<psf2_vfs, vfs_deleter> v(psf2_vfs_new());
  if (*tags) psf2_scan_directory(v.get(), "", (*tags)->reserved, (*tags)->reserved_size, 0);
  EXPECT_EQ(program_size, 0u);
  std::free(program);
  return v;
}

bytes find(const psf2_vfs* v, const char* path) {
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  // A file that is missing must differ from one that is empty, which gives an empty vector.
  if (!psf2_vfs_find(v, path, &d, &n)) return {1, 2, 3};  // never a packed file here
  return bytes(d, d + n);
}

}  // namespace

TEST_F(Psf2Pack, TreeRoundTripsThroughTheReader) {
  write("in/psf2.irx", pattern(1000, 1));
  // 0x18000 bytes with blocks of 0x10000 make one full and one half block, so the split and the
  // short last block are both exercised.
  write("in/snd/x.bd", pattern(0x18000, 2));
  write("in/snd/deep/empty", {});
  ASSERT_EQ(pack((dir / "in").string() + " " + (dir / "a.psf2lib").string() + " --block-size 0x10000 --tag comment=hi"), 0) << err();
  bytes file = slurp(dir / "a.psf2lib");
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("PSF\x02", 4));
  EXPECT_EQ(u32(&file[8]), 0u);  // no program area
  psf_tag_table* tags = nullptr;
  auto v = read_back(file, &tags);
  ASSERT_NE(tags, nullptr);
  EXPECT_STREQ(tags->keys[0], "comment");
  EXPECT_EQ(find(v.get(), "/psf2.irx"), pattern(1000, 1));
  EXPECT_EQ(find(v.get(), "/snd/x.bd"), pattern(0x18000, 2));
  EXPECT_EQ(find(v.get(), "/snd/deep/empty"), bytes{});
  EXPECT_EQ(v->file_count, 3u);

  // Root entries sorted by name: "psf2.irx" then the directory "snd".
  const uint8_t* area = tags->reserved;
  // An entry is 48 bytes after the 4-byte count: name at 0, offset at 36, size at 40, block size
  // at 44. The second entry thus starts at 4 + 48 = 52.
  EXPECT_EQ(u32(area), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(area + 4), "psf2.irx");
  EXPECT_EQ(u32(area + 4 + 44), 0x10000u);
  EXPECT_EQ(u32(area + 4 + 40), 1000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(area + 52), "snd");
  // A block size of 0 marks the entry as a directory.
  EXPECT_EQ(u32(area + 52 + 44), 0u);
  // snd holds "deep" then "x.bd", whose 0x18000 bytes are two blocks: 0x10000 and 0x8000.
  const uint8_t* snd = area + u32(area + 52 + 36);
  EXPECT_STREQ(reinterpret_cast<const char*>(snd + 52), "x.bd");
  const uint8_t* table = area + u32(snd + 52 + 36);
  bytes second(0x8000);
  uLongf n = uLongf(second.size());
  // Two 4-byte sizes come first, so the blocks begin at table + 8, and the second one follows
  // after the first one's compressed size.
  ASSERT_EQ(uncompress(second.data(), &n, table + 8 + u32(table), u32(table + 4)), Z_OK);
  EXPECT_EQ(n, 0x8000u);
  bytes want = pattern(0x18000, 2);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), want.begin() + 0x10000));
  std::free(tags);
}

TEST_F(Psf2Pack, DefaultBlockSizeIs0x20000) {
  write("in/big", pattern(0x30000, 3));
  ASSERT_EQ(pack((dir / "in").string() + " " + (dir / "b.psf2lib").string()), 0) << err();
  bytes file = slurp(dir / "b.psf2lib");
  // Header plus a one-entry directory; guards the direct read at offset 64 below.
  ASSERT_GT(file.size(), 16u + 52u);
  EXPECT_EQ(u32(&file[16 + 4 + 44]), 0x20000u);
  psf_tag_table* tags = nullptr;
  auto v = read_back(file, &tags);
  EXPECT_EQ(find(v.get(), "/big"), pattern(0x30000, 3));
  std::free(tags);
}

TEST_F(Psf2Pack, MiniPsf2NamesItsLibrary) {
  fs::create_directories(dir / "empty");
  ASSERT_EQ(pack((dir / "empty").string() + " " + (dir / "s.minipsf2").string() + " --tag _lib=x.psf2lib --tag length=1:00"), 0)
      << err();
  psf_tag_table* tags = nullptr;
  auto v = read_back(slurp(dir / "s.minipsf2"), &tags);
  ASSERT_NE(tags, nullptr);
  EXPECT_STREQ(tags->lib, "x.psf2lib");
  EXPECT_STREQ(tags->length, "1:00");
  // An empty directory packs to an empty tree, so the file carries nothing but its tags.
  EXPECT_EQ(v->first, nullptr);
  std::free(tags);
}

TEST_F(Psf2Pack, RefusesWhatTheReaderCouldNotRead) {
  // The name field has 36 bytes including the terminating zero, so 36 characters are one too many.
  write("long/" + std::string(36, 'n'), {1});
  write("ok/f", {1});
  write("mod/PSF2.IRX", {1});
  write("huge/f", {});
  // One byte over 16 MiB.
  fs::resize_file(dir / "huge/f", 0x1000001);  // sparse: nothing is written
  write("linked/f", {1});
  // The link leads back to its own parent, so following it would never end.
  fs::create_directory_symlink(dir / "linked", dir / "linked/up");
  fs::create_directories(dir / "empty");
  const std::string o = " " + (dir / "o").string();
  struct cse {
    std::string args;
    const char* message;
  };
  // Inputs are chosen so that one thing is wrong at a time: mod holds a module, which leaves the
  // option as the reason for refusal. In the comment case the value is 250 characters, but 258
  // together with "comment=".
  const cse cases[] = {
      {(dir / "long").string() + o + ".psf2lib", "longer than 35"},
      {(dir / "huge").string() + o + ".psf2lib", "larger than 16 MiB"},
      {(dir / "linked").string() + o + ".psf2lib", "link to a directory"},
      {(dir / "empty").string() + o + ".minipsf2", "_lib"},
      {(dir / "ok").string() + o + ".psf2lib --tag _lib=x", "_lib"},
      {(dir / "ok").string() + o + ".psf2", "psf2.irx"},
      {(dir / "missing").string() + o + ".psf2", "not a directory"},
      {(dir / "mod").string() + o + ".psf2 --block-size 0", "block-size"},
      {(dir / "mod").string() + o + ".psf2 --load-address 0x80010000", "do not apply"},
      {(dir / "mod").string() + o + ".psf2 --tag comment=" + std::string(250, 'c'), "over 255"},
      {(dir / "ok/f").string() + o + ".psf --block-size 0x800", "PSF2 kinds only"},
  };
  for (const cse& c : cases) {
    EXPECT_NE(pack(c.args), 0) << c.args;
    EXPECT_NE(err().find(c.message), std::string::npos) << err();
    // A refusal must leave no output behind, not even a partial file, under any of the four
    // extensions.
    for (const char* ext : {".psf", ".psf2", ".minipsf2", ".psf2lib"})
      EXPECT_FALSE(fs::exists(dir / ("o" + std::string(ext)))) << c.args;
  }
  // The module's name is matched without regard to case.
  EXPECT_EQ(pack((dir / "mod").string() + o + ".psf2"), 0) << err();
}
