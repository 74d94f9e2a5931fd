// Tests of CText itself: growth and capacities, copies and moves,
// concatenation, formatted output, byte access and ordering.
#include "text/text.h"

#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/text_bytes.h"

namespace {



void expect_empty(const CText& t) {
  EXPECT_EQ(0, t.len);
  EXPECT_EQ(1, t.cap);
  EXPECT_STREQ("", t.buf);
}

// Built from nothing or from "", a text has cap 1, just the NUL; from "abc" it has cap 4, the
// three bytes and a NUL exactly, with no rounding up.
TEST(TextConstruct, EmptyAndExactCapacities) {
  expect_empty(CText());
  expect_empty(CText(""));
  CText abc("abc");
  EXPECT_EQ(3, abc.len);
  EXPECT_EQ(4, abc.cap);
  EXPECT_STREQ("abc", abc.buf);
}

// From cap 1 the first append steps to 17, room for 16 bytes and the NUL, so appends two to
// sixteen fit; the seventeenth steps to 33, that is 2 × 16 + 1.
TEST(TextGrowth, AppendCharGrowsInSixteenByteSteps) {
  CText t;
  t.append_char('a');
  EXPECT_EQ(17, t.cap);
  const char* first_buf = t.buf;
  for (int i = 0; i < 15; i++) t.append_char('b');
  EXPECT_EQ(16, t.len);
  EXPECT_EQ(first_buf, t.buf) << "bytes 2 to 16 must not reallocate";
  t.append_char('c');
  EXPECT_EQ(33, t.cap);
  EXPECT_EQ("a" + std::string(15, 'b') + "c", bytes(t));
  EXPECT_EQ('\0', t.buf[t.len]);
}

TEST(TextGrowth, ReserveIsExactAndNeverShrinks) {
  CText t("abc");
  const char* before = t.buf;
  // reserve(n) makes room for n bytes plus the NUL, so reserve(3) on cap 4 already fits and keeps
  // the buffer, while reserve(4) needs cap 5.
  t.reserve(3);
  EXPECT_EQ(4, t.cap);
  EXPECT_EQ(before, t.buf);
  t.reserve(4);  // n == cap: room for n bytes plus the NUL
  EXPECT_EQ(5, t.cap);
  t.reserve(100);
  EXPECT_EQ(101, t.cap);
  EXPECT_EQ("abc", bytes(t));
  t.reserve(10);
  EXPECT_EQ(101, t.cap);
}

// Large buffers grow in place where they can: the text, its NUL and its
// exact capacity are as for a buffer copied, from a pool block or a large
// buffer, and a text appended to itself still reads its old bytes.
TEST(TextGrowth, LargeBuffersKeepTheirBytesThroughEveryGrowth) {
  // The pairs cross cap 256 to 257, where 256 is BLOCK_POOL_MAX in block_pool.h, and go on to
  // sizes far past it, so growth both inside and across that size is covered.
  const struct {
    int from, to;
  } cases[] = {{100, 255}, {200, 256}, {255, 300}, {256, 257},
               {300, 5000}, {5000, 300000}, {300000, 300001}};
  for (const auto& c : cases) {
    std::string want;
    for (int i = 0; i < c.from; i++) want += static_cast<char>('a' + i % 26);
    CText t(want.c_str());
    t.reserve(c.to);
    EXPECT_EQ(c.to + 1, t.cap) << c.from << " to " << c.to;
    EXPECT_EQ(want, bytes(t)) << c.from << " to " << c.to;
    EXPECT_EQ('\0', t.buf[t.len]);
    // The source is the text's own buffer, so growth must read the old bytes before it frees them.
    t += t.c_str();
    EXPECT_EQ(want + want, bytes(t)) << c.from << " to " << c.to;
    CText copy(t);
    // Asking for len more bytes forces the copy to grow, showing that a copied buffer grows like
    // any other.
    copy.reserve_more(copy.len);
    EXPECT_EQ(want + want, bytes(copy));
  }
}

TEST(TextGrowthDeathTest, BrokenInvariantEndsTheProcess) {
  // len == cap leaves no room for the NUL; reserve must notice this, print len and cap ("4 4") to
  // stdout and exit with code 1. dup2 sends stdout to stderr, which EXPECT_EXIT matches.
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the message goes to stdout; let the matcher see it
        CText t("abc");
        t.len = t.cap;
        t.reserve(1);
      },
      testing::ExitedWithCode(1), "^not good 4 4$");
}

