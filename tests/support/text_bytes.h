// Test support: texts and std::strings holding the same bytes, NULs
// included.
#ifndef TESTS_SUPPORT_TEXT_BYTES_H
#define TESTS_SUPPORT_TEXT_BYTES_H

#include <string>

#include "text/text.h"

inline std::string bytes(const CText& t) { return std::string(t.buf, t.len); }

inline CText text_of(const std::string& s) {
  CText t;
  t.append_bytes(s.data(), static_cast<int>(s.size()));
  return t;
}

#endif
