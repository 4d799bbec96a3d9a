/*
 * Parses PSF images built in memory and checks the inflated program, the status of failed parses,
 * the tag table and the metadata derived from it. An image is a 16-byte header, a reserved area, a
 * compressed program and an optional tag section, which the helpers assemble or deliberately
 * damage. Most tests hold the parse result in `parsed`, which frees it. Metadata tests pass the
 * table on to psf_derive_metadata, which takes ownership, so they clear `parsed::table` before the
 * destructor can free it a second time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "psf_test_image.h"

using namespace psf_test;

namespace {

// Owns what a parse returns. Both blocks are released with std::free, so a test that hands the
// table to another owner must set `table` to null first.
struct parsed {
  psf_tag_table* table = nullptr;
  uint8_t* program = nullptr;
  uint64_t program_size = 0;
  psf_parse_status status = psf_parse_status::ok;
  std::string image;  // kept alive for table->reserved
  explicit parsed(std::string img) : image(std::move(img)) {
    // Parses the member and not `img`, which has been moved from; the table keeps a pointer into
    // these bytes.
    table = psf_parse_checked(bytes(image), image.size(), &program, &program_size, &status);
  }
  ~parsed() {
    std::free(table);
    std::free(program);
  }
  std::string program_text() const {
    return std::string(reinterpret_cast<const char*>(program), size_t(program_size));
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // i * 7 alone repeats every 256 bytes. Adding i / 251 breaks that cycle (index 0 gives 0, index
  // 256 gives 1), so data taken from a wrong offset does not match by chance.
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

}  // namespace

// The image is just the 16-byte header. Descriptive tags that are absent read "n/a", while
// libraries, refresh and volume read as empty text.
TEST(PsfParse, MinimalImageHasInitialValues) {
  parsed p(raw_image(0, 0, 0, ""));
  ASSERT_NE(p.table, nullptr);
  EXPECT_EQ(p.program, nullptr);
  EXPECT_EQ(p.program_size, 0u);
  for (const char* f : {p.table->title, p.table->copyright, p.table->artist, p.table->game,
                        p.table->year, p.table->length, p.table->fade})
    EXPECT_STREQ(f, "n/a");
  for (int n = 1; n <= 9; ++n) EXPECT_STREQ(psf_tag_lib(p.table, n), "");
  EXPECT_STREQ(p.table->refresh, "");
  EXPECT_STREQ(p.table->volume, "");
  EXPECT_EQ(p.table->line_count, 0u);
  EXPECT_EQ(p.table->reserved_size, 0u);
  // Even an empty reserved area has a pointer, to the position right after the header.
  EXPECT_EQ(p.table->reserved, bytes(p.image) + 16);
}

TEST(PsfParse, ProgramIsInflatedAtOffsetAfterOddReservedArea) {
  const std::string program = pattern(70000);
  // Three reserved bytes put the compressed program at offset 16 + 3 = 19, which is not aligned.
  parsed p(make_image(program, "abc"));
  ASSERT_NE(p.table, nullptr);
  EXPECT_EQ(p.program_text(), program);
  EXPECT_EQ(p.table->reserved_size, 3u);
  EXPECT_EQ(std::memcmp(p.table->reserved, "abc", 3), 0);
}

TEST(PsfParse, ProgramIsDiscardedWhenEitherPlaceIsMissing) {
  const std::string image = make_image(pattern(100));
  // A non-null start value shows that the parser itself writes the null. With only one of the two
  // places given, the program is dropped and the other place is reset, so the caller has nothing
  // to free but the table.
  uint8_t* program = reinterpret_cast<uint8_t*>(1);
  psf_tag_table* t = psf_parse(bytes(image), image.size(), &program, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(program, nullptr);
  std::free(t);
  uint64_t size = 99;
  t = psf_parse(bytes(image), image.size(), nullptr, &size);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(size, 0u);
  std::free(t);
}

struct failure_case {
  const char* name;
  std::string image;
  psf_parse_status status;
};

// The checks run in order: header, sizes, CRC, inflation. Each image is valid up to the check it
// is meant to fail, so the status identifies the check.
TEST(PsfParse, FailuresReturnNullAndSayWhy) {
  const std::string program = pattern(5000);
  const std::string good = make_image(program);
  const std::string compressed = deflate_bytes(program);
  std::string flipped = good;
  // Without a reserved area the compressed program starts at 16, so byte 20 lies inside it and no
  // longer agrees with the CRC.
  flipped[20] = char(flipped[20] ^ 1);
  std::string garbage(64, 'x');
  // 33 MiB of zeros inflate past the 0x200000C-byte buffer.
  const std::string huge = deflate_bytes(std::string(0x2100000, '\0'));
  // An image under 16 bytes counts as bad magic, not as truncated. The CRC covers only the
  // compressed program: including the reserved "abcd" gives a mismatch. The zlib cases carry a
  // correct CRC for their bytes, as they would otherwise be stopped before inflation; one of them
  // lacks its last 4 bytes, so the stream never reaches its end.
  const failure_case cases[] = {
      {"empty", "", psf_parse_status::bad_magic},
      {"wrong magic", "PSX" + good.substr(3), psf_parse_status::bad_magic},
      {"header cut short", good.substr(0, 15), psf_parse_status::bad_magic},
      {"program cut short", good.substr(0, good.size() - 1), psf_parse_status::truncated},
      {"reserved past end", raw_image(100, 0, 0, std::string(99, 'r')), psf_parse_status::truncated},
      // 16 + R + N wraps to 16 in 32 bits.
      {"sizes wrap", raw_image(0xFFFFFFF0u, 0x10, 0, std::string(64, 'z')), psf_parse_status::truncated},
      {"sizes wrap 2", raw_image(0x10, 0xFFFFFFF0u, 0, std::string(64, 'z')), psf_parse_status::truncated},
      {"crc mismatch", raw_image(0, uint32_t(compressed.size()), crc_of(compressed) ^ 0x80u, compressed),
       psf_parse_status::crc_mismatch},
      {"crc over other bytes", raw_image(4, uint32_t(compressed.size()), crc_of("abcd" + compressed),
                                         "abcd" + compressed), psf_parse_status::crc_mismatch},
      {"program byte flipped", flipped, psf_parse_status::crc_mismatch},
      {"not zlib", raw_image(0, 64, crc_of(garbage), garbage), psf_parse_status::zlib_error},
      {"zlib stream cut", raw_image(0, uint32_t(compressed.size() - 4), crc_of(compressed.substr(0, compressed.size() - 4)),
                                    compressed.substr(0, compressed.size() - 4)), psf_parse_status::zlib_error},
      {"inflates too large", raw_image(0, uint32_t(huge.size()), crc_of(huge), huge), psf_parse_status::zlib_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* program_out = nullptr;
    uint64_t size = 0;
    // Starts as ok, so the parser must write the status for the comparison to hold.
    psf_parse_status status = psf_parse_status::ok;
    EXPECT_EQ(psf_parse_checked(bytes(c.image), c.image.size(), &program_out, &size, &status), nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(program_out, nullptr);
    // The variant without a status must fail on the same images, here with neither output place
    // given.
    EXPECT_EQ(psf_parse(bytes(c.image), c.image.size(), nullptr, nullptr), nullptr);
  }
}

TEST(PsfParse, ProgramOfExactlyBufferSizeIsAccepted) {
  const std::string program(psf_program_buffer_size, 'p');
  parsed p(make_image(program));
  ASSERT_NE(p.table, nullptr);
  EXPECT_EQ(p.program_size, psf_program_buffer_size);
  // The last byte of the buffer shows that inflation reached the very end of the permitted size.
  EXPECT_EQ(p.program[psf_program_buffer_size - 1], 'p');
}

// `slots` may list fewer entries than `lines`, or none, when a case is only about the named
// fields.
struct tag_case {
  const char* name;
  std::string text;
  uint32_t lines;
  std::vector<std::pair<std::string, std::string>> slots;  // first slots expected
  std::vector<std::pair<const char*, std::string>> fields;  // named field -> value
};

std::string field(const psf_tag_table* t, const std::string& name) {
  // The bare name has to be handled before the prefix test: it has no digit at index 3, whereas
  // "lib2" gives '2' - '0' = 2.
  if (name == "lib") return t->lib;
  if (name.rfind("lib", 0) == 0) return psf_tag_lib(t, name[3] - '0');
  if (name == "title") return t->title;
  if (name == "copyright") return t->copyright;
  if (name == "artist") return t->artist;
  if (name == "game") return t->game;
  if (name == "year") return t->year;
  if (name == "length") return t->length;
  if (name == "fade") return t->fade;
  if (name == "refresh") return t->refresh;
  if (name == "volume") return t->volume;
  // A misspelt field name in a case is reported instead of passing as an empty value.
  ADD_FAILURE() << "no field " << name;
  return "";
}

TEST(PsfTags, LinesAndKeys) {
  // A key runs to the first '=', even across a line break, and a value to LF, NUL or the end of
  // the image. One CR is dropped only directly before LF or the end. Named fields match by
  // case-sensitive prefix, so "titles" sets the title; "_lib" alone needs the whole key but
  // ignores case. Texts with an embedded NUL pass their length, 9 or 20, because the literal would
  // otherwise end there.
  const tag_case cases[] = {
      {"no lines", "", 0, {}, {{"title", "n/a"}}},
      {"last occurrence wins", "title=A\ntitle=B\n", 2, {{"title", "A"}, {"title", "B"}}, {{"title", "B"}}},
      {"CR LF ends the line", "length=3:00\r\ntitle=T\r\n", 2, {{"length", "3:00"}, {"title", "T"}},
       {{"length", "3:00"}, {"title", "T"}}},
      {"CR at the section's end ends the line", "title=T\r", 1, {{"title", "T"}}, {{"title", "T"}}},
      {"CR elsewhere stays", "title=a\rb\r\r\nartist=\r\n", 2, {{"title", "a\rb\r"}, {"artist", ""}},
       {{"title", "a\rb\r"}, {"artist", ""}}},
      {"CR before NUL stays", std::string("title=T\r\0", 9), 1, {{"title", "T\r"}}, {{"title", "T\r"}}},
      {"CR in a key stays", "ti\rtle=T\n", 1, {{"ti\rtle", "T"}}, {{"title", "n/a"}}},
      {"line without = runs on", "junk\nartist=X\n", 1, {{"junk\nartist", "X"}}, {{"artist", "n/a"}}},
      {"_lib any case, whole key", "_LIB=a.lib\n_Lib2=b\n_lib =c\n", 3, {},
       {{"lib", "a.lib"}, {"lib2", ""}}},
      {"prefix match, case-sensitive", "titles=T\nTitle=U\nyear =1999\n_refreshrate=50\n", 4, {},
       {{"title", "T"}, {"year", "1999"}, {"refresh", "50"}}},
      {"nothing trimmed", " game = G \n", 1, {{" game ", " G "}}, {{"game", "n/a"}}},
      {"= inside value, NUL ends it", std::string("fade=a=b\0copyright=C", 20), 2,
       {{"fade", "a=b"}, {"copyright", "C"}}, {{"fade", "a=b"}, {"copyright", "C"}}},
      {"image ends inside the value", "title=Cut", 1, {{"title", "Cut"}}, {{"title", "Cut"}}},
      {"image ends inside the key", "title=A\nvolu", 2, {{"title", "A"}, {"volu", ""}}, {{"volume", ""}}},
      {"every named key", "_lib=L\n_lib2=2\n_lib3=3\n_lib4=4\n_lib5=5\n_lib6=6\n_lib7=7\n_lib8=8\n_lib9=9\n"
       "_refresh=60\ntitle=t\ncopyright=c\nartist=a\ngame=g\nyear=y\nlength=l\nfade=f\nvolume=v\n", 18, {},
       {{"lib", "L"}, {"lib2", "2"}, {"lib5", "5"}, {"lib9", "9"}, {"refresh", "60"}, {"title", "t"},
        {"copyright", "c"}, {"artist", "a"}, {"game", "g"}, {"year", "y"}, {"length", "l"},
        {"fade", "f"}, {"volume", "v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parsed p(with_tags(make_image(""), c.text));
    ASSERT_NE(p.table, nullptr);
    EXPECT_EQ(p.table->line_count, c.lines);
    for (size_t i = 0; i < c.slots.size(); ++i) {
      EXPECT_EQ(p.table->keys[i], c.slots[i].first) << "slot " << i;
      EXPECT_EQ(p.table->values[i], c.slots[i].second) << "slot " << i;
    }
    // Slots beyond the lines read must be empty strings, not leftover memory.
    for (size_t i = c.lines; i < psf_tag_slots; ++i) {
      EXPECT_STREQ(p.table->keys[i], "");
      EXPECT_STREQ(p.table->values[i], "");
    }
    for (const auto& [name, value] : c.fields) EXPECT_EQ(field(p.table, name), value) << name;
  }
}

TEST(PsfTags, SectionMustStartWithTagMarkerAfterProgram) {
  // The marker must stand exactly at 16 + reserved size + program size. A cut, lower-case or
  // shifted marker is no error: the parse succeeds with no lines.
  const std::string base = make_image(pattern(300), "RR");
  for (const std::string& tail : {std::string("[TAG"), std::string("[tag]title=x"),
                                  std::string(" [TAG]title=x")}) {
    parsed p(base + tail);
    ASSERT_NE(p.table, nullptr);
    EXPECT_EQ(p.table->line_count, 0u);
    EXPECT_STREQ(p.table->title, "n/a");
  }
  parsed p(with_tags(base, "title=x"));
  ASSERT_NE(p.table, nullptr);
  EXPECT_STREQ(p.table->title, "x");
}

TEST(PsfTags, OnlyThirtyTwoLinesAreRead) {
  std::string text;
  for (int i = 0; i < 32; ++i) text += "k" + std::to_string(i) + "=v\n";
  text += "title=late\n";
  // The early title takes slot 0 and k0 to k30 take slots 1 to 31. That fills the table, so k31
  // and the late title are not read and cannot replace the first title.
  parsed p(with_tags(make_image(""), "title=early\n" + text));
  ASSERT_NE(p.table, nullptr);
  EXPECT_EQ(p.table->line_count, 32u);
  EXPECT_STREQ(p.table->title, "early");
  EXPECT_STREQ(p.table->keys[31], "k30");
}

TEST(PsfTags, LongKeysAndValuesAreCutTo255) {
  const std::string long_key = "title" + std::string(295, 'k');
  const std::string long_value(300, 'v');
  // The key has 300 characters and begins with "title", so it still sets the title after the cut.
  // The excess of a key or value is skipped up to its real end; otherwise the remainder would be
  // read as another line and the count would not be 3.
  parsed p(with_tags(make_image(""), long_key + "=" + long_value + "\nartist=" + long_value + "\nyear=1\n"));
  ASSERT_NE(p.table, nullptr);
  EXPECT_EQ(p.table->line_count, 3u);
  EXPECT_EQ(std::string(p.table->keys[0]), long_key.substr(0, 255));
  EXPECT_EQ(std::string(p.table->values[0]), long_value.substr(0, 255));
  EXPECT_EQ(std::string(p.table->title), long_value.substr(0, 255));
  EXPECT_EQ(std::string(p.table->artist), long_value.substr(0, 255));
  EXPECT_STREQ(p.table->year, "1");
}

TEST(PsfMetadata, DerivedFromTags) {
  parsed p(with_tags(make_image(""), "length=3:00\r\nfade=10\nvolume=0.5\ntitle=T\nartist=A\n"
                                     "game=G\nyear=Y\ncopyright=C\n"));
  ASSERT_NE(p.table, nullptr);
  psf_metadata* m = psf_derive_metadata(p.table);
  ASSERT_NE(m, nullptr);
  p.table = nullptr;  // owned by m now
  // 3:00 is 180 seconds, or 180000 ms; the fade of 10 seconds adds 10000 to the total.
  EXPECT_EQ(m->length_ms, 180000);
  EXPECT_EQ(m->fade_ms, 10000);
  EXPECT_EQ(m->total_ms, 190000);
  // Volume is stored in units of 1/32, so 0.5 becomes 16.
  EXPECT_EQ(m->volume, 16);
  EXPECT_EQ(m->sample_rate, 0);
  // The text fields are the table's own pointers, not copies, and are valid only as long as the
  // metadata is.
  EXPECT_EQ(m->title, m->tags->title);
  EXPECT_EQ(m->artist, m->tags->artist);
  EXPECT_EQ(m->game, m->tags->game);
  EXPECT_EQ(m->year, m->tags->year);
  EXPECT_EQ(m->copyright, m->tags->copyright);
  EXPECT_STREQ(m->copyright, "C");
  psf_free_metadata(m);
  psf_free_metadata(nullptr);
}

TEST(PsfMetadata, DefaultsAndSaturatedTotal) {
  parsed none(make_image(""));
  psf_metadata* m = psf_derive_metadata(none.table);
  none.table = nullptr;
  ASSERT_NE(m, nullptr);
  // The "n/a" of a missing length or fade converts to 0, not to an error.
  EXPECT_EQ(m->length_ms, 0);
  EXPECT_EQ(m->fade_ms, 0);
  EXPECT_EQ(m->total_ms, 0);
  EXPECT_EQ(m->volume, 0);
  psf_free_metadata(m);

  // 596:31:23 is 2147483 seconds, or 2147483000 ms, which just fits in 32 bits. Another 1000000 ms
  // of fade would overflow, so the total stops at INT32_MAX.
  parsed big(with_tags(make_image(""), "length=596:31:23\nfade=1000\n"));
  m = psf_derive_metadata(big.table);
  big.table = nullptr;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->length_ms, 2147483000);
  EXPECT_EQ(m->total_ms, INT32_MAX);
  psf_free_metadata(m);
}

TEST(PsfMetadata, VolumeText) {
  // The number is multiplied by 32 and cut towards zero: 0.99 gives 31.68 and so 31, -0.99 gives
  // -31. Leading blanks are skipped and reading stops at the first character that does not fit, so
  // "1e" counts as 1 and "0x10" as 0; "inf" and "nan" are not numbers here. Results out of range
  // saturate: 67108864 * 32 is 2^31, one too many, while 67108863.99 still fits.
  const struct {
    const char* text;
    int32_t volume;
  } cases[] = {
      {"1.0", 32},        {"0.5", 16},       {"abc", 0},         {"", 0},
      {" \t-0.5", -16},   {"+2", 64},        {".5", 16},         {"5.", 160},
      {"0.99", 31},       {"-0.99", -31},    {"1e1", 320},       {"2.5E-1x", 8},
      {"1e", 32},         {"1e+", 32},       {"0x10", 0},        {"inf", 0},
      {"nan", 0},         {"1e400", INT32_MAX}, {"-1e400", INT32_MIN}, {"1e-400", 0},
      {"67108863.99", 2147483647}, {"67108864", INT32_MAX}, {"-67108864", INT32_MIN},
      {"0.000000000000000000000000000000000000000000000000001e-300", 0},
      {"1e99999999999999999999", INT32_MAX},
  };
  for (const auto& c : cases) {
    parsed p(with_tags(make_image(""), std::string("volume=") + c.text));
    psf_metadata* m = psf_derive_metadata(p.table);
    // Cleared before the assertion, so that a failed check cannot leave two owners.
    p.table = nullptr;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->volume, c.volume) << c.text;
    psf_free_metadata(m);
  }
}

TEST(PsfMetadata, ReadFromFile) {
  const std::string path = testing::TempDir() + "kelvo_meta.psf";
  const std::string image = with_tags(make_image(pattern(4096)), "title=File\nlength=1:00\nfade=5\n");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
  // Reads, parses and derives in one call; the result needs only psf_free_metadata.
  psf_metadata* m = psf_get_metadata(path.c_str(), &psf_stdio_ops);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->title, "File");
  EXPECT_EQ(m->total_ms, 65000);
  EXPECT_EQ(m->sample_rate, 0);
  EXPECT_EQ(m->tags->reserved, nullptr);  // the image is gone
  psf_free_metadata(m);
  std::remove(path.c_str());
  // The file has been removed, so the open fails and null comes back.
  EXPECT_EQ(psf_get_metadata(path.c_str(), &psf_stdio_ops), nullptr);
}
