// The output side: katakana widening with sound marks, the encoders'
// shifts and unwritable pairs, and ROT applied twice.
#include <gtest/gtest.h>

#include <string>

#include "tests/jconv/jconv_test_util.h"

namespace {

using std::string;

TEST(Encode, HalfWidthKatakanaWiden) {
  struct Case {
    string in;
    string out;
  };
  const Case cases[] = {
      {"\xB6\xDE", "\xA5\xAC"},          // KA + voiced mark: GA
      {"\xCA\xDF", "\xA5\xD1"},          // HA + semi-voiced mark: PA
      {"\xCA\xDE", "\xA5\xD0"},          // HA + voiced mark: BA
      {"\xB6\xDF", "\xA5\xAB\xA1\xAC"},  // KA has no semi-voiced form
      {"\xB3\xDE", "\xA5\xF4"},          // U + voiced mark: VU
      {"\xB6", "\xA5\xAB"},              // pending at the end
      {"\xB6^", "\xA5\xAB^"},
      {"\xB6\xB6\xDE", "\xA5\xAB\xA5\xAC"},
      {"\xDE", "\xA1\xAB"},  // a lone mark: its spacing form
      {"\xA1\xB0\xDD", "\xA1\xA3\xA1\xBC\xA5\xF3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(c.out), hex(conv(c.in, "Se"))) << hex(c.in);
}

TEST(Encode, EncodersAndTheirShifts) {
  struct Case {
    string in;
    const char* options;
    string out;
  };
  const Case cases[] = {
      {"a\xA4\xA2"
       "b",
       "Ej", "a\x1b$B$\"\x1b(Bb"},
      {"\xA4\xA2\xA4\xA4", "Ej", "\x1b$B$\"$$\x1b(B"},
      {"\xA4\xA2\n\xA4\xA2", "Ej", "\x1b$B$\"\x1b(B\n\x1b$B$\"\x1b(B"},
      // An 8-bit byte changes the mode without closing the kanji shift.
      {"\x1b$B$\"\x0e\x41", "lj", "\x1b$B$\"\xC1"},
      {"\xA1\xC1", "Ew", "\xE3\x80\x9C"},  // 0x2141 is U+301C
      {"\xA9\xA1", "Ew", "\xC0\x80"},      // an unassigned cell
      {"\xA9\xA1", "Ew16", string("\0\0", 2)},
      // Shift_JIS and EUC-JP write any 7-bit pair, assigned or not.
      {"\xA9\xA1", "Ee", "\xA9\xA1"},
      {"\xA9\xA1", "Ej", "\x1b$B\x29\x21\x1b(B"},
      {"\xA9\xA1", "Es", "\x85\x40"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(c.out), hex(conv(c.in, c.options)))
        << hex(c.in) << " / " << c.options;
}

TEST(Encode, RotTwiceGivesTheTextBack) {
  const string in = "Hello, World! \xA4\xA2\xB0\xA1 ~{}";
  for (const char* code : {"E", "Ee"}) {
    string once = conv(in, (string(code) + "re").c_str());
    EXPECT_NE(hex(conv(in, "Ee")), hex(once));
    EXPECT_EQ(hex(conv(in, "Ee")), hex(conv(once, "Ere"))) << code;
  }
}

}  // namespace
