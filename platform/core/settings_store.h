// Persisted settings: bytes by GUID, in one text file under the user's config directory
// ($XDG_CONFIG_HOME/kelvo/settings, or ~/.config/kelvo/settings). Several processes may share
// the file: saving takes an exclusive lock on its folder, reads the file again and writes only
// the values this process changed, through a unique temporary renamed over the file (the
// target of a link), so the file is always whole and nobody's values are lost. Lines that do
// not parse are kept. A file that exists but cannot be read is never overwritten.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/guid.h"

class settings_store {
 public:
  static std::string default_path();
  explicit settings_store(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // A missing file is an empty store. False (store left empty, and later saves refused) when
  // the file exists but cannot be read: not a regular file, unreadable, over 1 MiB.
  bool load(std::string* error);
  bool get(const GUID& guid, std::vector<uint8_t>* out) const;
  // Empty data removes the entry.
  void set(const GUID& guid, const std::vector<uint8_t>& data);
  bool changed() const { return !changes_.empty(); }
  // Writes this process's changes since load into the file as it is now (creating its
  // directory); false with a one-line error when it cannot, the file then left as it was.
  bool save(std::string* error);
  // The one-line problem of the last load, empty when it read the file (or found none).
  const std::string& load_problem() const { return load_problem_; }

 private:
  struct contents {
    std::map<std::string, std::vector<uint8_t>> entries;  // by GUID text
    std::vector<std::string> kept_lines;                  // lines that do not parse, in order
  };
  std::string path_;
  contents file_;
  std::map<std::string, std::optional<std::vector<uint8_t>>> changes_;  // nullopt: removed
  std::string load_problem_;
};
