// kelvo tags FILE... [--json]: files' tag tables, their raw tag lines and derived metadata.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "app/command.h"
#include "app/errors.h"
#include "app/song_open.h"
#include "app/json_out.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"

namespace {

// Pairs each name with a pointer into the table, in the order the text output prints them. The
// table must outlive the result.
std::vector<std::pair<const char*, const char*>> named_fields(const psf_tag_table* t) {
  std::vector<std::pair<const char*, const char*>> f = {{"lib", t->lib}};
  static const char* const lib_names[] = {"lib2", "lib3", "lib4", "lib5", "lib6", "lib7", "lib8", "lib9"};
  // The array starts at lib2, so n = 2 reads index 0 and n = 9 reads index 7.
  for (int n = 2; n <= 9; ++n) f.emplace_back(lib_names[n - 2], psf_tag_lib(t, n));
  f.insert(f.end(), {{"title", t->title}, {"copyright", t->copyright}, {"artist", t->artist},
                     {"game", t->game}, {"year", t->year}, {"length", t->length},
                     {"fade", t->fade}, {"refresh", t->refresh}, {"volume", t->volume}});
  return f;
}

// Terminal form: control bytes shown as escapes so every line stays one line.
std::string plain_text(std::string_view text) {
  std::string out;
  // Unsigned bytes matter here: as signed char, bytes from 0x80 up could be negative and would be
  // escaped as control bytes, which would break up UTF-8 text.
  for (unsigned char b : text) {
    if (b == '\r') out += "\\r";
    else if (b == '\n') out += "\\n";
    else if (b == '\t') out += "\\t";
    else if (b < 0x20 || b == 0x7F) {
      // Room for the backslash, x, two digits and the terminator: 0x1B becomes \x1b.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", b);
      out += esc;
    } else {
      out += char(b);
    }
  }
  return out;
}

// Whether the section has a line for the named field (the table gives absent texts a
// default such as "n/a", which is not the file's).
bool has_line(const psf_tag_table* t, const char* name) {
  std::string key = name;
  // Library and refresh keys carry a leading underscore in the file, so "lib2" is looked up as
  // "_lib2" and "title" as it stands. Case is ignored in the comparison.
  if (key.rfind("lib", 0) == 0 || key == "refresh") key = "_" + key;
  for (uint32_t i = 0; i < t->line_count; ++i)
    if (strcasecmp(t->keys[i], key.c_str()) == 0) return true;
  return false;
}

// One file: its text on stdout, or its JSON object into *doc (texts through the slots).
int run_tags_one(const std::string& path, json* doc, json_exact_texts& texts, bool heading) {
  std::string problem = open_problem(path);
  if (!problem.empty()) {
    if (doc) *doc = {{"path", path}, {"error", problem}};
    return report_problem(path, problem);
  }
  void* handle = psf_stdio_ops.open(path.c_str(), "rb");
  if (!handle) return report_failure(path, failure::cannot_open, std::strerror(errno));
  size_t size = 0;
  uint8_t* image = psf_read_all(&psf_stdio_ops, handle, &size);
  // Saved before the close, which may change errno.
  const int read_error = errno;
  psf_stdio_ops.close(handle);
  if (!image && read_error == EFBIG)
    return report_problem(path, failure_text(failure::not_psf, "the tag section is larger than 1 MiB"));
  if (!image) return report_failure(path, failure::cannot_read, std::strerror(EIO));
  // Frees the image on every return from here on.
  std::unique_ptr<uint8_t, decltype(&std::free)> image_owner(image, &std::free);

  uint8_t* program = nullptr;
  uint64_t program_size = 0;
  psf_parse_status status = psf_parse_status::ok;
  psf_tag_table* table = psf_parse_checked(image, size, &program, &program_size, &status);
  // Only the program's size is reported, so its bytes are released at once, also when parsing
  // failed.
  std::free(program);
  if (!table) {
    // The parser gave no table, so the image is examined again for a reason that can be shown.
    problem = container_problem(image, size);
    if (doc) *doc = {{"path", path}, {"error", problem}};
    return report_problem(path, problem);
  }
  psf_metadata* meta = psf_derive_metadata(table);
  if (!meta) {
    // Without metadata the table is still this function's to free.
    std::free(table);
    return command_fail("out of memory");
  }
  std::unique_ptr<psf_metadata, decltype(&psf_free_metadata)> meta_owner(meta, &psf_free_metadata);
  // A missing library is only a warning on stderr: the tags are still printed and the exit code
  // does not change.
  std::vector<missing_library> missing = missing_libraries(path);
  if (!missing.empty())
    std::fprintf(stderr, "kelvo: warning: %s: %s\n", path.c_str(), missing_library_text(missing).c_str());

  if (doc) {
    json& d = *doc;
    d["path"] = path;
    // An absent tag becomes null instead of the table's default. Texts that are present go in as
    // slots, which run_tags fills after dumping.
    json tags = json::object();
    for (const auto& [name, value] : named_fields(table))
      tags[name] = has_line(table, name) ? json(texts.add(value)) : json(nullptr);
    // Keeps the lines in table order, with repeated keys as separate entries, whereas tags holds
    // one text per name.
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (uint32_t i = 0; i < table->line_count; ++i)
      lines.push_back({{"key", texts.add(table->keys[i])}, {"value", texts.add(table->values[i])}});
    d["tags"] = std::move(tags);
    d["lines"] = std::move(lines);
    d["metadata"] = {{"length_ms", meta->length_ms}, {"fade_ms", meta->fade_ms},
                     {"total_ms", meta->total_ms}, {"volume", meta->volume}};
    d["reserved_size"] = table->reserved_size;
    d["program_size"] = program_size;
    return exit_ok;
  }

  if (heading) std::printf("%s\n", path.c_str());
  std::printf("tags:\n");
  // Unlike the JSON, this shows the table's default for an absent field.
  for (const auto& [name, value] : named_fields(table))
    std::printf("  %-10s %s\n", (std::string(name) + ":").c_str(), plain_text(value).c_str());
  std::printf("lines:\n");
  for (uint32_t i = 0; i < table->line_count; ++i)
    std::printf("  %s=%s\n", plain_text(table->keys[i]).c_str(), plain_text(table->values[i]).c_str());
  std::printf("metadata:\n  length_ms: %d\n  fade_ms:   %d\n  total_ms:  %d\n  volume:    %d\n",
              meta->length_ms, meta->fade_ms, meta->total_ms, meta->volume);
  // The cast matches %llu on platforms where uint64_t is a different type.
  std::printf("reserved_size: %u\nprogram_size: %llu\n", table->reserved_size,
              static_cast<unsigned long long>(program_size));
  return 0;
}

// One file's JSON is its object (nothing when it fails); several files' an array of them,
// a failed one as {"path", "error"}.
int run_tags(const std::vector<std::string>& paths, bool as_json) {
  int status = exit_ok;
  // One object serves all files, because the slots of every file are filled together in the final
  // dump.
  json_exact_texts texts;
  json all = json::array();
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!as_json && i > 0) std::printf("\n");
    json one;
    int rc = run_tags_one(paths[i], as_json ? &one : nullptr, texts, paths.size() > 1);
    // Later files are still handled after a failure; the last failing code is returned.
    if (rc != exit_ok) status = rc;
    // A single file that fails is left out, so the array stays empty and nothing is printed below.
    if (as_json && (rc == exit_ok || paths.size() > 1)) all.push_back(std::move(one));
  }
  if (as_json && !all.empty())
    std::printf("%s\n", texts.fill(json_dump(paths.size() == 1 ? all[0] : all)).c_str());
  return status;
}

const command_registration tags_command("tags", [](CLI::App& app) -> std::function<int()> {
  app.description("Print files' tag tables, their tag lines and the derived metadata");
  // The callback runs after parsing, when this function has returned, so it shares ownership of
  // what the options filled.
  auto paths = std::make_shared<std::vector<std::string>>();
  auto as_json = std::make_shared<bool>(false);
  add_files(app, *paths, "PSF, MiniPSF or PSF2 files");
  add_json_flag(app, *as_json, "one JSON object (an array for several files); absent tags are null");
  return [paths, as_json] { return run_tags(*paths, *as_json); };
});

}  // namespace
