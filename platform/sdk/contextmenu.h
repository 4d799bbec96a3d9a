// Context-menu items: the host asks each registered item whether (and under what text) to
// show it for the current selection, and runs the one the user chooses.
#pragma once
#include <string>

#include "platform/sdk/guid.h"
#include "platform/sdk/metadb.h"
#include "platform/sdk/service.h"

constexpr unsigned contextmenu_flag_checked = 1, contextmenu_flag_disabled = 2;

// Where an item is reached from (the playlist, the playing item, ...).
constexpr GUID contextmenu_caller_undefined = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

class contextmenu_item : public service_base {
  KELVO_SERVICE_CLASS(contextmenu_item, {0x1A5B7F03u, 0xD2C4, 0x4E96, {0xB8, 0x0A, 0x63, 0x27, 0xF5, 0x1C, 0x9E, 0x48}})

 public:
  virtual unsigned get_num_items() = 0;
  virtual GUID get_item_guid(unsigned index) = 0;
  virtual void get_item_name(unsigned index, std::string& out) = 0;
  virtual bool get_item_description(unsigned index, std::string& out) = 0;
  virtual void get_item_default_path(unsigned index, std::string& out) = 0;
  virtual GUID get_parent() = 0;
  virtual double get_sort_priority() = 0;
  // False: not shown for this selection; otherwise its text and flags.
  virtual bool item_get_display_data(unsigned index, const metadb_handle_list& data,
                                     std::string& out, unsigned& flags, const GUID& caller) = 0;
  virtual void item_execute(unsigned index, const metadb_handle_list& data,
                            const GUID& caller) = 0;
};

// Items written as a name, a display rule and a command per index.
class contextmenu_item_simple : public contextmenu_item {
 public:
  virtual bool context_get_display(unsigned index, const metadb_handle_list& data,
                                   std::string& out, unsigned& flags, const GUID& caller) {
    get_item_name(index, out);
    return true;
  }
  virtual void context_command(unsigned index, const metadb_handle_list& data,
                               const GUID& caller) = 0;
  void get_item_default_path(unsigned index, std::string& out) override { out.clear(); }
  double get_sort_priority() override { return 0; }

  bool item_get_display_data(unsigned index, const metadb_handle_list& data, std::string& out,
                             unsigned& flags, const GUID& caller) final {
    flags = 0;
    return context_get_display(index, data, out, flags, caller);
  }
  void item_execute(unsigned index, const metadb_handle_list& data, const GUID& caller) final {
    context_command(index, data, caller);
  }
};

template <class T>
class contextmenu_item_factory_t {
 public:
  contextmenu_item_factory_t() = default;

 private:
  service_factory_single_t<T> factory_;
};
