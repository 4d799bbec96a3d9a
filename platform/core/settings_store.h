// Persisted settings: bytes by GUID, in one text file under the user's config directory
// ($XDG_CONFIG_HOME/kelvo/settings, or ~/.config/kelvo/settings). Saving writes a new file
// beside the old one and renames it over, so the file is always whole.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/sdk/guid.h"

class settings_store {
 public:
  static std::string default_path();
  explicit settings_store(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // A missing file is an empty store. False (store left empty) when it cannot be read.
  bool load(std::string* error);
  bool get(const GUID& guid, std::vector<uint8_t>* out) const;
  // Empty data removes the entry.
  void set(const GUID& guid, const std::vector<uint8_t>& data);
  bool changed() const { return changed_; }
  // Writes the file when anything changed since load (creating its directory).
  bool save(std::string* error);

 private:
  std::string path_;
  std::map<std::string, std::vector<uint8_t>> entries_;  // by GUID text
  bool changed_ = false;
};
