/*
 * Loads component libraries and serves their factories, with the host's own services, from the one
 * list entries_. The constructor installs the host as the API and reads the settings store before
 * a component can be loaded. load calls the library's export, applies the stored settings and
 * keeps the resulting bytes in loaded; save_settings later compares against those bytes to find
 * what changed. Shutdown runs the other way: settings are saved while the components are still
 * there to be asked, then the entries go, then the libraries are closed.
 */
#include "platform/core/component_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "platform/core/metadb_impl.h"
#include "platform/core/posix_filesystem.h"
#include "platform/sdk/cfg_var.h"
#include "platform/sdk/component.h"

namespace {
using get_interface_fn = foobar2000_client* (*)(foobar2000_api*, void*);
constexpr const char* component_file = "foo_input_kelvo" KELVO_SHARED_LIBRARY_SUFFIX;
}  // namespace

component_host::component_host(std::string settings_path) : settings_(std::move(settings_path)) {
  core_api_set(this, nullptr);
  settings_.load(nullptr);
  entries_.push_back({filesystem::class_guid, nullptr,
                      service_ptr_t<service_base>(new service_impl_t<posix_filesystem>())});
  entries_.push_back({metadb_io_v2::class_guid, nullptr, metadb_io_create()});
  // The factories registered in the host program itself. They follow the two objects above, and
  // those of components come later still, which fixes the index order within a class.
  add_factories(service_factory_base::list_head());
}

component_host::~component_host() {
  // This has to come before unload_all, because the current values are read through each
  // component's client.
  save_settings(nullptr);
  unload_all();
  // The API pointer is cleared only if it still names this host, so one set since then is left
  // alone.
  if (core_api_get() == this) core_api_set(nullptr, nullptr);
}

void component_host::add_factories(service_factory_base* head) {
  // The list holds the newest registration first; serve them in registration order.
  std::vector<entry> added;
  // Inserting at the front turns the list round: C, B, A becomes A, B, C. The batch is then
  // appended whole, so services already listed keep their indexes.
  for (service_factory_base* f = head; f; f = f->get_next())
    added.insert(added.begin(), entry{f->get_class_guid(), f, {}});
  entries_.insert(entries_.end(), added.begin(), added.end());
}

void component_host::unload_all() {
  // The entries point to factories inside the libraries, so they are dropped before the handles
  // are closed, newest library first.
  entries_.clear();
  for (auto it = components_.rbegin(); it != components_.rend(); ++it) dlclose((*it)->handle);
  components_.clear();
}

// A failed load leaves components_ and entries_ as they were, and the message is written only if
// error is not null.
bool component_host::load(const std::string& path, std::string* error) {
  // Never unmapped, as in the player: the component keeps process-lifetime registrations
  // (services, loaders) that must stay reachable until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    if (error) *error = std::string("cannot load the component: ") + dlerror();
    return false;
  }
  auto fn = reinterpret_cast<get_interface_fn>(dlsym(handle, "foobar2000_get_interface"));
  if (!fn) {
    if (error) *error = path + " is no component (it has no foobar2000_get_interface)";
    dlclose(handle);
    return false;
  }
  // The record is made before the export is called because its address is handed over as the
  // component's module handle, which module_path looks up later. Holding it by unique_ptr keeps
  // that address fixed while components_ grows.
  auto c = std::make_unique<component>(component{path, handle, nullptr, {}});
  foobar2000_client* client = fn(this, c.get());
  if (!client || client->get_version() != foobar2000_client::interface_version) {
    if (error) *error = path + " was built for another version of the host interface";
    dlclose(handle);
    return false;
  }
  c->client = client;
  for (size_t i = 0; i < client->config_count(); i++) {
    cfg_var* var = client->config_at(i);
    // Stays empty for a null variable but is still pushed, so that loaded[i] keeps matching
    // config_at(i).
    std::vector<uint8_t> data;
    if (var) {
      // A library loaded before keeps its values in memory: start again from the initial ones.
      var->reset();
      if (settings_.get(var->get_guid(), &data)) var->set_data(data.data(), data.size());
      // The baseline is read back from the variable, not taken from the store, so that
      // save_settings compares two results of get_data.
      data = var->get_data();
    }
    c->loaded.push_back(data);
  }
  add_factories(client->get_service_list());
  components_.push_back(std::move(c));
  return true;
}

