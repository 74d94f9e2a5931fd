// The converter's entry: option letters, escapes and shifts, the decoders,
// the bounded output and jconv_text, as input, options and exact bytes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "jconv/jconv.h"
#include "jconv/jconv_internal.h"
#include "tests/jconv/jconv_test_util.h"
#include "tests/support/text_bytes.h"

namespace {

using std::string;

struct Case {
  string in;
  const char* options;
  string out;
};

void expect_cases(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const Case& c = cases[i];
    int r = 1;
    string got = conv(c.in, c.options, &r);
    EXPECT_EQ(hex(c.out), hex(got))
        << "case " << i << ": [" << hex(c.in) << "] options " << c.options;
    EXPECT_EQ(0, r) << "case " << i;
  }
}

const string JIS_A = "\x1b$B$\"\x1b(B";  // hiragana A (0x2422) as ISO-2022-JP

TEST(Convert, OptionLetters) {
  const Case cases[] = {
      {"", "", ""},
      {"", "w16L", "\xFE\xFF"},
      {"\xA4\xA2", "Ew", "\xE3\x81\x82"},
      {"\xA4\xA2", "E-w", "\xE3\x81\x82"},  // "-" is skipped
      {"\xA4\xA2", "E1w", "\xE3\x81\x82"},  // so are digits
      {"\xA4\xA2", "Je", "\xA4\xA2"},       // J is EUC-JP input too
      {"\xA4\xA2", "Ee", "\xA4\xA2"},
      {"\xA4\xA2", "E", "\x82\xA0"},    // Shift_JIS by default
      {"\xA4\xA2", "Ews", "\x82\xA0"},  // the later letter wins
      {"\x82\xA0", "Se", "\xA4\xA2"},
      {"\x30\x42", "W16", "\x82\xA0"},  // W, 1, 6: UTF-16 input
      {string("\x00\x41\x00\x42", 4), "W16", "AB"},
      {"AB", "w16", string("\x00\x41\x00\x42", 4)},
      {"A", "w16L", string("\xFE\xFF\x00\x41", 4)},
      {"\xA4\xA2", "Ej", JIS_A},
      {"\xA4\xA2", "Eji@", "\x1b$@$\"\x1b(B"},
      {"\xA4\xA2", "EjoJ", "\x1b$B$\"\x1b(J"},
      {"\xA4\xA2", "EjoH", "\x1b$B$\"\x1b(H"},
      {"\xA4\xA2", "Ejix", "\x1b$B$\"\x1b(B"},  // i alone does nothing
      {"a\rb\nc\r\n", "Lw", "a\r\nb\r\nc\r\n"},
      {"a\r\nb\rc\n\x1a", "Lu", "a\nb\nc\n"},
      {"a\r\nb\n\x1a", "Lm", "a\rb\r\x1a"},
      {"Hello, World", "r", "Uryyb, Jbeyq"},
      {"\xA4\xA2", "Ere", "\xD3\xD1"},  // ROT47 on the JIS bytes
      {"caf\xE9", "lw", "caf\xE9"},     // Latin-1 bytes pass
      {"caf\xE9", "l", "caf\xE9"},
  };
  expect_cases(cases, sizeof cases / sizeof *cases);
}

TEST(Convert, EscapesAndShiftsWithEveryInputLetter) {
  // The escapes come before any decoder, so only UTF-16 input misreads them.
  for (const char* options : {"", "E", "J", "S", "W", "l"}) {
    EXPECT_EQ(hex("x\x82\xA0y"), hex(conv("x" + JIS_A + "y", options)))
        << options;
  }
  const Case cases[] = {
      // A kanji and a lone byte at the end: the lone byte is dropped.
      {"\x1b$B\x30\x21\x31", "", "\x88\x9F"},
      {"\x1b$(B\x30\x21\x1b(Jx", "", "\x88\x9Fx"},
      {"\x1b(X", "", "\x1b(X"},
      {"\x1b$X", "", "\x1b$X"},
      {"\x1b$(X", "", "\x1b$(X"},
      {"\x1bZ", "", "\x1bZ"},
      // Kana shift by escape and by SO/SI; ESC N for one katakana.
      {"\x1b(I\x31\x1b(B\x31", "e", "\xA5\xA2\x31"},
      {"\x0e\x31\x0f\x31", "e", "\xA5\xA2\x31"},
      {"\x1bN\x31", "e", "\xA5\xA2"},
      {"\x0e\x41", "l", "\xC1"},  // shifted bytes as 8-bit with Latin-1
      // An escape cut short ends the text.
      {"a\x1b$", "", "a"},
  };
  expect_cases(cases, sizeof cases / sizeof *cases);
}

