// The host's context menu: finds a registered item and asks it about a selection.
#pragma once
#include <string>

#include "platform/sdk/contextmenu.h"

struct contextmenu_entry {
  service_ptr_t<contextmenu_item> item;  // empty when no item has the GUID
  unsigned index = 0;
};

contextmenu_entry contextmenu_find(const GUID& item_guid);
// Whether the menu shows the entry for the selection, and under what text.
bool contextmenu_displayed(const contextmenu_entry& entry, const metadb_handle_list& selection,
                           std::string* text);
// Runs the entry's command over the selection.
void contextmenu_run(const contextmenu_entry& entry, const metadb_handle_list& selection);
