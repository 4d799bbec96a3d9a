/*
 * Finds a menu command by GUID among the registered items, each of which can hold several
 * commands. The first match is returned as item and index, the pair that contextmenu_displayed and
 * contextmenu_run then pass back to the item.
 */
#include "platform/core/contextmenu_host.h"

contextmenu_entry contextmenu_find(const GUID& item_guid) {
  service_enum_t<contextmenu_item> e;
  service_ptr_t<contextmenu_item> item;
  while (e.next(item))
    for (unsigned i = 0; i < item->get_num_items(); i++)
      if (item->get_item_guid(i) == item_guid) return {item, i};
  return {};
}

// An empty entry counts as not displayed, and text is written only on success.
bool contextmenu_displayed(const contextmenu_entry& entry, const metadb_handle_list& selection,
                           std::string* text) {
  std::string out;
  unsigned flags = 0;
  if (!entry.item ||
      !entry.item->item_get_display_data(entry.index, selection, out, flags,
                                         contextmenu_caller_undefined))
    return false;
  if (text) *text = out;
  return true;
}

void contextmenu_run(const contextmenu_entry& entry, const metadb_handle_list& selection) {
  if (entry.item) entry.item->item_execute(entry.index, selection, contextmenu_caller_undefined);
}
