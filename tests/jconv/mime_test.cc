// MIME encoded words: decoding strict, loose and whole-input, and writing
// header words with folding and body streams.
#include <gtest/gtest.h>

#include <string>

#include "tests/jconv/jconv_test_util.h"

namespace {

using std::string;

const string WORD_A = "=?ISO-2022-JP?B?GyRCJCIbKEI=?=";  // hiragana A

struct Case {
  string in;
  const char* options;
  string out;
};

void expect_cases(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const Case& c = cases[i];
    EXPECT_EQ(hex(c.out), hex(conv(c.in, c.options)))
        << "case " << i << ": " << c.in << " / " << c.options;
  }
}

TEST(MimeDecode, Words) {
  const Case cases[] = {
      {WORD_A, "", "\x82\xA0"},
      {"=?iso-2022-jp?b?GyRCJCIbKEI=?=", "", "\x82\xA0"},
      {"Subject: " + WORD_A + " end", "",
       "Subject: \x82\xA0"
       "end"},
      {WORD_A + "   " + WORD_A, "", "\x82\xA0\x82\xA0"},
      {"=?ISO-2022-JP?B?GyRCJCIkJCQmJCgkKhsoQg==?=", "e",
       "\xA4\xA2\xA4\xA4\xA4\xA6\xA4\xA8\xA4\xAA"},
      {"=?UTF-8?B?44GC?=", "We", "\xA4\xA2"},
      {"=?ISO-2022-JP?Q?=1B$B$\"=1B(B?=", "", "\x82\xA0"},
      {"=?ISO-8859-1?Q?ab=\r\ncd?=", "", "abcd"},
      {"=?ISO-8859-1?Q?caf=E9_x?=", "l", "caf\xE9 x"},
      // The end of the input inside a Q word ends it with nothing more.
      {"=?ISO-8859-1?Q?ab?", "", "ab"},
      {"=?ISO-8859-1?Q?ab= ", "", "ab"},
      {"=?ISO-8859-1?Q?ab= c", "", "ab "},
      {"=?ISO-8859-1?Q?a?b?=", "", "a?b"},
      {"ab?", "mQ", "ab"},
      // Not words: passed unchanged.
      {"=?X-UNKNOWN?B?GyRCJCIbKEI=?=", "", "=?X-UNKNOWN?B?GyRCJCIbKEI=?="},
      {"=?ISO-2022-JP?B?Gy RCJ?=", "", "=?ISO-2022-JP?B?Gy RCJ?="},
      {"=?ISO-2022-JP?B?GyRC", "", "=?ISO-2022-JP?B?GyRC"},
      {"a=b", "", "a=b"},
      {"=", "", "="},
      {"=?", "", "=?"},
      {WORD_A, "m0", WORD_A},
      // Loose: any charset name, read by the input decoder.
      {"=?X-UNKNOWN?B?GyRCJCIbKEI=?=", "mN", "\x82\xA0"},
      {"=?abc def", "mN", "=?abc def"},
      {"=?abc=x", "mN", "=?abc=x"},
      {"=?ABCDEFGHIJKLMNOPQ?B?YWJj?=", "mN", "=?ABCDEFGHIJKLMNOPQ?B?YWJj?="},
      // A name of 16 characters leaves no look at the byte after the
      // letter: it is dropped, whatever it is. Shorter names are checked.
      {"=?ABCDEFGHIJKLMNOP?B?YWJj?=", "mN", "abc"},
      {"=?ABCDEFGHIJKLMNOP?BXYWJj?=", "mN", "abc"},
      {"=?ABCDEFGHIJKLMNO?BXYWJj?=", "mN", "=?ABCDEFGHIJKLMNO?BXYWJj?="},
      // The whole input as one stream.
      {"YWJj", "mB", "abc"},
      {"YWJj\r\nYWJj", "mB", "abcabc"},
      {"a=3Db_c", "mQ", "a=b c"},
      // A blank inside a group: strict decoding answers it and loses the
      // group, loose decoding skips it.
      {"YW Jj", "mB", " "},
      {"YW Jj", "mNmB", "abc"},
      // After a Q word, B words are decoded without look-ahead, so a blank
      // inside a group ends the word and the rest is plain text.
      {"=?ISO-8859-1?Q?a?= =?ISO-2022-JP?B?GyR CJCIbKEI=?=", "",
       "a CJCIbKEI=?="},
  };
  expect_cases(cases, sizeof cases / sizeof *cases);
}

TEST(MimeDecode, AWordLongerThanTheRingPassesUnchanged) {
  string word = "=?UTF-8?B?" + string(1200, 'Q') + "?=";
  EXPECT_TRUE(conv(word, "") == word);
}

