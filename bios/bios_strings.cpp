// String and memory calls of the A0 table. Every access stays inside the memory region its
// address starts in: bytes past the region's end read as 0 and writes there are dropped, so a
// string without a terminator ends at the region's end.
#include "bios/bios_calls.h"

namespace {

struct args {
  uint32_t a0, a1, a2;
};
args get_args(psx_instance* psx) {
  return {bios_reg(psx, reg_a0), bios_reg(psx, reg_a1), bios_reg(psx, reg_a2)};
}

// Length of the string at the start of s (to the region's end when it has no terminator).
uint32_t span_strlen(bios_span s) {
  uint32_t n = 0;
  while (n < s.size && s.data[n] != 0) ++n;
  return n;
}

// The bytes of the set string (to its terminator or the region's end) as a table, so that
// a test is one lookup: the calls stay linear in string plus set. The terminator is never in.
struct byte_set {
  bool has[256] = {};
  uint32_t size = 0;  // bytes of the set string read
};
byte_set make_set(bios_span set) {
  byte_set t;
  for (; t.size < set.size && set.data[t.size] != 0; ++t.size) t.has[set.data[t.size]] = true;
  return t;
}
bool in_set(const byte_set& set, uint8_t c) { return set.has[c]; }

// Appends at most limit characters of source after the terminator of the string at dest,
// then a terminator; nothing lands past the end of dest's region.
void append(psx_instance* psx, uint32_t dest, uint32_t source, uint32_t limit) {
  bios_span d = bios_region(psx, dest);
  bios_span s = bios_region(psx, source);
  uint32_t at = span_strlen(d);
  for (uint32_t i = 0; i < limit && at < d.size; ++i) {
    const uint32_t c = bios_byte(s, i);
    if (c == 0) break;
    d.data[at++] = uint8_t(c);
  }
  if (at < d.size) d.data[at] = 0;
  psx_charge(psx, at);
}

// Address in the caller's form of byte i of the block that starts at a0.
uint32_t found(uint32_t a0, uint32_t i) { return a0 + i; }

int sign_of_difference(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Offset of the first occurrence of x[0..m) in h[0..n), or -1. Two-way string matching:
// linear time and no extra memory, whatever the two strings hold.
int64_t find_substring(const uint8_t* h, int64_t n, const uint8_t* x, int64_t m) {
  if (m == 0) return 0;
  if (m > n) return -1;
  // Maximal suffixes under both orderings give a critical factorisation x = x[0..ms] x[ms+1..].
  int64_t ms = -1, period = 1;
  for (int pass = 0; pass < 2; ++pass) {
    int64_t ip = -1, jp = 0, k = 1, p = 1;
    while (jp + k < m) {
      const uint8_t u = x[ip + k], w = x[jp + k];
      if (u == w) {
        if (k == p) {
          jp += p;
          k = 1;
        } else {
          ++k;
        }
      } else if (pass == 0 ? u > w : u < w) {
        jp += k;
        k = 1;
        p = jp - ip;
      } else {
        ip = jp++;
        k = p = 1;
      }
    }
    if (pass == 0 || ip > ms) {
      ms = ip;
      period = p;
    }
  }
  int64_t memory_after_shift = 0;
  bool periodic = true;
  for (int64_t i = 0; i <= ms && periodic; ++i)
    if (i + period >= m || x[i] != x[i + period]) periodic = false;
  if (periodic) {
    memory_after_shift = m - period;
  } else {
    period = (ms > m - ms - 1 ? ms : m - ms - 1) + 1;
  }
  int64_t memory = 0;
  for (int64_t pos = 0; pos + m <= n;) {
    int64_t k = ms + 1 > memory ? ms + 1 : memory;
    while (k < m && x[k] == h[pos + k]) ++k;
    if (k < m) {
      pos += k - ms;
      memory = 0;
      continue;
    }
    k = ms + 1;
    while (k > memory && x[k - 1] == h[pos + k - 1]) --k;
    if (k <= memory) return pos;
    pos += period;
    memory = periodic ? memory_after_shift : 0;
  }
  return -1;
}

}  // namespace

void bios_strcat(psx_instance* psx) {
  const args a = get_args(psx);
  append(psx, a.a0, a.a1, 0xFFFFFFFF);
  bios_return_value(psx, a.a0);
}

void bios_strncat(psx_instance* psx) {
  const args a = get_args(psx);
  append(psx, a.a0, a.a1, a.a2);
  bios_return_value(psx, a.a0);
}

void bios_strcmp(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span x = bios_region(psx, a.a0), y = bios_region(psx, a.a1);
  int result = 0;
  uint32_t i = 0;
  for (;; ++i) {
    const uint32_t c = bios_byte(x, i), d = bios_byte(y, i);
    if (c != d) {
      result = sign_of_difference(c, d);
      break;
    }
    if (c == 0) break;
  }
  psx_charge(psx, i);
  bios_return_value(psx, uint32_t(result));
}

void bios_strncmp(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span x = bios_region(psx, a.a0), y = bios_region(psx, a.a1);
  int result = 0;
  uint32_t i = 0;
  for (; i < a.a2; ++i) {
    const uint32_t c = bios_byte(x, i), d = bios_byte(y, i);
    if (c == 0 || d == 0) break;
    if (c != d) {
      // The difference taken as a signed byte decides.
      result = ((c - d) & 0xFF) != 0 && ((c - d) & 0x80) == 0 ? 1 : -1;
      break;
    }
  }
  psx_charge(psx, i);
  bios_return_value(psx, uint32_t(result));
}

void bios_strcpy(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span d = bios_region(psx, a.a0), s = bios_region(psx, a.a1);
  uint32_t i = 0;
  for (;; ++i) {
    const uint32_t c = bios_byte(s, i);
    if (i < d.size) d.data[i] = uint8_t(c);
    if (c == 0) break;
  }
  psx_charge(psx, i);
  bios_return_value(psx, a.a0);
}

void bios_strnpy(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span d = bios_region(psx, a.a0), s = bios_region(psx, a.a1);
  uint32_t count = a.a2;
  uint32_t i = 0;
  for (;; ++i) {
    const uint32_t c = bios_byte(s, i);
    if (i < d.size) d.data[i] = uint8_t(c);
    --count;  // before the test: a count of 0 copies up to the terminator
    if (c == 0 || count == 0) break;
  }
  psx_charge(psx, i);
  bios_return_value(psx, a.a0);
}

void bios_strlen(psx_instance* psx) {
  const uint32_t n = span_strlen(bios_region(psx, bios_reg(psx, reg_a0)));
  psx_charge(psx, n);
  bios_return_value(psx, n);
}

void bios_strchr(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span s = bios_region(psx, a.a0);
  const uint8_t c = uint8_t(a.a1);
  uint32_t v0 = 0, i = 0;
  for (; i < s.size; ++i) {
    if (s.data[i] == c) {
      v0 = found(a.a0, i);
      break;
    }
    if (s.data[i] == 0) break;
  }
  psx_charge(psx, i);
  bios_return_value(psx, v0);
}

void bios_strrchr(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span s = bios_region(psx, a.a0);
  const uint8_t c = uint8_t(a.a1);
  uint32_t v0 = 0, i = 0;
  for (; i < s.size; ++i) {
    if (s.data[i] == c) v0 = found(a.a0, i);
    if (s.data[i] == 0) break;
  }
  psx_charge(psx, i);
  bios_return_value(psx, v0);
}

void bios_strpbrk(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span s = bios_region(psx, a.a0);
  const byte_set set = make_set(bios_region(psx, a.a1));
  uint32_t v0 = 0, i = 0;
  for (; i < s.size && s.data[i] != 0; ++i) {
    if (in_set(set, s.data[i])) {
      v0 = found(a.a0, i);
      break;
    }
  }
  psx_charge(psx, i + set.size);
  bios_return_value(psx, v0);
}

void bios_strspn(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span s = bios_region(psx, a.a0);
  const byte_set set = make_set(bios_region(psx, a.a1));
  uint32_t n = 0;
  while (n < s.size && s.data[n] != 0 && in_set(set, s.data[n])) ++n;
  psx_charge(psx, n + set.size);
  bios_return_value(psx, n);
}

void bios_strcspn(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span s = bios_region(psx, a.a0);
  const byte_set set = make_set(bios_region(psx, a.a1));
  uint32_t n = 0;
  while (n < s.size && s.data[n] != 0 && !in_set(set, s.data[n])) ++n;
  psx_charge(psx, n + set.size);
  bios_return_value(psx, n);
}

// Tokenises the string at a0 itself (a0 = 0 is RAM offset 0, not a continuation): skips
// leading delimiters, ends the token with a 0 byte and returns its address, or 0 if none.
void bios_strtok(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span s = bios_region(psx, a.a0);
  const byte_set delims = make_set(bios_region(psx, a.a1));
  uint32_t i = 0;
  while (i < s.size && s.data[i] != 0 && in_set(delims, s.data[i])) ++i;
  if (i >= s.size || s.data[i] == 0) {
    psx_charge(psx, i + delims.size);
    bios_return_value(psx, 0);
    return;
  }
  const uint32_t start = i;
  while (i < s.size && s.data[i] != 0 && !in_set(delims, s.data[i])) ++i;
  if (i < s.size) s.data[i] = 0;
  psx_charge(psx, i + delims.size);
  bios_return_value(psx, found(a.a0, start));
}

void bios_strstr(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span s = bios_region(psx, a.a0), sub = bios_region(psx, a.a1);
  uint32_t v0 = 0;
  if (s.data) {
    const uint32_t n = span_strlen(s), m = span_strlen(sub);
    const int64_t at = find_substring(s.data, n, sub.data, m);
    if (at >= 0) v0 = found(a.a0, uint32_t(at));
    psx_charge(psx, uint64_t(n) + m);
  }
  bios_return_value(psx, v0);
}

// Memory calls.

namespace {

// Copies count bytes from the lowest address upwards, one at a time (overlap is not special).
void copy_bytes(psx_instance* psx, uint32_t dest, uint32_t source, uint32_t count) {
  const bios_span d = bios_region(psx, dest), s = bios_region(psx, source);
  const uint32_t n = count < d.size ? count : d.size;
  for (uint32_t i = 0; i < n; ++i) d.data[i] = uint8_t(bios_byte(s, i));
  psx_charge(psx, n);
}

void fill_bytes(psx_instance* psx, uint32_t dest, uint8_t value, uint32_t count) {
  const bios_span d = bios_region(psx, dest);
  const uint32_t n = count < d.size ? count : d.size;
  for (uint32_t i = 0; i < n; ++i) d.data[i] = value;
  psx_charge(psx, n);
}

}  // namespace

void bios_bcopy(psx_instance* psx) {
  const args a = get_args(psx);
  copy_bytes(psx, a.a1, a.a0, a.a2);
  bios_return(psx);
}

void bios_bzero(psx_instance* psx) {
  const args a = get_args(psx);
  fill_bytes(psx, a.a0, 0, a.a1);
  bios_return(psx);
}

void bios_memcpy(psx_instance* psx) {
  const args a = get_args(psx);
  copy_bytes(psx, a.a0, a.a1, a.a2);
  bios_return_value(psx, a.a0);
}

void bios_memset(psx_instance* psx) {
  const args a = get_args(psx);
  fill_bytes(psx, a.a0, uint8_t(a.a1), a.a2);
  bios_return_value(psx, a.a0);
}

void bios_memcmp(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span x = bios_region(psx, a.a0), y = bios_region(psx, a.a1);
  // Past both regions every byte reads 0, so the comparison can stop there.
  const uint32_t longest = x.size > y.size ? x.size : y.size;
  const uint32_t n = a.a2 < longest ? a.a2 : longest;
  int result = 0;
  uint32_t i = 0;
  for (; i < n && result == 0; ++i) result = sign_of_difference(bios_byte(x, i), bios_byte(y, i));
  psx_charge(psx, i);
  bios_return_value(psx, uint32_t(result));
}

void bios_memchr(psx_instance* psx) {
  const args a = get_args(psx);
  const bios_span s = bios_region(psx, a.a0);
  const uint32_t n = a.a2 < s.size ? a.a2 : s.size;
  const uint8_t c = uint8_t(a.a1);
  uint32_t v0 = 0, i = 0;
  for (; i < n; ++i) {
    if (s.data[i] == c) {
      v0 = found(a.a0, i);
      break;
    }
  }
  psx_charge(psx, i);
  bios_return_value(psx, v0);
}
