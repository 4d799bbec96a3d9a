// kelvo pack: a PS-X EXE (or a raw binary and its load address) plus tags -> PSF, MiniPSF, PSFlib.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/pack_container.h"
#include "app/pack_exe.h"
#include "app/psf2_pack.h"
#include "app/errors.h"
#include "app/json_out.h"

namespace {

// The four address texts stay strings, so that empty means "not given" and an explicit 0 can still
// be told apart from it; run_pack_file parses them only when a load address makes the input a raw
// binary.
struct pack_options {
  std::string input;
  std::string output;
  std::string kind;  // psf, minipsf, psflib; empty: from the output's extension
  std::string load_address, pc, gp, sp;
  std::vector<std::string> tags;
  std::vector<std::string> tag_files;
  bool json = false;
  uint32_t block_size = 0;  // PSF2 kinds; 0: not given, psf2_pack_default_block_size
};

// Base 0 lets strtoull read 0x as hexadecimal, a leading 0 as octal and the rest as decimal:
// "0x80010000" gives 2147549184, "010" gives 8. Trailing characters and results over 32 bits are
// refused, and value is written only on success, so a caller's default survives a failure.
bool parse_address(const std::string& text, uint32_t& value) {
  if (text.empty()) return false;
  // strtoull sets errno on overflow but never clears it, so an older error would otherwise refuse
  // a good address.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the number around, hence the separate test for one.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return false;
  value = uint32_t(v);
  return true;
}

std::string lower_extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "out.d/song" has no extension, while
  // "out.d/Song.PSF" gives "psf".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // tolower is undefined for negative values, which a plain char of a non-ASCII name can hold.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Keys the reader takes as library names: "_lib" in any case, and keys that begin with
// "_lib2" to "_lib9".
bool is_lib_key(const std::string& key) {
  if (key.size() == 4) {
    std::string lower = key;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "_lib") return true;
  }
  // This form is case-sensitive and looks at the fifth character only: "_lib2" and "_lib25" match,
  // "_LIB2" and "_lib10" do not.
  return key.size() >= 5 && key.compare(0, 4, "_lib") == 0 && key[4] >= '2' && key[4] <= '9';
}

// The first library tag, "" when there is none; `main_only`: "_lib" itself only.
std::string lib_tag(const std::vector<pack_tag>& tags, bool main_only) {
  for (const pack_tag& t : tags) {
    // Only the plain "_lib" form is four characters long, since the numbered keys need at least
    // five, so the length alone picks it out.
    if (is_lib_key(t.key) && (!main_only || t.key.size() == 4)) return t.key;
  }
  return "";
}

