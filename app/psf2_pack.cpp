// PSF2 packing: directory layout and per-block zlib streams; the container is the common one.
#include "app/psf2_pack.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "app/command.h"
#include "app/pack_container.h"
#include "psf2/psf2_vfs.h"

namespace fs = std::filesystem;

namespace {

// Stores v low byte first over four bytes that must already exist in b.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void append_u32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  put_u32(b, b.size() - 4, v);
}

// An empty file succeeds with an empty vector; false means it could not be opened or reading broke
// off.
bool read_file(const fs::path& p, std::vector<uint8_t>* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Builds the reserved area depth first: a directory's table is laid down, then each child goes at
// the current end and its offset is patched into the table. Places are kept as indexes, not
// pointers, because every resize of area may move its bytes. The counters run over the whole tree,
// and a failure anywhere unwinds through false returns.
struct packer {
  uint32_t block_size;
  std::vector<uint8_t> area;
  std::string error;
  uint32_t entry_count = 0;  // directory entries laid out, bounded as the reader bounds them
  uint32_t file_count = 0;
  uint64_t byte_count = 0;  // uncompressed file data

  // Keeps the first message, and returns false so that a caller can fail in one statement.
  bool fail(const std::string& message) {
    if (error.empty()) error = message;
    return false;
  }
  // Offsets are stored in 32 bits, so each file and directory ends with this check.
  bool fits() { return area.size() <= 0xFFFFFFFFu || fail("the reserved area would exceed 4 GiB"); }

  // Appends the file's block table and compressed blocks; its size goes to *size.
  bool file(const fs::path& p, uint32_t* size) {
    std::error_code ec;
    // Asked before reading, so that a huge file is not loaded first. On failure file_size returns
    // the largest value, hence the test of ec; read_file then reports the problem.
    if (fs::file_size(p, ec) > psf2_scratch_size && !ec) return fail(p.string() + " is larger than 16 MiB");
    std::vector<uint8_t> data;
    if (!read_file(p, &data)) return fail("cannot read " + p.string());
    // Checked again on the bytes really read, since the file may have grown or its size may have
    // been unknown.
    if (data.size() > psf2_scratch_size) return fail(p.string() + " is larger than 16 MiB");
    if (++file_count > psf2_max_files) return fail("more files than the reader keeps (" + std::to_string(psf2_max_files) + ")");
    byte_count += data.size();
    if (byte_count > psf2_max_bytes) return fail("more than the 64 MiB of file data the reader keeps");
    *size = uint32_t(data.size());
    // Rounds up: 5000 bytes in blocks of 2048 make three blocks of 2048, 2048 and 904, behind a
    // table of 12 bytes. An empty file has neither table nor blocks.
    size_t blocks = (data.size() + block_size - 1) / block_size;
    size_t table = area.size();
    area.resize(table + 4 * blocks);
    for (size_t k = 0; k < blocks; ++k) {
      size_t at = k * block_size;
      size_t n = std::min<size_t>(block_size, data.size() - at);
      uLongf z = compressBound(uLong(n));
      size_t pos = area.size();
      // Makes room for the worst case; once compress2 has put the real size in z, the rest is cut
      // off and the next block follows directly.
      area.resize(pos + z);
      if (compress2(area.data() + pos, &z, data.data() + at, uLong(n), 9) != Z_OK)
        return fail("zlib failed on " + p.string());
      area.resize(pos + z);
      put_u32(area, table + 4 * k, uint32_t(z));
    }
    return fits();
  }

  // Lays out the directory at dir; its entries are patched once each child is placed.
  bool directory(const fs::path& dir, uint32_t depth) {
    if (depth > psf2_max_depth) return fail(dir.string() + " nests deeper than the reader follows");
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      // A linked directory could lead back up the tree.
      if (e.is_directory() && e.is_symlink()) return fail(e.path().string() + " is a link to a directory");
      if (e.is_directory() || e.is_regular_file()) entries.push_back(e);
    }
    // A directory that cannot be opened gives an empty loop, and only ec tells it from one that
    // has no entries.
    if (ec) return fail("cannot list " + dir.string());
    entry_count += uint32_t(entries.size());
    if (entry_count > psf2_max_entries) return fail("more directory entries than the reader visits");
    // The file system lists in no fixed order; sorting by name gives the same layout for the same
    // tree.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    size_t at = area.size();
    append_u32(area, uint32_t(entries.size()));
    // The new bytes are zero, which pads the names and leaves a subdirectory's size and block size
    // at 0.
    area.resize(area.size() + psf2_dir_entry_size * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string name = entries[i].path().filename().string();
      // A name needs a zero byte behind it, so one that fills the whole field is refused too.
      if (name.size() >= psf2_name_size) return fail("name longer than 35 bytes: " + name);
      size_t e = at + 4 + psf2_dir_entry_size * i;
      std::copy(name.begin(), name.end(), area.begin() + long(e));
      // Taken before the child is laid out, because the child starts at the current end of the
      // area.
      uint32_t offset = uint32_t(area.size());
      if (entries[i].is_directory()) {
        if (!directory(entries[i].path(), depth + 1)) return false;
        put_u32(area, e + 36, offset);
      } else {
        uint32_t size = 0;
        if (!file(entries[i].path(), &size)) return false;
        put_u32(area, e + 36, offset);
        put_u32(area, e + 40, size);
        // Even an empty file records its block size, which sets it apart from a directory, where
        // the field stays 0.
        put_u32(area, e + 44, block_size);
      }
    }
    return fits();
  }
};

}  // namespace

