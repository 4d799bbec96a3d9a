/*
 * Turns the parsed tag table into the host's information record. Each slot is classified by
 * tag_field_of, which the tag editor also uses, so reading and writing agree on what a key means.
 * Text is stored as raw bytes first and converted in a second pass, and the playing time and fixed
 * format fields are set last. Without a tag table the record still gets a length from the
 * settings.
 */
#include "host/psf_tags.h"

#include <algorithm>
#include <string>

#include "host/psf_settings.h"
#include "host/psf_tag_edit.h"
#include "platform/sdk/shared.h"
#include "psf/psf_container.h"
#include "psf/psf_time.h"

void psf_tag_reader(const psf_metadata* metadata, file_info& info) {
  const psf_tag_table* tags = metadata->tags;
  bool has_length = false;
  int32_t length = 0, fade = 0;
  bool utf8 = false;
  for (size_t i = 0; tags && i < psf_tag_slots; i++) {
    const char* value = tags->values[i];
    const tag_field field = tag_field_of(tags->keys[i], value);
    const char* name = field.name.c_str();
    switch (field.kind) {
      case tag_field_kind::none:
        break;
      case tag_field_kind::replaygain:
        info.info_set_replaygain(name, value);
        break;
      case tag_field_kind::length:
      case tag_field_kind::fade: {
        int32_t t = parse_time_text(value);
        // A time that does not parse is dropped without setting has_length; among several valid
        // ones the last wins.
        if (t == time_error) break;
        if (field.kind == tag_field_kind::length) {
          info.info_set_int("psf_length", t);
          length = t;
          has_length = true;
        } else {
          info.info_set_int("psf_fade", t);
          fade = t;
        }
        break;
      }
      case tag_field_kind::utf8:
        utf8 = true;
        break;
      case tag_field_kind::info:
        info.info_set(name, value);
        break;
      case tag_field_kind::meta: {
        size_t index = info.meta_find(name);
        if (index != pfc_infinite && info.meta_enum_value_count(index) > 0) {
          // Repeated keys become one value, "a" then "b" giving "a\r\nb"; the tag editor splits at
          // the same CR LF to get the lines back.
          std::string joined = std::string(info.meta_enum_value(index, 0)) + "\r\n" + value;
          info.meta_modify_value(index, 0, joined.c_str());
        } else {
          info.meta_add(name, value);
        }
        break;
      }
    }
  }
  // The utf8 tag may stand in any slot, so conversion has to wait until all of them have been
  // read.
  if (!utf8) {
    for (size_t i = 0; i < info.meta_get_count(); i++)
      for (size_t v = 0; v < info.meta_enum_value_count(i); v++)
        info.meta_modify_value(i, v, string_utf8_from_ansi(info.meta_enum_value(i, v)).c_str());
    for (size_t i = 0; i < info.info_get_count(); i++)
      if (info.info_enum_name(i)[0] == '_')
        info.info_set(info.info_enum_name(i), string_utf8_from_ansi(info.info_enum_value(i)).c_str());
  }
  // The default fade also replaces a fade tag that came without a valid length, though psf_fade
  // keeps the tag's value.
  if (!has_length) {  // negative stored values count as 0, as the decoder takes them
    length = std::max<int32_t>(cfg_default_length, 0);
    fade = std::max<int32_t>(cfg_default_fade, 0);
  }
  info.set_length((double(length) + double(fade)) / 1000.0);
  info.info_set("codec", "PSF");
  info.info_set_int("samplerate", 44100);
  info.info_set_int("channels", 2);
}