// Works in the order read, wrap, check, tags, kind, build, write. For the kinds handled here the
// output is opened only once everything before it has succeeded, so a refused input or tag leaves
// an existing output file as it was.
int run_pack_file(const pack_options& o) {
  // The kind is settled before the input is opened, because the PSF2 kinds take a directory tree,
  // which cannot be read as one file.
  std::string psf2_kind = o.kind.empty() ? lower_extension(o.output) : o.kind;
  if (psf2_pack_kind(psf2_kind)) {
    if (!o.load_address.empty() || !o.pc.empty() || !o.gp.empty() || !o.sp.empty())
      return command_fail("--load-address, --pc, --gp and --sp do not apply to a PSF2, which carries no program");
    return psf2_pack_command(psf2_kind, o.input, o.output,
                             o.block_size ? o.block_size : psf2_pack_default_block_size, o.tags, o.tag_files);
  }
  if (o.block_size) return command_fail("--block-size applies to the PSF2 kinds only");
  std::ifstream in(o.input, std::ios::binary);
  if (!in) {
    std::string problem = open_problem(o.input);
    return report_problem(o.input, problem.empty() ? failure_text(failure::cannot_open, std::strerror(errno)) : problem);
  }
  // Read in pieces and stop past what a program may hold: a huge input is never read whole.
  std::vector<uint8_t> image;
  std::vector<char> piece(1 << 16);
  // The last, short piece makes read fail although it delivered bytes, so gcount decides whether
  // to go on: 70000 bytes arrive as 65536, then 4464, then 0, which ends the loop.
  while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0) {
    image.insert(image.end(), piece.begin(), piece.begin() + in.gcount());
    // Tested after each piece, so the image never grows more than one 64 KiB piece past the limit.
    if (image.size() > exe_max_program) return command_fail(o.input + ": over the 32 MiB a PSF can hold");
  }
  // Reaching the end of the file sets eofbit and failbit but not badbit, so only a real read error
  // stops here.
  if (in.bad()) return report_failure(o.input, failure::cannot_read, std::strerror(errno));

  bool raw = !o.load_address.empty();
  if (!raw && (!o.pc.empty() || !o.gp.empty() || !o.sp.empty()))
    return command_fail("--pc, --gp and --sp need --load-address (they are taken from an EXE's header)");
  if (raw) {
    exe_registers regs{};
    if (!parse_address(o.load_address, regs.load_address)) return command_fail("--load-address: not an address: " + o.load_address);
    // Set before --pc is parsed, so that option can replace it; gp and sp stay 0 from the
    // initializer when not given.
    regs.pc = regs.load_address;
    if (!o.pc.empty() && !parse_address(o.pc, regs.pc)) return command_fail("--pc: not an address: " + o.pc);
    if (!o.gp.empty() && !parse_address(o.gp, regs.gp)) return command_fail("--gp: not an address: " + o.gp);
    if (!o.sp.empty() && !parse_address(o.sp, regs.sp)) return command_fail("--sp: not an address: " + o.sp);
    // From here the image is in EXE form whichever input was given, and exe_check below covers
    // both.
    image = exe_build(regs, image);
  }
  std::string problem = exe_check(image);
  if (!problem.empty()) return command_fail(o.input + ": " + problem);

  std::vector<pack_tag> tags;
  for (const std::string& file : o.tag_files) {
    std::string error;
    if (!pack_read_tags_file(file, tags, error)) return command_fail(error);
  }
  // Tags from --tag are added after those of all the --tags files, wherever the options stood on
  // the command line.
  for (const std::string& text : o.tags) {
    pack_tag tag;
    if (!pack_split_tag(text, tag)) return command_fail("--tag: not key=value: " + text);
    tags.push_back(tag);
  }

  std::string kind = o.kind.empty() ? lower_extension(o.output) : o.kind;
  if (kind != "psf" && kind != "minipsf" && kind != "psflib")
    return command_fail(o.output + ": cannot tell the kind from the extension; give --kind");
  // "_lib2" alone is not enough for a MiniPSF; the key has to be "_lib" itself.
  if (kind == "minipsf" && lib_tag(tags, true).empty())
    return command_fail("a MiniPSF needs a _lib tag naming its library");
  std::string lib = lib_tag(tags, false);
  if (kind == "psf" && !lib.empty())
    return command_fail("a self-contained PSF names no library (" + lib + "); pack it as --kind minipsf");
  if (kind == "psflib" && !lib.empty())
    return command_fail("a PSFlib's own library tags (" + lib + ") are never loaded");

  std::vector<uint8_t> file;
  std::string error;
  if (!pack_container(0x01, {}, image, tags, file, error)) return command_fail(error);
  std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
  if (!out) return report_failure(o.output, failure::cannot_write, std::strerror(errno));
  out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  // Closing flushes what is still buffered, so a write that fails only then, as on a full disk, is
  // caught by the test below; the destructor would hide it.
  out.close();
  if (!out) return report_failure(o.output, failure::cannot_write, std::strerror(errno));
  return 0;
}

// With --json, what was written: {"path", "kind", "size", "input"}.
int run_pack(const pack_options& o) {
  int rc = run_pack_file(o);
  if (rc != 0 || !o.json) return rc;
  // The error_code overload does not throw: the file is already written, so an unknown size
  // becomes null in the JSON instead of an error.
  std::error_code ec;
  auto size = std::filesystem::file_size(o.output, ec);
  std::string kind = o.kind.empty() ? lower_extension(o.output) : o.kind;
  json_print({{"path", o.output}, {"kind", kind}, {"size", ec ? json() : json(size)}, {"input", o.input}});
  return 0;
}

const command_registration registration("pack", [](CLI::App& app) -> std::function<int()> {
  app.description("Pack a PS-X EXE (or a raw binary) and tags into a PSF, MiniPSF or PSFlib, or a directory tree into a PSF2, MiniPSF2 or PSF2 library");
  // CLI11 keeps references to these fields and the returned function runs after this lambda has
  // ended, so the options are shared with that function to stay alive.
  auto o = std::make_shared<pack_options>();
  app.add_option("INPUT", o->input, "PS-X EXE image, a raw binary with --load-address, or for PSF2 a directory tree")
      ->required()->type_name("");
  app.add_option("OUTPUT", o->output, "file to write (.psf, .minipsf, .psflib, .psf2, .minipsf2 or .psf2lib)")
      ->required()->type_name("");
  app.add_option("--tag", o->tags, "tag line key=value (repeatable)");
  app.add_option("--tags", o->tag_files, "file of key=value lines (repeatable)");
  app.add_option("--kind", o->kind, "psf, minipsf, psflib, psf2, minipsf2 or psf2lib (default: from the output's extension)")
      ->transform(choice({"psf", "minipsf", "psflib", "psf2", "minipsf2", "psf2lib"}));
  // The range starts at 1, so the 0 that stands for "not given" cannot come from the command line.
  app.add_option("--block-size", o->block_size, "PSF2: uncompressed bytes per zlib block (default 0x20000)")
      ->check(CLI::Range(1u, 0x1000000u));
  app.add_option("--load-address", o->load_address, "the input is a raw binary loaded at this address");
  app.add_option("--pc", o->pc, "raw binary: initial PC (default: the load address)");
  app.add_option("--gp", o->gp, "raw binary: initial GP (default 0)");
  app.add_option("--sp", o->sp, "raw binary: initial SP (default 0: the loader's choice)");
  add_json_flag(app, o->json, "one JSON object: the file written, its kind and size");
  return [o] { return run_pack(*o); };
});

}  // namespace