TEST(Convert, Decoders) {
  const Case cases[] = {
      {"\x81\x40", "Se", "\xA1\xA1"},
      {"\x81\x9F", "Se", "\xA2\xA1"},
      {"\xE0\x40", "Se", "\xDF\xA1"},
      {"\xB1", "Se", "\xA5\xA2"},  // half-width A, widened
      {"\x8E\xB1", "Ee", "\xA5\xA2"},
      {"\xE3\x81\x82", "We", "\xA4\xA2"},
      {"\xEF\xBD\xB1", "We", "\xA5\xA2"},  // U+FF71
      {"\xEF\xBD\x9E", "We", "\xA1\xC1"},  // U+FF5E
      {"\xC3\xA9", "We", ""},              // U+00E9 has no JIS cell
      {"\xC2\xA2", "We", "\xA1\xF1"},      // U+00A2, two bytes
      {"\xE0\x82\xA2", "We", ""},          // an overlong form maps nothing
      {"\xFF\xFE\x42\x30", "W16e", "\xA4\xA2"},
      {"\x30\x42\xFF\xFE\x42\x30", "W16e", "\xA4\xA2\xA4\xA2"},
      {"\xD8\x3D\xDE\x00", "W16e", ""},      // surrogates are dropped
      {"\x30\x42\x30", "W16e", "\xA4\xA2"},  // a half character at the end
      // below U+0100 a single byte, even the cent sign, which has a cell
      {string("\x00\xA2", 2), "W16e", "\xA2"},
      {string("\x00\xE9", 2), "W16e", "\xE9"},
      {string("\x00\xE9", 2), "W16", "\xE9"},       // no cell: one byte
      {string("a\0b", 3), "", string("a\0b", 3)},   // NUL is data
  };
  expect_cases(cases, sizeof cases / sizeof *cases);
}

TEST(Convert, MainLoopDropsWhatNoRuleTakes) {
  const Case cases[] = {
      // A pending 8-bit first byte and a byte below 0x40: both go, the
      // escape among them too.
      {"\xA4\x1b$B", "E", "$B"},
      // In the kanji shift a first byte takes only 0x21..0x7E; an ESC is
      // lost with it, and the bytes after it pair up as a kanji.
      {"\x1b$B\x30\n", "", ""},
      {"\x1b$B\x30\x1b(Bx", "", "\x84\xC0"},
      {"\x1b$B\x7f", "", "\x7f"},
      // 0x8E takes a kana byte or drops both; 0xA0 is the kana space.
      {"\x8E\x41"
       "B",
       "E", "B"},
      {"\x8E\xA0", "E", "\x81\x40"},
      {"\xA0", "S", "\x81\x40"},
      // Shifted out, bytes from 0x60 have no katakana.
      {"\x0e\x61", "", ""},
  };
  expect_cases(cases, sizeof cases / sizeof *cases);
}

TEST(Convert, OutOfRangePairsAreDroppedNotLookedUp) {
  // Held 8-bit bytes replayed as EUC-JP give the kana value 0x65, and
  // Shift_JIS arithmetic on bytes no code has gives rows past the table.
  const Case cases[] = {
      {"\x8E\xE5", "w", ""},          {"\x8E\xE5", "w16", ""},
      {"\xFF\xFF", "Sw", "\xC0\x80"}, {"\x1bN\x65", "e", ""},
      {"\x1b(I\x7E", "e", ""},
  };
  expect_cases(cases, sizeof cases / sizeof *cases);
}

