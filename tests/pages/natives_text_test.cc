// The text natives run in a real engine: cutting, searching, codes, case,
// escaping, dates and the argument reading of String.preg_replace.
#include "pages/natives_text.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "script/engine.h"
#include "tests/script/script_runner.h"

namespace {


// show(v): the kinds, the text and the children of v, so that results
// are checked for their kind as well as their bytes.
void test_show(CScriptValue* scope, void* user) {
  // The user pointer is the engine that registered show, so the result can go straight to that
  // engine's client socket.
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  // Bytes that print has buffered go out first, so they come before this direct send and the
  // expected text keeps the order of the script's calls.
  engine->flush_output();
  // The argument is found by the name in the registered signature "function show(v)".
  CScriptValue* v = scope->child_or_new("v")->value;
  // The kind names give the prefix before ":", such as "STRING", "INTEGER" or "ARRAY" in the cases
  // below; trim drops their spacing.
  CText out = v->kind_names().trim();
  out += ":";
  const CText& text = v->as_text();
  // Appending by length keeps bytes after a NUL, which cases such as "STRING:a\0b" depend on.
  out.append_bytes(text.buf, text.len);
  // Children are listed in their order, each as "[name]text", so an array of "a" and "b" shows as
  // "ARRAY:[0]a[1]b" and an empty array as just "ARRAY:".
  for (CScriptSlot* c = v->first_child; c; c = c->next) {
    out += "[";
    // The slot name is appended as a C string, up to its first NUL.
    out += c->name.buf;
    out += "]";
    const CText& element = c->value->as_text();
    out.append_bytes(element.buf, element.len);
  }
  // The line goes to the client in one send of its own, not through the engine's buffered output.
  plat_send(engine->client_socket, out.buf, out.len);
}

// Each native reads its arguments from the scope under the parameter names in its signature; print
// and show get the engine as their user pointer, and the natives under test get nullptr.
void register_text_natives(CScriptEngine& e) {
  e.register_native("function print(text)", test_print, &e);
  e.register_native("function show(v)", test_show, &e);
  e.register_native("function charToInt(ch)", native_charToInt, nullptr);
  e.register_native("function Integer.parseInt(str)", native_Integer_parseInt,
                    nullptr);
  e.register_native("function Integer.valueOf(str)", native_Integer_valueOf,
                    nullptr);
  e.register_native("function encodeURI(uri)", native_encodeURI, nullptr);
  e.register_native("function dirname(uri)", native_dirname, nullptr);
  e.register_native("function basename(uri)", native_basename, nullptr);
  e.register_native("function String.indexOf(search)", native_String_indexOf,
                    nullptr);
  e.register_native("function String.substring(lo,hi)",
                    native_String_substring, nullptr);
  e.register_native("function String.substr(lo,hi)", native_String_substr,
                    nullptr);
  e.register_native("function String.charAt(pos)", native_String_charAt,
                    nullptr);
  e.register_native("function String.charCodeAt(pos)",
                    native_String_charCodeAt, nullptr);
  e.register_native("function String.fromCharCode(char)",
                    native_String_fromCharCode, nullptr);
  e.register_native("function String.split(separator)", native_String_split,
                    nullptr);
  e.register_native("function String.replace(before,after)",
                    native_String_replace, nullptr);
  e.register_native("function String.preg_replace(pattern,replace)",
                    native_String_preg_replace, nullptr);
  e.register_native("function String.addSlashes()", native_String_addSlashes,
                    nullptr);
  e.register_native("function String.toLowerCase()",
                    native_String_toLowerCase, nullptr);
  e.register_native("function String.toUpperCase()",
                    native_String_toUpperCase, nullptr);
  e.register_native("function String.toDateString(format)",
                    native_String_toDateString, nullptr);
  e.register_native("function Date()", native_Date, nullptr);
  e.register_native("function String.trim()", native_String_trim, nullptr);
  e.register_native("function String.rtrim()", native_String_rtrim, nullptr);
  e.register_native("function String.ltrim()", native_String_ltrim, nullptr);
  e.register_native("function htmlspecialchars(uri)", native_htmlspecialchars,
                    nullptr);
  e.register_native("function extractFileExt(uri)", native_extractFileExt,
                    nullptr);
}

// Runs code and gives what it sent, or the error after "|ERR|".
std::string run(const std::string& code) {
  // The whole body is kept even on error, so output sent before the error shows ahead of the
  // "|ERR|" marker.
  script_run r = run_script_text(code, 1, register_text_natives);
  return r.error.empty() ? r.body() : r.body() + "|ERR|" + r.error;
}

struct Case {
  std::string code;
  std::string out;
};

// Every case runs in a fresh engine, and a failure prints the script that gave it.
void expect_all(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    EXPECT_EQ(cases[i].out, run(cases[i].code)) << cases[i].code;
  }
}

