// An edit of a song's tag section that keeps every byte the edit does not change: the lines
// the reader sees (the first 32) are rewritten only where their field changed, values the
// reader cut at 255 characters and times its parser rejects stay as written, and the lines
// the reader does not see stay after the seen ones, unchanged.
#pragma once
#include <string>

#include "platform/sdk/file_info.h"

// What the reader makes of one tag key.
enum class tag_field_kind { none, meta, info, length, fade, utf8, replaygain };
struct tag_field {
  tag_field_kind kind = tag_field_kind::none;
  std::string name;  // meta: the record's name ("album" for "game"); info: the key; replaygain: the item
};
// The field a tag line with this key fills (a line with an empty value fills none).
tag_field tag_field_of(const char* key, const char* value);

// The section that results when the change from base to edited (two records as the tag
// reader makes them) is applied to current, the text the file holds after its program area
// ("[TAG]..." or anything else). Returns current itself when nothing changes. Raises
// exception_io_data, with one line saying why, for an edit the reader could not read back.
std::string psf_tag_section_edit(const std::string& current, const file_info& base,
                                 const file_info& edited);
