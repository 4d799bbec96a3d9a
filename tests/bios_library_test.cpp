// String, memory, numeric, random and heap calls.
#include <random>
#include <thread>
#include <vector>

#include "tests/bios_fixture.h"

using namespace bios_test;

namespace {

constexpr uint32_t s1 = data_area;
constexpr uint32_t s2 = data_area + 0x1000;
constexpr uint32_t s3 = data_area + 0x2000;
constexpr uint32_t unmapped = 0x00900000;

enum : uint32_t {
  n_abs = 0x0E, n_atoi = 0x10, n_atol = 0x11, n_strcat = 0x15, n_strncat = 0x16,
  n_strcmp = 0x17, n_strncmp = 0x18, n_strcpy = 0x19, n_strnpy = 0x1A, n_strlen = 0x1B,
  n_index = 0x1C, n_rindex = 0x1D, n_strchr = 0x1E, n_strrchr = 0x1F, n_strpbrk = 0x20,
  n_strspn = 0x21, n_strcspn = 0x22, n_strtok = 0x23, n_strstr = 0x24, n_toupper = 0x25,
  n_tolower = 0x26, n_bcopy = 0x27, n_bzero = 0x28, n_bcmp = 0x29, n_memcpy = 0x2A,
  n_memset = 0x2B, n_memmove = 0x2C, n_memcmp = 0x2D, n_memchr = 0x2E, n_rand = 0x2F,
  n_srand = 0x30, n_malloc = 0x33, n_free = 0x34, n_InitHeap = 0x39,
};

}  // namespace

using BiosLibrary = bios_machine;

// Two strings in, one number out.
TEST_F(BiosLibrary, StringComparisonsAndSearches) {
  const struct {
    uint32_t number;
    std::string a, b;
    uint32_t a2, v0;
  } cases[] = {
      {n_strncmp, "abc", "ab", 3, 0},
      {n_strncmp, "ab", "ac", 2, 0xFFFFFFFF},
      {n_strncmp, "ac", "ab", 2, 1},
      {n_strncmp, "\x90", "\x10", 1, 0xFFFFFFFF},  // 0x80 as a signed byte is negative
      {n_strncmp, "\x10", "\x90", 1, 0xFFFFFFFF},
      {n_strncmp, "\x10", "\xA0", 1, 1},           // 0x10 - 0xA0 is 0x70 as a byte: positive
      {n_strncmp, "abcx", "abcy", 3, 0},
      {n_strncmp, "x", "y", 0, 0},
      {n_strcmp, "\x90", "\x10", 0, 1},
      {n_strcmp, "abc", "abd", 0, 0xFFFFFFFF},
      {n_strcmp, "abc", "abc", 0, 0},
      {n_strcmp, "ab", "abc", 0, 0xFFFFFFFF},
      {n_strspn, "aabbcx", "ab", 0, 4},
      {n_strspn, "xab", "ab", 0, 0},
      {n_strcspn, "hello, world", ",;", 0, 5},
      {n_strcspn, "hello", ",", 0, 5},
      {n_strpbrk, "hello, world", "ow", 0, s1 + 4},
      {n_strpbrk, "hello", "xyz", 0, 0},
      {n_strstr, "hello, world", "o, w", 0, s1 + 4},
      {n_strstr, "hello", "", 0, s1},
      {n_strstr, "aaab", "aab", 0, s1 + 1},
      {n_strstr, "hello", "hellos", 0, 0},
  };
  for (const auto& c : cases) {
    put_string(s1, c.a);
    put_string(s2, c.b);
    EXPECT_EQ(a0_call(c.number, {s1, s2, c.a2}), c.v0)
        << std::hex << c.number << " '" << c.a << "' '" << c.b << "' " << c.a2;
  }
}