// The count comes from the array's size, so this works only on a real array, not on a pointer to
// one.
#define EXPECT_CASES(cases) expect_all(cases, sizeof cases / sizeof cases[0])

TEST(TextNatives, TrimDropsBytesUpToSpaceAndAllHighBytes) {
  // Expected texts with a NUL are built with explicit lengths: "STRING:a\0b" is 7 + 3 = 10 bytes.
  // rtrim of "a\0b" keeps the NUL, because only the trailing run of low or high bytes is cut.
  const Case cases[] = {
      {"s = \"  ab \\t\\r\\n\"; show(s.trim());", "STRING:ab"},
      {"s = \"  ab \\t\\r\\n\"; show(s.rtrim());", "STRING:  ab"},
      {"s = \"  ab \\t\\r\\n\"; show(s.ltrim());", "STRING:ab \t\r\n"},
      {"s = \"ab\\x00\"; show(s.rtrim());", "STRING:ab"},
      {"s = \"a\\x00b\"; show(s.rtrim());", std::string("STRING:a\0b", 10)},
      // A UTF-8 character is made of bytes that read as negative.
      {"s = \"ab\\xe3\\x81\\x82\"; show(s.trim());", "STRING:ab"},
      {"s = \"ab\\xe3\\x81\\x82\"; show(s.rtrim());", "STRING:ab"},
      {"s = \"\\xe3\\x81\\x82ab\"; show(s.ltrim());", "STRING:ab"},
      {"s = \" \\x01 \"; show(s.trim());", "STRING:"},
      {"s = \"\"; show(s.rtrim());", "STRING:"},
      // The caller's text is a copy; numbers are read as their text.
      {"s = \" a \"; t = s.trim(); print(s + \"|\" + t);", " a |a"},
  };
  // In " \x01 " every byte is at or below a space, so trim leaves empty text.
  EXPECT_CASES(cases);
}

TEST(TextNatives, CuttingGivesEmptyTextOutsideTheText) {
  // substring takes bounds and substr takes a start and a count, and neither clips. With "abc",
  // substring(0,4) gives "" because 4 is past the 3 bytes. substring(0.9,2.9) reads 0 and 2,
  // giving "ab". substr(2,2) asks for bytes 2 and 3, so it gives "". charCodeAt reads a signed
  // byte: 0xe9 is 233 - 256 = -23, and out of range it gives 0.
  const Case cases[] = {
      {"s = \"abc\"; show(s.substring(1, 3));", "STRING:bc"},
      {"s = \"abc\"; show(s.substring(0, 3));", "STRING:abc"},
      {"s = \"abc\"; show(s.substring(1, 1));", "STRING:"},
      {"s = \"abc\"; show(s.substring(2, 1));", "STRING:"},
      {"s = \"abc\"; show(s.substring(0, 4));", "STRING:"},
      {"s = \"abc\"; show(s.substring(-1, 2));", "STRING:"},
      {"s = \"abc\"; show(s.substring(0.9, 2.9));", "STRING:ab"},
      // "1" reads as 0.
      {"s = \"abc\"; show(s.substring(\"1\", 2));", "STRING:ab"},
      {"s = \"abc\"; show(s.substr(1, 2));", "STRING:bc"},
      {"s = \"abc\"; show(s.substr(2, 2));", "STRING:"},
      {"s = \"abc\"; show(s.substr(0, 0));", "STRING:"},
      {"s = \"abc\"; show(s.substr(-1, 2));", "STRING:"},
      // lo + hi would wrap to a small number in 32 bits.
      {"s = \"abc\"; show(s.substr(1, 2147483647));", "STRING:"},
      {"s = \"abc\"; show(s.substr(2147483647, 2147483647));", "STRING:"},
      {"s = \"abc\"; show(s.charAt(2));", "STRING:c"},
      {"s = \"abc\"; show(s.charAt(3));", "STRING:"},
      {"s = \"abc\"; show(s.charAt(-1));", "STRING:"},
      {"s = \"a\\x00c\"; show(s.charAt(1));", std::string("STRING:\0", 8)},
      {"s = \"abc\"; show(s.charCodeAt(0));", "INTEGER:97"},
      {"s = \"abc\"; show(s.charCodeAt(5));", "INTEGER:0"},
      {"s = \"abc\"; show(s.charCodeAt(-1));", "INTEGER:0"},
      {"s = \"\\xe9\"; show(s.charCodeAt(0));", "INTEGER:-23"},
      {"s = \"a\\x00\\xffc\"; show(s.substring(1, 3));",
       std::string("STRING:\0\xff", 9)},
  };
  // The last case shows that a NUL and a 0xff byte inside the range come back as they are.
  EXPECT_CASES(cases);
}

