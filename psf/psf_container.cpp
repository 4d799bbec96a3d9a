// PSF container parse, tag lines and the metadata record.
#include "psf/psf_container.h"

#include <zlib.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "psf/psf_loader.h"
#include "psf/psf_time.h"

namespace {

// Turns a PSF file image into a decompressed program, a fixed-size tag table and, on request, a
// metadata record of play parameters. The parse checks the header sizes and the CRC before
// inflating, then splits the "[TAG]" text into lines, copies them into slots and lets the
// recognised keys fill the named fields. The metadata step runs on a finished table: it converts
// the volume, length and fade texts to numbers and points its strings into that table, so table
// and record must be released together.
uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// strncpy fills the rest of the field with zeros, so a shorter text leaves nothing of the "n/a" or
// earlier value it replaces. It adds no NUL when it cuts a text, hence the explicit last byte.
void set_text(char* field, const char* text) {
  std::strncpy(field, text, psf_tag_text_size - 1);
  field[psf_tag_text_size - 1] = 0;
}

// The NUL takes part in the comparison, so texts of different length differ: "_LIB" equals "_lib",
// but "_lib2" does not.
bool ascii_equal_nocase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// Expects a zero-filled table: the library, refresh and volume fields are not touched here and
// stay empty, which is how a missing tag is told from a present one.
void init_table(psf_tag_table* t) {
  for (char* f : {t->title, t->copyright, t->artist, t->game, t->year, t->length, t->fade})
    set_text(f, "n/a");
}

// Copies a slice into a 256-byte slot, cut to 255 characters.
void set_slot(char* slot, const uint8_t* text, size_t begin, size_t end) {
  size_t n = end - begin;
  if (n > psf_tag_text_size - 1) n = psf_tag_text_size - 1;
  std::memcpy(slot, text + begin, n);
  slot[n] = 0;
}

// Keys and values longer than 255 characters are cut to 255 in the table.
void read_lines(psf_tag_table* t, const uint8_t* p, const uint8_t* end) {
  // Only offsets are kept here, so the full line is split first and the cut to 255 characters
  // happens in the copy. Lines past the 32nd are not read.
  psf_tag_line lines[psf_tag_slots];
  const size_t count = psf_split_tag_lines(p, size_t(end - p), lines, psf_tag_slots, nullptr);
  for (size_t i = 0; i < count; ++i) {
    set_slot(t->keys[i], p, lines[i].key_begin, lines[i].key_end);
    set_slot(t->values[i], p, lines[i].value_begin, lines[i].value_end);
  }
  t->line_count = uint32_t(count);
}

void recognise_keys(psf_tag_table* t) {
  // Compared over the name's length, case-sensitive, in this order.
  static const struct {
    const char* name;
    char (psf_tag_table::*field)[psf_tag_text_size];
  } names[] = {
      {"_lib2", &psf_tag_table::lib2},
      {"_lib3", &psf_tag_table::lib3},
      {"_lib4", &psf_tag_table::lib4},
      {"_lib5", &psf_tag_table::lib5},
      {"_lib6", &psf_tag_table::lib6},
      {"_lib7", &psf_tag_table::lib7},
      {"_lib8", &psf_tag_table::lib8},
      {"_lib9", &psf_tag_table::lib9},
      {"_refresh", &psf_tag_table::refresh},
      {"title", &psf_tag_table::title},
      {"copyright", &psf_tag_table::copyright},
      {"artist", &psf_tag_table::artist},
      {"game", &psf_tag_table::game},
      {"year", &psf_tag_table::year},
      {"length", &psf_tag_table::length},
      {"fade", &psf_tag_table::fade},
      {"volume", &psf_tag_table::volume},
  };

  // Walks all slots, not just the filled ones; an unfilled slot has an empty key, which matches no
  // name. Lines are applied in order, so when a key is repeated the last value stays.
  for (size_t i = 0; i < psf_tag_slots; ++i) {
    const char* key = t->keys[i];
    char* field = nullptr;
    // "_lib" needs a whole-key match, since as a prefix it would also catch "_lib2" to "_lib9".
    if (ascii_equal_nocase(key, "_lib")) {
      field = t->lib;
    } else {
      for (const auto& n : names) {
        // Only the start of the key has to match: "title2" is stored as the title, while "Title"
        // is not recognised.
        if (std::strncmp(key, n.name, std::strlen(n.name)) == 0) {
          field = t->*n.field;
          break;
        }
      }
    }
    if (field) set_text(field, t->values[i]);
  }
}

// Decimal exponent of the leading significant digit of a validated number text, used only
// to tell overflow from underflow. Saturates far outside the double range.
long leading_exponent(const char* digits, const char* end, long exponent) {
  long position = 0;
  bool before_point = true;
  long integer_digits = 0;
  for (const char* p = digits; p < end; ++p) {
    if (*p == '.') {
      before_point = false;
      continue;
    }
    if (before_point) {
      // Leading zeros do not count: "007" has one integer digit, so its leading exponent is 0.
      if (*p != '0' || integer_digits > 0) ++integer_digits;
    } else if (integer_digits == 0) {
      // Each fraction digit up to the first nonzero one moves the position down: "0.05" gives -2.
      --position;
      if (*p != '0') break;
    }
  }
  long lead = integer_digits > 0 ? integer_digits - 1 : position;
  return lead + exponent;
}

// "volume": leading white space, then the longest decimal number prefix (sign, fraction,
// exponent); times 32, truncated toward zero, saturated to int32. Locale-independent.
int32_t parse_volume(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* start = p;
  // Digits on both sides of the point are counted together, so "5." and ".5" are numbers but "."
  // alone gives 0.
  size_t digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
  }
  if (digits == 0) return 0;
  const char* mantissa_end = p;
  long exponent = 0;
  if (*p == 'e' || *p == 'E') {
    // The exponent is read through q and accepted only if a digit follows; in "2e+" p stays on the
    // "e" and the number is 2.
    const char* q = p + 1;
    bool exp_negative = false;
    if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9') {
        // Stops growing below 1,000,000, so a long digit run cannot overflow, yet the exponent
        // stays far beyond what a double can hold.
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
        ++q;
      }
      if (exp_negative) exponent = -exponent;
      p = q;
    }
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(start, p, value, std::chars_format::general);
  // from_chars reports too large and too small alike. The leading exponent separates them:
  // "1e-400" becomes 0, "1e400" saturates by sign.
  if (ec == std::errc::result_out_of_range) {
    if (leading_exponent(start, mantissa_end, exponent) < 0) return 0;
    return negative ? INT32_MIN : INT32_MAX;
  }
  if (ec != std::errc() || ptr != p) return 0;
  // For example "1.5" gives 48 and "-0.1" gives -3, from -3.2.
  double scaled = (negative ? -value : value) * 32.0;
  if (scaled >= 2147483648.0) return INT32_MAX;
  // The bound is one below INT32_MIN because values between the two still truncate to INT32_MIN;
  // the cast after these checks is therefore always in range.
  if (scaled <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

psf_tag_table* fail(psf_parse_status* status, psf_parse_status why) {
  if (status) *status = why;
  return nullptr;
}

}  // namespace