// A tree that packs has at least the 4-byte entry count, even when the directory is empty, so an
// empty result means failure; psf2_pack_command relies on that.
std::vector<uint8_t> psf2_pack_tree(const fs::path& dir, uint32_t block_size, std::string& error) {
  packer p{};
  p.block_size = block_size;
  // file divides by the block size, so 0 has to be stopped here.
  if (block_size == 0) p.fail("the block size must not be 0");
  else if (!fs::is_directory(dir)) p.fail(dir.string() + " is not a directory");
  else p.directory(dir, 0);
  if (!p.error.empty()) {
    error = p.error;
    return {};
  }
  return p.area;
}

// Looks at the top level only and in any letter case, so PSF2.IRX counts. A directory that cannot
// be opened has no module.
bool psf2_pack_has_module(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name == "psf2.irx" && e.is_regular_file()) return true;
  }
  return false;
}

bool psf2_pack_kind(const std::string& kind) {
  return kind == "psf2" || kind == "minipsf2" || kind == "psf2lib";
}

// Checks the tags before the tree is packed, and opens the output only once the whole container is
// built, so a failure up to then leaves an existing file as it was.
int psf2_pack_command(const std::string& kind, const std::string& tree_dir,
                      const std::string& output, uint32_t block_size,
                      const std::vector<std::string>& tag_texts,
                      const std::vector<std::string>& tag_files) {
  std::string error;
  std::vector<pack_tag> tags;
  // Tags from files come first, then those given as texts, each in the order given.
  for (const std::string& file : tag_files)
    if (!pack_read_tags_file(file, tags, error)) return command_fail(error);
  for (const std::string& text : tag_texts) {
    pack_tag tag;
    if (!pack_split_tag(text, tag)) return command_fail("--tag: not key=value: " + text);
    tags.push_back(tag);
  }
  bool has_lib = false;
  for (const pack_tag& t : tags) has_lib = has_lib || t.key == "_lib";
  if (kind == "minipsf2" && !has_lib) return command_fail("a MiniPSF2 needs a _lib tag naming its library");
  if (kind != "minipsf2" && has_lib) return command_fail("only a MiniPSF2 names a _lib");

  std::vector<uint8_t> reserved = psf2_pack_tree(tree_dir, block_size, error);
  if (reserved.empty()) return command_fail(error);
  // Only a MiniPSF2 may leave the module to its library; a PSF2 library may hold data only.
  if (kind == "psf2" && !psf2_pack_has_module(tree_dir))
    return command_fail("a PSF2 needs psf2.irx at the top of " + tree_dir);
  std::vector<uint8_t> file;
  if (!pack_container(0x02, reserved, {}, tags, file, error)) return command_fail(error);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  // Closing flushes what is still buffered, so the test after it also catches a late write error
  // such as a full disk.
  out.close();
  if (!out) return command_fail("cannot write " + output);
  return 0;
}