// fromCharCode keeps the low byte: 321 = 256 + 65 gives "A", and 256 gives byte 0, which shows as
// empty text. charToInt(65) reads the text "65", and its first byte '6' is 54. valueOf takes a
// single byte, so "AB" gives 0. parseInt reads "0x" as hex (26) and a leading 0 as octal, so "08"
// stops at 0 and "010" is 8. Out-of-range values are held at the 32-bit limits.
TEST(TextNatives, ByteCodesAndNumbersReadAsSigned32Bit) {
  const Case cases[] = {
      {"show(String.fromCharCode(321));", "STRING:A"},
      {"show(String.fromCharCode(0));", "STRING:"},
      {"show(String.fromCharCode(256));", "STRING:"},
      {"show(String.fromCharCode(-1));", "STRING:\xff"},
      {"show(String.fromCharCode(-23) == \"\\xe9\");", "INTEGER:1"},
      {"show(charToInt(65));", "INTEGER:54"},
      {"show(charToInt(\"\"));", "INTEGER:0"},
      {"show(charToInt(\"\\x80z\"));", "INTEGER:-128"},
      {"show(Integer.valueOf(\"A\"));", "INTEGER:65"},
      {"show(Integer.valueOf(\"AB\"));", "INTEGER:0"},
      {"show(Integer.valueOf(\"\"));", "INTEGER:0"},
      {"show(Integer.valueOf(\"\\xff\"));", "INTEGER:-1"},
      {"show(Integer.parseInt(\"0x1A\"));", "INTEGER:26"},
      {"show(Integer.parseInt(\"010\"));", "INTEGER:8"},
      {"show(Integer.parseInt(\"08\"));", "INTEGER:0"},
      {"show(Integer.parseInt(\" -12abc\"));", "INTEGER:-12"},
      {"show(Integer.parseInt(\"abc\"));", "INTEGER:0"},
      {"show(Integer.parseInt(\"99999999999\"));", "INTEGER:2147483647"},
      {"show(Integer.parseInt(\"-99999999999\"));", "INTEGER:-2147483648"},
      {"show(Integer.parseInt(42));", "INTEGER:42"},
  };
  // A number argument to parseInt is read through its text, so 42 stays 42.
  EXPECT_CASES(cases);
}