// A two-state scan, key then value, that records offsets and copies nothing. For "a=1\r\nb=2" the
// first line has key 0..1, value 2..3 and end 5, where the next key starts.
size_t psf_split_tag_lines(const uint8_t* text, size_t size, psf_tag_line* lines,
                           size_t max_lines, size_t* rest) {
  size_t count = 0, i = 0;
  while (i < size && count < max_lines) {
    psf_tag_line& line = lines[count++];
    line.key_begin = i;
    // Key state: every byte but "=" belongs to the key, line ends included.
    while (i < size && text[i] != '=') ++i;
    line.key_end = i;
    if (i < size) ++i;  // the "="
    line.value_begin = i;
    bool complete = false;
    for (; i < size; ++i) {
      const uint8_t c = text[i];
      if (c == '\n' || c == 0) {
        line.value_end = i;
        complete = true;
        ++i;
        break;
      }
      // A CR before LF, or as the last byte of the section, is part of the line end.
      if (c == '\r' && (i + 1 == size || text[i + 1] == '\n')) {
        // The value stops before the CR. A CR followed by anything but LF, other than at the very
        // end, stays in the value.
        line.value_end = i;
        complete = true;
        i += i + 1 == size ? 1 : 2;
        break;
      }
    }
    // The text ran out without a line end; the line still counts, with its value reaching to the
    // end of the text.
    if (!complete) line.value_end = i;
    line.end = i;
    if (!complete) break;
  }
  if (rest) *rest = i;
  return count;
}

char* psf_tag_lib(psf_tag_table* table, int n) {
  switch (n) {
    case 1: return table->lib;
    case 2: return table->lib2;
    case 3: return table->lib3;
    case 4: return table->lib4;
    case 5: return table->lib5;
    case 6: return table->lib6;
    case 7: return table->lib7;
    case 8: return table->lib8;
    case 9: return table->lib9;
    default: return nullptr;
  }
}

const char* psf_tag_lib(const psf_tag_table* table, int n) {
  // The cast only selects the other overload, which computes an address and writes nothing; the
  // result is const again on return.
  return psf_tag_lib(const_cast<psf_tag_table*>(table), n);
}

const char* psf_parse_status_text(psf_parse_status status) {
  switch (status) {
    case psf_parse_status::ok: return "ok";
    case psf_parse_status::bad_magic: return "not a PSF file";
    case psf_parse_status::truncated: return "truncated PSF file";
    case psf_parse_status::crc_mismatch: return "CRC mismatch in the program area";
    case psf_parse_status::zlib_error: return "broken zlib stream in the program area";
    case psf_parse_status::no_memory: return "out of memory";
  }
  // Reached only by a value outside the enumerators.
  return "unknown error";
}

