// Input-code detection: what settles the guess, what keeps it open, and
// the hold buffer that waits for it.
#include <gtest/gtest.h>

#include <string>

#include "tests/jconv/jconv_test_util.h"

namespace {

using std::string;

TEST(Detect, GuessesTheInputCode) {
  struct Case {
    string in;
    const char* options;
    string out;
  };
  const Case cases[] = {
      // Pure ASCII never settles and passes unchanged.
      {"plain ASCII\r\n", "", "plain ASCII\r\n"},
      // 0xF0 cannot start Shift_JIS, and 0xA4 cannot start UTF-8.
      {"\xA4\xA2\xF0\xA1", "e", "\xA4\xA2\xF0\xA1"},
      {"\xA4\xA2\xF0\xA1", "", "\x82\xA0\xE8\x9F"},
      // EUC-JP or two half-width katakana: the text ends undecided and the
      // first detector alive, EUC-JP, decodes it.
      {"\xA4\xA2", "w", "\xE3\x81\x82"},
      // The ideographic space rules out Shift_JIS and EUC-JP.
      {"\xE3\x80\x80", "e", "\xA1\xA1"},
      {"ab\xE3\x80\x80"
       "cd",
       "e",
       "ab\xA1\xA1"
       "cd"},
      // 0x82 cannot start EUC-JP or UTF-8.
      {"\x82\xA0\x82\xA2", "e", "\xA4\xA2\xA4\xA4"},
      // Bytes no code has: EUC-JP decodes them (0x80 0xA4 as the single
      // byte 0x24), and an ASCII byte brings the detectors back.
      {"\x80\xA4\xA2", "", "$"},
      {"\x80"
       "a\xA4\xA2",
       "", "a\x82\xA0"},
      // An escape ends the hold; the held bytes are replayed first.
      {"\xA4\xA2\x1b$B$\"\x1b(B", "e", "\xA4\xA2\xA4\xA2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(c.out), hex(conv(c.in, c.options))) << hex(c.in);
}

TEST(Detect, LongUndecidedTextFillsTheHoldAndGoesOn) {
  // EUC-JP and Shift_JIS both read A4 A2 (one kanji or two katakana); the
  // hold buffer fills at 2,048 bytes and the rest follows through the same
  // decoder.
  string in;
  for (int i = 0; i < 3000; i++) in += "\xA4\xA2";
  string out = conv(in, "e");
  EXPECT_EQ(in.size(), out.size());
  EXPECT_TRUE(out == in);
}

TEST(Detect, SettlesLateOnShiftJis) {
  // Undecided until 0x82 0xA0 (0x82 starts no EUC-JP), then the held bytes are
  // replayed as Shift_JIS.
  string in = "\xB1\xB2\x82\xA0";
  EXPECT_EQ(hex("\xA5\xA2\xA5\xA4\xA4\xA2"), hex(conv(in, "e")));
}

}  // namespace
