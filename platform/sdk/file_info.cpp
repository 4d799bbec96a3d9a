/*
 * Implements file-information records in two layers: file_info's helpers work only through its
 * virtual calls, and file_info_impl keeps the fields in vectors. A lookup by name gives an index
 * or pfc_infinite, and that index goes to the enumeration and removal calls. Text is returned as
 * pointers into the stored strings, so changing the record can invalidate them. Replay-gain text
 * is parsed to numbers and kept apart from the other fields.
 */
#include "platform/sdk/file_info.h"

#include <charconv>
#include <cstring>

#include "platform/sdk/shared.h"

namespace {
// Leading white space and an optional "+" are skipped; the number ends at the first byte that
// cannot continue it (" dB" and the like are ignored).
bool parse_number(const char* text, float* out) {
  const char* p = text;
  const char* end = text + std::strlen(text);
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  // std::from_chars accepts a minus sign but no plus. With the plus skipped, "+1.50 dB" gives 1.5
  // and parsing stops at the space.
  if (p < end && *p == '+') p++;
  float v = 0;
  auto [ptr, ec] = std::from_chars(p, end, v);
  // Text without a number and values out of float's range both fail here, before out is written.
  if (ec != std::errc() || ptr == p) return false;
  *out = v;
  return true;
}
}  // namespace

bool replaygain_info::set_from_meta(const char* name, const char* value) {
  // Points at the member the name selects, so parsing and storing are written once for all four.
  float* item = nullptr;
  if (string_ascii_iequal(name, "replaygain_track_gain")) item = &m_track_gain;
  else if (string_ascii_iequal(name, "replaygain_track_peak")) item = &m_track_peak;
  else if (string_ascii_iequal(name, "replaygain_album_gain")) item = &m_album_gain;
  else if (string_ascii_iequal(name, "replaygain_album_peak")) item = &m_album_peak;
  if (!item) return false;
  float v = 0;
  if (!parse_number(value, &v)) return false;
  *item = v;
  return true;
}

const char* file_info::meta_get(const char* name, size_t value) const {
  size_t i = meta_find(name);
  // The index is tested first, because pfc_infinite is not a valid field index. A value number
  // past the field's last one also gives null.
  if (i == pfc_infinite || value >= meta_enum_value_count(i)) return nullptr;
  return meta_enum_value(i, value);
}

bool file_info::meta_remove_field(const char* name) {
  size_t i = meta_find(name);
  if (i == pfc_infinite) return false;
  meta_remove_index(i);
  return true;
}

const char* file_info::info_get(const char* name) const {
  size_t i = info_find(name);
  return i == pfc_infinite ? nullptr : info_enum_value(i);
}

void file_info::info_set_int(const char* name, int64_t value) {
  info_set(name, std::to_string(value).c_str());
}

bool file_info::info_remove(const char* name) {
  size_t i = info_find(name);
  if (i == pfc_infinite) return false;
  info_remove_index(i);
  return true;
}

bool file_info::info_set_replaygain(const char* name, const char* value) {
  // Edits a copy of all four values and writes it back only on success, so setting the track gain
  // keeps the album gain and both peaks.
  replaygain_info rg = get_replaygain();
  if (!rg.set_from_meta(name, value)) return false;
  set_replaygain(rg);
  return true;
}

// Removes from the end, so no remaining field has to move down. Each loop ends when its count
// reaches zero.
void file_info::reset() {
  while (meta_get_count()) meta_remove_index(meta_get_count() - 1);
  while (info_get_count()) info_remove_index(info_get_count() - 1);
  set_replaygain(replaygain_info());
  set_length(0);
}

void file_info::copy(const file_info& source) {
  // Without this test, copying a record onto itself would empty the source in reset before
  // anything was read.
  if (&source == this) return;
  reset();
  // Adding value by value rebuilds fields with several values: the first meta_add creates the
  // field and later ones append to it, in the source's order.
  for (size_t i = 0; i < source.meta_get_count(); i++)
    for (size_t v = 0; v < source.meta_enum_value_count(i); v++)
      meta_add(source.meta_enum_name(i), source.meta_enum_value(i, v));
  for (size_t i = 0; i < source.info_get_count(); i++)
    info_set(source.info_enum_name(i), source.info_enum_value(i));
  set_replaygain(source.get_replaygain());
  set_length(source.get_length());
}

const char* file_info_impl::meta_enum_name(size_t index) const {
  return index < meta_.size() ? meta_[index].name.c_str() : nullptr;
}

size_t file_info_impl::meta_enum_value_count(size_t index) const {
  return index < meta_.size() ? meta_[index].values.size() : 0;
}

const char* file_info_impl::meta_enum_value(size_t index, size_t value) const {
  if (index >= meta_.size() || value >= meta_[index].values.size()) return nullptr;
  return meta_[index].values[value].c_str();
}

// Searches in insertion order and returns the first match. meta_set and meta_add both look here
// before creating a field, so names differing only in case share one field.
size_t file_info_impl::meta_find(const char* name) const {
  for (size_t i = 0; i < meta_.size(); i++)
    if (stricmp_utf8(meta_[i].name.c_str(), name) == 0) return i;
  return pfc_infinite;
}

void file_info_impl::meta_set(const char* name, const char* value) {
  size_t i = meta_find(name);
  if (i == pfc_infinite) {
    meta_.push_back({name, {value}});
  } else {
    // Drops all earlier values but keeps the field's position and the spelling of its name.
    meta_[i].values.assign(1, value);
  }
}

void file_info_impl::meta_add(const char* name, const char* value) {
  size_t i = meta_find(name);
  if (i == pfc_infinite) meta_.push_back({name, {value}});
  else meta_[i].values.push_back(value);
}

void file_info_impl::meta_modify_value(size_t index, size_t value, const char* text) {
  if (index < meta_.size() && value < meta_[index].values.size())
    meta_[index].values[value] = text;
}

// Later fields move down by one: after index 1 is removed, the former field 2 is at 1. A loop that
// removes while counting up would skip it.
void file_info_impl::meta_remove_index(size_t index) {
  if (index < meta_.size()) meta_.erase(meta_.begin() + std::ptrdiff_t(index));
}

const char* file_info_impl::info_enum_name(size_t index) const {
  return index < info_.size() ? info_[index].name.c_str() : nullptr;
}

const char* file_info_impl::info_enum_value(size_t index) const {
  return index < info_.size() ? info_[index].value.c_str() : nullptr;
}

size_t file_info_impl::info_find(const char* name) const {
  for (size_t i = 0; i < info_.size(); i++)
    if (string_ascii_iequal(info_[i].name.c_str(), name)) return i;
  return pfc_infinite;
}

// An existing field keeps its place and the spelling of its name; only the value changes.
void file_info_impl::info_set(const char* name, const char* value) {
  size_t i = info_find(name);
  if (i == pfc_infinite) info_.push_back({name, value});
  else info_[i].value = value;
}

// An index out of range, pfc_infinite included, changes nothing.
void file_info_impl::info_remove_index(size_t index) {
  if (index < info_.size()) info_.erase(info_.begin() + std::ptrdiff_t(index));
}