TEST(Convert, CapacityBoundsTheOutput) {
  const string in = "abcdefghijklmnopqrst";
  char out[32];
  memset(out, '#', sizeof out);
  size_t stored = 99, needed = 0;
  EXPECT_EQ(JCONV_OVERFLOW,
            jconv_convert(in.data(), in.size(), out, 10, "", &stored, &needed));
  EXPECT_EQ(9u, stored);
  EXPECT_EQ(20u, needed);
  EXPECT_EQ(string("abcdefghi\0#", 11), string(out, 11));

  memset(out, '#', sizeof out);
  EXPECT_EQ(JCONV_OVERFLOW,
            jconv_convert(in.data(), in.size(), out, 0, "", &stored));
  EXPECT_EQ(0u, stored);
  EXPECT_EQ('#', out[0]);

  EXPECT_EQ(JCONV_OK, jconv_convert("", 0, out, 2, "", &stored));
  EXPECT_EQ('\0', out[0]);
  // Exactly capacity - 1 bytes fit, yet the end marker finds the sink full.
  EXPECT_EQ(JCONV_OVERFLOW,
            jconv_convert("ab", 2, out, 3, "", &stored, &needed));
  EXPECT_EQ(2u, stored);
  EXPECT_EQ(2u, needed);
}

TEST(Convert, ConversionsOnManyThreadsDoNotMix) {
  // The state is one record: the lock keeps each conversion whole.
  struct Job {
    string in;
    const char* options;
    string out;
  };
  const Job jobs[] = {
      {"\xA4\xA2\xA4\xA4", "Ew", "\xE3\x81\x82\xE3\x81\x84"},
      {"\x82\xA0", "Sj", "\x1b$B$\"\x1b(B"},
      {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=", "", "\x82\xA0"},
      {"AB", "w16L", string("\xFE\xFF\0A\0B", 6)},
  };
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; i++)
        if (conv(jobs[t].in, jobs[t].options) != jobs[t].out) wrong[t]++;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(0, wrong[t]) << jobs[t].options;
}

TEST(JconvText, NeverCutsAndKeepsNulBytes) {
  // One half-width katakana and one ASCII letter take 9 bytes as
  // ISO-2022-JP: far more than three times the input.
  string kana_and_letters;
  for (int i = 0; i < 200; i++) kana_and_letters += "\xB6x";
  struct Row {
    string in;
    const char* options;
  };
  const Row rows[] = {
      {"\xB6", "Sw"},
      {"\x82\xA0", "Sj"},
      {kana_and_letters, "Sj"},
      {kana_and_letters, "SjM"},
      {"AB", "w16"},
      {string("a\0b", 3), "w16L"},
      {"", "w16L"},
  };
  for (const Row& r : rows) {
    CText in = text_of(r.in);
    CText out = jconv_text(&in, r.options);
    EXPECT_EQ(hex(conv(r.in, r.options)), hex(bytes(out))) << r.options;
    EXPECT_EQ('\0', out.buf[out.len]);
  }
  CText ascii("AB");
  EXPECT_EQ(string("\0A\0B", 4), bytes(jconv_text(&ascii, "w16")));
}

// Stop answers, counted: false until it has been asked stop_after times.
int stop_asked = 0;
int stop_after = 0;
bool stop_when_counted() { return ++stop_asked > stop_after; }

string conv_result(const string& in, const char* options, jconv_stop_fn stop) {
  std::vector<char> out(in.size() * 32 + 64);
  size_t stored = 0, needed = 0;
  int r = jconv_convert(in.data(), in.size(), out.data(), out.size(), options,
                        &stored, &needed, stop);
  return std::to_string(r) + "/" + std::to_string(needed) + ":" +
         hex(string(out.data(), stored));
}