TEST_F(BiosLibrary, CharacterSearches) {
  put_string(s1, "banana");
  const struct {
    uint32_t number, c, v0;
  } cases[] = {
      {n_strchr, 'n', s1 + 2}, {n_index, 'n', s1 + 2},  {n_strrchr, 'n', s1 + 4},
      {n_rindex, 'a', s1 + 5}, {n_strchr, 'z', 0},      {n_strchr, 0, s1 + 6},
      {n_strrchr, 0, s1 + 6},  {n_strchr, 0x16E, s1 + 2},  // only the low byte counts
  };
  for (const auto& c : cases)
    EXPECT_EQ(a0_call(c.number, {s1, c.c}), c.v0) << std::hex << c.number << " " << c.c;
  // The caller's address form comes back: kseg1 stays kseg1.
  EXPECT_EQ(a0_call(n_strchr, {s1 | 0x20000000, 'b'}), s1 | 0x20000000);
  EXPECT_EQ(a0_call(n_memchr, {s1, 'n', 6}), s1 + 2);
  EXPECT_EQ(a0_call(n_memchr, {s1, 'n', 2}), 0u);
  EXPECT_EQ(a0_call(n_memchr, {s1, 0, 7}), s1 + 6);
}

TEST_F(BiosLibrary, CopiesAndLengths) {
  put_string(s2, "kelvo");
  EXPECT_EQ(a0_call(n_strlen, {s2}), 5u);
  EXPECT_EQ(a0_call(n_strcpy, {s1, s2}), s1);
  EXPECT_EQ(get_string(s1), "kelvo");
  put_string(s1, "ab");
  EXPECT_EQ(a0_call(n_strcat, {s1, s2}), s1);
  EXPECT_EQ(get_string(s1), "abkelvo");
  EXPECT_EQ(a0_call(n_strncat, {s1, s2, 2}), s1);
  EXPECT_EQ(get_string(s1), "abkelvoke");
  // strnpy: stops after a2 bytes without padding, or at the terminator; count 0 copies it all.
  const struct {
    uint32_t count;
    std::string out;
  } cases[] = {{2, "ke\xAA\xAA\xAA\xAA\xAA"}, {5, "kelvo\xAA\xAA"}, {9, "kelvo"}, {0, "kelvo"}};
  for (const auto& c : cases) {
    const std::string fill(7, '\xAA');
    put_string(s3, fill);
    EXPECT_EQ(a0_call(n_strnpy, {s3, s2, c.count}), s3);
    EXPECT_EQ(get_string(s3), c.out) << c.count;
  }
  EXPECT_EQ(psx_read8(psx, s3 + 6), 0xAAu);  // count 0: the terminator at 5, nothing after
}

TEST_F(BiosLibrary, Tokens) {
  put_string(s1, ",,alpha,beta");
  put_string(s2, ",");
  EXPECT_EQ(a0_call(n_strtok, {s1, s2}), s1 + 2);
  EXPECT_EQ(get_string(s1 + 2), "alpha");
  EXPECT_EQ(a0_call(n_strtok, {s1 + 8, s2}), s1 + 8);
  EXPECT_EQ(get_string(s1 + 8), "beta");
  put_string(s1, ",,,");
  EXPECT_EQ(a0_call(n_strtok, {s1, s2}), 0u);
}

TEST_F(BiosLibrary, MemoryCopiesGoForwardsByteByByte) {
  const struct {
    uint32_t number, a0, a1, a2;
    std::string out;
  } cases[] = {
      {n_memmove, s1 + 1, s1, 5, "aaaaaa"},  // overlap replicates the first byte
      {n_memcpy, s1 + 2, s1, 4, "ababab"},
      {n_memmove, s1, s1 + 1, 5, "bcdeff"},
      {n_bcopy, s1, s1 + 3, 3, "abcabc"},    // source first
      {n_memset, s1 + 1, 0x17A, 3, "azzzef"},
      {n_bzero, s1 + 2, 2, 0, "ab"},
  };
  for (const auto& c : cases) {
    put_string(s1, "abcdef");
    reg(v0) = 0x99;
    const uint32_t v = a0_call(c.number, {c.a0, c.a1, c.a2});
    EXPECT_EQ(get_string(s1), c.out) << std::hex << c.number;
    const bool returns_a0 = c.number == n_memcpy || c.number == n_memmove || c.number == n_memset;
    EXPECT_EQ(v, returns_a0 ? c.a0 : 0x99u) << std::hex << c.number;
  }
}

