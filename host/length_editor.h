// The length editor: the context-menu item "Edit length" / "Set length", its dialog (102)
// and the filter the host applies to each selected item's record.
#pragma once
#include <cstdint>
#include <string>

#include "platform/sdk/contextmenu.h"
#include "platform/sdk/dialog.h"
#include "platform/sdk/metadb.h"

// Milliseconds; -1 means no value.
struct length_values {
  int32_t length = -1;
  int32_t fade = -1;
};

// Shows the dialog modally over parent. True on OK, with the boxes' values (-1 for a box
// whose text is rejected or empty); false on cancel, values untouched.
bool length_dialog_run(HWND parent, length_values& values);

class length_info_filter : public file_info_filter {
 public:
  length_info_filter(const metadb_handle_list& items, bool has_length, int32_t length,
                     bool has_fade, int32_t fade);
  // For a selected item: a length other than 0 sets psf_length, 0 removes it; the same for
  // the fade. True when it had something to set; items outside the selection are left alone.
  bool apply_filter(metadb_handle_ptr location, t_filestats stats, file_info& info) override;

 private:
  bool m_has_length;
  bool m_has_fade;
  int32_t m_length;
  int32_t m_fade;
  metadb_handle_list m_handles;  // sorted by metadb_handle_less
};

class context_psf : public contextmenu_item_simple {
 public:
  unsigned get_num_items() override { return 1; }
  GUID get_item_guid(unsigned index) override;
  void get_item_name(unsigned index, std::string& out) override;
  bool get_item_description(unsigned index, std::string& out) override;
  GUID get_parent() override;
  double get_sort_priority() override { return 0; }
  bool context_get_display(unsigned index, const metadb_handle_list& data, std::string& out,
                           unsigned& flags, const GUID& caller) override;
  void context_command(unsigned index, const metadb_handle_list& data, const GUID& caller) override;
};
