// Services: reference-counted interfaces identified by a class GUID, registered by static
// factory objects while a module loads, and enumerated through the host's API.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/sdk/guid.h"

class service_base {
 public:
  virtual int service_add_ref() noexcept = 0;
  virtual int service_release() noexcept = 0;

 protected:
  virtual ~service_base() = default;
};

// Intrusive owning pointer; T is service_base or an interface derived from it.
template <class T>
class service_ptr_t {
 public:
  service_ptr_t() = default;
  service_ptr_t(T* p) : ptr_(p) { if (ptr_) ptr_->service_add_ref(); }  // NOLINT: implicit
  service_ptr_t(const service_ptr_t& o) : service_ptr_t(o.ptr_) {}
  service_ptr_t(service_ptr_t&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
  template <class U>
  service_ptr_t(const service_ptr_t<U>& o) : service_ptr_t(o.get_ptr()) {}  // NOLINT: upcast
  ~service_ptr_t() { release(); }
  service_ptr_t& operator=(const service_ptr_t& o) {
    service_ptr_t tmp(o);
    std::swap(ptr_, tmp.ptr_);
    return *this;
  }
  service_ptr_t& operator=(service_ptr_t&& o) noexcept {
    std::swap(ptr_, o.ptr_);
    return *this;
  }
  void release() {
    if (ptr_) ptr_->service_release();
    ptr_ = nullptr;
  }
  T* get_ptr() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  bool is_valid() const { return ptr_ != nullptr; }
  bool is_empty() const { return ptr_ == nullptr; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Reference counting for a heap object; deletes itself at zero.
template <class T>
class service_impl_t final : public T {
 public:
  template <class... A>
  explicit service_impl_t(A&&... args) : T(std::forward<A>(args)...) {}
  int service_add_ref() noexcept override { return ++refs_; }
  int service_release() noexcept override {
    int n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<int> refs_{0};
};

// An object of static lifetime: counting is a no-op.
template <class T>
class service_impl_single_t final : public T {
 public:
  template <class... A>
  explicit service_impl_single_t(A&&... args) : T(std::forward<A>(args)...) {}
  int service_add_ref() noexcept override { return 1; }
  int service_release() noexcept override { return 1; }
};

template <class T, class... A>
service_ptr_t<T> service_new(A&&... args) {
  return service_ptr_t<T>(new service_impl_t<T>(std::forward<A>(args)...));
}

// One registered service. Constructing a factory (a static object) links it into this
// module's list; the list is never changed after the module has loaded.
class service_factory_base {
 public:
  service_factory_base(const service_factory_base&) = delete;
  service_factory_base& operator=(const service_factory_base&) = delete;
  const GUID& get_class_guid() const { return class_guid_; }
  service_factory_base* get_next() const { return next_; }
  // The instance to hand out, as a pointer to its service_base (which is its class interface).
  virtual void instance_create(service_ptr_t<service_base>& out) = 0;
  // This module's list, most recent registration first.
  static service_factory_base* list_head();

 protected:
  explicit service_factory_base(const GUID& class_guid);
  ~service_factory_base() = default;

 private:
  GUID class_guid_;
  service_factory_base* next_;
};

// One shared instance of T (constructed with the given arguments), served for T's class.
template <class T>
class service_factory_single_t final : public service_factory_base {
 public:
  template <class... A>
  explicit service_factory_single_t(A&&... args)
      : service_factory_base(T::class_guid), instance_(std::forward<A>(args)...) {}
  void instance_create(service_ptr_t<service_base>& out) override {
    out = static_cast<typename T::service_class*>(&instance_);
  }
  T& get_static_instance() { return instance_; }

 private:
  service_impl_single_t<T> instance_;
};

// A new instance of T for every request.
template <class T>
class service_factory_t final : public service_factory_base {
 public:
  service_factory_t() : service_factory_base(T::class_guid) {}
  void instance_create(service_ptr_t<service_base>& out) override {
    out = static_cast<typename T::service_class*>(new service_impl_t<T>());
  }
};

// Every entry-point interface names itself: its class GUID and its own type, so that a
// factory stores the interface pointer and a consumer casts back to exactly that type.
#define KELVO_SERVICE_CLASS(name, ...)                      \
 public:                                                    \
  using service_class = name;                               \
  static constexpr GUID class_guid = __VA_ARGS__;           \
                                                            \
 private:

class cfg_var;

// What the host offers a module.
class foobar2000_api {
 public:
  // Every registered service of a class: the host's own and those of all loaded components.
  virtual size_t service_count(const GUID& class_guid) = 0;
  virtual bool service_create(const GUID& class_guid, size_t index,
                              service_ptr_t<service_base>& out) = 0;
  // The path the host loaded the module from (module = the handle given at load).
  virtual std::string module_path(void* module) = 0;

 protected:
  ~foobar2000_api() = default;
};

// What a component offers the host, returned by its export.
class foobar2000_client {
 public:
  static constexpr uint32_t interface_version = 1;
  virtual uint32_t get_version() = 0;
  virtual service_factory_base* get_service_list() = 0;
  // The component's persisted settings, in registration order.
  virtual size_t config_count() = 0;
  virtual cfg_var* config_at(size_t index) = 0;

 protected:
  ~foobar2000_client() = default;
};

// The API of the module this code is linked into, and that module's handle.
foobar2000_api* core_api_get();
void core_api_set(foobar2000_api* api, void* module);
namespace core_api {
void* get_my_instance();
std::string get_my_full_path();
std::string get_my_file_name();  // the last path component
}  // namespace core_api

// The component side of the export: stores the API and returns this module's client object.
foobar2000_client* component_client_get(foobar2000_api* api, void* module);

// Enumerates every service of T's class through the API.
template <class T>
class service_enum_t {
 public:
  bool next(service_ptr_t<T>& out) {
    foobar2000_api* api = core_api_get();
    if (!api) return false;
    while (index_ < api->service_count(T::class_guid)) {
      service_ptr_t<service_base> p;
      if (api->service_create(T::class_guid, index_++, p) && p) {
        out = static_cast<T*>(p.get_ptr());
        return true;
      }
    }
    return false;
  }

 private:
  size_t index_ = 0;
};

// The first registered service of T's class; empty when there is none.
template <class T>
service_ptr_t<T> standard_api_get() {
  service_enum_t<T> e;
  service_ptr_t<T> p;
  e.next(p);
  return p;
}
