// Broken and hostile song files through the command-line tools: each gives a clear one-line
// error or plays (silence is fine); none crashes or hangs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "psf2_fixtures.h"
#include "support/mips_asm.h"
#include "support/psf_build.h"

namespace {

using namespace mips;
using test_psf::container;
using test_psf::exe_image;

constexpr uint32_t t0 = 8, t1 = 9, t2 = 10, s0 = 16, s1 = 17, s2 = 18, a0 = 4, a1 = 5, a2 = 6, a3 = 7;

struct run_result {
  int exit_code = -1;  // -1: killed by a signal or by the time limit
  std::string err;
};

run_result run(const std::string& args) {
  // The time limit turns a hang into a failure instead of a stuck test run.
  std::string cmd = "timeout 120 " + std::string(KELVO_APP) + " " + args + " 2>&1 >/dev/null";
  run_result r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.err.append(buf, n);
  int status = pclose(p);
  if (WIFEXITED(status) && WEXITSTATUS(status) < 124) r.exit_code = WEXITSTATUS(status);
  return r;
}

std::vector<uint8_t> song(std::vector<uint32_t> words, const std::string& tags = "length=1\nfade=0\n") {
  return container(exe_image({.words = std::move(words)}), tags);
}

// li reg, value
void li(std::vector<uint32_t>& w, uint32_t reg, uint32_t value) {
  w.push_back(lui(reg, value >> 16));
  w.push_back(ori(reg, reg, value & 0xFFFF));
}

// Calls every kernel call of the three tables with wild pointer arguments.
std::vector<uint32_t> every_kernel_call() {
  std::vector<uint32_t> w;
  const uint32_t base = 0x80010000;
  li(w, s1, 0xA0);  // table address
  li(w, s2, 0xD0);  // past the last table
  size_t table_loop = w.size();
  li(w, s0, 0);  // call number
  size_t call_loop = w.size();
  li(w, a0, 0xFFFFFFF0);
  li(w, a1, 0x1F800FF8);
  li(w, a2, 0x801FFFFC);
  li(w, a3, 0x7FFFFFFF);
  w.push_back(addu(t1, s0, 0));
  w.push_back(jalr(31, s1));
  w.push_back(nop());
  w.push_back(addiu(s0, s0, 1));
  w.push_back(slti(t2, s0, 256));
  uint32_t at = base + uint32_t(w.size()) * 4;
  w.push_back(bne(t2, 0, offset(at, base + uint32_t(call_loop) * 4)));
  w.push_back(nop());
  w.push_back(addiu(s1, s1, 0x10));
  at = base + uint32_t(w.size()) * 4;
  w.push_back(bne(s1, s2, offset(at, base + uint32_t(table_loop) * 4)));
  w.push_back(nop());
  at = base + uint32_t(w.size()) * 4;
  w.push_back(beq(0, 0, -1));
  w.push_back(nop());
  return w;
}

// Sound DMA both ways at wild addresses and lengths.
std::vector<uint32_t> wild_dma() {
  std::vector<uint32_t> w;
  li(w, t0, 0x1F801000);
  li(w, t1, 0x0FFFFFFF);
  w.push_back(sw(t1, 0x0F0, t0));  // DPCR: every channel on
  for (uint32_t control : {0x01000201u, 0x01000200u}) {
    for (uint32_t madr : {0xFFFFFFF0u, 0x801FFFF0u, 0x1F800FFCu}) {
      li(w, t1, madr);
      w.push_back(sw(t1, 0x0C0, t0));
      li(w, t1, 0xFFFF0010);
      w.push_back(sw(t1, 0x0C4, t0));
      li(w, t1, control);
      w.push_back(sw(t1, 0x0C8, t0));
    }
  }
  w.push_back(beq(0, 0, -1));
  w.push_back(nop());
  return w;
}

// A PSF2 file whose root holds a module that spins, then one hostile entry made by add.
template <typename F>
std::vector<uint8_t> psf2_tree(F add) {
  psf2_test::area a;
  size_t root = a.dir(2);
  a.add_file(root, 0, "psf2.irx", psf2_test::elf_image(0, {{1, 0, psf2_test::words({beq(0, 0, -1), 0})}}));
  add(a, root);
  return container({}, "length=1\nfade=0\n", 2, a.b);
}

std::vector<uint8_t> with_header(uint32_t r, uint32_t n, size_t total) {
  std::vector<uint8_t> f(total, 0);
  f[0] = 'P', f[1] = 'S', f[2] = 'F', f[3] = 1;
  test_psf::put32(f, 4, r);
  test_psf::put32(f, 8, n);
  return f;
}

TEST(Hostile, EveryFileGivesAnErrorOrPlays) {
  auto dir = test_psf::temp_dir("hostile");
  std::vector<uint32_t> isolate;
  li(isolate, t0, 0xFFFE0130);
  li(isolate, t1, 0x804);
  isolate.push_back(sw(t1, 0, t0));
  isolate.push_back(addiu(t2, t2, 1));  // runs on through an unmapped RAM
  isolate.push_back(beq(0, 0, -2));
  isolate.push_back(nop());
  std::vector<uint32_t> unmapped;
  li(unmapped, t0, 0x50000000);
  unmapped.push_back(jr(t0));
  unmapped.push_back(nop());

  std::string long_line = "title=" + std::string(400, 'x') + "\n" + std::string(300, 'k') + "=v\n";
  std::string odd_bytes = std::string("title=a\0b\n", 10) + "artist=\xff\xfe\xc3(\n";
  std::vector<uint8_t> corrupt = song({0});
  corrupt[12] ^= 1;  // the CRC
  std::vector<uint8_t> zbad = song({0});
  zbad[17] ^= 0xFF;
  zbad[12] = zbad[13] = zbad[14] = zbad[15] = 0;
  {  // fix the CRC over the damaged stream so that zlib sees it
    uint32_t n = zbad[8] | zbad[9] << 8 | zbad[10] << 16 | uint32_t(zbad[11]) << 24;
    test_psf::put32(zbad, 12, uint32_t(crc32(0, zbad.data() + 16, n)));
  }
  std::vector<uint8_t> huge(0x2000000 + 0x1000, 0);  // inflates past 32 MiB

  struct file_case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool plays;  // false: the tools must refuse it with an error
  } cases[] = {
      {"empty", {}, false},
      {"short", {'P', 'S', 'F'}, false},
      {"not_psf", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"overflowing_sizes", with_header(0xFFFFFFF0, 0x20, 64), false},
      {"program_past_end", with_header(0, 0x7FFFFFFF, 64), false},
      {"bad_crc", corrupt, false},
      {"bad_zlib", zbad, false},
      {"too_big", container(huge, ""), false},
      {"version_3", container(exe_image({.words = {0}}), "", 3), false},
      {"long_tags", song({beq(0, 0, -1), 0}, long_line + "length=1\n"), true},
      {"odd_tag_bytes", song({beq(0, 0, -1), 0}, odd_bytes + "length=1\n"), true},
      {"missing_lib", song({beq(0, 0, -1), 0}, "_lib=nothere.psflib\nlength=1\n"), true},
      {"lib_is_dir", song({beq(0, 0, -1), 0}, "_lib=.\n_lib2=sub\nlength=1\n"), true},
      {"lib_is_self", song({beq(0, 0, -1), 0}, "_lib=lib_is_self.psf\n_lib2=lib_is_self.psf\nlength=1\n"), true},
      {"jump_unmapped", song(unmapped), true},
      {"cache_isolated", song(isolate), true},
      {"kernel_calls", song(every_kernel_call()), true},
      {"wild_dma", song(wild_dma()), true},
      {"psf2_loop", psf2_tree([](psf2_test::area& a, size_t root) { a.entry(root, 1, "again", uint32_t(root), 0, 0); }), true},
      {"psf2_deep", psf2_tree([](psf2_test::area& a, size_t root) {
         size_t parent = root;
         for (int level = 0; level < 200; ++level) {
           size_t d = a.dir(1);
           a.entry(parent, parent == root ? 1 : 0, "d", uint32_t(d), 0, 0);
           parent = d;
         }
         a.entry(parent, 0, "end", 0x7FFFFFF0, 0, 0);
       }), true},
      {"psf2_outside", psf2_tree([](psf2_test::area& a, size_t root) { a.entry(root, 1, "far", 0x7FFFFFF0, 64, 0x20000); }), true},
  };
  std::filesystem::create_directories(dir / "sub");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = (dir / (std::string(c.name) + ".psf")).string();
    test_psf::write_file(path, c.bytes);
    // A song whose library is missing plays only when asked to.
    for (std::string args : {"tags " + path, "render " + path + " --seconds 1 --allow-missing-libs -o " + path + ".wav"}) {
      if (!c.plays && args.rfind("tags", 0) == 0 && std::string(c.name) == "version_3") continue;  // tags read it
      run_result r = run(args);
      ASSERT_NE(r.exit_code, -1) << args << ": crashed or hung\n" << r.err;
      if (c.plays) {
        EXPECT_EQ(r.exit_code, 0) << args << "\n" << r.err;
      } else {
        EXPECT_EQ(r.exit_code, 1) << args;
        EXPECT_EQ(r.err.rfind("kelvo: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
    }
  }
  // A missing file and a directory, each one line and exit 1 (render walks a folder: an empty one).
  for (const std::filesystem::path& input : {dir / "absent.psf", dir / "absent.psf/", dir, dir / "sub"}) {
    for (const char* command : {"render ", "tags ", "run "}) {
      if (input == dir && std::string(command) == "render ") continue;
      run_result r = run(command + input.string());
      EXPECT_EQ(r.exit_code, 1) << command << input << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << command << input << r.err;
    }
  }
  EXPECT_NE(run("render " + (dir / "sub").string()).err.find("no songs found in "), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