TEST(TextCopy, KeepsCapacityAndTheBytesBehindTheText) {
  CText t("abc");
  t.reserve(63);
  // The byte past the text shows that a copy takes over the whole allocation, all cap bytes, and
  // not just len + 1.
  t.buf[10] = 'x';  // beyond the text, inside the allocation
  CText copy(t);
  EXPECT_EQ(64, copy.cap);
  EXPECT_EQ("abc", bytes(copy));
  EXPECT_EQ('x', copy.buf[10]);
  EXPECT_NE(t.buf, copy.buf);

  CText big_empty;
  big_empty.reserve(63);
  // An empty text is copied at cap 1 even when its source has reserved 64 bytes.
  expect_empty(CText(big_empty));
}

TEST(TextCopy, CopyKeepsNulsInside) {
  CText t = text_of(std::string("a\0b", 3));
  CText copy(t);
  EXPECT_EQ(std::string("a\0b", 3), bytes(copy));
}

TEST(TextAssign, CopiesTheWholeAllocation) {
  CText src("abc");
  src.reserve(20);
  CText dst("zz");
  dst.assign(src);
  EXPECT_EQ("abc", bytes(dst));
  EXPECT_EQ(22, dst.cap);  // room for src's 21 bytes and a NUL

  CText big("a long text that has a large buffer");
  int cap = big.cap;
  // Assigning a shorter text reuses the larger buffer, so cap stays as it was.
  big.assign(CText("x"));
  EXPECT_EQ("x", bytes(big));
  EXPECT_EQ(cap, big.cap);
}

TEST(TextAssign, SelfAssignmentKeepsTheValue) {
  CText t("hello");
  CText& same = t;
  t = same;
  EXPECT_EQ("hello", bytes(t));
  t.assign(t.c_str());
  EXPECT_EQ("hello", bytes(t));
  t.assign(t.c_str() + 2);  // overlapping source inside the text
  EXPECT_EQ("llo", bytes(t));
}

TEST(TextAssign, FromCString) {
  CText t("a much longer text than the next one");
  int cap = t.cap;
  // Same as assign: the old, larger buffer is kept rather than shrunk.
  t = "ab";
  EXPECT_EQ("ab", bytes(t));
  EXPECT_EQ(cap, t.cap);
  t.assign("");
  EXPECT_EQ(0, t.len);
  EXPECT_STREQ("", t.buf);
}

TEST(TextMove, LeavesTheSourceAnEmptyUsableText) {
  CText src("payload");
  const char* payload_buf = src.buf;
  CText dst(std::move(src));
  EXPECT_EQ(payload_buf, dst.buf);
  EXPECT_EQ("payload", bytes(dst));
  expect_empty(src);  // NOLINT: the moved-from text stays valid
  src += "again";
  EXPECT_EQ("again", bytes(src));

  CText other("other");
  other = std::move(dst);
  EXPECT_EQ("payload", bytes(other));
  // After a move-assignment the source is only checked to be consistent, with len matching strlen;
  // its bytes are not pinned down.
  EXPECT_EQ(dst.len, static_cast<int>(strlen(dst.buf)));  // NOLINT
}

TEST(TextConcat, OperandsStayAndNulsOfATextRightOperandAreKept) {
  CText left("ab");
  CText right = text_of(std::string("c\0d", 3));
  // The right operand is a text, so it is copied by its len and its inner NUL survives.
  CText sum = left + right;
  EXPECT_EQ(std::string("abc\0d", 5), bytes(sum));
  EXPECT_EQ('\0', sum.buf[sum.len]);
  EXPECT_EQ("ab", bytes(left));
  EXPECT_EQ(3, right.len);

  EXPECT_EQ("abc", bytes(left + "c\0d"));  // a C string ends at its NUL
  EXPECT_EQ(std::string("xc\0d", 4), bytes("x" + right));
  EXPECT_EQ(std::string("c\0d", 3), bytes("" + right));
  EXPECT_EQ("ab", bytes(CText() + left));
}