TEST(MimeEncode, HeaderWords) {
  const Case cases[] = {
      {"\xA4\xA2", "EM", "=?SHIFT_JIS?B?gqA=?= "},
      {"\xA4\xA2", "EeM", "=?EUC-JP?B?pKI=?= "},
      {"\xA4\xA2", "EwM", "=?UTF-8?B?44GC?= "},
      {"\xA4\xA2", "EjM", "=?ISO-2022-JP?B?GyRCJCIbKEI=?= "},
      {"caf\xE9", "lM", "caf=?ISO-8859-1?Q?=E9?= "},
      {"a \xA4\xA2 b", "EM", "a =?SHIFT_JIS?B?gqA=?=  b"},
      {"plain", "M", "plain"},
  };
  expect_cases(cases, sizeof cases / sizeof *cases);
}

TEST(MimeEncode, HeaderWordsDecodeBack) {
  string in = "ab \xA4\xA2\xA4\xA4";
  // The charset of a word only marks it: the bytes it holds are guessed
  // or read as the option letter says, like any input.
  struct Way {
    const char* there;
    const char* back;
  };
  for (const Way& w :
       {Way{"EM", ""}, Way{"EjM", ""}, Way{"EeM", ""}, Way{"EwM", "W"}}) {
    string words = conv(in, w.there);
    EXPECT_EQ(hex(conv(in, "E")), hex(conv(words, w.back))) << w.there;
  }
}

TEST(MimeEncode, LongHeadersFold) {
  string in = "Subject:";
  for (int i = 0; i < 40; i++) in += " \xA4\xA2\xA4\xA4 word";
  string folded = conv(in, "EjM");
  size_t start = 0, lines = 0;
  while (start < folded.size()) {
    size_t end = folded.find('\n', start);
    if (end == string::npos) end = folded.size();
    // A word closes after the column passed 66, with its last group and
    // closing escape.
    EXPECT_LE(end - start, 86u) << folded.substr(start, end - start);
    start = end + 1;
    lines++;
  }
  EXPECT_GT(lines, 5u);
  // Decoded, the folds remain as line ends and tabs; the words hold the
  // whole text.
  string decoded = conv(folded, "");
  string unfolded;
  for (char c : decoded)
    if (c != '\n' && c != '\t') unfolded += c;
  string plain;
  for (char c : conv(in, "E"))
    if (c != ' ') plain += c;
  string unfolded_plain;
  for (char c : unfolded)
    if (c != ' ') unfolded_plain += c;
  EXPECT_EQ(hex(plain), hex(unfolded_plain));
}

TEST(MimeEncode, ALongRunOfKanjiFoldsBetweenWordsInEveryCode) {
  string in;
  for (int i = 0; i < 30; i++) in += "\xA4\xA2";
  struct Way {
    const char* there;
    const char* back;
  };
  for (const Way& w : {Way{"EM", ""}, Way{"EeM", ""}, Way{"EwM", "W"},
                       Way{"EjM", ""}}) {
    string folded = conv(in, w.there);
    // Lines of whole words, each fold a plain LF and TAB between two.
    string decoded;
    size_t start = 0, folds = 0;
    for (;;) {
      size_t fold = folded.find("\n\t", start);
      string line = folded.substr(start, fold - start);
      EXPECT_EQ(0u, line.find("=?")) << w.there << ": " << line;
      EXPECT_EQ(line.size() - 3, line.find("?= ")) << w.there << ": " << line;
      EXPECT_EQ(string::npos, line.find_first_of("\n\t")) << w.there;
      decoded += conv(line, w.back);
      if (fold == string::npos) break;
      start = fold + 2;
      folds++;
    }
    EXPECT_GE(folds, 1u) << w.there;
    EXPECT_EQ(hex(conv(in, "E")), hex(decoded)) << w.there;
  }
}

TEST(MimeEncode, BodyStreams) {
  string in(200, 'a');
  string b = conv(in, "MB");
  EXPECT_NE('\n', b.back());
  string joined;
  size_t start = 0;
  while (start < b.size()) {
    size_t end = b.find('\n', start);
    if (end == string::npos) end = b.size();
    size_t n = end - start;
    if (end != b.size()) {
      EXPECT_TRUE(n == 72 || n == 73) << n;
    }
    joined += b.substr(start, n);
    start = end + 1;
  }
  EXPECT_EQ(268u, joined.size());
  EXPECT_TRUE(conv(joined, "mB") == in);
  EXPECT_EQ("caf=E9", conv("caf\xE9", "lMQ"));
  EXPECT_EQ(hex("gqA="), hex(conv("\xA4\xA2", "EMB")));
}

}  // namespace