std::string component_host::default_component_path() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating zero, so the length comes from n. For /opt/x/bin/kelvo dir
  // becomes /opt/x/bin/ with its slash, and the installed path is /opt/x/bin/../lib/kelvo/ plus
  // the file name. On failure n is -1 and the fallback below applies.
  if (n > 0) {
    std::string dir(self, size_t(n));
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    std::string beside = dir + component_file;
    if (access(beside.c_str(), R_OK) == 0) return beside;
    // An installed program: PREFIX/bin/kelvo and PREFIX/lib/kelvo/.
    std::string installed = dir + "../lib/kelvo/" + component_file;
    if (access(installed.c_str(), R_OK) == 0) return installed;
  }
#ifdef KELVO_COMPONENT
  return KELVO_COMPONENT;
#else
  return component_file;
#endif
}

std::vector<std::string> component_host::installation_problems() {
  std::vector<std::string> out;
  for (const auto& c : components_) {
    service_factory_base* head = c->client->get_service_list();
    for (service_factory_base* f = head; f; f = f->get_next()) {
      // Matching the class GUID is what permits the static_cast below. A component that registers
      // no validator adds no message.
      if (!(f->get_class_guid() == component_installation_validator::class_guid)) continue;
      service_ptr_t<service_base> p;
      f->instance_create(p);
      auto* v = static_cast<component_installation_validator*>(p.get_ptr());
      if (v && !v->is_installed_correctly())
        out.push_back("the component " + c->path + " is not installed correctly (expected " +
                      "the file name " + component_file + ")");
    }
  }
  return out;
}

bool component_host::save_settings(std::string* error) {
  // Settings still at their loaded values are left as the store has them, so that merely
  // running the host writes nothing.
  for (const auto& c : components_)
    for (size_t i = 0; i < c->client->config_count() && i < c->loaded.size(); i++) {
      cfg_var* var = c->client->config_at(i);
      if (!var) continue;
      std::vector<uint8_t> now = var->get_data();
      if (now == c->loaded[i]) continue;
      settings_.set(var->get_guid(), now);
      // The value now in the store becomes the baseline, so a later save passes over it unless it
      // changes again.
      c->loaded[i] = now;
    }
  return settings_.save(error);
}

cfg_var* component_host::find_setting(const GUID& guid) {
  for (const auto& c : components_)
    for (size_t i = 0; i < c->client->config_count(); i++)
      if (cfg_var* var = c->client->config_at(i); var && var->get_guid() == guid) return var;
  return nullptr;
}

// The value restored is the one in loaded: that of the load, or of the last save_settings that
// took a change.
void component_host::revert_setting(const GUID& guid) {
  for (const auto& c : components_)
    for (size_t i = 0; i < c->client->config_count() && i < c->loaded.size(); i++)
      if (cfg_var* var = c->client->config_at(i); var && var->get_guid() == guid) {
        if (c->loaded[i].empty())
          var->reset();  // it held nothing (a window place never stored)
        else
          var->set_data(c->loaded[i].data(), c->loaded[i].size());
      }
}

size_t component_host::service_count(const GUID& class_guid) {
  size_t n = 0;
  for (const entry& e : entries_)
    if (e.class_guid == class_guid) n++;
  return n;
}

bool component_host::service_create(const GUID& class_guid, size_t index,
                                    service_ptr_t<service_base>& out) {
  for (const entry& e : entries_) {
    if (!(e.class_guid == class_guid)) continue;
    // index counts down over entries of this class only. With index 1 the first match sees 1 and
    // is skipped, the second sees 0 and is served.
    if (index-- != 0) continue;
    // A factory decides which instance it gives; an entry without one shares the host's single
    // object.
    if (e.factory) e.factory->instance_create(out);
    else out = e.object;
    return out.is_valid();
  }
  return false;
}

// module is the record address that load passed to the export; an unknown one gives an empty
// string.
std::string component_host::module_path(void* module) {
  for (const auto& c : components_)
    if (c.get() == module) return c->path;
  return {};
}

bool component_host_start(component_host& host, std::string* error,
                          std::vector<std::string>* warnings) {
  if (!host.load(component_host::default_component_path(), error)) return false;
  if (warnings) {
    for (const std::string& w : host.installation_problems()) warnings->push_back(w);
    // A settings file that is there but cannot be read: the defaults apply and it is kept.
    if (!host.settings().load_problem().empty())
      warnings->push_back(host.settings().load_problem() + "; using the defaults, the file is left as it is");
  }
  return true;
}