TEST(TextConcat, CapacitiesFollowTheRightOperandsLength) {
  CText left("ab");
  EXPECT_EQ(6, (left + CText("cd")).cap);  // reserve(n + 1) for n = 4
  // With a C-string right operand the result is exact, 4 bytes plus a NUL, whereas a text operand
  // gives one more.
  EXPECT_EQ(5, (left + "cd").cap);
  EXPECT_EQ(6, ("ab" + CText("cd")).cap);
}

TEST(TextAppend, PlusEqualsAndAppendBytes) {
  CText t;
  t += "ab";
  t += "";
  t += "cd";
  EXPECT_EQ("abcd", bytes(t));
  // append_bytes copies by count, so the NUL in the middle is kept.
  t.append_bytes("e\0f", 3);
  EXPECT_EQ(std::string("abcde\0f", 7), bytes(t));
  EXPECT_EQ('\0', t.buf[t.len]);
}

TEST(TextAppend, SourceInsideTheTextSurvivesGrowth) {
  CText t("abcdef");
  t += t.c_str();  // must grow, and reads its own old buffer
  EXPECT_EQ("abcdefabcdef", bytes(t));
  // The source lies inside the text itself, three bytes behind its start.
  t.append_bytes(t.buf + 3, 3);
  EXPECT_EQ("abcdefabcdefdef", bytes(t));
}

TEST(TextClear, KeepsTheBuffer) {
  CText t;
  t.reserve(500);
  t += "something";
  char* buf = t.buf;
  // clear only resets len and the NUL; the 501-byte buffer stays for reuse.
  t.clear();
  EXPECT_EQ(0, t.len);
  EXPECT_EQ(501, t.cap);
  EXPECT_EQ(buf, t.buf);
  EXPECT_STREQ("", t.buf);
}

TEST(TextFormat, ReplacesThenAppends) {
  CText t("previous contents, longer than the number");
  // format drops the old contents and returns the number of bytes written.
  EXPECT_EQ(5, format(&t, "%d", 12345));
  EXPECT_EQ("12345", bytes(t));
  EXPECT_EQ(2, append_format(&t, "%s", "ab"));
  EXPECT_EQ("12345ab", bytes(t));
  EXPECT_EQ(7, t.len);
  // Empty output appends nothing and returns 0.
  EXPECT_EQ(0, append_format(&t, "%s", ""));
  EXPECT_EQ("12345ab", bytes(t));
}

TEST(TextFormat, GrowsToTheMeasuredSize) {
  CText t;
  EXPECT_EQ(3, format(&t, "%zu", static_cast<size_t>(123)));
  EXPECT_EQ(5, t.cap);  // reserve(n + 1)
  std::string long_arg(1000, 'q');
  EXPECT_EQ(1002, format(&t, "<%s>", long_arg.c_str()));
  EXPECT_EQ("<" + long_arg + ">", bytes(t));
  EXPECT_EQ(1003, append_format(&t, "[%s]%c", long_arg.c_str(), '!'));
  EXPECT_EQ(2005, t.len);
  EXPECT_EQ("[" + long_arg + "]!", bytes(t).substr(1002));
}

TEST(TextFormat, ArgumentInsideTheTextSurvivesGrowth) {
  CText t("abc");
  EXPECT_EQ(3, append_format(&t, "%s", t.c_str()));
  EXPECT_EQ("abcabc", bytes(t));
  // The argument is read from the very buffer that format overwrites: "abcabc" followed by "xy"
  // gives 8.
  EXPECT_EQ(8, format(&t, "%s%s", t.c_str(), "xy"));
  EXPECT_EQ("abcabcxy", bytes(t));
}

TEST(TextFormat, OutputOfEverySizeNearOnePassAndArgumentsInsideTheText) {
  // Output lengths are chosen around 256 bytes, along with 0 and one long case.
  for (size_t n : {0u, 1u, 254u, 255u, 256u, 257u, 600u}) {
    std::string arg(n, 'k');
    CText t("ab");
    EXPECT_EQ(static_cast<int>(n) + 1, append_format(&t, "%s!", arg.c_str()));
    EXPECT_EQ("ab" + arg + "!", bytes(t)) << n;
    // For n = 0 the text "ab!" has len 3 and cap 5: each case ends at cap len + 2.
    EXPECT_EQ(static_cast<int>(n) + 5, t.cap) << n;  // exact, as measured
    // The text's own bytes as the argument, written behind and over them.
    int before = t.len;
    EXPECT_EQ(before, append_format(&t, "%s", t.c_str())) << n;
    std::string twice = "ab" + arg + "!ab" + arg + "!";
    EXPECT_EQ(twice, bytes(t)) << n;
    // After doubling, len is 2 × before, and "%s-%s" writes two copies of it plus the dash. For n
    // = 0, before is 3, so 6 + 1 + 6 = 13 = 4 × 3 + 1.
    EXPECT_EQ(4 * before + 1, format(&t, "%s-%s", t.c_str(), t.c_str())) << n;
    EXPECT_EQ(twice + "-" + twice, bytes(t)) << n;
  }
}

