// Program loading and library chaining, through psf_open and the stdio file operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cpu/psx_instance.h"
#include "hw/psx_counters.h"
#include "module/psf_module.h"
#include "psf/psf_container.h"
#include "psf/psf_load.h"
#include "psf/psf_loader.h"
#include "support/psf_build.h"

namespace {

using test_psf::exe;

// Builds small program files in a temporary folder, opens them through psf_open and reads the
// start registers and memory of the resulting instance. The fixture's put writes a container from
// an image and its tags, and open registers the loaders and hands the module to this struct, whose
// destructor closes it. Libraries must be on disk before the open that looks for them. Each file
// carries its own word values and start address, so what is read back tells which file supplied
// it. Further tests cover version probing, path joining, fixed patches and the search for library
// names.
struct loaded {
  psf_module* module = nullptr;
  ~loaded() { psf_close_module(module, false); }
  psx_instance* psx() { return &module->instance; }
  uint32_t word(uint32_t a) { return psx_read32(psx(), a); }
};

class Load : public ::testing::Test {
 protected:
  // The folder is named after the running test, which keeps the files of different tests apart.
  // TearDown runs after the test body, when its loaded locals have already closed their modules.
  std::filesystem::path dir = test_psf::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string put(const std::string& name, const exe& e, const std::string& tags) {
    test_psf::write_file(dir / name, test_psf::container(test_psf::exe_image(e), tags));
    return (dir / name).string();
  }
  // ASSERT_NE returns without a value, so this function has to be void and pass the module out
  // through l.
  void open(loaded& l, const std::string& path) {
    psf_register_default_loaders();
    l.module = psf_open(&psf_stdio_ops, path.c_str());
    ASSERT_NE(l.module, nullptr);
  }
};

TEST_F(Load, LibRegistersWinAndZeroSpDefaults) {
  put("song.lib", {.pc = 0x80010000, .gp = 0x1234, .text_address = 0x80010000, .sp = 0, .words = {0x11111111}},
      "");
  std::string mini = put("a.minipsf", {.pc = 0x80020000, .gp = 0x99, .text_address = 0x80020000, .sp = 0x801F0000,
                                       .words = {0x22222222}},
                         "_lib=song.lib\n");
  loaded l;
  open(l, mini);
  EXPECT_EQ(l.psx()->cpu.pc, 0x80010000u);
  EXPECT_EQ(l.psx()->cpu.gpr[28], 0x1234u);
  // The library's sp of 0 selects the default 0x801FFF00; the main file's 0x801F0000 is not used
  // as a fallback.
  EXPECT_EQ(l.psx()->cpu.gpr[29], 0x801FFF00u);
  EXPECT_EQ(l.word(0x80010000), 0x11111111u);
  EXPECT_EQ(l.word(0x80020000), 0x22222222u);
}

TEST_F(Load, MissingLibLoadsAloneWithOwnRegisters) {
  std::string mini = put("a.minipsf", {.pc = 0x80020000, .gp = 0x99, .text_address = 0x80020000, .sp = 0x801F0000,
                                       .words = {0x22222222}},
                         "_lib=absent.lib\n");
  loaded l;
  open(l, mini);
  // With no library to supply them, pc, gp and sp come from the main file itself.
  EXPECT_EQ(l.psx()->cpu.pc, 0x80020000u);
  EXPECT_EQ(l.psx()->cpu.gpr[28], 0x99u);
  EXPECT_EQ(l.psx()->cpu.gpr[29], 0x801F0000u);
  EXPECT_EQ(l.word(0x80020000), 0x22222222u);
  // The command line refuses it, naming the library, and writes nothing; asked to, it plays
  // it without the library and still names it.
  for (bool allow : {false, true}) {
    // 2>&1 sends the error text into the same pipe, since popen reads only standard output.
    std::string cmd = std::string(KELVO_APP) + " render " + mini + " --seconds 0.1 -o " + (dir / "o.wav").string() +
                      (allow ? " --allow-missing-libs" : "") + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Zero-filled and read one byte short, so buf stays terminated when printed as a string.
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    // pclose gives a wait status with the exit code in its second byte: exit code 1 reads as 1 <<
    // 8 = 256.
    EXPECT_EQ(pclose(p), allow ? 0 : 256) << buf;
    EXPECT_NE(std::string(buf, n).find((dir / "absent.lib").string()), std::string::npos) << buf;
    // The refusing run has to come first, as a file written by the allowed run would still be
    // there.
    EXPECT_EQ(std::filesystem::exists(dir / "o.wav"), allow);
  }
}

// _lib text first, the main text over it, then _lib2 and _lib3 in order; numbered libraries
// leave the start registers alone; _lib4 is never reached past an empty _lib3... here _lib3 exists.
TEST_F(Load, WriteOrderAndNumberedLibrariesKeepRegisters) {
  // The texts overlap in steps: base fills the four words from 0x80010000, main covers the second
  // and third, two.lib the third and fourth, three.lib the fourth. Each word thus ends with a
  // different last writer, and a changed load order would show.
  put("base.lib", {.pc = 0x80010000, .gp = 1, .text_address = 0x80010000, .sp = 0x801E0000,
                   .words = {0xAAAA0001, 0xAAAA0002, 0xAAAA0003, 0xAAAA0004}},
      "");
  put("two.lib", {.pc = 0x80030000, .gp = 2, .text_address = 0x80010008, .sp = 0x80100000,
                  .words = {0xBBBB0003, 0xBBBB0004}},
      "_refresh=50\n");
  put("three.lib", {.pc = 0x80040000, .gp = 3, .text_address = 0x8001000C, .sp = 0x80100000,
                    .words = {0xCCCC0004}},
      "");
  // Tagged as _lib5 with no _lib4, so the numbering ends at the gap and 0xDDDD0001 must not
  // replace the first word.
  put("four.lib", {.pc = 0x80050000, .gp = 4, .text_address = 0x80010000, .sp = 0, .words = {0xDDDD0001}}, "");
  std::string mini = put("a.minipsf", {.pc = 0x80020000, .gp = 9, .text_address = 0x80010004, .sp = 0,
                                       .words = {0x99990002, 0x99990003}},
                         "_lib=base.lib\n_lib2=two.lib\n_lib3=three.lib\n_lib5=four.lib\n");
  loaded l;
  open(l, mini);
  EXPECT_EQ(l.word(0x80010000), 0xAAAA0001u);  // only the base library wrote here
  EXPECT_EQ(l.word(0x80010004), 0x99990002u);  // main over base
  EXPECT_EQ(l.word(0x80010008), 0xBBBB0003u);  // _lib2 over main
  EXPECT_EQ(l.word(0x8001000C), 0xCCCC0004u);  // _lib3 over _lib2
  EXPECT_EQ(l.psx()->cpu.pc, 0x80010000u);     // from base.lib, not from the numbered ones
  EXPECT_EQ(l.psx()->cpu.gpr[28], 1u);
  EXPECT_EQ(l.psx()->cpu.gpr[29], 0x801E0000u);
  // 33868800 / 50 = 677376 clocks per frame. The main file has no _refresh, so the value can only
  // come from two.lib.
  EXPECT_EQ(l.psx()->counters->counter[3].rate, 33868800u / 50);  // _refresh of a numbered library
}

TEST_F(Load, LibraryOwnLibTagsAreIgnored) {
  put("inner.lib", {.pc = 0x80030000, .text_address = 0x80030000, .words = {0x33333333}}, "");
  put("outer.lib", {.pc = 0x80010000, .text_address = 0x80010000, .words = {0x11111111}}, "_lib=inner.lib\n");
  std::string mini = put("a.minipsf", {.pc = 0x80020000, .text_address = 0x80020000, .words = {0x2}}, "_lib=outer.lib\n");
  loaded l;
  open(l, mini);
  EXPECT_EQ(l.word(0x80010000), 0x11111111u);
  // Only the main file's library tags are followed. Inner.lib exists and would load, so a zero
  // here shows that the chain stops after one level.
  EXPECT_EQ(l.word(0x80030000), 0u);
}

TEST_F(Load, NoProgramSetsZeroRegistersAndDefaultSp) {
  test_psf::write_file(dir / "empty.psf", test_psf::container({}, "title=x\n"));
  loaded l;
  open(l, (dir / "empty.psf").string());
  // A container without a program still opens; its sp gets the same default as a program whose sp
  // is 0.
  EXPECT_EQ(l.psx()->cpu.pc, 0u);
  EXPECT_EQ(l.psx()->cpu.gpr[28], 0u);
  EXPECT_EQ(l.psx()->cpu.gpr[29], 0x801FFF00u);
}

// "PSF" + 0x01 probes to the PSF1 open; other version bytes find no loader.
TEST_F(Load, ProbeDispatchesOnTheVersionByte) {
  psf_register_default_loaders();
  for (uint8_t version : {1, 3}) {
    test_psf::write_file(dir / "v.psf", test_psf::container({}, "", version));
    // The probe reads from a handle the caller opened, and closing it stays the caller's job.
    void* h = psf_stdio_ops.open((dir / "v.psf").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(psf_probe(h, &psf_stdio_ops), version == 1 ? &psf1_open : nullptr);
    psf_stdio_ops.close(h);
  }
}

TEST(LoadPath, ResolvesAgainstTheRightmostSeparator) {
  struct {
    const char *from, *value, *want;
  } cases[] = {
      {"C:\\music\\a.minipsf", "b.lib", "C:\\music\\b.lib"},
      {"a.minipsf", "b.lib", "b.lib"},
      {"x|inner/a.minipsf", "b.lib", "x|inner/b.lib"},
      {"dir/a|b.minipsf", "sub/B.LIB", "dir/a|sub/B.LIB"},
      {"/abs/dir/", " spaced ", "/abs/dir/ spaced "},
  };
  // Slash, backslash and '|' all separate, and the rightmost one counts: in "dir/a|b.minipsf" the
  // '|' wins, so "dir/a|" is kept. The value is appended unchanged, with its spaces and case, and
  // stands alone if there is no separator.
  for (auto& c : cases) {
    char* got = psf_resolve_library_path(c.from, c.value);
    EXPECT_STREQ(got, c.want) << c.from;
    // The result is a heap string that the caller owns and releases with free.
    std::free(got);
  }
}

// The two fixed program patches, applied to the loaded program before it runs.
TEST_F(Load, ProgramPatches) {
  // The text runs to 0x800BC09F, just past the last patched word. The filler is nonzero, so a word
  // cleared by a patch can be told from one left alone.
  std::vector<uint32_t> words(0xBC0A0 / 4 - 0x10000 / 4, 0x24000000);  // text from 0x80010000
  // The index is the address less the text start, in words: 0x118B8 gives 0x18B8 / 4 = 1582.
  words[(0x0BC090 - 0x10000) / 4] = 0x0802F040;
  words[(0x0BC094 - 0x10000) / 4] = 0x12345678;
  words[(0x0118B8 - 0x10000) / 4] = 0x1060FFFD;
  std::string song = put("p.psf", {.pc = 0x80010000, .text_address = 0x80010000, .words = words}, "");
  loaded l;
  open(l, song);
  // The first patch moves the jump one word later, over 0x12345678, and clears the words on both
  // sides of it. The second clears its single word.
  EXPECT_EQ(l.word(0x800BC090), 0u);
  EXPECT_EQ(l.word(0x800BC094), 0x0802F040u);
  EXPECT_EQ(l.word(0x800BC098), 0u);
  EXPECT_EQ(l.word(0x800118B8), 0u);

  // Both words now differ from the expected ones in the last bit only, which shows that a patch
  // needs an exact match.
  words[(0x0BC090 - 0x10000) / 4] = 0x0802F041;  // not the expected jump: untouched
  words[(0x0118B8 - 0x10000) / 4] = 0x1060FFFC;
  std::string other = put("q.psf", {.pc = 0x80010000, .text_address = 0x80010000, .words = words}, "");
  loaded m;
  open(m, other);
  EXPECT_EQ(m.word(0x800BC090), 0x0802F041u);
  EXPECT_EQ(m.word(0x800BC094), 0x12345678u);
  EXPECT_EQ(m.word(0x800118B8), 0x1060FFFCu);
}

}  // namespace

namespace {

// Library names spelled as on another system: backslashes for folders, another case.
TEST_F(Load, LibraryNamesFoundWithBackslashesAndInAnyCase) {
  std::filesystem::create_directories(dir / "Drivers" / "Sub");
  struct {
    const char *on_disk, *tag;
    bool found;
  } cases[] = {
      {"Kelvo_Driver.PSFLIB", "kelvo_driver.psflib", true},
      {"Drivers/Sub/Lib.psflib", "drivers\\sub\\lib.PSFLIB", true},
      {"Drivers/Sub/bs.psflib", "Drivers\\Sub\\bs.psflib", true},
      {"Drivers/x.psflib", "./DRIVERS/../drivers/X.psflib", true},
      {"Drivers/y.psflib", "Drivers/y.psflib.not", false},
      {"Drivers/z.psflib", "Drivers\\Sub\\z.psflib", false},  // the folders must match too
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.tag);
    std::filesystem::path lib = dir / c.on_disk;
    put(std::filesystem::relative(lib, dir).string(),
        {.pc = 0x80010000, .text_address = 0x80010000, .words = {0x11111111}}, "");
    // The same tag serves as _lib and _lib2, so the first library and a numbered one both go
    // through the name search.
    std::string mini = put("a.minipsf", {.pc = 0x80020000, .text_address = 0x80020000, .words = {0x22222222}},
                           std::string("_lib=") + c.tag + "\n_lib2=" + c.tag + "\n");
    loaded l;
    open(l, mini);
    // If the search fails, the main file starts at its own pc and the library's address stays
    // zero.
    EXPECT_EQ(l.psx()->cpu.pc, c.found ? 0x80010000u : 0x80020000u);
    EXPECT_EQ(l.word(0x80010000), c.found ? 0x11111111u : 0u);
    char* opened = nullptr;
    // Opening the library directly as well reveals which path was chosen.
    void* h = psf_open_library(&psf_stdio_ops, mini.c_str(), c.tag, &opened);
    EXPECT_EQ(h != nullptr, c.found);
    if (h) {
      // Compares file identity, not spelling, because the opened path may still hold parts such as
      // "..".
      EXPECT_TRUE(std::filesystem::equivalent(opened, lib)) << opened;
      psf_stdio_ops.close(h);
    }
    // Freed on both outcomes; the pointer starts as null, which free accepts.
    std::free(opened);
    // Removed so that a later case cannot find this library in place of its own.
    std::filesystem::remove(lib);
  }
}

// Of two names that differ only in case, the one written is taken first.
TEST_F(Load, LibraryNameAsWrittenComesFirst) {
  put("lib.psflib", {.pc = 0x80010000, .text_address = 0x80010000, .words = {0x11111111}}, "");
  put("LIB.psflib", {.pc = 0x80030000, .text_address = 0x80010000, .words = {0x33333333}}, "");
  // The main file has no words and both libraries load at the same address, so pc tells them
  // apart: 0x80030000 is from LIB.psflib, 0x80010000 would be from lib.psflib.
  std::string mini = put("a.minipsf", {.pc = 0x80020000, .text_address = 0x80020000, .words = {}}, "_lib=LIB.psflib\n");
  loaded l;
  open(l, mini);
  EXPECT_EQ(l.psx()->cpu.pc, 0x80030000u);
}

}  // namespace
