// Tests of the text helpers: trimming, escaping, URL coding, lines,
// insertion, exchange, splitting and in-place replacement.
#include <string.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "text/text.h"

#include "tests/support/text_bytes.h"

namespace {



// A one-byte string holding NUL, to build cases with embedded NULs that a C string literal would
// cut short.
const std::string NUL(1, '\0');

TEST(TextTrim, DropsBlanksIncludingHighBytes) {
  struct Case {
    std::string in, trimmed, left_trimmed;
  };
  // The cases count NUL, tab, CR, LF, space and bytes from 0x80 up as blank, and 0x7F and '!' as
  // not; trim and ltrim return new texts and leave the original as it was.
  const Case cases[] = {
      {"  \t word \r\n", "word", "word \r\n"},
      {"   ", "", ""},
      {"", "", ""},
      {"a", "a", "a"},
      {"a \xE3\x81\x82", "a", "a \xE3\x81\x82"},  // high bytes are blank
      {"\xE3\x81\x82z", "z", "z"},
      {NUL + NUL + "a b" + NUL, "a b", "a b" + NUL},
      {"\x7F!\x7F", "\x7F!\x7F", "\x7F!\x7F"},  // 127 and 33 are not blank
  };
  for (const Case& c : cases) {
    CText t = text_of(c.in);
    EXPECT_EQ(c.trimmed, bytes(t.trim())) << c.in;
    EXPECT_EQ(c.left_trimmed, bytes(t.ltrim())) << c.in;
    EXPECT_EQ(c.in, bytes(t));
  }
}

TEST(TextHtmlEscape, EscapesFourBytesOverTheWholeLength) {
  struct Case {
    std::string in, out;
  };
  // Only the double quote, ampersand and angle brackets are escaped; an apostrophe stays, an
  // existing entity is escaped again, and bytes after a NUL are still processed.
  const Case cases[] = {
      {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
      {"it's", "it's"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
      {"<" + NUL + ">", "&lt;" + NUL + "&gt;"},
      {"\xE3\x81\x82>", "\xE3\x81\x82&gt;"},
  };
  for (const Case& c : cases) {
    CText r = text_of(c.in).html_escape();
    EXPECT_EQ(c.out, bytes(r)) << c.in;
    EXPECT_EQ('\0', r.buf[r.len]);
  }
}

// The escape goes 16 bytes at a time with the last bytes read as the end
// of the last 16: each escaped byte at each place of texts around those
// sizes, next to another one, against the escape of one byte at a time.
TEST(TextHtmlEscape, EveryEscapedByteAtEveryPlaceOfLongerTexts) {
  // A reference escape of one byte at a time, against which the bulk escape is compared.
  auto one_by_one = [](const std::string& in) {
    std::string out;
    for (char c : in) {
      if (c == '"') out += "&quot;";
      else if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
    }
    return out;
  };
  // These sizes put the escaped byte before, at and after each 16-byte boundary; with n = 17 the
  // last group is bytes 1 to 16, overlapping the first.
  for (size_t n : {15, 16, 17, 31, 32, 33, 47}) {
    for (char escaped : {'"', '&', '<', '>'}) {
      for (size_t at = 0; at < n; at++) {
        std::string in(n, 'x');
        // A NUL and a high byte sit at fixed places, so the bulk scan must neither stop at the NUL
        // nor take the high byte for an escaped one; the '>' after the escaped byte puts two
        // escapes side by side.
        in[n / 2] = NUL[0];
        in[(n * 3) / 4] = '\xE3';
        in[at] = escaped;
        if (at + 1 < n) in[at + 1] = '>';
        CText r = text_of(in).html_escape();
        EXPECT_EQ(one_by_one(in), bytes(r)) << n << " " << at;
        EXPECT_EQ('\0', r.buf[r.len]);
      }
    }
    std::string plain(n, 'p');
    EXPECT_EQ(plain, bytes(text_of(plain).html_escape()));
    std::string all(n, '"');
    EXPECT_EQ(one_by_one(all), bytes(text_of(all).html_escape()));
  }
}

TEST(TextUrlEncode, KeepsTheFixedSetAndEscapesTheRest) {
  struct Case {
    std::string in, out;
  };
  // Letters, digits and the listed punctuation are kept; every other byte becomes % and two hex
  // digits, except NUL, which is copied.
  const Case cases[] = {
      {"a b/c\\d~", "a%20b/c%5cd~"},
      {"\n", "%0A"},
      {"\xE3\x81\x82", "%E3%81%82"},
      {"AZaz09!$()*,-.:;/?@[]^_`{}~", "AZaz09!$()*,-.:;/?@[]^_`{}~"},
      {"+%&=#'\"<>|", "%2B%25%26%3D%23%27%22%3C%3E%7C"},
      {"\x01\x7F\xFF", "%01%7F%FF"},
      {"a" + NUL + "b", "a" + NUL + "b"},  // a NUL is copied as it stands
      {"", ""},
  };
  for (const Case& c : cases) {
    CText r = text_of(c.in).url_encode();
    EXPECT_EQ(c.out, bytes(r)) << c.in;
    EXPECT_EQ('\0', r.buf[r.len]);
  }
}

TEST(TextUrlDecode, DecodesEscapesAndPlusAndDropsCutEscapes) {
  struct Case {
    std::string in, out;
  };
  // Two bytes after each % are read, any non-hex byte as 0: "%G1" is 0 * 16 + 1 = 1, and "%%41"
  // reads % as 0 and 4, giving 4 and leaving the 1 as text. A % with fewer than two bytes after it
  // is dropped, and a NUL in the input ends decoding.
  const Case cases[] = {
      {"a+b%2Fc", "a b/c"},
      {"%41", "A"},
      {"%e3%81%82", "\xE3\x81\x82"},
      {"x%", "x"},
      {"x%4", "x"},
      {"100%", "100"},
      {"%G1", "\x01"},  // a stray byte counts as the digit 0
      {"%zz", NUL},     // and the decoded NUL is part of the result
      {"%%41", "\x04" "1"},
      {"ab" + NUL + "cd", "ab"},
      {"", ""},
  };
  for (const Case& c : cases) {
    CText r = text_of(c.in).url_decode();
    EXPECT_EQ(c.out, bytes(r)) << c.in;
    EXPECT_EQ('\0', r.buf[r.len]);
  }
}

TEST(TextUrlDecode, UndoesUrlEncodeForEveryNonNulByte) {
  std::string all;
  // Bytes 1 to 255 only: NUL is left out because decoding stops at it.
  for (int b = 1; b < 256; b++) all += static_cast<char>(b);
  CText encoded = text_of(all).url_encode();
  EXPECT_EQ(all, bytes(encoded.url_decode()));
}

TEST(TextGetLine, ReturnsOnlyLfEndedLinesWithoutTheirCrs) {
  struct Case {
    std::string text;
    int k;
    std::string line;
  };
  // Only LF-ended lines count; any CRs just before the LF are dropped, a CR elsewhere stays, and
  // an index below zero or past the last ended line gives the empty text.
  const std::string abc = "a\r\nb\r\nc";
  const Case cases[] = {
      {abc, 0, "a"},
      {abc, 1, "b"},
      {abc, 2, ""},  // c has no LF
      {abc, -1, ""},
      {"a\r\r\nb\n", 0, "a"},
      {"a\rb\n", 0, "a\rb"},
      {"\n\nx\n", 1, ""},
      {"\n\nx\n", 2, "x"},
      {"a\n" + NUL + "b\n", 1, ""},  // reading stops at a NUL
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.line, bytes(text_of(c.text).get_line(c.k)))
        << c.text << " line " << c.k;
  }
}

TEST(TextReplaceLine, RebuildsEveryLineWithCrLf) {
  struct Case {
    std::string text;
    const char* line;
    int k;
    bool ok;
    std::string result;
  };
  // The whole text is rebuilt with every line ending CR LF; unlike get_line an unended last line
  // counts, trailing CRs are dropped, and lines after a NUL are lost. A failing call returns false
  // and leaves the text as it was.
  const Case cases[] = {
      {"a\nb\n", "X", 0, true, "X\r\nb\r\n"},
      {"a\r\nb", "X", 1, true, "a\r\nX\r\n"},  // an unended last line counts
      {"a\nb\r\r", "X", 0, true, "X\r\nb\r\n"},
      {"a\n\nc\n", "", 2, true, "a\r\n\r\n\r\n"},
      {"a\nb\n" + NUL + "c\n", "X", 1, true, "a\r\nX\r\n"},
      {"a\nb", "X", 2, false, "a\nb"},
      {"a\nb", "X", -1, false, "a\nb"},
      {"a\n\r", "X", 1, false, "a\n\r"},  // CRs alone after the LF: no line
      {"", "X", 0, false, ""},
  };
  for (const Case& c : cases) {
    CText t = text_of(c.text);
    EXPECT_EQ(c.ok, t.replace_line(c.line, c.k)) << c.text;
    EXPECT_EQ(c.result, bytes(t)) << c.text;
  }
}

TEST(TextReplaceLine, NewLineMayComeFromTheTextItself) {
  CText t("one\ntwo\n");
  // The new line points into t's own buffer ("two\n"), so it must be read before the text is
  // rebuilt; its LF stays as content of the line.
  EXPECT_TRUE(t.replace_line(t.c_str() + 4, 0));
  EXPECT_EQ("two\n\r\ntwo\r\n", bytes(t));
}

TEST(TextInsertText, InsertsAtPosOrAtTheEnd) {
  struct Case {
    std::string text;
    int pos;
    std::string insert, result;
  };
  // insert_text returns a new text and leaves t as it was; a position past the end appends, and
  // NULs in either text are kept.
  const Case cases[] = {
      {"abcd", 2, "X", "abXcd"},
      {"abcd", 4, "X", "abcdX"},
      {"abcd", 0, "X", "Xabcd"},
      {"abcd", 9, "X", "abcdX"},
      {"", 0, "X", "X"},
      {"abcd", 1, "", "abcd"},
      {"a" + NUL + "b", 2, NUL, "a" + NUL + NUL + "b"},
  };
  for (const Case& c : cases) {
    CText t = text_of(c.text);
    EXPECT_EQ(c.result, bytes(t.insert_text(c.pos, text_of(c.insert))))
        << c.text << " at " << c.pos;
    EXPECT_EQ(c.text, bytes(t));
  }
}

TEST(TextJsonEscape, EscapesQuotesAndBackslashesOnly) {
  struct Case { std::string in; std::string out; };
  // Only quote and backslash get a backslash; LF, high bytes, a slash and NUL pass unchanged.
  const Case cases[] = {
      {"", ""},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\\\\", "\\\\\\\\"},
      {"\n\x82\xA0/" + NUL + "\"", "\n\x82\xA0/" + NUL + "\\\""},
  };
  for (const Case& c : cases) {
    CText in;
    in.append_bytes(c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(c.out, bytes(json_escape(in))) << c.in;
  }
}

TEST(TextSwapText, ExchangesWholeContents) {
  CText a("short");
  CText b = text_of("lon" + NUL + "ger text");
  // The contents swap whole, length and terminating NUL included, whatever the two sizes.
  swap_text(a, b);
  EXPECT_EQ("lon" + NUL + "ger text", bytes(a));
  EXPECT_EQ("short", bytes(b));
  EXPECT_EQ('\0', a.buf[a.len]);
  EXPECT_EQ('\0', b.buf[b.len]);
}

TEST(TextSplitFirst, SplitsAtTheFirstSeparatorOnly) {
  struct Case {
    const char* in;
    const char* separator;
    const char* head;
    const char* rest;
    int rc;
  };
  // On success head gets the part before the first separator and text keeps what follows it; with
  // no separator head gets the whole input, text becomes empty and -1 is returned.
  const Case cases[] = {
      {"x=1&y=2&z", "&", "x=1", "y=2&z", 0},
      {"x=1", "&", "x=1", "", -1},
      {"&", "&", "", "", 0},
      {"x=1&", "&", "x=1", "", 0},
      {"", "&", "", "", -1},
      {"x&&y", "&&", "x", "&y", 0},  // the rest begins after one byte
  };
  for (const Case& c : cases) {
    CText head("old head"), text(c.in);
    EXPECT_EQ(c.rc, split_first(c.separator, &head, &text)) << c.in;
    EXPECT_EQ(c.head, bytes(head)) << c.in;
    EXPECT_EQ(c.rest, bytes(text)) << c.in;
  }
}

TEST(TextReplaceAll, ReplacesInPlaceWithinTheGivenRoom) {
  struct Case {
    const char* text;
    const char* before;
    const char* after;
    const char* result;
  };
  // Matches are found left to right without overlap ("aaa" gives "ba"); a longer after shifts the
  // tail right and a shorter one left, within the caller's buffer.
  const Case cases[] = {
      {"a\tb\tc", "\t", " ", "a b c"},
      {"abab", "ab", "abab", "abababab"},  // no loop into an inserted after
      {"aXbXc", "X", "", "abc"},
      {"aaa", "aa", "b", "ba"},
      {"aaaa", "aa", "aaa", "aaaaaa"},
      {"abcabc", "abc", "xyz", "xyzxyz"},
      {"ab", "ab", "", ""},
      {"aXXbbbbbbbbXXc", "XX", "", "abbbbbbbbc"},  // overlapping moves
      {"aXbbbbbbbbXc", "X", "YY", "aYYbbbbbbbbYYc"},
      {"<a href=x><a href=y>", "href=", "href=/-.-/",
       "<a href=/-.-/x><a href=/-.-/y>"},
      {"no match", "zz", "a long replacement", "no match"},
      {"xyz", "", "Q", "xyz"},
      {"", "a", "b", ""},
  };
  for (const Case& c : cases) {
    char buf[128];
    // Filling buf with '#' first lets the check below see any byte written past the longer of the
    // old and the new text.
    memset(buf, '#', sizeof buf);
    strcpy(buf, c.text);
    replace_all(buf, c.before, c.after);
    EXPECT_STREQ(c.result, buf) << c.text;
    // Past the longer of the old and the new text, nothing may change.
    size_t used = std::max(strlen(c.text), strlen(c.result)) + 1;
    EXPECT_EQ(std::string(sizeof buf - used, '#'),
              std::string(buf + used, sizeof buf - used))
        << c.text;
  }
}

}  // namespace