// A stop that never comes changes no byte, wherever its checks fall: inside
// a multi-byte character, an escape, a kanji shift, a MIME word, a held
// guess or a katakana the kana stage keeps; by the direct loop and the
// chain alike.
TEST(ConvertStop, ChecksWithoutAStopWriteTheSameBytes) {
  const string inputs[] = {
      "ab\x82\xA0\x88\x9F\xB1\xDEx\x81\x40\xE0\x40\r\n\xCA\xDF",  // Shift_JIS
      "\xA4\xA2\xB0\xA1\x8E\xB1\x8E\xDE\xA4\xA4z\x8F\xA1",  // EUC-JP
      "\xE3\x81\x82\xEF\xBD\xB1\xEF\xBE\x9E\xC2\xA2x\xF0\x9F\x98\x80\xE3\x81",
      "a\x1b$B$\"$$\x1b(Bb\x0e\x31\x32\x0f\x1b(I12\x1b(Bc\x1bNQ",
      "x =?ISO-2022-JP?B?GyRCJCIbKEI=?= =?ISO-8859-1?Q?ab=\r\ncd_e?= =?x",
      "GyRCJCIkJCQmJCgkKhsoQg==",
      string("\0A\0B\x30\x42", 6),
  };
  const char* options[] = {"",   "Sw",  "Ew",   "Ww",  "Sj",  "EjiJoH",
                           "w",  "j",   "Ssr",  "SwLw", "SjM", "EjMB",
                           "mN", "mBw", "W16w", "Sw16L"};
  for (bool direct : {true, false}) {
    jconv_direct_loop = direct;
    for (const char* o : options) {
      for (const string& in : inputs) {
        const string whole = conv_result(in, o, nullptr);
        for (size_t every = 1; every <= 7; every++) {
          jconv_stop_check_bytes = every;
          stop_asked = 0;
          stop_after = 1 << 30;
          EXPECT_EQ(whole, conv_result(in, o, stop_when_counted))
              << o << " [" << hex(in) << "] every " << every
              << (direct ? "" : " by the chain");
          // Asked at the first read of each step, which a character read
          // whole may take past the next.
          EXPECT_GE(stop_asked, static_cast<int>(in.size() / every / 2));
        }
      }
    }
  }
  jconv_direct_loop = true;
  jconv_stop_check_bytes = JCONV_STOP_CHECK_BYTES;
}

// A stop gives the conversion up at the next check: the output goes no
// further than the input read by then, jconv_text answers the empty text,
// and the next conversion starts afresh.
TEST(ConvertStop, AStopEndsTheConversionAtTheNextCheck) {
  string in;
  for (int i = 0; i < 4096; i++) in += "\x82\xA0x=?ISO-8859-1?Q?a?= ";
  jconv_stop_check_bytes = 1000;
  for (const char* o : {"Sw", "Sj", "w", "SwLwM"}) {
    for (bool direct : {true, false}) {
      jconv_direct_loop = direct;
      const string whole = conv(in, o);
      stop_asked = 0;
      stop_after = 3;
      std::vector<char> out(in.size() * 32 + 64);
      size_t stored = 0, needed = 0;
      EXPECT_EQ(JCONV_STOPPED,
                jconv_convert(in.data(), in.size(), out.data(), out.size(), o,
                              &stored, &needed, stop_when_counted))
          << o;
      EXPECT_EQ(4, stop_asked) << o;
      // The input read before the fourth check: 4000 bytes of 100 000.
      EXPECT_LT(needed, whole.size() / 10) << o;
      EXPECT_GT(needed, whole.size() / 40) << o;
      EXPECT_EQ(whole.substr(0, 100), string(out.data(), 100)) << o;

      stop_asked = 0;
      stop_after = 0;
      CText text = text_of(in);
      EXPECT_EQ(0, jconv_text(&text, o, stop_when_counted).len) << o;
      EXPECT_EQ(hex(whole), hex(conv(in, o))) << o;
    }
  }
  jconv_direct_loop = true;
  jconv_stop_check_bytes = JCONV_STOP_CHECK_BYTES;
}

}  // namespace
