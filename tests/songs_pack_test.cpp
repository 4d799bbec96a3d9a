// kelvo pack: what it writes reads back through the container parser; what it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "psf/psf_container.h"

namespace {

struct run_result {
  int status;
  std::string output;
};

run_result run(const std::string& args) {
  std::string cmd = std::string(KELVO_APP) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  run_result r{-1, ""};
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string temp_dir() {
  std::string pattern = ::testing::TempDir() + "kelvo_pack_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* d = mkdtemp(buf.data());
  return d ? std::string(d) : ::testing::TempDir();
}

void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A PS-X EXE written here by hand: header words at their offsets, then the text.
std::vector<uint8_t> exe(uint32_t load, uint32_t pc, const std::vector<uint8_t>& text) {
  std::vector<uint8_t> image(0x800 + text.size(), 0);
  std::memcpy(image.data(), "PS-X EXE", 8);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(v >> (8 * i));
  };
  put(0x10, pc);
  put(0x18, load);
  put(0x1C, uint32_t(text.size()));
  for (size_t i = 0; i < text.size(); ++i) image[0x800 + i] = text[i];
  return image;
}

class SongsPack : public ::testing::Test {
 protected:
  std::string dir = temp_dir();
  std::string path(const char* name) const { return dir + "/" + name; }
};

TEST_F(SongsPack, ExeAndTagsReadBackThroughTheParser) {
  std::vector<uint8_t> text(5000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(i * 7 + i / 13);
  std::vector<uint8_t> image = exe(0x80010000, 0x80010040, text);
  write(path("a.exe"), image);
  write(path("a.tags"), std::vector<uint8_t>{'#', ' ', 'c', '\n', 'g', 'a', 'm', 'e', '=', 'G', '\r', '\n', '\n'});
  run_result r = run("pack " + path("a.exe") + " " + path("a.minipsf") + " --tags " + path("a.tags") +
          " --tag title=Hello --tag _lib=drv.psflib --tag 'length=1:02.5' --tag fade=3");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  std::vector<uint8_t> file = read(path("a.minipsf"));
  ASSERT_GT(file.size(), 16u);
  EXPECT_EQ(std::memcmp(file.data(), "PSF\x01", 4), 0);
  EXPECT_EQ(word(&file[4]), 0u);  // no reserved area
  uint8_t* program = nullptr;
  uint64_t size = 0;
  psf_tag_table* t = psf_parse(file.data(), file.size(), &program, &size);  // checks the CRC too
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(size, image.size());
  EXPECT_EQ(std::memcmp(program, image.data(), image.size()), 0);
  EXPECT_STREQ(t->game, "G");
  EXPECT_STREQ(t->title, "Hello");
  EXPECT_STREQ(t->lib, "drv.psflib");
  EXPECT_STREQ(t->length, "1:02.5");
  EXPECT_STREQ(t->fade, "3");
  EXPECT_STREQ(t->keys[0], "game");  // the file's lines come first, in order
  // Compressed at zlib's best level: the stored stream is what level 9 makes of the image.
  std::vector<uint8_t> best(compressBound(uLong(image.size())));
  uLongf best_size = uLongf(best.size());
  ASSERT_EQ(compress2(best.data(), &best_size, image.data(), uLong(image.size()), 9), Z_OK);
  ASSERT_EQ(word(&file[8]), best_size);
  EXPECT_EQ(std::memcmp(&file[16], best.data(), best_size), 0);
  std::free(program);
  std::free(t);
}

TEST_F(SongsPack, RawBinaryGetsAHeaderWithItsAddressAndRegisters) {
  write(path("raw.bin"), {1, 2, 3, 4, 5});
  run_result r = run("pack " + path("raw.bin") + " " + path("raw.psflib") +
                     " --load-address 0x80100000 --pc 0x80100004 --sp 0x801FF000 --gp 0x80108000");
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<uint8_t> file = read(path("raw.psflib"));
  uint8_t* program = nullptr;
  uint64_t size = 0;
  psf_tag_table* t = psf_parse(file.data(), file.size(), &program, &size);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(size, 0x805u);
  EXPECT_EQ(std::memcmp(program, "PS-X EXE", 8), 0);
  EXPECT_EQ(word(program + 0x10), 0x80100004u);
  EXPECT_EQ(word(program + 0x14), 0x80108000u);
  EXPECT_EQ(word(program + 0x18), 0x80100000u);
  EXPECT_EQ(word(program + 0x1C), 5u);
  EXPECT_EQ(word(program + 0x30), 0x801FF000u);
  EXPECT_EQ(program[0x804], 5);
  EXPECT_EQ(file.size(), 16 + word(&file[8]));  // no tags given: no tag section
  std::free(program);
  std::free(t);
}

// Inputs that would make an invalid or misleading file are refused with one line.
TEST_F(SongsPack, RefusesInvalidInputsWithOneLine) {
  write(path("short.bin"), std::vector<uint8_t>(100, 0));
  std::vector<uint8_t> not_exe(4096, 0);
  std::memcpy(not_exe.data(), "PS-X EXF", 8);
  write(path("notexe.bin"), not_exe);
  write(path("ok.exe"), exe(0x80010000, 0x80010000, std::vector<uint8_t>(64, 1)));
  write(path("outside.exe"), exe(0x1F800000, 0x80010000, std::vector<uint8_t>(64, 1)));
  write(path("toolong.exe"), exe(0x801FFF00, 0x80010000, std::vector<uint8_t>(0x200, 1)));
  std::vector<uint8_t> truncated = exe(0x80010000, 0x80010000, std::vector<uint8_t>(64, 1));
  truncated[0x1C] = 0x80;  // claims 128 bytes of text
  write(path("truncated.exe"), truncated);
  {
    std::ofstream big(path("big.bin"), std::ios::binary);
    std::vector<char> mib(1 << 20, 0);
    for (int i = 0; i < 33; ++i) big.write(mib.data(), std::streamsize(mib.size()));
  }
  std::string line256(250, 'x');  // "title=" + 250 = 256 characters
  std::string tags33;
  for (int i = 0; i < 33; ++i) tags33 += " --tag k" + std::to_string(i) + "=v";
  struct refusal {
    std::string args;
    const char* says;
  } cases[] = {
      {path("short.bin") + " " + path("o.psf"), "not a PS-X EXE"},
      {path("notexe.bin") + " " + path("o.psf"), "not a PS-X EXE"},
      {path("big.bin") + " " + path("o.psf") + " --load-address 0x80010000", "32 MiB"},
      {"/dev/zero " + path("o.psf"), "32 MiB"},  // endless: read no further than the limit
      {path("outside.exe") + " " + path("o.psf"), "does not fit"},
      {path("toolong.exe") + " " + path("o.psf"), "does not fit"},
      {path("truncated.exe") + " " + path("o.psf"), "shorter than"},
      {path("ok.exe") + " " + path("o.psf") + " --tag title=" + line256, "over 255"},
      {path("ok.exe") + " " + path("o.psf") + tags33, "more than the 32"},
      {path("ok.exe") + " " + path("o.psf") + " --tag novalue", "not key=value"},
      {path("ok.exe") + " " + path("o.psf") + " --tag =x", "empty key"},
      {path("ok.exe") + " " + path("o.minipsf"), "_lib"},
      {path("ok.exe") + " " + path("o.psf") + " --tag _lib=x.psflib", "_lib"},
      {path("ok.exe") + " " + path("o.psf") + " --tag _lib2=x.psflib", "_lib2"},
      {path("ok.exe") + " " + path("o.psflib") + " --tag _LIB=x.psflib", "never loaded"},
      {path("ok.exe") + " " + path("o.bin"), "give --kind"},
      {path("ok.exe") + " " + path("o.psf") + " --pc 0x80010000", "--load-address"},
      {path("ok.exe") + " " + path("o.psf") + " --tags " + path("missing.tags"), "cannot open"},
      {path("missing.exe") + " " + path("o.psf"), "cannot open"},
  };
  for (const refusal& c : cases) {
    run_result r = run("pack " + c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
    EXPECT_EQ(r.output.rfind("kelvo: ", 0), 0u) << r.output;
  }
  EXPECT_NE(access(path("o.psf").c_str(), F_OK), 0) << "nothing is written for a refused input";
  EXPECT_NE(access(path("o.minipsf").c_str(), F_OK), 0);
  EXPECT_NE(access(path("o.psflib").c_str(), F_OK), 0);
  EXPECT_NE(access(path("o.bin").c_str(), F_OK), 0);
  // The reader takes "_lib" in any case; --kind names the kind whatever the extension.
  EXPECT_EQ(run("pack " + path("ok.exe") + " " + path("o.minipsf") + " --tag _LIB=x.psflib").status, 0);
  EXPECT_EQ(run("pack " + path("ok.exe") + " " + path("o.bin") + " --kind psflib").status, 0);
  // 255 characters are still fine.
  EXPECT_EQ(run("pack " + path("ok.exe") + " " + path("o.psf") + " --tag title=" + std::string(249, 'x')).status, 0);
}

}  // namespace
