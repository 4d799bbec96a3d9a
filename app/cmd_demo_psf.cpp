// kelvo demo-psf OUT (hidden): writes the small PSF that the demo script shows.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/command.h"

namespace {

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// A PS-X EXE: 2048-byte header, then one 2048-byte page of text at 0x80010000 that spins
// on itself (j 0x80010000; nop).
std::string demo_exe() {
  const uint32_t text_address = 0x80010000;
  std::string exe(4096, '\0');
  exe.replace(0, 8, "PS-X EXE");
  put32(exe, 0x10, text_address);  // initial PC
  put32(exe, 0x14, 0);             // initial GP
  put32(exe, 0x18, text_address);  // load address
  put32(exe, 0x1C, 2048);          // text size
  put32(exe, 0x30, 0x801FFF00);    // initial SP
  const std::string region = "Sony Computer Entertainment Inc. for North America area";
  exe.replace(0x4C, region.size(), region);
  put32(exe, 0x800, 0x08000000u | ((text_address >> 2) & 0x03FFFFFFu));
  return exe;
}

const char demo_tags[] =
    "title=Kelvo demo\n"
    "artist=The Kelvo developers\n"
    "game=Kelvo\n"
    "year=2026\n"
    "copyright=Public domain\n"
    "length=0:10\n"
    "fade=2.5\n"
    "volume=1.0\n"
    "_refresh=60\n"
    "comment=A generated PSF: one page of code that waits forever\n";

int write_demo(const std::string& path) {
  const std::string exe = demo_exe();
  uLongf packed_size = compressBound(exe.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(exe.data()), exe.size(), 9) != Z_OK)
    return command_fail("cannot compress the demo program");
  packed.resize(packed_size);
  std::string file = std::string("PSF\x01") + std::string(12, '\0');
  put32(file, 4, 0);
  put32(file, 8, uint32_t(packed.size()));
  put32(file, 12, uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(packed.data()), uInt(packed.size()))));
  file += packed;
  file += "[TAG]";
  file += demo_tags;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return command_fail(path + ": cannot create the file");
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (std::fclose(f) != 0 || !ok) return command_fail(path + ": cannot write the file");
  return 0;
}

const command_registration demo_psf_command("demo-psf", [](CLI::App& app) -> std::function<int()> {
  app.description("Write the generated demo PSF to OUT");
  app.group("");  // a build helper, not listed in the help
  auto path = std::make_shared<std::string>();
  app.add_option("OUT", *path, "file to write")->required();
  return [path] { return write_demo(*path); };
});

}  // namespace