TEST(TextByteAt, OutOfRangeGivesFFAndAMessage) {
  CText t = text_of(std::string("a\0\xE3", 3));
  EXPECT_EQ('a', t.byte_at(0));
  EXPECT_EQ('\0', t.byte_at(1));
  EXPECT_EQ('\xE3', t.byte_at(2));

  // One past the end, a negative index, and one far beyond the text.
  const int bad[] = {3, -1, 1 << 30};
  for (int i : bad) {
    testing::internal::CaptureStderr();
    char c = t.byte_at(i);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ('\xFF', c) << i;
    // The message must begin with "out bound: " and end with a newline; the text itself is left
    // untouched.
    EXPECT_EQ(0u, err.find("out bound: ")) << i << ": " << err;
    EXPECT_EQ('\n', err.back()) << i;
  }
  EXPECT_EQ(std::string("a\0\xE3", 3), bytes(t));
}

TEST(TextCompare, BytewiseUnsignedUpToTheFirstNul) {
  struct Case {
    std::string a, b;
    int sign;
  };
  const Case cases[] = {
      {"ab", "abc", -1},
      {"abc", "abd", -1},
      {"abd", "abc", 1},
      {"abc", "abc", 0},
      {"", "", 0},
      {"", "a", -1},
      {"\xE3", "z", 1},  // bytes compare unsigned
      {"~", "\x80", -1},
      {std::string("a\0x", 3), std::string("a\0y", 3), 0},
      {std::string("a\0x", 3), "a", 0},
  };
  for (const Case& c : cases) {
    int r = text_compare(text_of(c.a), text_of(c.b));
    // Only the sign of text_compare's result is fixed, so it is folded to -1, 0 or 1.
    int sign = (r > 0) - (r < 0);
    EXPECT_EQ(c.sign, sign) << c.a << " vs " << c.b;
    EXPECT_EQ(c.sign < 0, text_of(c.a) < text_of(c.b)) << c.a;
    EXPECT_EQ(c.sign == 0, text_of(c.a) == text_of(c.b)) << c.a;
  }
}

TEST(TextCompare, OrdersMapKeys) {
  std::map<CText, int> m;
  m[CText("abd")] = 3;
  m[CText("\xE3\x81\x82")] = 4;
  m[CText("abc")] = 2;
  m[CText("ab")] = 1;
  m[CText("abc")] = 5;  // an equal key replaces
  std::string order;
  for (const auto& kv : m) order += std::to_string(kv.second);
  // Keys go "ab" (1), "abc" (5, replacing 2), "abd" (3), and then the key beginning 0xE3 (4),
  // since its first byte is above 'a'.
  EXPECT_EQ("1534", order);
}

// ---- the longest text ---------------------------------------------------

// A text of TEXT_MAX_LEN - slack bytes in the largest buffer, written only
// at its end, so that the limit is reached without touching 2 GiB.
CText near_limit_text(int slack) {
  CText t;
  // The successful cases below expect cap INT32_MAX, so TEXT_MAX_LEN is INT32_MAX - 1, and
  // reserving it takes the largest buffer.
  EXPECT_EQ(0, t.reserve(TEXT_MAX_LEN));
  // len is set directly and only the terminator is written, so the gigabytes in between are never
  // touched.
  t.len = TEXT_MAX_LEN - slack;
  t.buf[t.len] = '\0';
  return t;
}