TEST(TextNatives, SearchesStopAtTheFirstNul) {
  // In "ab\0cd" the search never reaches "cd", while a needle "b\0zz" is only "b" and is found at
  // 1. split makes empty pieces for a leading or doubled separator but none after a trailing one.
  // replace does not scan its own output again: "aaa" becomes six a's, and "abb" with "ab"->"a"
  // gives "ab", not "a".
  const Case cases[] = {
      {"s = \"abcabc\"; show(s.indexOf(\"ca\"));", "INTEGER:2"},
      {"s = \"abc\"; show(s.indexOf(\"\"));", "INTEGER:0"},
      {"s = \"abc\"; show(s.indexOf(\"x\"));", "INTEGER:-1"},
      {"s = \"ab\\x00cd\"; show(s.indexOf(\"cd\"));", "INTEGER:-1"},
      {"s = \"ab\"; show(s.indexOf(\"b\\x00zz\"));", "INTEGER:1"},
      {"s = \"a,b,c\"; show(s.split(\",\"));", "ARRAY:[0]a[1]b[2]c"},
      {"s = \",a\"; show(s.split(\",\"));", "ARRAY:[0][1]a"},
      {"s = \"a,,b\"; show(s.split(\",\"));", "ARRAY:[0]a[1][2]b"},
      {"s = \"a,b,\"; show(s.split(\",\"));", "ARRAY:[0]a[1]b"},
      {"s = \"a<>b<>\"; show(s.split(\"<>\"));", "ARRAY:[0]a[1]b"},
      {"s = \"abc\"; show(s.split(\";\"));", "ARRAY:[0]abc"},
      {"s = \"\"; show(s.split(\",\"));", "ARRAY:"},
      {"s = \"x\"; show(s.split(\"\"));", "ARRAY:[0]x"},
      {"s = \"\"; show(s.split(\"\"));", "ARRAY:"},
      // Only the separator's bytes before its NUL are searched and skipped.
      {"s = \"a,b\"; show(s.split(\",\\x00zzzzzz\"));", "ARRAY:[0]a[1]b"},
      {"s = \"a,b\\x00,c\"; show(s.split(\",\"));",
       std::string("ARRAY:[0]a[1]b\0,c", 17)},
      {"s = \"1-2\"; a = s.split(\"-\"); show(a[1]);", "STRING:2"},
      {"s = \"aaa\"; show(s.replace(\"a\", \"aa\"));", "STRING:aaaaaa"},
      {"s = \"a-b-c\"; show(s.replace(\"-\", \"\"));", "STRING:abc"},
      {"s = \"abab\"; show(s.replace(\"ab\", \"b\"));", "STRING:bb"},
      {"s = \"abb\"; show(s.replace(\"ab\", \"a\"));", "STRING:ab"},
      {"s = \"abc\"; show(s.replace(\"\", \"x\"));", "STRING:abc"},
      {"s = \"abc\"; show(s.replace(\"\\x00b\", \"x\"));", "STRING:abc"},
      {"s = \"abc\"; show(s.replace(\"b\", \"\\x00\"));",
       std::string("STRING:a\0c", 10)},
      {"s = \"a.b\\x00.c\"; show(s.replace(\".\", \"/\"));",
       std::string("STRING:a/b\0.c", 13)},
  };
  // An empty search text leaves the subject unchanged for both indexOf and replace, but split with
  // "" gives the whole text as one piece.
  EXPECT_CASES(cases);
}

TEST(TextNatives, EscapingAndCaseWorkOnEveryByte) {
  // addSlashes also escapes a NUL, so "a\0b" becomes 4 bytes. Case changes only ASCII letters, and
  // 0xe4 passes through. htmlspecialchars leaves "'" alone. encodeURI keeps "/" and writes
  // upper-case hex for a space, "&" and 0xe9.
  const Case cases[] = {
      {"s = \"\\\"'\\\\\"; show(s.addSlashes());", "STRING:\\\"\\'\\\\"},
      {"s = \"a\\x00b\"; show(s.addSlashes());",
       std::string("STRING:a\\\0b", 11)},
      {"s = \"plain\"; show(s.addSlashes());", "STRING:plain"},
      {"s = \"Ab\\x00C\\xe4\"; show(s.toLowerCase());",
       std::string("STRING:ab\0c\xe4", 12)},
      {"s = \"aB\\x00c\\xe4\"; show(s.toUpperCase());",
       std::string("STRING:AB\0C\xe4", 12)},
      {"show(htmlspecialchars(\"<a href=\\\"x\\\">&'</a>\"));",
       "STRING:&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;"},
      {"show(encodeURI(\"a b/c&\xe9\"));", "STRING:a%20b/c%26%E9"},
  };
  // Each case compares the whole output, so the kind prefix is checked as well as the bytes.
  EXPECT_CASES(cases);
}

TEST(TextNatives, PathPiecesAreCutAtTheLastSeparator) {
  // dirname drops the last "/" and what follows it. With no "/" it gives "/", and a "/" at the
  // start gives "". extractFileExt gives what follows the last "." even across a "/", so
  // "dir.d/file" gives "d/file". A name with no dot, or with a dot only at byte 0, comes back
  // whole.
  const Case cases[] = {
      {"show(dirname(\"a/b/c\"));", "STRING:a/b"},
      {"show(dirname(\"a/b/\"));", "STRING:a/b"},
      {"show(dirname(\"/abc\"));", "STRING:"},
      {"show(dirname(\"/\"));", "STRING:"},
      {"show(dirname(\"abc\"));", "STRING:/"},
      {"show(dirname(\"\"));", "STRING:/"},
      {"show(basename(\"a/b/c\"));", "STRING:c"},
      {"show(basename(\"a/\"));", "STRING:"},
      {"show(basename(\"abc\"));", "STRING:abc"},
      {"show(extractFileExt(\"a.b.c\"));", "STRING:c"},
      {"show(extractFileExt(\"name.\"));", "STRING:"},
      {"show(extractFileExt(\"README\"));", "STRING:README"},
      {"show(extractFileExt(\".htaccess\"));", "STRING:.htaccess"},
      {"show(extractFileExt(\"dir.d/file\"));", "STRING:d/file"},
      {"show(extractFileExt(\"\"));", "STRING:"},
  };
  // basename of "a/" is empty because nothing follows the last separator.
  EXPECT_CASES(cases);
}

