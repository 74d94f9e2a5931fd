// Test support for the converter: conversions of byte strings, NULs
// included, with room enough for any result.
#ifndef TESTS_JCONV_JCONV_TEST_UTIL_H
#define TESTS_JCONV_JCONV_TEST_UTIL_H

#include <string>
#include <vector>

#include "jconv/jconv.h"

inline std::string conv(const std::string& in, const char* options,
                        int* result = nullptr) {
  std::vector<char> out(in.size() * 32 + 64);
  size_t stored = 0;
  int r = jconv_convert(in.data(), in.size(), out.data(), out.size(), options,
                        &stored);
  if (result) *result = r;
  return std::string(out.data(), stored);
}

// Bytes written as hex pairs, for readable failures.
inline std::string hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    if (!h.empty()) h += ' ';
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

#endif