TEST(TextLimit, GrowthPastTheLongestTextIsRefusedAndLeavesTheText) {
  struct Case {
    const char* what;
    int slack;
    int (*op)(CText* t);
    int rc;  // TEXT_TOO_LONG when refused
  };
  // A slack of 5 leaves room for exactly five bytes: six are refused and five reach the limit. A
  // negative count, and a reserve of INT32_MAX (which needs INT32_MAX + 1 bytes with the NUL), are
  // refused too.
  const Case cases[] = {
      {"append_bytes past", 5,
       [](CText* t) { return t->append_bytes("abcdef", 6); }, TEXT_TOO_LONG},
      {"append_bytes to the limit", 5,
       [](CText* t) { return t->append_bytes("abcde", 5); }, 0},
      {"append_bytes, negative count", 5,
       [](CText* t) { return t->append_bytes("a", -1); }, TEXT_TOO_LONG},
      {"append_char at the limit", 0,
       [](CText* t) { return t->append_char('a'); }, TEXT_TOO_LONG},
      {"append_char to the limit", 1,
       [](CText* t) { return t->append_char('a'); }, 0},
      {"reserve of 2^31 - 1", 5,
       [](CText* t) { return t->reserve(INT32_MAX); }, TEXT_TOO_LONG},
      {"reserve past 32 bits", 5,
       [](CText* t) { return t->reserve(int64_t{1} << 40); }, TEXT_TOO_LONG},
      {"operator+=", 5,
       [](CText* t) {
         *t += "abcdef";
         // operator+= returns no code, so the refusal is read from the flag.
         return text_refused() ? TEXT_TOO_LONG : 0;
       },
       TEXT_TOO_LONG},
      {"reserve_more past", 5,
       [](CText* t) { return t->reserve_more(6); }, TEXT_TOO_LONG},
      {"append_format", 5,
       [](CText* t) { return append_format(t, "%s", "abcdef"); },
       TEXT_TOO_LONG},
  };
  for (const Case& c : cases) {
    CText t = near_limit_text(c.slack);
    // The flag stays set until it is cleared, so it is cleared around each case to keep one case's
    // refusal from showing in the next.
    clear_text_refused();
    const char* buf = t.buf;
    EXPECT_EQ(c.rc, c.op(&t)) << c.what;
    EXPECT_EQ(c.rc != 0, text_refused()) << c.what;
    if (c.rc != 0) {
      EXPECT_EQ(TEXT_MAX_LEN - c.slack, t.len) << c.what;
      // A refusal leaves len, buffer and NUL exactly as they were.
      EXPECT_EQ(buf, t.buf) << c.what << ": a refusal must not reallocate";
    } else {
      EXPECT_EQ(TEXT_MAX_LEN, t.len) << c.what;
      EXPECT_EQ(INT32_MAX, t.cap) << c.what;
    }
    EXPECT_EQ('\0', t.buf[t.len]) << c.what;
    clear_text_refused();
  }
}

TEST(TextGrowth, ReserveMoreDoublesTheCapacity) {
  CText t("abc");
  EXPECT_EQ(0, t.reserve_more(0));
  EXPECT_EQ(4, t.cap);
  // len 3 plus 1 more fits in 4 bytes, yet cap doubles from 4 to 8, plus the NUL, giving 9. Asking
  // for 100 more gives 3 + 100 = 103, past 8 × 2, so exactly 104.
  EXPECT_EQ(0, t.reserve_more(1));  // 4 bytes: twice the old capacity
  EXPECT_EQ(9, t.cap);
  EXPECT_EQ(0, t.reserve_more(100));  // more than twice: what is asked
  EXPECT_EQ(104, t.cap);
  EXPECT_EQ("abc", bytes(t));
}

TEST(TextLimit, RefusedConcatenationGivesTheLeftOperandAlone) {
  CText big = near_limit_text(5);
  clear_text_refused();
  // The right operand would take the result past the limit, so only the left operand's bytes come
  // back, and the flag is raised.
  CText r = CText("abcdef") + big;
  EXPECT_TRUE(text_refused());
  EXPECT_EQ("abcdef", bytes(r));
  clear_text_refused();
}

TEST(TextLimit, AnEscapeThatWouldPassTheLimitIsRefused) {
  // 360 million quotes, 2.16 GB HTML-escaped.
  const int n = 360 * 1000 * 1000;
  CText quotes;
  ASSERT_EQ(0, quotes.reserve(n));
  memset(quotes.buf, '"', n);
  quotes.len = n;
  quotes.buf[n] = '\0';
  clear_text_refused();
  // A refused escape gives an empty text rather than a cut-off one.
  EXPECT_EQ(0, quotes.html_escape().len);
  EXPECT_TRUE(text_refused());
  clear_text_refused();
}

}  // namespace