TEST(TextNatives, DatesAreLocalAndNeverCutShort) {
  // A 127-byte format comes back whole and a 128-byte one gives empty text, so these two lengths
  // mark where output stops being returned.
  std::string long_format(128, 'x');
  std::string longest_format(127, 'x');
  const Case cases[] = {
      // 36 hours after the start: the second day in any zone within 11 hours.
      {"s = \"129600\"; show(s.toDateString(\"%Y-%m-%d\"));",
       "STRING:1970-01-02"},
      {"s = \"129600\"; show(s.toDateString(\"%x\"));", "STRING:01/02/70"},
      {"s = \"-1\"; show(s.toDateString(\"%Y\"));", "STRING:"},
      {"s = \"-1\"; show(s.toDateString(\"plain\"));", "STRING:"},
      {"s = \"129600\"; show(s.toDateString(\"plain text\"));",
       "STRING:plain text"},
      {"s = \"129600\"; show(s.toDateString(\"\"));", "STRING:"},
      {("s = \"0\"; show(s.toDateString(\"" + long_format + "\"));"),
       "STRING:"},
      {("s = \"0\"; show(s.toDateString(\"" + longest_format + "\"));"),
       "STRING:" + longest_format},
      // The longer text would not fit: nothing of it comes back.
      {("s = \"129600\"; show(s.toDateString(\"" + std::string(120, 'x') +
        "%Y-%m-%d\"));"),
       "STRING:"},
  };
  // A time of -1 gives empty text even for a format with no "%" in it. In the last case, 120 bytes
  // plus a 10-byte date make 130, past the 127 that fit, so the answer is empty and not cut short.
  EXPECT_CASES(cases);
}

TEST(TextNatives, DateGivesTheCurrentSecondsInDecimal) {
  // The reading is bracketed by two clock reads, so a tick of the second during the run still
  // passes.
  long long before = static_cast<long long>(time(nullptr));
  std::string out = run("print(Date());");
  long long after = static_cast<long long>(time(nullptr));
  ASSERT_FALSE(out.empty());
  // The text has only digits: no sign, no spaces and no fraction.
  EXPECT_EQ(std::string::npos, out.find_first_not_of("0123456789")) << out;
  long long seconds = std::stoll(out);
  EXPECT_LE(before, seconds);
  EXPECT_GE(after, seconds);
  // The kind is read from the first 6 bytes of show's "STRING:..." line.
  EXPECT_EQ("STRING", run("d = Date(); show(d);").substr(0, 6));
}