TEST_F(BiosLibrary, MemoryComparisons) {
  const uint8_t x[] = {1, 2, 0x90, 4}, y[] = {1, 2, 0x10, 5};
  put_bytes(s1, x, 4);
  put_bytes(s2, y, 4);
  const struct {
    uint32_t number, a0, a1, count, v0;
  } cases[] = {{n_memcmp, s1, s2, 2, 0},          {n_memcmp, s1, s2, 3, 1},
               {n_memcmp, s2, s1, 3, 0xFFFFFFFF}, {n_bcmp, s1, s2, 4, 1},
               {n_memcmp, s1, s2, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(a0_call(c.number, {c.a0, c.a1, c.count}), c.v0) << c.count;
}

TEST_F(BiosLibrary, NumbersAndCharacters) {
  const struct {
    uint32_t number, a0, v0;
  } cases[] = {
      {n_abs, 5, 5},           {n_abs, 0xFFFFFFFB, 5},   {n_abs, 0x80000000, 0x80000000},
      {n_abs, 0, 0},           {0x0F, 0xFFFFFFFF, 1},    {n_toupper, 'a', 'A'},
      {n_toupper, 'z', 'Z'},   {n_toupper, '{', '{'},    {n_toupper, 'A', 'A'},
      {n_toupper, 0xE1, 0xE1}, {n_toupper, 0x161, 0x161}, {n_tolower, 'Q', 'q'},
      {n_tolower, '@', '@'},   {n_tolower, '[', '['},    {n_tolower, 0x141, 0x141},
  };
  for (const auto& c : cases) EXPECT_EQ(a0_call(c.number, {c.a0}), c.v0) << std::hex << c.number << " " << c.a0;
  const struct {
    std::string text;
    uint32_t v0;
  } numbers[] = {{"123", 123},           {"  -45x", uint32_t(-45)}, {"+7", 7},
                 {"\t\n 8", 8},          {"abc", 0},                {"", 0},
                 {"2147483647", 0x7FFFFFFF}, {"2147483648", 0x7FFFFFFF},
                 {"-2147483648", 0x80000000}, {"-99999999999", 0x80000000}, {"- 5", 0}};
  for (const auto& n : numbers) {
    put_string(s1, n.text);
    EXPECT_EQ(a0_call(n_atoi, {s1}), n.v0) << n.text;
    EXPECT_EQ(a0_call(n_atol, {s1}), n.v0) << n.text;
  }
}

// Two-way search against a plain search over many small random strings.
TEST_F(BiosLibrary, StrstrAgreesWithPlainSearch) {
  std::mt19937 gen(7);
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 1 + round % 3;
    std::string h(gen() % 40, 'a'), x(gen() % 6, 'a');
    for (char& c : h) c = char('a' + gen() % alphabet);
    for (char& c : x) c = char('a' + gen() % alphabet);
    const size_t at = h.find(x);
    put_string(s1, h);
    put_string(s2, x);
    EXPECT_EQ(a0_call(n_strstr, {s1, s2}), at == std::string::npos ? 0u : s1 + uint32_t(at))
        << "'" << h << "' '" << x << "'";
  }
}

TEST_F(BiosLibrary, RandSequenceAndRange) {
  a0_call(n_srand, {1});
  EXPECT_EQ(a0_call(n_rand), 41u);
  EXPECT_EQ(a0_call(n_rand), 18467u);
  EXPECT_EQ(a0_call(n_rand), 6334u);
  for (int i = 0; i < 2000; ++i) {
    const uint32_t r = a0_call(n_rand);
    ASSERT_GE(r, 1u);
    ASSERT_LE(r, 32767u);
  }
  // A seed whose next state is 0 gives r = 0, which answers 1.
  uint32_t inverse = 214013;  // Newton's iteration for 1/214013 modulo 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2 - 214013 * inverse;
  a0_call(n_srand, {(0u - 2531011u) * inverse});
  EXPECT_EQ(a0_call(n_rand), 1u);
}

// One generator per host thread: songs on other threads do not disturb the sequence.
TEST(BiosRandThreads, EachThreadHasItsOwnSequence) {
  auto run = [](std::vector<uint32_t>* out, uint32_t seed) {
    struct machine : bios_machine {
      void TestBody() override {}
    } m;
    m.a0_call(n_srand, {seed});
    for (int i = 0; i < 2000; ++i) out->push_back(m.a0_call(n_rand));
  };
  std::vector<uint32_t> one, other, again;
  std::thread t1(run, &one, 1u), t2(run, &other, 99u);
  t1.join();
  t2.join();
  run(&again, 1u);
  ASSERT_EQ(one.size(), 2000u);
  EXPECT_EQ(one[0], 41u);
  EXPECT_EQ(one[1], 18467u);
  EXPECT_EQ(one[2], 6334u);
  EXPECT_EQ(one, again);
  EXPECT_NE(one, other);
}

TEST(BiosRandThreads, UnseededThreadStartsFromOne) {
  uint32_t first = 0;
  std::thread t([&first] {
    struct machine : bios_machine {
      void TestBody() override {}
    } m;
    first = m.a0_call(n_rand);
  });
  t.join();
  EXPECT_EQ(first, 41u);
}

TEST_F(BiosLibrary, HeapFirstFitSplits) {
  a0_call(n_InitHeap, {0x80100000, 0x1000});
  EXPECT_EQ(a0_call(n_malloc, {0x10}), 0x80100010u);
  EXPECT_EQ(read32(0x80100000), 1u);
  EXPECT_EQ(read32(0x80100004), 0x10u);
  EXPECT_EQ(read32(0x80100008), 0x80100020u);
  EXPECT_EQ(read32(0x80100020), 0u);
  EXPECT_EQ(read32(0x80100024), 0xFF0u);
  EXPECT_EQ(read32(0x80100028), 0u);
  EXPECT_EQ(read32(0x8010002C), 0x80100000u);
  EXPECT_EQ(a0_call(n_malloc, {0x10}), 0x80100030u);
  // free changes nothing; a block the program marks free is found first again.
  EXPECT_EQ(a0_call(n_free, {0x80100010, 3}), 3u);
  EXPECT_EQ(read32(0x80100000), 1u);
  write32(0x80100000, 0);
  EXPECT_EQ(a0_call(n_malloc, {8}), 0x80100010u);
  EXPECT_EQ(read32(0x80100018), 0u);
  EXPECT_EQ(read32(0x8010001C), 8u);
  // The split header's 16 bytes overlap the next block's: its next word lands on that used flag.
  EXPECT_EQ(read32(0x80100020), 0x80100020u);
  // Physical and kseg1 starts hand out kseg0 addresses.
  a0_call(n_InitHeap, {0x00110000, 0x100});
  EXPECT_EQ(a0_call(n_malloc, {4}), 0x80110010u);
}

TEST_F(BiosLibrary, InitHeapKeepsTheHeapInsideRam) {
  a0_call(n_InitHeap, {0x801F0000, 0x20000});
  EXPECT_EQ(read32(0x801F0004), 0xFFFCu);
  a0_call(n_InitHeap, {0x80100000, 0x200000});
  EXPECT_EQ(read32(0x80100004), 0xFFFFCu);
  a0_call(n_InitHeap, {0x80100000, 0xFFFFFFFF});  // the 32-bit sum wraps below the limit
  EXPECT_EQ(read32(0x80100004), 0xFFFFFFFFu);
}

// The walk ends with 0 instead of following a null, unmapped or circular chain, and a split
// whose new header would leave RAM is refused.
TEST_F(BiosLibrary, HostileHeapsGiveZero) {
  EXPECT_EQ(a0_call(n_malloc, {4}), 0u);  // no InitHeap
  a0_call(n_InitHeap, {0x80100000, 0x100});
  EXPECT_EQ(a0_call(n_malloc, {0x200}), 0u);  // too large: next is 0
  write32(0x80100000, 1);
  write32(0x80100008, 0x80100000);  // used and pointing at itself
  EXPECT_EQ(a0_call(n_malloc, {4}), 0u);
  write32(0x80100008, unmapped);
  EXPECT_EQ(a0_call(n_malloc, {4}), 0u);
  write32(0x80100008, 0x801FFFF8);  // header cut off by the end of RAM
  EXPECT_EQ(a0_call(n_malloc, {4}), 0u);
  a0_call(n_InitHeap, {0x1F800000, 0x100});  // scratchpad: a split there is not in RAM
  EXPECT_EQ(a0_call(n_malloc, {0x10}), 0u);
  EXPECT_EQ(psx_read32(psx, 0x1F800020), 0u);
  a0_call(n_InitHeap, {0x801FFF00, 0x1000});  // size clamped to 0xFC
  EXPECT_EQ(read32(0x801FFF04), 0xFCu);
  EXPECT_EQ(a0_call(n_malloc, {0xF0}), 0u);  // the split header would start at the end of RAM
  EXPECT_EQ(read32(0x80000000), 0xEC000000u);  // and not in its mirror at 0
  EXPECT_EQ(a0_call(n_malloc, {0xD0}), 0x801FFF10u);
  a0_call(n_InitHeap, {0x801FFF00, 0x1000});
  write32(0x801FFF04, 0x1000);  // a forged size: the split would cross the end of RAM
  EXPECT_EQ(a0_call(n_malloc, {0xF8}), 0u);
  EXPECT_EQ(read32(0x801FFF00), 0u);
}

// Calls stop at the end of the region their address starts in; unmapped reads as 0.
TEST_F(BiosLibrary, CallsStayInsideTheirRegion) {
  const uint32_t trap0 = read32(0x80000000);
  // A copy running past the end of RAM does not wrap into its start.
  EXPECT_EQ(a0_call(n_memcpy, {0x801FFFF8, s1, 0xFFFFFFFF}), 0x801FFFF8u);
  EXPECT_EQ(a0_call(n_memset, {0x801FFFF8, 0x55, 0x100}), 0x801FFFF8u);
  EXPECT_EQ(psx->ram[0x1FFFFF], 0x55u);
  EXPECT_EQ(read32(0x80000000), trap0);
  // memset into an unmapped page writes the mapped part and returns a0.
  EXPECT_EQ(a0_call(n_memset, {0x807FFFFC, 0x66, 8}), 0x807FFFFCu);
  EXPECT_EQ(psx->ram[0x1FFFFC], 0x66u);
  EXPECT_EQ(psx->ram[0x1FFFFF], 0x66u);
  EXPECT_EQ(read32(0x80000000), trap0);
  // Strings without a terminator end at the region's end.
  for (uint32_t i = 0; i < 16; ++i) psx->bios_rom[psx_bios_size - 16 + i] = 'q';
  EXPECT_EQ(a0_call(n_strlen, {0xBFC7FFF0}), 16u);
  EXPECT_EQ(a0_call(n_strchr, {0xBFC7FFF0, 'z'}), 0u);
  EXPECT_EQ(a0_call(n_strchr, {0xBFC7FFF0, 0}), 0u);
  EXPECT_EQ(a0_call(n_atoi, {0xBFC7FFF0}), 0u);
  put_string(s1, "q");
  EXPECT_EQ(a0_call(n_strncmp, {0xBFC7FFF0, 0xBFC7FFF0, 0xFFFFFFFF}), 0u);
  EXPECT_EQ(a0_call(n_strcmp, {0xBFC7FFF0, 0xBFC7FFF0}), 0u);
  EXPECT_EQ(a0_call(n_strcpy, {0x801FFFF8, 0xBFC7FFF0}), 0x801FFFF8u);
  EXPECT_EQ(read32(0x80000000), trap0);
  EXPECT_EQ(a0_call(n_strcat, {0xBFC7FFF0, s1}), 0xBFC7FFF0u);  // no room: nothing appended
  EXPECT_EQ(a0_call(n_strnpy, {0x801FFFFC, 0xBFC7FFF0, 0}), 0x801FFFFCu);
  EXPECT_EQ(read32(0x80000000), trap0);
  // Unmapped addresses read as 0 and take no writes.
  const struct {
    uint32_t number, a0, a1, a2, v0;
  } unmapped_cases[] = {
      {n_strlen, unmapped, 0, 0, 0},       {n_strcmp, unmapped, unmapped, 0, 0},
      {n_strcmp, s1, unmapped, 0, 1},      {n_strncmp, unmapped, s1, 5, 0},
      {n_memcmp, unmapped, s1, 1, 0xFFFFFFFF}, {n_strchr, unmapped, 0, 0, 0},
      {n_strstr, unmapped, s1, 0, 0},      {n_strtok, unmapped, s1, 0, 0},
      {n_memchr, unmapped, 0, 100, 0},     {n_strcpy, unmapped, s1, 0, unmapped},
      {n_memcpy, unmapped, s1, 100, unmapped}, {n_memset, unmapped, 1, 100, unmapped},
      {n_memcpy, s2, unmapped, 4, s2},     {n_atoi, unmapped, 0, 0, 0},
  };
  write32(s2, 0xFFFFFFFF);
  for (const auto& c : unmapped_cases)
    EXPECT_EQ(a0_call(c.number, {c.a0, c.a1, c.a2}), c.v0) << std::hex << c.number;
  EXPECT_EQ(read32(s2), 0u);  // copied from unmapped: zeros
}

// Searches over the whole of RAM finish: no quadratic search, no endless walk.
TEST_F(BiosLibrary, LargeHostileSearchesFinish) {
  std::memset(psx->ram + 0x000100, 'a', 0xFFF00);
  psx->ram[0x100000] = 0;
  std::memset(psx->ram + 0x100100, 'a', 0x7FFFF);
  psx->ram[0x17FFFF] = 'b';
  psx->ram[0x180000] = 0;
  EXPECT_EQ(a0_call(n_strstr, {0x80000100, 0x80100100}), 0u);
  EXPECT_EQ(a0_call(n_memcmp, {0x80000100, 0x80100100, 0xFFFFFFFF}), 0xFFFFFFFFu);
  EXPECT_EQ(a0_call(n_strlen, {0x80000100}), 0xFFF00u);
}

// The string and memory calls cost a cycle for every byte they read or write (strings and
// sets alike), at most psx_charge_limit for one call: the difference to the same call with
// no work is the charge.
TEST_F(BiosLibrary, CallsChargeACyclePerByte) {
  const struct {
    const char* what;
    uint32_t number;
    std::initializer_list<uint32_t> args, idle_args;
    uint32_t cycles;
  } cases[] = {
      {"memset 4 KiB", 0x2B, {data_area + 0x1000, 0, 0x1000}, {data_area + 0x1000, 0, 0}, 0x1000},
      {"memset most of RAM", 0x2B, {0x80020000, 0, 0x1E0000}, {0x80020000, 0, 0}, psx_charge_limit},
      {"memcpy 100", 0x2A, {data_area + 0x1000, data_area, 100}, {data_area + 0x1000, data_area, 0}, 100},
      {"strlen", 0x1B, {data_area}, {data_area + 0x200}, 12},
      {"strcspn: 2 bytes and a 2-byte set", 0x22, {data_area, data_area + 0x100}, {data_area + 0x200, data_area + 0x200}, 4},
      {"strspn: no byte and a 2-byte set", 0x21, {data_area, data_area + 0x100}, {data_area + 0x200, data_area + 0x200}, 2},
  };
  for (const auto& c : cases) {
    put_string(data_area, "hello, world");
    put_string(data_area + 0x100, "ol");
    put_string(data_area + 0x200, "");
    uint32_t start = psx->cpu.cycle;
    a0_call(c.number, c.idle_args);
    const uint32_t idle = psx->cpu.cycle - start;
    start = psx->cpu.cycle;
    a0_call(c.number, c.args);
    EXPECT_EQ(psx->cpu.cycle - start - idle, c.cycles) << c.what;
  }
}
