// PSF container: header, reserved area, zlib-compressed program and "[TAG]" text section.
#pragma once
#include <cstddef>
#include <cstdint>

struct psf_io_ops;

constexpr size_t psf_tag_text_size = 256;  // every text field: 255 characters and a NUL
constexpr size_t psf_tag_slots = 32;       // tag lines read at most
constexpr size_t psf_header_size = 16;
constexpr size_t psf_program_buffer_size = 0x200000C;  // inflate limit: 32 MiB + 12

// The tag section of one file. Zero-filled on creation, then the initial values are stored
// ("n/a" for title .. fade, empty otherwise). Freed with std::free.
struct psf_tag_table {
  char lib[psf_tag_text_size];   // "_lib"
  char lib2[psf_tag_text_size];  // "_lib2" .. "_lib9"
  char lib3[psf_tag_text_size];
  char lib4[psf_tag_text_size];
  char lib5[psf_tag_text_size];
  char lib6[psf_tag_text_size];
  char lib7[psf_tag_text_size];
  char lib8[psf_tag_text_size];
  char lib9[psf_tag_text_size];
  char title[psf_tag_text_size];
  char copyright[psf_tag_text_size];
  char artist[psf_tag_text_size];
  char game[psf_tag_text_size];
  char year[psf_tag_text_size];
  char length[psf_tag_text_size];
  char fade[psf_tag_text_size];
  char refresh[psf_tag_text_size];  // "_refresh"
  char volume[psf_tag_text_size];
  char keys[psf_tag_slots][psf_tag_text_size];    // key of each line read, in order
  char values[psf_tag_slots][psf_tag_text_size];  // value of each line read
  const uint8_t* reserved;  // image + 16; valid only while the caller's image lives
  uint32_t reserved_size;   // R
  uint32_t line_count;      // slots of keys/values filled by lines that were read (0..32)
};

// One line of a tag section as the scanner splits it; offsets into the text after "[TAG]".
// A line without "=" has an empty value at the end of its key.
struct psf_tag_line {
  size_t key_begin, key_end;
  size_t value_begin, value_end;  // the whole value, however long
  size_t end;                     // one past the line end (LF, CR LF, NUL, a final CR)
};
// Splits the text after "[TAG]" into at most max_lines lines, exactly as psf_parse reads
// them. *rest (optional) is where the text that is not read begins. Returns the count.
size_t psf_split_tag_lines(const uint8_t* text, size_t size, psf_tag_line* lines,
                           size_t max_lines, size_t* rest);

// Library field n: 1 gives lib, 2..9 give lib2..lib9; any other n gives null.
char* psf_tag_lib(psf_tag_table* table, int n);
const char* psf_tag_lib(const psf_tag_table* table, int n);

// Play parameters of one loaded song. Zero-filled on creation; freed with psf_free_metadata.
struct psf_metadata {
  uint16_t sample_rate;  // Hz; 0 in a record made by psf_get_metadata
  int32_t total_ms;      // length_ms + fade_ms (saturated to the int32 range)
  int32_t length_ms;
  int32_t fade_ms;
  int32_t volume;        // "volume" tag times 32, truncated toward zero
  const char* title;     // these point into *tags
  const char* artist;
  const char* game;
  const char* year;
  const char* copyright;
  psf_tag_table* tags;   // owned
};

// Why a parse failed; psf_parse itself reports only null.
enum class psf_parse_status {
  ok,
  bad_magic,     // not "PSF" (or shorter than the 16-byte header)
  truncated,     // image shorter than 16 + R (+ N when N is not 0)
  crc_mismatch,  // CRC-32 of the N program bytes differs from the header's
  zlib_error,    // the program is no valid zlib stream, or inflates beyond the buffer
  no_memory,
};

// Parses a whole file image. When both program and program_size are given, the caller gets
// the decompressed program (std::malloc'd, freed with std::free; null with size 0 when
// N = 0). The caller owns the table. Null on failure, with nothing left allocated.
psf_tag_table* psf_parse(const uint8_t* image, size_t size, uint8_t** program,
                         uint64_t* program_size);
// The same, also telling why it failed (status may be null).
psf_tag_table* psf_parse_checked(const uint8_t* image, size_t size, uint8_t** program,
                                 uint64_t* program_size, psf_parse_status* status);
const char* psf_parse_status_text(psf_parse_status status);

// New record over table (which it then owns): volume, fade, length, text pointers, total.
// Null (table not taken) when the record cannot be allocated or table is null.
psf_metadata* psf_derive_metadata(psf_tag_table* table);
int32_t psf_total_ms(int32_t length_ms, int32_t fade_ms);  // the sum, saturated to int32

// Reads only the metadata of a file through ops; null when it cannot be opened or parsed.
psf_metadata* psf_get_metadata(const char* path, const psf_io_ops* ops);

// Frees record->tags, then the record. Null is ignored.
void psf_free_metadata(psf_metadata* record);