TEST(TextNatives, PregReplaceReadsOnePairOrTwoEqualArrays) {
  // One pattern string pairs with one replacement, which may be a number. Arrays must have the
  // same length; a mismatch, or an array against a string, returns the subject unchanged. A regex
  // error also returns the subject, but a pattern without slashes such as "b" gives empty text.
  // The last case stops the subject at its NUL.
  const Case cases[] = {
      {"s = \"abcabc\"; show(s.preg_replace(\"/b/\", \"X\"));",
       "STRING:aXcaXc"},
      {"s = \"a1b\"; show(s.preg_replace(\"/[0-9]/\", 7));", "STRING:a7b"},
      {"s = \"a\"; show(s.preg_replace([\"/a/\", \"/b/\"], [\"b\", \"c\"]));",
       "STRING:c"},
      {"s = \"a\"; "
       "show(s.preg_replace([\"/a/\", \"/b/\"], [\"b\", \"c\", \"d\"]));",
       "STRING:a"},
      {"s = \"a\"; show(s.preg_replace([\"/a/\"], \"b\"));", "STRING:a"},
      // An empty array is read as one pair: its text is empty.
      {"s = \"a\"; show(s.preg_replace([], \"b\"));", "STRING:"},
      {"s = \"ab\"; show(s.preg_replace(\"/(/\", \"x\"));", "STRING:ab"},
      {"s = \"ab\"; show(s.preg_replace([\"/a/\", \"/(/\"], [\"x\", \"y\"]));",
       "STRING:ab"},
      {"s = \"ab\"; show(s.preg_replace([\"/a/\", \"b\"], [\"x\", \"y\"]));",
       "STRING:"},
      // A missing element reads as null, whose text is "null".
      {"p = [\"/a/\", \"/b/\", \"/c/\"]; r = [\"x\"]; r[2] = \"z\"; "
       "s = \"abc\"; show(s.preg_replace(p, r));",
       "STRING:xnullz"},
      {"p = [\"/a/\"]; p[2] = \"/b/\"; r = [\"x\", \"y\", \"z\"]; "
       "s = \"ab\"; show(s.preg_replace(p, r));",
       "STRING:"},
      // One member at the last index: the pairs before it are missing, and
      // the first of them ends the work, as a pattern "null" does.
      {"p = []; p[2147483646] = \"/a/\"; r = []; r[2147483646] = \"x\"; "
       "s = \"ab\"; show(s.preg_replace(p, r));",
       "STRING:"},
      {"p = [\"/a/\"]; p[2147483646] = \"/b/\"; r = [\"x\"]; "
       "r[2147483646] = \"y\"; s = \"ab\"; show(s.preg_replace(p, r));",
       "STRING:"},
      {"s = \"a\\x00b\"; show(s.preg_replace(\"/x/\", \"y\"));", "STRING:a"},
  };
  // Pairs run in turn, so ["/a/","/b/"] with ["b","c"] turns "a" into "b" and then "c".
  EXPECT_CASES(cases);
}

// s: 4 MB of pieces of 61 bytes, with letters of both cases and bytes that
// the escapes change, and a "|" after every 64 pieces: searches that find
// few places, as the sanitizers' searches read the whole rest of the text
// each time.
const char FOUR_MIB_TEXT[] =
    "s = \"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ<>&\\\"' 01,\";"
    " for (i = 0; i < 6; i++) { s = s + s; } s = s + \"|\";"
    " for (i = 0; i < 10; i++) { s = s + s; }";

// Each native over a few MiB, with the stop time come as it starts (see
// stop_inside_native_fault): it ends the page itself, where without the
// stop it finishes and the page goes on.
TEST(TextNativesStop, NativesWorkingThroughALongTextEndAtTheStop) {
  // Each case has the signature to register, the native to register under it, and the call whose
  // result is assigned to r.
  struct Case {
    const char* signature;
    native_callback fn;
    const char* call;
  };
  // The call texts are pasted after "r = ", so the preg_replace case starts with a short string
  // and doubles it 16 times: 2 * 65536 = 131072 bytes, which is 128 KiB.
  static const Case cases[] = {
      {"function String.replace(before,after)", native_String_replace,
       "s.replace(\"|\", \"--\")"},
      {"function String.split(separator)", native_String_split,
       "s.split(\"|\")"},
      {"function String.addSlashes()", native_String_addSlashes,
       "s.addSlashes()"},
      {"function String.toLowerCase()", native_String_toLowerCase,
       "s.toLowerCase()"},
      {"function String.toUpperCase()", native_String_toUpperCase,
       "s.toUpperCase()"},
      {"function htmlspecialchars(uri)", native_htmlspecialchars,
       "htmlspecialchars(s)"},
      {"function encodeURI(uri)", native_encodeURI, "encodeURI(s)"},
      // Matching gives up as for a regular-expression error; the native
      // then ends the page rather than go on with the subject unchanged.
      // 128 KiB, well past a check of the match's steps, keep it short in
      // sanitized builds.
      {"function String.preg_replace(pattern,replace)",
       native_String_preg_replace,
       "\"ab\"; for (i = 0; i < 16; i++) { r = r + r; }"
       " r = r.preg_replace(\"/a/\", \"b\")"},
  };
  for (const Case& c : cases) {
    // FOUR_MIB_TEXT doubles 61 bytes six times to make 3904, adds "|" to make 3905, then doubles
    // ten times to give 3,998,720 bytes. "after" follows the closing tag, outside the script.
    const std::string page =
        std::string("<? ") + FOUR_MIB_TEXT + " r = " + c.call + "; ?>after";
    EXPECT_EQ("", stop_inside_native_fault(page, c.signature, c.fn, false))
        << c.call;
  }
}

}  // namespace
