// The host side: loads components with dlopen, calls their export once, keeps their
// services, offers them the host's own services and keeps their settings.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/core/settings_store.h"
#include "platform/sdk/cfg_var.h"
#include "platform/sdk/service.h"

class component_host final : public foobar2000_api {
 public:
  // Becomes the API of this process's host code. Settings come from settings_path (default:
  // settings_store::default_path()). One host at a time.
  explicit component_host(std::string settings_path = settings_store::default_path());
  // Saves changed settings, then unloads every component.
  ~component_host();
  component_host(const component_host&) = delete;
  component_host& operator=(const component_host&) = delete;

  // Loads the component at path and applies its stored settings. False with a message.
  bool load(const std::string& path, std::string* error);
  // The component next to the running program, else in ../lib/kelvo/ from it (an installed
  // program), else the one of the build tree.
  static std::string default_component_path();
  // One message per loaded component that reports a wrong installation.
  std::vector<std::string> installation_problems();
  // Takes the settings that changed since load into the store and writes it when any did.
  bool save_settings(std::string* error);
  settings_store& settings() { return settings_; }
  // A loaded component's setting by GUID, or null.
  cfg_var* find_setting(const GUID& guid);
  // Puts a setting back to its value at load, so that no save writes this process's change.
  void revert_setting(const GUID& guid);

  // Every service of T's class.
  template <class T>
  std::vector<service_ptr_t<T>> services() {
    std::vector<service_ptr_t<T>> out;
    service_enum_t<T> e;
    service_ptr_t<T> p;
    while (e.next(p)) out.push_back(p);
    return out;
  }

  size_t service_count(const GUID& class_guid) override;
  bool service_create(const GUID& class_guid, size_t index,
                      service_ptr_t<service_base>& out) override;
  std::string module_path(void* module) override;

 private:
  struct component {
    std::string path;
    void* handle;
    foobar2000_client* client;
    std::vector<std::vector<uint8_t>> loaded;  // each setting's bytes once the store applied
  };
  struct entry {
    GUID class_guid;
    service_factory_base* factory;       // a registered factory, or
    service_ptr_t<service_base> object;  // one of the host's own services
  };
  void add_factories(service_factory_base* head);
  void unload_all();

  settings_store settings_;
  std::vector<std::unique_ptr<component>> components_;
  std::vector<entry> entries_;
};

// Starts the host with the default component: false with a message when it cannot be
// loaded; warnings (installation problems) are added to warnings.
bool component_host_start(component_host& host, std::string* error,
                          std::vector<std::string>* warnings);
