// The host's helpers: text comparison and conversion, identifiers, records, audio.
#include <gtest/gtest.h>

#include "platform/sdk/audio_chunk.h"
#include "platform/core/audio_chunk_impl.h"
#include "platform/sdk/file_info.h"
#include "platform/sdk/guid.h"
#include "platform/sdk/shared.h"

namespace {
// Calls the platform helpers directly, with no song, player or server involved. The tests share no
// state, so each can run alone and in any order. Text, identifier and gain checks walk small
// tables and print the failing input, while the record test edits one object step by step, so its
// later counts depend on the earlier edits.
TEST(PlatformShared, CaseInsensitiveUtf8) {
  // Some literals are split after a hex escape because the escape would otherwise swallow the next
  // letter: in "\x89" "cole" the c is a hex digit too.
  struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {{"ARTIST", "artist", 0},           {"\xC3\x89" "cole", "\xC3\xA9" "COLE", 0},
               {"\xCE\xA3\xCE\xB9", "\xCF\x83\xCE\xB9", 0}, {"a", "b", -1},
               {"b", "A", 1},                     {"ab", "a", 1},
               {"", "", 0},                       {"\xFF", "\xFF", 0},
               {"\xFF", "\xFE", 1},               {"x\xC3", "x\xC3", 0}};
  for (const auto& c : cases) {
    int r = stricmp_utf8(c.a, c.b);
    // Only the sign of the result is compared, so the helper may return any magnitude.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  // The lengths stop both texts before their sixth character, where x and y would differ.
  EXPECT_EQ(stricmp_utf8_ex("TITLEx", 5, "titley", 5), 0);
  EXPECT_EQ(stricmp_utf8_partial("REPLAYGAIN_track_gain", "replaygain_"), 0);
  EXPECT_NE(stricmp_utf8_partial("replay", "replaygain_"), 0);
  EXPECT_EQ(stricmp_utf8_partial("Abc", "abX", 2), 0);
  EXPECT_TRUE(string_ascii_iequal("Psf", "pSF"));
  EXPECT_FALSE(string_ascii_iequal("psf", "psf2"));
}

TEST(PlatformShared, AnsiIsWindows1252) {
  struct {
    const char* ansi;
    const char* utf8;
  } cases[] = {{"plain", "plain"},
               {"\xE9", "\xC3\xA9"},
               {"\x80", "\xE2\x82\xAC"},    // euro sign
               {"\x9F", "\xC5\xB8"},        // Y with diaeresis
               {"\x81\x8D", "\xC2\x81\xC2\x8D"},  // undefined: the control of that value
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(string_utf8_from_ansi(c.ansi), c.utf8) << c.ansi;
  // Each E9 byte becomes the two bytes C3 A9, so 1000 characters need 2000 bytes: a result limited
  // to the input's length would fail here.
  std::string long_text(1000, '\xE9');
  EXPECT_EQ(string_utf8_from_ansi(long_text.c_str()).size(), 2000u);
}

TEST(PlatformShared, GuidText) {
  GUID g = {0xA18393A9u, 0xA816, 0x4565, {0xB4, 0xE2, 0xF4, 0x07, 0xDE, 0xDD, 0x93, 0x7F}};
  EXPECT_EQ(guid_to_text(g), "{A18393A9-A816-4565-B4E2-F407DEDD937F}");
  GUID back{};
  ASSERT_TRUE(guid_from_text("a18393a9-a816-4565-b4e2-f407dedd937f", &back));
  EXPECT_TRUE(back == g);
  // In order: empty, one digit short, a non-hex digit, a dash one place late, and a closing brace
  // with no opening one.
  for (const char* bad : {"", "{A18393A9-A816-4565-B4E2-F407DEDD937}", "{A18393A9-A816-4565-B4E2-F407DEDD937G}",
                          "{A18393A9-A816-4565-B4E2F-407DEDD937F}", "A18393A9-A816-4565-B4E2-F407DEDD937F}"})
    EXPECT_FALSE(guid_from_text(bad, &back)) << bad;
}

TEST(PlatformShared, InformationRecord) {
  file_info_impl info;
  info.meta_add("Artist", "A");
  info.meta_add("ARTIST", "B");
  info.meta_set("title", "T");
  EXPECT_EQ(info.meta_get_count(), 2u);
  EXPECT_STREQ(info.meta_get("artist", 1), "B");
  EXPECT_STREQ(info.meta_enum_name(0), "Artist");
  // Setting replaces both values, A and B, under the field's existing name, so index 1 then yields
  // null.
  info.meta_set("artist", "C");
  EXPECT_EQ(info.meta_enum_value_count(0), 1u);
  EXPECT_EQ(info.meta_get("artist", 1), nullptr);
  info.info_set("Codec", "x");
  info.info_set("codec", "PSF");
  info.info_set_int("psf_length", -5);
  EXPECT_EQ(info.info_get_count(), 2u);
  EXPECT_STREQ(info.info_get("CODEC"), "PSF");
  EXPECT_STREQ(info.info_get("psf_length"), "-5");
  EXPECT_TRUE(info.info_remove("psf_length"));
  EXPECT_FALSE(info.info_exists("psf_length"));
  // This leaves artist as the only field, which the copy's count of 1 relies on below.
  EXPECT_TRUE(info.meta_remove_field("TITLE"));

  struct {
    const char* name;
    const char* value;
    bool taken;
  } gains[] = {{"replaygain_track_gain", "+1.50 dB", true}, {"REPLAYGAIN_ALBUM_GAIN", " -6.27 dB", true},
               {"replaygain_track_peak", "0.912345", true},  {"replaygain_album_peak", "abc", false},
               {"replaygain_other", "1", false},             {"replaygain_track_gain", "", false}};
  // The last row offers an empty track gain after +1.50 dB was stored; it must be refused without
  // clearing the 1.5 checked next.
  for (const auto& g : gains) EXPECT_EQ(info.info_set_replaygain(g.name, g.value), g.taken) << g.name;
  replaygain_info rg = info.get_replaygain();
  EXPECT_FLOAT_EQ(rg.m_track_gain, 1.5f);
  EXPECT_FLOAT_EQ(rg.m_album_gain, -6.27f);
  EXPECT_FLOAT_EQ(rg.m_track_peak, 0.912345f);
  EXPECT_FALSE(rg.is_album_peak_present());

  info.set_length(3.5);
  file_info_impl copy(info);
  EXPECT_EQ(copy.meta_get_count(), 1u);
  EXPECT_STREQ(copy.info_get("codec"), "PSF");
  EXPECT_DOUBLE_EQ(copy.get_length(), 3.5);
  EXPECT_FLOAT_EQ(copy.get_replaygain().m_track_gain, 1.5f);
}

TEST(PlatformShared, SixteenBitAudioToFloat) {
  const int16_t in[] = {-32768, 16384, 0, 32767, -1, 1};
  audio_chunk_impl chunk;
  chunk.set_data_fixedpoint_int16(in, sizeof in - 1, 44100, 2,
                                  audio_chunk_channels::channel_config_stereo);
  EXPECT_EQ(chunk.get_sample_count(), 2u);  // 11 bytes: five whole samples, two whole frames
  EXPECT_EQ(chunk.get_channels(), 2u);
  EXPECT_EQ(chunk.get_sample_rate(), 44100u);
  // Samples are divided by 32768, so -32768 gives exactly -1.0 and 32767 stays just under 1.0.
  const float expected[] = {-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f};
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(chunk.get_data()[i], expected[i]) << i;
}
}  // namespace
