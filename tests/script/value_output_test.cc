// Tests of value output: quoted literals and their reading back, kind
// words, script source, the JSON layout and the tree dump on a socket.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "script/tokenizer.h"
#include "script/tokens.h"
#include "script/value.h"

#include "tests/support/text_bytes.h"

namespace {



// Writes flags over a default value, so kinds no constructor gives, such as FUNCTION | NATIVE or
// NULL_KIND alone, can be built; the fixture's TearDown frees the value.
CScriptValue* new_kind(int32_t flags) {
  CScriptValue* v = new CScriptValue();
  v->flags = flags;
  return v;
}

CScriptValue* new_text(const char* s) { return new CScriptValue(CText(s), STRING); }

// Starts from an empty CText, so the result holds only what write_json wrote; the layout cases
// show how indent moves each line.
std::string json(CScriptValue* v, const char* indent = "") {
  CText out;
  v->write_json(&out, indent);
  return bytes(out);
}

// Each search resumes one byte past the start of the last match, so overlapping matches count:
// "aaa" holds "aa" twice.
size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    n++;
  }
  return n;
}

// A chain top -> "n" -> "n" -> ... of depth objects below top.
CScriptValue* nested_chain(int depth) {
  // The chain holds depth + 1 objects in all, which the depth tests count one "{ " or one dump
  // line per object against.
  CScriptValue* top = new_kind(OBJECT);
  CScriptValue* cur = top;
  for (int i = 0; i < depth; i++) {
    CScriptValue* next = new_kind(OBJECT);
    cur->append_child("n", next);
    cur = next;
  }
  return top;
}

// The texts of the string tokens the tokenizer reads from code.
std::vector<std::string> string_tokens(const CText& code) {
  std::vector<std::string> texts;
  // A string token holds its text as a position in read->texts, and the text there is the literal
  // as read back, not its quoted source, so it compares directly with the bytes that were quoted.
  std::shared_ptr<CScriptCode> read = read_script_code(code, 1);
  for (const script_token& t : read->tokens) {
    if (t.id == TK_STRING) texts.push_back(bytes(read->texts[t.text]));
  }
  return texts;
}

// The lines dump_tree sends, one per send: a seqpacket socket keeps each
// send a message of its own. A thread reads while the dump writes.
std::vector<std::string> dump(CScriptValue* v, const char* name,
                              const char* indent = "") {
  int fds[2];
  // EXPECT rather than ASSERT, because ASSERT may only be used in a function returning void.
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds));
  std::vector<std::string> messages;
  // The reader runs alongside the dump, because a dump may send more than the socket buffer holds
  // unread and a send would then wait for a reader.
  std::thread reader([&] {
    // A seqpacket recv takes one whole message, cutting off what does not fit; 64 KiB is far more
    // than any line these tests send.
    std::vector<char> buf(1 << 16);
    ssize_t n;
    // recv returns 0 once the write side is shut down and the queued messages are read, which ends
    // the loop; an error ends it too.
    while ((n = recv(fds[1], buf.data(), buf.size(), 0)) > 0) {
      messages.emplace_back(buf.data(), static_cast<size_t>(n));
    }
  });
  // The slot gives the top line its name and takes a reference to v while the dump runs.
  CScriptSlot slot(v, name);
  v->dump_tree(fds[0], indent, &slot);
  slot.value = nullptr;  // the caller keeps the value
  // With slot.value cleared, the slot's end cannot release v, so the reference the slot took is
  // taken back by hand and v's count is left as it was.
  v->refs--;
  // Without this shutdown, recv would never return 0 and join would wait forever.
  shutdown(fds[0], SHUT_WR);
  reader.join();
  close(fds[0]);
  close(fds[1]);
  return messages;
}

// Each test frees the values it made at its end, cycles included.
class ValueOutputTest : public testing::Test {
 protected:
  // Every value made after the mark is freed in TearDown, whether or not anything still refers to
  // it, so a test may leave self-referencing values behind.
  void SetUp() override { mark = live_values_mark(); }
  void TearDown() override { free_values_since(mark); }
  CScriptValue* mark = nullptr;
};

// ---- quote_text ----------------------------------------------------------------

