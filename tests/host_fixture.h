// Shared by the host and platform tests: a temporary folder, PSF files built in memory, and
// a host with the component loaded (settings kept inside the temporary folder).
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/core/component_host.h"

namespace host_test {

struct temp_dir {
  std::string path;
  temp_dir() {
    char pattern[] = "/tmp/kelvo-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "";
  }
  ~temp_dir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

inline void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += char(uint8_t(v >> (8 * i)));
}

// A container: "PSF", version, R = 0, N, CRC, the compressed program, then tail (the tag
// section as it stands in the file, "[TAG]" included, or anything else).
inline std::string make_psf(uint8_t version, const std::string& tail,
                            const std::string& program = std::string(2048 + 64, '\x11')) {
  uLongf bound = compressBound(uLong(program.size()));
  std::string packed(bound, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &bound,
           reinterpret_cast<const Bytef*>(program.data()), uLong(program.size()));
  packed.resize(bound);
  std::string out = "PSF";
  out += char(version);
  put32(out, 0);
  put32(out, uint32_t(packed.size()));
  put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(packed.data()), uInt(packed.size()))));
  return out + packed + tail;
}

// A song whose program loops forever doing nothing: silence for as long as it plays. tags
// are the section's lines ("" for no section).
inline std::string idle_song(const std::string& tags) {
  std::string program(2048, '\0');
  std::memcpy(program.data(), "PS-X EXE", 8);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) program[at + i] = char(uint8_t(v >> (8 * i)));
  };
  put(0x10, 0x80010000);  // PC
  put(0x18, 0x80010000);  // text address
  program.resize(2048 + 8);
  put(2048, 0x08004000);  // j 0x80010000
  put(2052, 0);           // nop
  return make_psf(1, tags.empty() ? "" : "[TAG]" + tags, program);
}

// Bytes of the header and program area of a container built by make_psf.
inline size_t program_end(const std::string& psf) {
  auto b = [&](size_t i) { return uint32_t(uint8_t(psf[i])); };
  return 16 + (b(4) | b(5) << 8 | b(6) << 16 | b(7) << 24) + (b(8) | b(9) << 8 | b(10) << 16 | b(11) << 24);
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The tag section of a file written by the component ("[TAG]" onwards).
inline std::string tag_section(const std::string& path) {
  std::string bytes = read_file(path);
  return bytes.size() >= program_end(bytes) ? bytes.substr(program_end(bytes)) : std::string();
}

struct run_result {
  int status;
  std::string out, err;
};

// kelvo with args, run in dir with its settings in dir/config: exit status, stdout, stderr.
inline run_result run_kelvo(const temp_dir& dir, const std::string& args) {
  std::string err_file = dir.file("stderr.txt");
  std::string cmd = "cd '" + dir.path + "' && XDG_CONFIG_HOME='" + dir.file("config") + "' " + KELVO_APP + " " +
                    args + " 2>'" + err_file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  run_result r{-1, "", ""};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_file(err_file);
  return r;
}

// The names in folder that the tag writer's temporaries have, one a line ("" when none).
inline std::string temporaries(const std::string& folder) {
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name.find("kelvo-tmp") != std::string::npos) out += name + "\n";
  }
  return out;
}

// A host with the component loaded; settings live in dir/config.
class host_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    host = std::make_unique<component_host>();
    std::string error;
    ASSERT_TRUE(host->load(KELVO_COMPONENT, &error)) << error;
  }
  void TearDown() override { host.reset(); }

  temp_dir dir;
  std::unique_ptr<component_host> host;
};

// The component's settings, by GUID.
constexpr GUID guid_play_forever = {0xA18393A9u, 0xA816, 0x4565, {0xB4, 0xE2, 0xF4, 0x07, 0xDE, 0xDD, 0x93, 0x7F}};
constexpr GUID guid_default_length = {0x03A97779u, 0xC731, 0x447D, {0x94, 0xEF, 0x1C, 0x80, 0xC9, 0xA0, 0x60, 0x6B}};
constexpr GUID guid_default_fade = {0x01448061u, 0x6F56, 0x488B, {0xBB, 0x3C, 0x51, 0x0A, 0x61, 0xFE, 0x72, 0xA8}};
constexpr GUID guid_editor_placement = {0xBC3A4F79u, 0x54EF, 0x4202, {0x9B, 0x86, 0xD8, 0x12, 0x97, 0xDA, 0xC2, 0x17}};

// The silence and ReplayGain settings, by GUID.
constexpr GUID guid_skip_silence = {0x02826EA1u, 0x22CD, 0x432A, {0x85, 0x6A, 0x21, 0x19, 0x38, 0x39, 0x57, 0xB7}};
constexpr GUID guid_silence_end = {0x1980D2F5u, 0xBFAE, 0x4EC4, {0xBC, 0xE8, 0x5E, 0x71, 0x57, 0xB5, 0x0E, 0x71}};
constexpr GUID guid_silence_length = {0x1B873D5Fu, 0x63BE, 0x45D0, {0x9A, 0x0F, 0x73, 0xC6, 0xE6, 0xCB, 0xAE, 0xB0}};
constexpr GUID guid_silence_threshold = {0x44A5E2F2u, 0x91AE, 0x405D, {0xB1, 0x8F, 0xA3, 0x19, 0x22, 0xD3, 0x32, 0xD8}};
constexpr GUID guid_replaygain_mode = {0x28E62D23u, 0xB748, 0x49E7, {0x8B, 0x6A, 0x4A, 0x6E, 0x7A, 0x3F, 0xE0, 0x4D}};
constexpr GUID guid_preamp = {0x81F58E51u, 0xB5A9, 0x48CD, {0xA9, 0x84, 0x14, 0xA7, 0x1C, 0x42, 0x26, 0x1E}};
constexpr GUID guid_noclip = {0x4EDB6042u, 0xDDB8, 0x47CD, {0xB3, 0x56, 0x9D, 0xEA, 0x5C, 0xA2, 0xD8, 0x64}};

inline std::vector<uint8_t> le32(int32_t v) {
  return {uint8_t(uint32_t(v)), uint8_t(uint32_t(v) >> 8), uint8_t(uint32_t(v) >> 16), uint8_t(uint32_t(v) >> 24)};
}

}  // namespace host_test