psf_tag_table* psf_parse_checked(const uint8_t* image, size_t size, uint8_t** program,
                                 uint64_t* program_size, psf_parse_status* status) {
  // The outputs are cleared before any check, so every failure leaves them null and 0.
  if (program) *program = nullptr;
  if (program_size) *program_size = 0;
  // Only the three letters are checked; the version byte after them is not examined here.
  if (!image || size < psf_header_size || std::memcmp(image, "PSF", 3) != 0)
    return fail(status, psf_parse_status::bad_magic);
  const uint32_t reserved_size = read_le32(image + 4);
  const uint32_t compressed_size = read_le32(image + 8);
  const uint32_t crc = read_le32(image + 12);
  // Remaining bytes are compared against each claimed size in turn, so nothing can wrap.
  const size_t after_header = size - psf_header_size;
  if (reserved_size > after_header) return fail(status, psf_parse_status::truncated);
  const size_t after_reserved = after_header - reserved_size;
  if (compressed_size > after_reserved) return fail(status, psf_parse_status::truncated);
  const uint8_t* compressed = image + psf_header_size + reserved_size;
  const uint8_t* tags = compressed + compressed_size;
  const uint8_t* end = image + size;

  uint8_t* out = nullptr;
  uLongf out_size = 0;
  if (compressed_size != 0) {
    // The CRC covers the compressed bytes, so damage is found before the large buffer is
    // allocated. With no program bytes the header's CRC is not checked.
    if (crc32(0L, compressed, compressed_size) != crc)
      return fail(status, psf_parse_status::crc_mismatch);
    out = static_cast<uint8_t*>(std::malloc(psf_program_buffer_size));
    if (!out) return fail(status, psf_parse_status::no_memory);
    out_size = psf_program_buffer_size;
    // A program that does not fit the buffer also fails here, as uncompress cannot finish.
    if (uncompress(out, &out_size, compressed, compressed_size) != Z_OK) {
      std::free(out);
      return fail(status, psf_parse_status::zlib_error);
    }
    // The extra byte keeps the request nonzero for an empty program. If realloc fails, the old
    // block is still valid and is kept.
    if (void* shrunk = std::realloc(out, out_size + 1)) out = static_cast<uint8_t*>(shrunk);
  }

  auto* table = static_cast<psf_tag_table*>(std::calloc(1, sizeof(psf_tag_table)));
  if (!table) {
    std::free(out);
    return fail(status, psf_parse_status::no_memory);
  }
  init_table(table);
  table->reserved = image + psf_header_size;
  table->reserved_size = reserved_size;

  // The program is handed over only when both outputs are given; otherwise it is freed here,
  // though it has been checked and inflated all the same.
  if (program && program_size) {
    *program = out;
    *program_size = out_size;
  } else {
    std::free(out);
  }

  // Without the marker the parse still succeeds, and the table keeps its initial values.
  if (end - tags >= 5 && std::memcmp(tags, "[TAG]", 5) == 0) {
    read_lines(table, tags + 5, end);
    recognise_keys(table);
  }
  if (status) *status = psf_parse_status::ok;
  return table;
}

psf_tag_table* psf_parse(const uint8_t* image, size_t size, uint8_t** program,
                         uint64_t* program_size) {
  return psf_parse_checked(image, size, program, program_size, nullptr);
}

psf_metadata* psf_derive_metadata(psf_tag_table* table) {
  if (!table) return nullptr;
  auto* m = static_cast<psf_metadata*>(std::calloc(1, sizeof(psf_metadata)));
  if (!m) return nullptr;
  m->tags = table;
  m->volume = parse_volume(table->volume);
  m->fade_ms = psf_parse_time(table->fade);
  m->length_ms = psf_parse_time(table->length);
  m->title = table->title;
  m->artist = table->artist;
  m->copyright = table->copyright;
  m->game = table->game;
  m->year = table->year;
  // Has to follow both time conversions, whose results it adds.
  m->total_ms = psf_total_ms(m->length_ms, m->fade_ms);
  return m;
}

int32_t psf_total_ms(int32_t length_ms, int32_t fade_ms) {
  // Widened to 64 bits before adding, so the sum cannot overflow: 2147483647 + 1000 is clamped to
  // INT32_MAX.
  const int64_t total = int64_t(length_ms) + fade_ms;
  return total > INT32_MAX ? INT32_MAX : total < INT32_MIN ? INT32_MIN : int32_t(total);
}

psf_metadata* psf_get_metadata(const char* path, const psf_io_ops* ops) {
  void* handle = ops->open(path, "rb");
  if (!handle) return nullptr;
  size_t size = 0;
  uint8_t* image = psf_read_all(ops, handle, &size);
  // Passing no outputs makes the parse free the program itself, leaving just the table to look
  // after.
  psf_tag_table* table = image ? psf_parse(image, size, nullptr, nullptr) : nullptr;
  ops->close(handle);
  psf_metadata* m = nullptr;
  if (table) {
    table->reserved = nullptr;  // the image is freed below
    m = psf_derive_metadata(table);
    // The record did not take the table, so it is freed here.
    if (!m) std::free(table);
  }
  std::free(image);
  return m;
}

void psf_free_metadata(psf_metadata* record) {
  if (!record) return;
  // The table goes first because its address is read from the record. The record's text pointers
  // end with it.
  std::free(record->tags);
  std::free(record);
}