TEST(QuoteText, EscapesControlQuoteBackslashAndHighBytes) {
  // Tab becomes \x09 and bytes from 0x80 up become upper-case hex, while 0x7F, space and '~' stay
  // raw; quote and backslash get a backslash, and \a, \n and \r keep their letters. The NUL case
  // shows that the whole length is quoted, not just the part before the first NUL.
  struct Case { std::string in; std::string out; };
  const Case cases[] = {
      {"", "\"\""},
      {"A\t\xE3\x81\x82\x7F", "\"A\\x09\\xE3\\x81\\x82\x7F\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\n\r", "\"\\a\\n\\r\""},
      {std::string("\0x", 2), "\"\\x00x\""},
      {"\x1F \x80\xFF~", "\"\\x1F \\x80\\xFF~\""},
      {"'<?>'", "\"'<?>'\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, bytes(quote_text(text_of(c.in)))) << c.in;
  }
}

TEST(QuoteText, EveryByteReadsBackThroughTheTokenizer) {
  std::string all;
  // All 256 byte values, NUL included, go into one literal.
  for (int b = 0; b < 256; b++) all += static_cast<char>(b);
  // The trailing backslash also checks that a final backslash is escaped and does not swallow the
  // closing quote.
  all += "\\x41\\";  // escapes in the input are not read as escapes
  EXPECT_EQ(std::vector<std::string>{all},
            string_tokens(quote_text(text_of(all))));
}

TEST_F(ValueOutputTest, JsonTextsReadBackThroughTheTokenizer) {
  const std::string name = "\x83\x5C\x83\x65";  // Shift_JIS, 0x5C second
  const std::string value = "\x95\\\x5C\"\r\n\t\x7F\xFF";
  // The name and the element text both go through quoting, and the tokens come back in written
  // order: the name, then the element.
  CScriptValue* o = new_kind(OBJECT);
  CScriptValue* list = new_kind(ARRAY);
  list->set_element(0, new CScriptValue(text_of(value), STRING));
  o->append_child(text_of(name), list);
  CText out;
  o->write_json(&out, "");
  const std::vector<std::string> want = {name, value};
  EXPECT_EQ(want, string_tokens(out));
}

// ---- kind_names and literal_text ----------------------------------------------

TEST(KindNames, WordsInTheirFixedOrder) {
  struct Case { int32_t flags; const char* words; };
  // Words follow one fixed order whatever order the bits are given in, each with a trailing space;
  // 0 and NULL_KIND give no words, and 0xff shows the whole order.
  const Case cases[] = {
      {0, ""},
      {NULL_KIND, ""},
      {FUNCTION | NATIVE, "FUNCTION NATIVE "},
      {INTEGER, "INTEGER "},
      {STRING | DOUBLE | ARRAY | OBJECT, "OBJECT ARRAY DOUBLE STRING "},
      {0xff, "FUNCTION OBJECT ARRAY NATIVE DOUBLE INTEGER STRING "},
  };
  for (const Case& c : cases) {
    CScriptValue v;
    v.flags = c.flags;
    EXPECT_STREQ(c.words, v.kind_names().buf) << c.flags;
  }
}

TEST_F(ValueOutputTest, LiteralTextByKind) {
  // A function's text is its body and its children are its parameters, so the literal is "function
  // (" plus the names joined by commas, then ") " and the body; a function with no text ends at
  // that space.
  CScriptValue* fn = new CScriptValue(CText("{ return a; }"), FUNCTION);
  fn->append_child("a", nullptr);
  fn->append_child("b", nullptr);
  CScriptValue* native = new_kind(FUNCTION | NATIVE);
  native->append_child("x", nullptr);
  CScriptValue* obj = new_kind(OBJECT);
  obj->append_child("k", new CScriptValue(1));
  struct Case { CScriptValue* v; const char* text; };
  // Doubles print with six decimals, so 0.5 gives 0.500000; objects, arrays and the default value
  // all read as "undefined".
  const Case cases[] = {
      {new CScriptValue(-3), "-3"},
      {new CScriptValue(0.5), "0.500000"},
      {new_kind(NULL_KIND), "null"},
      {new_text("a\"b"), "\"a\\\"b\""},
      {fn, "function (a,b) { return a; }"},
      {native, "function (x) "},
      {new_kind(FUNCTION), "function () "},
      {obj, "undefined"},
      {new_kind(ARRAY), "undefined"},
      {new CScriptValue(), "undefined"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.text, c.v->literal_text().buf);
    // A value that is neither object nor array is its literal in JSON.
    if (!(c.v->flags & (OBJECT | ARRAY))) {
      EXPECT_EQ(c.text, json(c.v));
    }
  }
}

// ---- write_json ----------------------------------------------------------------

TEST_F(ValueOutputTest, JsonLayoutOfObjectsAndArrays) {
  CScriptValue* ab = new_kind(OBJECT);
  ab->append_child("a", new CScriptValue(1));
  ab->append_child("b", new_text("x"));
  CScriptValue* outer = new_kind(OBJECT);
  CScriptValue* c = new_kind(ARRAY);
  c->set_element(0, ab);
  outer->append_child("c", c);
  CScriptValue* list = new_kind(ARRAY);
  list->set_element(0, new CScriptValue(1.5));
  list->set_element(1, new_kind(ARRAY));
  list->set_element(2, new_kind(OBJECT));

  struct Case { CScriptValue* v; const char* indent; const char* text; };
  // Members sit two spaces past the indent and the closing bracket sits at the indent, with each
  // nested level adding two spaces: ab inside outer's array lists its members at six and closes at
  // four. Array elements themselves start at column 0, and an empty container still writes an
  // empty line between its brackets.
  const Case cases[] = {
      {new_kind(OBJECT), "", "{ \n\n}"},
      {new_kind(ARRAY), "", "[\n\n]"},
      {ab, "", "{ \n  \"a\" : 1,\n  \"b\" : \"x\"\n}"},
      {outer, "",
       "{ \n  \"c\" : [\n{ \n      \"a\" : 1,\n      \"b\" : \"x\"\n    }\n"
       "  ]\n}"},
      {list, "", "[\n1.500000,\n[\n\n  ],\n{ \n\n  }\n]"},
      {ab, "    ", "{ \n      \"a\" : 1,\n      \"b\" : \"x\"\n    }"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.text, json(k.v, k.indent));

  CText out("x = ");
  new_kind(ARRAY)->write_json(&out, "");
  EXPECT_EQ("x = [\n\n]", bytes(out)) << "appends to what is there";
}

TEST_F(ValueOutputTest, JsonArraysWriteHolesAndSkipOtherNames) {
  CScriptValue* a = new_kind(ARRAY);
  a->append_child("3", new CScriptValue(4));
  a->append_child("x", new CScriptValue(9));
  a->append_child("0", new CScriptValue(1));
  a->append_child("0", new CScriptValue(7));  // only the first counts
  a->append_child("01", new CScriptValue(8));  // counts, but is not "1"
  // The largest index name, "3", makes four elements, 0 to 3: 1 and 2 have no slot and become
  // null, and "x" is left out.
  EXPECT_EQ("[\n1,\nnull,\nnull,\n4\n]", json(a));
}

TEST_F(ValueOutputTest, JsonArraysStopAtTenThousandElements) {
  CScriptValue* a = new_kind(ARRAY);
  // The names are appended from 10000 down, so "10000" comes first in the list; the elements
  // written stop at 9999.
  for (int i = 10000; i >= 0; i--) {
    CText name;
    format(&name, "%d", i);
    a->append_child(name, new CScriptValue(i));
  }
  const std::string text = json(a);
  // The output is "[\n", the elements joined by ",\n", then "\n]", so there is one newline more
  // than the element count: 10001 newlines for 10000 elements.
  EXPECT_EQ(10000u, count_of(text, "\n") - 1);
  EXPECT_NE(std::string::npos, text.find("\n9999\n]"));
  EXPECT_EQ(std::string::npos, text.find("10000"));
}

TEST_F(ValueOutputTest, JsonNamesAndTextsAreQuotedLiterals) {
  CScriptValue* o = new_kind(OBJECT);
  // A member name is quoted the same way as a text: the high bytes become \x escapes and the quote
  // and backslashes are escaped.
  o->append_child("k\"\\\x82\xA0", new_text("\x93\xFA\n\\"));
  EXPECT_EQ("{ \n  \"k\\\"\\\\\\x82\\xA0\" : \"\\x93\\xFA\\n\\\\\"\n}",
            json(o));
}

TEST_F(ValueOutputTest, JsonWritesACycleAsNull) {
  CScriptValue* o = new_kind(OBJECT);
  // A value met again on the path from the top is written as null, and the members after it are
  // still written.
  o->append_child("self", o);
  o->append_child("n", new CScriptValue(1));
  EXPECT_EQ("{ \n  \"self\" : null,\n  \"n\" : 1\n}", json(o));

  CScriptValue* a = new_kind(ARRAY);
  a->set_element(0, a);
  CScriptValue* wrapper = new_kind(OBJECT);
  wrapper->append_child("a", a);
  EXPECT_EQ("{ \n  \"a\" : [\nnull\n  ]\n}", json(wrapper));

  // The same value twice, but not inside itself: written both times.
  CScriptValue* shared = new_kind(OBJECT);
  shared->append_child("v", new CScriptValue(2));
  CScriptValue* twice = new_kind(ARRAY);
  twice->set_element(0, shared);
  twice->set_element(1, shared);
  EXPECT_EQ("[\n{ \n    \"v\" : 2\n  },\n{ \n    \"v\" : 2\n  }\n]", json(twice));
}

TEST_F(ValueOutputTest, JsonCutsTreesBelowTheDepthLimit) {
  // Up to the limit every object is written; past it, limit + 1 objects are written and the next
  // level becomes one null. For the limit + 3 case that is limit + 1 pairs of braces and one null.
  for (int depth : {VALUE_OUTPUT_DEPTH, VALUE_OUTPUT_DEPTH + 3, 100000}) {
    CScriptValue* top = nested_chain(depth);
    const std::string text = json(top);
    const size_t written = std::min(depth, VALUE_OUTPUT_DEPTH) + 1;
    EXPECT_EQ(written, count_of(text, "{ ")) << depth;
    EXPECT_EQ(depth > VALUE_OUTPUT_DEPTH ? 1u : 0u, count_of(text, "null")) << depth;
    EXPECT_EQ(written, count_of(text, "}")) << depth;
  }
}

// ---- dump_tree -----------------------------------------------------------------

TEST_F(ValueOutputTest, DumpSendsOneLinePerValue) {
  CScriptValue* o = new_kind(OBJECT);
  o->append_child("a", new_kind(ARRAY));
  CScriptValue* b = new_kind(OBJECT);
  b->append_child("c", new_text("s"));
  b->append_child("d", new CScriptValue(0.25));
  o->append_child("b", b);
  o->append_child("u", nullptr);
  // A line is one space per level, the quoted name, " = ", the value's text in quotes and its kind
  // words; objects and arrays show an empty text, and the child appended as nullptr reads as
  // undefined with no words.
  const std::vector<std::string> want = {
      "'' = '' OBJECT \n",
      " 'a' = '' ARRAY \n",
      " 'b' = '' OBJECT \n",
      "  'c' = 's' STRING \n",
      "  'd' = '0.250000' DOUBLE \n",
      " 'u' = 'undefined' \n",
  };
  EXPECT_EQ(want, dump(o, ""));

  CScriptValue* five = new CScriptValue(5);
  // The indent argument goes before the top line's name.
  EXPECT_EQ(std::vector<std::string>{" 'x' = '5' INTEGER \n"}, dump(five, "x", " "));
}

TEST_F(ValueOutputTest, DumpLeavesOutCycles) {
  CScriptValue* o = new_kind(OBJECT);
  o->append_child("self", o);
  CScriptValue* inner = new_kind(OBJECT);
  inner->append_child("up", o);
  inner->append_child("fn", new_kind(FUNCTION | NATIVE));
  o->append_child("in", inner);
  // Unlike JSON, which writes null, the dump leaves out a child that leads back to a value on its
  // path, here self and up, with no line at all.
  const std::vector<std::string> want = {
      "'top' = '' OBJECT \n",
      " 'in' = '' OBJECT \n",
      "  'fn' = '' FUNCTION NATIVE \n",
  };
  EXPECT_EQ(want, dump(o, "top"));
}

TEST_F(ValueOutputTest, DumpCutsTreesBelowTheDepthLimit) {
  CScriptValue* top = nested_chain(100000);
  const std::vector<std::string> lines = dump(top, "t");
  // Only the top and the levels down to the limit are sent, and the last of them is indented by as
  // many spaces as the limit.
  ASSERT_EQ(static_cast<size_t>(VALUE_OUTPUT_DEPTH) + 1, lines.size());
  EXPECT_EQ(std::string(VALUE_OUTPUT_DEPTH, ' ') + "'n' = '' OBJECT \n",
            lines.back());
}

TEST_F(ValueOutputTest, DumpToAClosedSocketIsIgnored) {
  CScriptValue* o = new_kind(OBJECT);
  o->append_child("a", new CScriptValue(1));
  // The slot and the reference taken back by hand follow what dump does, so o's count is the same
  // before and after.
  CScriptSlot slot(o, "o");
  o->dump_tree(PLAT_NO_SOCKET, "", &slot);
  slot.value = nullptr;
  o->refs--;
  // The failed sends change nothing: the tree dumps whole afterwards.
  EXPECT_EQ((std::vector<std::string>{"'o' = '' OBJECT \n", " 'a' = '1' INTEGER \n"}),
            dump(o, "o"));
}

}  // namespace
