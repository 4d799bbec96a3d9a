/*
 * Opens PSF2 files that live in a map instead of on disk and checks the module, CPU registers, RAM
 * and metadata that come out. A test stores psf2_file(tree(...)) under a path in files, then calls
 * open, which hands psf2_open both a handle and mem_ops so that libraries named by _lib are looked
 * up in the same map. Marker words in the module images show which copy was loaded. The map is
 * shared by the tests and emptied before each one, and a module that opened must go through
 * release.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "cpu/psx_instance.h"
#include "module/psf_module.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "psf2/irx_load.h"
#include "psf2/psf2_open.h"
#include "psf2/psf2_vfs.h"
#include "psf2_fixtures.h"

using namespace psf2_test;

namespace {

// In-memory files for the operations table.
std::map<std::string, bytes> files;

// Borrows the file's bytes from the map. Adding other files doesn't move them, but erasing or
// resizing this one while a handle is open would leave data or pos stale.
struct mem_handle {
  const bytes* data;
  size_t pos;
};

void* mem_open(const char* path, const char* mode) {
  auto it = files.find(path);
  // Paths must match exactly, separators included, so a test also fixes how a library's path is
  // put together.
  if (it == files.end() || std::strcmp(mode, "rb") != 0) return nullptr;
  return new mem_handle{&it->second, 0};
}
size_t mem_read(void* buffer, size_t size, size_t count, void* handle) {
  auto* h = static_cast<mem_handle*>(handle);
  if (size == 0) return 0;
  // Whole items only, as with fread: with 10 bytes left, size 4 and count 5 give 2 items, and pos
  // moves by 8. The subtraction can't wrap, because mem_seek keeps pos within the file.
  size_t items = std::min(count, (h->data->size() - h->pos) / size);
  std::memcpy(buffer, h->data->data() + h->pos, items * size);
  h->pos += items * size;
  return items;
}
int mem_seek(void* handle, int32_t offset, int origin) {
  auto* h = static_cast<mem_handle*>(handle);
  int64_t from = origin == 0 ? 0 : origin == 1 ? int64_t(h->pos) : int64_t(h->data->size());
  int64_t to = from + offset;
  // The end itself is a legal position. A refused seek returns 1 and leaves pos where it was.
  if (to < 0 || to > int64_t(h->data->size())) return 1;
  h->pos = size_t(to);
  return 0;
}
int mem_close(void* handle) {
  delete static_cast<mem_handle*>(handle);
  return 0;
}
int32_t mem_tell(void* handle) { return int32_t(static_cast<mem_handle*>(handle)->pos); }
const psf_io_ops mem_ops = {mem_open, mem_read, mem_seek, mem_close, mem_tell, nullptr};

// A PSF2 container around a reserved area, with an optional program and tag text.
bytes psf2_file(const bytes& reserved, const std::string& tags = "", const bytes& program = {}) {
  bytes f = {'P', 'S', 'F', 0x02};
  // Compressing empty input would still yield a few bytes of zlib stream, so an absent program is
  // kept out of zlib_block and gets size 0 and CRC 0.
  bytes z = program.empty() ? bytes{} : zlib_block(program);
  append_u32(f, uint32_t(reserved.size()));
  append_u32(f, uint32_t(z.size()));
  // The CRC covers the compressed bytes, and lands at offset 12 of the 16-byte header.
  append_u32(f, z.empty() ? 0 : uint32_t(crc32(0, z.data(), uInt(z.size()))));
  f.insert(f.end(), reserved.begin(), reserved.end());
  f.insert(f.end(), z.begin(), z.end());
  if (!tags.empty()) {
    f.insert(f.end(), {'[', 'T', 'A', 'G', ']'});
    f.insert(f.end(), tags.begin(), tags.end());
  }
  return f;
}

// A root directory holding the given files.
bytes tree(const std::vector<std::pair<std::string, bytes>>& entries) {
  area a;
  // The whole directory is reserved before any file data, since add_file appends the data behind
  // it and then fills in the entry.
  size_t root = a.dir(int32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) a.add_file(root, int(i), entries[i].first, entries[i].second);
  return a.b;
}

// A module whose text word 0 is marker, entry 0x10; relocated by a HI16/LO16 pair.
bytes module_image(uint32_t marker) {
  // Words 4 and 5 are at 0x10 and 0x14 and carry the addend 0x10. Loaded at 0x23F00 they must form
  // 0x23F10, that is high half 2 and low half 0x3F10.
  return elf_image(0x10, {{1, 0, words({marker, 0, 0, 0, 0x3C020000, 0x24420010})},
                          {9, 0, rel({{16, R_MIPS_HI16}, {20, R_MIPS_LO16}})}});
}

uint32_t ram32(const psf_module* m, uint32_t offset) {
  const uint8_t* p = m->instance.ram + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void release(psf_module* m) {
  if (!m) return;
  // The instance is a member of the module, so it has to be torn down before the module's memory
  // goes.
  psx_destroy(&m->instance);
  psf_free_module(m);  // and the vfs with it
}

// Null stands for a path absent from files as well as for a file psf2_open turns down, so
// FailuresGiveNull relies on each path having been added. The handle is closed here on success and
// failure alike.
psf_module* open(const char* path) {
  void* h = mem_ops.open(path, "rb");
  if (!h) return nullptr;
  psf_module* m = psf2_open(h, path, &mem_ops);
  mem_ops.close(h);
  return m;
}

struct Psf2Open : ::testing::Test {
  void SetUp() override { files.clear(); }
};

}  // namespace

TEST_F(Psf2Open, SetsTheStartStateAndMetadata) {
  files["/music/a.psf2"] = psf2_file(tree({{"psf2.irx", module_image(0x11111111)}}),
                                     "title=Demo\nlength=0:02\nfade=1\n");
  psf_module* m = open("/music/a.psf2");
  ASSERT_NE(m, nullptr);
  const r3000_state& cpu = m->instance.cpu;
  // Load base 0x23F00 plus the module's entry 0x10.
  EXPECT_EQ(cpu.pc, 0x80023F10u);
  EXPECT_EQ(cpu.gpr[29], 0x801FFFF0u);
  // r31 is the return address, so returning from the entry goes to RAM word 0, whose content is
  // checked below.
  EXPECT_EQ(cpu.gpr[31], 0x80000000u);
  EXPECT_EQ(cpu.gpr[4], 2u);
  // r4 and r5 are the first two argument registers; r5 points at RAM offset 4, where the module's
  // path is stored.
  EXPECT_EQ(cpu.gpr[5], 0x80000004u);
  EXPECT_EQ(cpu.cop0[15], 0x10u);  // PSF2 machine
  // 15 characters and the terminating zero.
  EXPECT_EQ(std::memcmp(m->instance.ram + 4, "kelvo:/psf2.irx", 16), 0);
  EXPECT_EQ(ram32(m, 0), 0xEC000000u);
  EXPECT_EQ(ram32(m, 0x23F00), 0x11111111u);
  EXPECT_EQ(ram32(m, 0x23F10), 0x3C020002u);
  EXPECT_EQ(ram32(m, 0x23F14), 0x24423F10u);
  ASSERT_NE(m->metadata, nullptr);
  EXPECT_EQ(m->metadata->sample_rate, 44100);
  EXPECT_EQ(m->metadata->length_ms, 2000);
  EXPECT_EQ(m->metadata->fade_ms, 1000);
  EXPECT_EQ(m->metadata->total_ms, 3000);
  EXPECT_STREQ(m->metadata->title, "Demo");
  EXPECT_NE(m->vfs, nullptr);
  EXPECT_NE(m->render, nullptr);
  EXPECT_NE(m->execute, nullptr);
  EXPECT_NE(m->stop, nullptr);
  EXPECT_NE(m->seek, nullptr);
  EXPECT_NE(m->set_output, nullptr);
  EXPECT_NE(m->instance.spu, nullptr);
  release(m);
}

// The library's path is the song's directory joined with a forward slash, even though the song's
// own path uses backslashes. The upper-case name shows that the module is found without regard to
// case, and the count of 2 that both files' trees were merged.
TEST_F(Psf2Open, ModuleOnlyInTheLibraryIsUsed) {
  files["C:\\m\\song.minipsf2"] = psf2_file(tree({{"song.bd", pattern(8, 1)}}), "_lib=x.psf2lib\n");
  files["C:\\m/x.psf2lib"] = psf2_file(tree({{"PSF2.IRX", module_image(0x22222222)}}));
  psf_module* m = open("C:\\m\\song.minipsf2");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ram32(m, 0x23F00), 0x22222222u);
  EXPECT_EQ(m->vfs->file_count, 2u);
  release(m);
}

// Marker 0x33333333 means the library's copy was loaded, 0x44444444 the song's.
TEST_F(Psf2Open, DuplicateModuleFollowsTheLookupOrder) {
  files["/lib"] = psf2_file(tree({{"psf2.irx", module_image(0x33333333)}}));
  // The song's module is the very first file added: it wins.
  files["/first"] = psf2_file(tree({{"psf2.irx", module_image(0x44444444)}}), "_lib=lib\n");
  // Behind another song file, the library's copy is found first.
  files["/second"] = psf2_file(tree({{"a", pattern(4, 1)}, {"psf2.irx", module_image(0x44444444)}}),
                               "_lib=lib\n");
  psf_module* m = open("/first");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ram32(m, 0x23F00), 0x44444444u);
  release(m);
  m = open("/second");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ram32(m, 0x23F00), 0x33333333u);
  release(m);
}

TEST_F(Psf2Open, FailuresGiveNull) {
  bytes with_module = tree({{"psf2.irx", module_image(1)}});
  bytes bad_reloc = elf_image(0, {{1, 0, words({1})}, {9, 0, rel({{0, 3}})}});
  // The module is usable here; the program area alone makes the file fail.
  files["/program"] = psf2_file(with_module, "", pattern(16, 1));
  files["/no-module"] = psf2_file(tree({{"other.irx", module_image(1)}}));
  // Fails for want of a module, not because the library is missing: UnreadableLibraryIsLeftOut
  // opens with a missing library.
  files["/missing-lib"] = psf2_file(tree({{"a", pattern(4, 1)}}), "_lib=nowhere\n");
  files["/broken-lib"] = psf2_file(tree({}), "_lib=broken\n");
  // A library whose program area fails its CRC does not parse: its module is not used.
  files["/bad-crc.psf2lib"] = psf2_file(with_module, "", pattern(16, 1));
  // Offset 12 is the lowest byte of the stored CRC, so one flipped bit breaks the match.
  files["/bad-crc.psf2lib"][12] ^= 1;
  files["/bad-crc-lib"] = psf2_file(tree({}), "_lib=bad-crc.psf2lib\n");
  files["/broken"] = bytes{'P', 'S', 'X', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  files["/not-elf"] = psf2_file(tree({{"psf2.irx", pattern(64, 1)}}));
  files["/bad-reloc"] = psf2_file(tree({{"psf2.irx", bad_reloc}}));
  files["/truncated"] = psf2_file(with_module);
  // Keeps the 16-byte header and 24 bytes of the reserved area, which ends inside the root's first
  // entry while the header still states the full size.
  files["/truncated"].resize(40);
  for (const char* path : {"/program", "/no-module", "/missing-lib", "/broken-lib", "/broken", "/not-elf",
                           "/bad-reloc", "/truncated", "/bad-crc-lib"})
    EXPECT_EQ(open(path), nullptr) << path;
}

TEST_F(Psf2Open, UnreadableLibraryIsLeftOut) {
  files["/song"] = psf2_file(tree({{"psf2.irx", module_image(0x55555555)}}), "_lib=missing\n");
  psf_module* m = open("/song");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ram32(m, 0x23F00), 0x55555555u);
  release(m);
}

TEST_F(Psf2Open, RegistryDispatchesVersionTwoHere) {
  // The loaders must be registered before psf_open can choose one. It gets no handle, just the
  // table and the path, so it reads the file through mem_ops itself.
  psf_register_default_loaders();
  files["/song.psf2"] = psf2_file(tree({{"psf2.irx", module_image(0x66666666)}}));
  psf_module* m = psf_open(&mem_ops, "/song.psf2");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ram32(m, 0x23F00), 0x66666666u);
  EXPECT_NE(m->vfs, nullptr);
  release(m);
}
