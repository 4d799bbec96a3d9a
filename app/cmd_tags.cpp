// kelvo tags FILE [--json]: a file's tag table, its raw tag lines and derived metadata.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "app/json_out.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"

namespace {

std::vector<std::pair<const char*, const char*>> named_fields(const psf_tag_table* t) {
  std::vector<std::pair<const char*, const char*>> f = {{"lib", t->lib}};
  static const char* const lib_names[] = {"lib2", "lib3", "lib4", "lib5", "lib6", "lib7", "lib8", "lib9"};
  for (int n = 2; n <= 9; ++n) f.emplace_back(lib_names[n - 2], psf_tag_lib(t, n));
  f.insert(f.end(), {{"title", t->title}, {"copyright", t->copyright}, {"artist", t->artist},
                     {"game", t->game}, {"year", t->year}, {"length", t->length},
                     {"fade", t->fade}, {"refresh", t->refresh}, {"volume", t->volume}});
  return f;
}

// Terminal form: control bytes shown as escapes so every line stays one line.
std::string plain_text(std::string_view text) {
  std::string out;
  for (unsigned char b : text) {
    if (b == '\r') out += "\\r";
    else if (b == '\n') out += "\\n";
    else if (b == '\t') out += "\\t";
    else if (b < 0x20 || b == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", b);
      out += esc;
    } else {
      out += char(b);
    }
  }
  return out;
}

int run_tags(const std::string& path, bool json) {
  void* handle = psf_stdio_ops.open(path.c_str(), "rb");
  if (!handle) return command_fail(path + ": cannot open the file");
  size_t size = 0;
  uint8_t* image = psf_read_all(&psf_stdio_ops, handle, &size);
  const int read_error = errno;
  psf_stdio_ops.close(handle);
  if (!image && read_error == EFBIG) return command_fail(path + ": the tag section is larger than 1 MiB");
  if (!image) return command_fail(path + ": cannot read the file");
  std::unique_ptr<uint8_t, decltype(&std::free)> image_owner(image, &std::free);

  uint8_t* program = nullptr;
  uint64_t program_size = 0;
  psf_parse_status status = psf_parse_status::ok;
  psf_tag_table* table = psf_parse_checked(image, size, &program, &program_size, &status);
  std::free(program);
  if (!table) return command_fail(path + ": " + psf_parse_status_text(status));
  psf_metadata* meta = psf_derive_metadata(table);
  if (!meta) {
    std::free(table);
    return command_fail("out of memory");
  }
  std::unique_ptr<psf_metadata, decltype(&psf_free_metadata)> meta_owner(meta, &psf_free_metadata);

  if (json) {
    json_exact_texts texts;
    nlohmann::ordered_json doc;
    nlohmann::ordered_json tags = nlohmann::ordered_json::object();
    for (const auto& [name, value] : named_fields(table)) tags[name] = texts.add(value);
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (uint32_t i = 0; i < table->line_count; ++i)
      lines.push_back({{"key", texts.add(table->keys[i])}, {"value", texts.add(table->values[i])}});
    doc["tags"] = std::move(tags);
    doc["lines"] = std::move(lines);
    doc["metadata"] = {{"length_ms", meta->length_ms}, {"fade_ms", meta->fade_ms},
                       {"total_ms", meta->total_ms}, {"volume", meta->volume}};
    doc["reserved_size"] = table->reserved_size;
    doc["program_size"] = program_size;
    std::string out = texts.fill(doc.dump(2));
    std::printf("%s\n", out.c_str());
    return 0;
  }

  std::printf("tags:\n");
  for (const auto& [name, value] : named_fields(table))
    std::printf("  %-10s %s\n", (std::string(name) + ":").c_str(), plain_text(value).c_str());
  std::printf("lines:\n");
  for (uint32_t i = 0; i < table->line_count; ++i)
    std::printf("  %s=%s\n", plain_text(table->keys[i]).c_str(), plain_text(table->values[i]).c_str());
  std::printf("metadata:\n  length_ms: %d\n  fade_ms:   %d\n  total_ms:  %d\n  volume:    %d\n",
              meta->length_ms, meta->fade_ms, meta->total_ms, meta->volume);
  std::printf("reserved_size: %u\nprogram_size: %llu\n", table->reserved_size,
              static_cast<unsigned long long>(program_size));
  return 0;
}

const command_registration tags_command("tags", [](CLI::App& app) -> std::function<int()> {
  app.description("Print a file's tag table, its tag lines and the derived metadata");
  auto path = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  app.add_option("FILE", *path, "PSF or MiniPSF file")->required();
  app.add_flag("--json", *json, "One JSON object instead of text");
  return [path, json] { return run_tags(*path, *json); };
});

}  // namespace
