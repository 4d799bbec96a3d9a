/*
 * Holds the module's side of the service system: the chain of factories, the host API with the
 * module handle, and the client object through which the host reads services and settings.
 * Factories link themselves in as they are constructed; component_client_get then stores the API,
 * which the core_api path functions and service_enum_t depend on.
 */
#include "platform/sdk/service.h"

#include <vector>

#include "platform/sdk/cfg_var.h"

namespace {
service_factory_base*& factory_head() {
  static service_factory_base* list = nullptr;
  return list;
}

foobar2000_api* g_api = nullptr;
void* g_module = nullptr;

class client_impl final : public foobar2000_client {
 public:
  uint32_t get_version() override { return interface_version; }
  service_factory_base* get_service_list() override { return factory_head(); }
  size_t config_count() override { return vars().size(); }
  cfg_var* config_at(size_t index) override {
    return index < vars().size() ? vars()[index] : nullptr;
  }

 private:
  // Registration order (the list holds the newest first). Built on first use, after every
  // static object of the module exists.
  static const std::vector<cfg_var*>& vars() {
    static const std::vector<cfg_var*> list = [] {
      std::vector<cfg_var*> v;
      // Inserting at the front turns the newest-first C, B, A into A, B, C.
      for (cfg_var* p = cfg_var::list_head(); p; p = p->get_next()) v.insert(v.begin(), p);
      return v;
    }();
    return list;
  }
};
}  // namespace

// next_ takes the old head before the body replaces it, so the newest factory leads the chain.
service_factory_base::service_factory_base(const GUID& class_guid)
    : class_guid_(class_guid), next_(factory_head()) {
  factory_head() = this;
}

service_factory_base* service_factory_base::list_head() { return factory_head(); }

foobar2000_api* core_api_get() { return g_api; }

void core_api_set(foobar2000_api* api, void* module) {
  g_api = api;
  g_module = module;
}

void* core_api::get_my_instance() { return g_module; }

std::string core_api::get_my_full_path() {
  // Until an API has been stored the path is empty, and so is the file name derived from it.
  return g_api ? g_api->module_path(g_module) : std::string();
}

std::string core_api::get_my_file_name() {
  std::string path = get_my_full_path();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A repeated call replaces the stored API and handle but returns the same client.
foobar2000_client* component_client_get(foobar2000_api* api, void* module) {
  static client_impl client;
  core_api_set(api, module);
  return &client;
}
