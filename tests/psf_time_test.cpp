/*
 * Pins down the conversions between time text and milliseconds with tables and sweeps.
 * psf_parse_time makes a number out of loose input and clamps overflow, parse_time_text answers
 * time_error for input it refuses, and format_time_text must produce text that parse_time_text
 * reads back exactly. The table pairs serve both directions: text is the parsers' input and the
 * formatter's expected result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "psf/psf_time.h"

namespace {
struct time_case {
  const char* text;
  int32_t ms;
};
}  // namespace

TEST(PsfParseTime, Cases) {
  // With four fields the last two count: 1:2:3:4 is 3 * 60 + 4 = 184 s. Signs apply per part, so
  // 3:-1 is 180 - 1 s and 1.-5 is 1 - 0.5 s.
  const time_case cases[] = {
      {"", 0},          {"n/a", 0},           {"10", 10000},       {"3:00\r", 180000},
      {"1.5", 1500},    {"1.50", 1500},       {"1.25", 1250},      {"1:02.25", 62250},
      {"1:02.5", 62500}, {"1,5", 1500},       {"1.2.3", 1200},     {"1:2:3:4", 184000},
      // The fraction is decimal: its first three digits count, as the host's parser reads it.
      {"1:00.105", 60105}, {"0:05.25", 5250}, {"1.2559", 1255},   {"1.05", 1050},
      {"1.005", 1005},  {"2.000", 2000},      {".5", 500},         {"1.", 1000},
      {"1.5.25", 1500}, {"1:02.2559", 62255}, {"1.-5", 500},       {"1.0009", 1000},
      {"2:3:4", 7384000}, {"1:00:00", 3600000}, {":30", 30000},    {":1:05", 5000},
      {"-5", -5000},    {" 7", 7000},         {"3:-1", 179000},    {"1:", 60000},
      // Saturation beyond the int32 range of milliseconds.
      {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"596:31:23.7", INT32_MAX},
      {"596:31:23.6", 2147483600}, {"999999999999999999999999:0:0", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(psf_parse_time(c.text), c.ms) << c.text;
  EXPECT_EQ(psf_parse_time(nullptr), 0);
}

TEST(PsfParseTime, OnlyNinetyNineCharactersAreRead) {
  // 98 zeros put the 5 at character 99, the last one read; one more zero pushes it to 100 and the
  // result is 0.
  EXPECT_EQ(psf_parse_time((std::string(98, '0') + "5").c_str()), 5000);
  EXPECT_EQ(psf_parse_time((std::string(99, '0') + "5").c_str()), 0);
}

TEST(ParseTimeText, Cases) {
  // A dot can also separate fields: 1.5.5 is 1:05.5. Overflow is an error instead of being
  // clamped: 596:31:23.647 is INT32_MAX, and one millisecond more is refused.
  const time_case cases[] = {
      {"1:02.5", 62500},   {"1:02.25", 62250},  {"1:02.255", 62255}, {"1:02.2559", 62255},
      {"90", 90000},       {"2:50", 170000},    {"1:00:00", 3600000}, {"1:", 60000},
      {".5", 500},         {",5", 500},         {"5.", 5000},        {"0", 0},
      {"1:2:3", 3723000},  {"1:2:3:4", 184000}, {"9:1:2:3:4", 184000}, {"1.5.5", 65500},
      {"::", 0},           {"00:00:01", 1000},  {"596:31:23.647", INT32_MAX},
      {"3:00\r", time_error}, {" 3:00", time_error}, {"-5", time_error}, {"", time_error},
      {"1:00 ", time_error}, {"n/a", time_error}, {"596:31:23.648", time_error},
      {"99999999999", time_error}, {"99999999999999999999999999999", time_error},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time_text(c.text), c.ms) << c.text;
  EXPECT_EQ(parse_time_text(nullptr), time_error);
  EXPECT_EQ(time_error, int32_t(0xC0CAC01Au));
}

TEST(FormatTimeText, Cases) {
  // Negative values print as 0. Trailing zeros of the fraction go, leading ones stay: 500 ms ends
  // in .5, 50 ms in .05.
  const time_case cases[] = {
      {"2:50", 170000},      {"10", 10000},        {"1:00.105", 60105}, {"1:00.5", 60500},
      {"1:00.05", 60050},    {"1:00:00", 3600000}, {"0", 0},            {"0.001", 1},
      {"0.999", 999},        {"59:59.999", 3599999}, {"24:00:00", 86400000},
      {"596:31:23.647", INT32_MAX}, {"0", -5}, {"0", INT32_MIN},
  };
  for (const auto& c : cases) {
    char out[time_text_size];
    format_time_text(c.ms, out);
    EXPECT_STREQ(out, c.text) << c.ms;
  }
}

namespace {
void expect_round_trip(int32_t ms) {
  char out[time_text_size];
  format_time_text(ms, out);
  // A failed ASSERT returns from this helper only, so the calling loops go on to the next value.
  ASSERT_EQ(parse_time_text(out), ms) << out;
}
}  // namespace

TEST(FormatTimeText, RoundTripsThroughParse) {
  // Every value of the first three minutes, the neighbourhood of every minute and hour, the
  // top of the range, and a dense stride through the whole of 0..2^31-1.
  for (int32_t ms = 0; ms <= 180000; ++ms) expect_round_trip(ms);
  for (int64_t unit : {60000LL, 3600000LL})
    for (int64_t k = unit; k <= INT32_MAX; k += unit)
      for (int64_t d = -2; d <= 2; ++d)
        if (k + d <= INT32_MAX) expect_round_trip(int32_t(k + d));
  // The counter is 64-bit because an int32_t cannot exceed INT32_MAX, so the loop condition would
  // never turn false.
  for (int64_t ms = INT32_MAX - 100000; ms <= INT32_MAX; ++ms) expect_round_trip(int32_t(ms));
  for (int64_t ms = 0; ms <= INT32_MAX; ms += 4999) expect_round_trip(int32_t(ms));
}
