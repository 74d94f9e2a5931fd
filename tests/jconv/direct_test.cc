// The direct loop of plain text against the chain of stages: every option
// it serves must write the same bytes either way, also around the bytes it
// leaves to the main loop and at a small capacity.
#include <gtest/gtest.h>

#include <string>

#include "jconv/jconv_internal.h"
#include "tests/jconv/jconv_test_util.h"

namespace {

using std::string;

string by_chain(const string& in, const char* options, size_t capacity) {
  jconv_direct_loop = false;
  string out(capacity + 1, '#');
  size_t stored = 0, needed = 0;
  int r = jconv_convert(in.data(), in.size(), &out[0], capacity, options,
                        &stored, &needed);
  jconv_direct_loop = true;
  return std::to_string(r) + "/" + std::to_string(needed) + ":" + hex(out);
}

string direct(const string& in, const char* options, size_t capacity) {
  string out(capacity + 1, '#');
  size_t stored = 0, needed = 0;
  int r = jconv_convert(in.data(), in.size(), &out[0], capacity, options,
                        &stored, &needed);
  return std::to_string(r) + "/" + std::to_string(needed) + ":" + hex(out);
}

TEST(DirectLoop, WritesWhatTheChainWrites) {
  const string inputs[] = {
      "plain ASCII\r\n\t\x7F",
      string("nul\0byte", 8),
      "\x82\xA0\x88\x9F\x81\x40\xE0\x40\xFF\xFF\x81\x30",  // Shift_JIS
      "\xA4\xA2\xB0\xA1\x82\xB1\x80\xC1\x88\xC1\x8F\xA1",  // EUC-JP and odd
      "\xE3\x81\x82\xEF\xBD\xB1\xEF\xBE\x9E\xC2\xA2\xF0\x9F\x98\x80\xE3\x81",
      "\xB1\xDE\xB6\xDE\xCA\xDFx\x8E\xB1\x8E\xDE",  // katakana, both codes
      "a\x1b$B$\"\x1b(Bb\x0e\x31\x0f=?ISO-2022-JP?B?GyRCJCIbKEI=?=c",
      "\xA4",
      "\xE3\x81",
  };
  for (const char* in_code : {"S", "E", "W"}) {
    for (const char* out_code : {"s", "e", "j", "w", "jiJoH", "m0w"}) {
      string options = string(in_code) + out_code;
      for (const string& in : inputs) {
        for (size_t capacity : {size_t{0}, size_t{1}, size_t{5}, size_t{200}}) {
          EXPECT_EQ(by_chain(in, options.c_str(), capacity),
                    direct(in, options.c_str(), capacity))
              << options << " [" << hex(in) << "] capacity " << capacity;
        }
      }
    }
  }
}

}  // namespace
