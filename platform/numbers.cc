// Run-time library functions whose Windows results are the same on every
// platform: 32-bit number reading and the per-thread rand.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>

#include "platform/platform.h"

namespace {

// Non-digits give 99, which is above every base up to 36, so the digit loop stops at them.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Reads an optionally signed number as strtol does; the magnitude saturates
// above 2^32 so that both 32-bit readers can clamp from it.
struct parsed_number {
  bool negative;
  uint64_t magnitude;
  bool overflow;
};

parsed_number parse_number(const char* s, char** end, int base) {
  parsed_number r = {false, 0, false};
  const char* p = s;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  if (*p == '+' || *p == '-') r.negative = *p++ == '-';
  // The 0x prefix is skipped only when a hex digit follows it; in base 0, "0x" alone then reads as
  // octal "0", with end pointing at the x.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      digit_value(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  const char* digits = p;
  if (base >= 2 && base <= 36) {
    while (digit_value(*p) < base) {
      r.magnitude = r.magnitude * base + digit_value(*p++);
      // Saturating at 2^32 keeps the next multiply, at most 2^32 * 36 plus a digit, within 64
      // bits.
      if (r.magnitude > 0xFFFFFFFFull) {
        r.overflow = true;
        r.magnitude = 0x100000000ull;
      }
    }
  }
  // With no digits, end gets the start of s, and the sign is dropped.
  if (end) *end = const_cast<char*>(p == digits ? s : p);
  if (p == digits) r.negative = false;
  return r;
}

thread_local uint32_t rand_state = 1;

}  // namespace

int32_t plat_strtol(const char* s, char** end, int base) {
  parsed_number r = parse_number(s, end, base);
  if (r.negative) {
    // A magnitude of exactly 0x80000000, as in "-2147483648", still fits and returns INT32_MIN
    // with no ERANGE.
    if (r.magnitude > 0x80000000ull) {
      errno = ERANGE;
      return INT32_MIN;
    }
    return static_cast<int32_t>(-static_cast<int64_t>(r.magnitude));
  }
  if (r.magnitude > 0x7FFFFFFFull) {
    errno = ERANGE;
    return INT32_MAX;
  }
  return static_cast<int32_t>(r.magnitude);
}

uint32_t plat_strtoul(const char* s, char** end, int base) {
  parsed_number r = parse_number(s, end, base);
  if (r.overflow) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  uint32_t value = static_cast<uint32_t>(r.magnitude);
  // A negative input wraps, so "-1" gives 4294967295.
  return r.negative ? 0u - value : value;
}

int32_t plat_atoi(const char* s) { return plat_strtol(s, nullptr, 10); }

void plat_srand(uint32_t seed) { rand_state = seed; }

int plat_rand() {
  // Each call advances this thread's state and returns bits 16 to 30 of it, a value from 0 to
  // 32767.
  rand_state = rand_state * 214013u + 2531011u;
  return static_cast<int>((rand_state >> 16) & 0x7FFF);
}
