// Tests of the output, object, array and JSON natives, run in pages of a
// real engine with the natives under their page signatures.
#include "pages/natives_output.h"

#include <gtest/gtest.h>

#include <string>

#include "script/engine.h"
#include "tests/script/script_runner.h"

namespace {

void with_output_natives(CScriptEngine& e) {
  struct row {
    const char* signature;
    native_callback fn;
    bool gets_engine;
  };
  const row rows[] = {
      {"function exec(jsCode)", native_exec, true},
      {"function eval(jsCode)", native_eval, true},
      {"function trace()", native_trace, true},
      {"function Object.dump()", native_Object_dump, true},
      {"function Object.clone()", native_Object_clone, false},
      {"function Object.keys(obj)", native_Object_keys, false},
      {"function JSON.stringify(obj, replacer)", native_JSON_stringify, false},
      {"function Array.contains(obj)", native_Array_contains, false},
      {"function Array.remove(obj)", native_Array_remove, false},
      {"function Array.join(separator)", native_Array_join, false},
      {"function print(text)", native_print, true},
  };
  for (const row& r : rows)
    e.register_native(r.signature, r.fn, r.gets_engine ? &e : nullptr);
}

// The body a page sends, with the error that ended it after "|ERR|".
std::string page(const std::string& text) {
  script_run run = run_script_text(text, 0, with_output_natives);
  return run.error.empty() ? run.body() : run.body() + "|ERR|" + run.error;
}

struct Case {
  const char* page;
  const char* out;
};

void expect_pages(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(cases[i].out, page(cases[i].page)) << cases[i].page;
}

template <size_t N>
void expect_pages(const Case (&cases)[N]) {
  expect_pages(cases, N);
}

TEST(OutputNatives, PrintSendsTheTextInPageOrder) {
  const Case cases[] = {
      {"<? print(5); ?>", "5"},
      {"<? print(0.5); ?>", "0.500000"},
      {"<? print(null); print(nothing); ?>", "nullundefined"},
      {"<? o = {a: 1}; print(o); ?>|", "|"},
      {"a<? print(\"b\"); ?>c<? print(\"d\"); ?>e", "abcde"},
      {"<? for (i = 0; i < 3; i++) { ?>[<? print(i); ?>]<? } ?>.",
       "[0][1][2]."},
      {"<? print(\"\xc3\xa9\xff\"); ?>", "\xc3\xa9\xff"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, PrintSendsTheHeaderFirstAndOnce) {
  script_run run = run_script_text("<? print(1); print(2); ?>", 0,
                                   with_output_natives);
  EXPECT_EQ(0u, run.sent.find("HTTP/1.0 200"));
  EXPECT_EQ(std::string::npos, run.sent.find("HTTP/", 1));
  EXPECT_EQ("12", run.body());
}

TEST(OutputNatives, DumpsGoOutAheadOfBufferedPageText) {
  const Case cases[] = {
      {"<? o = {a: 1, b: [\"x\"]}; o.dump(); ?>",
       "> '' = '' OBJECT \n"
       ">  'a' = '1' INTEGER \n"
       ">  'b' = '' ARRAY \n"
       ">   '0' = 'x' STRING \n"},
      // Called without an object: "this" is made undefined.
      {"<? f = Object.dump; f(); ?>", "> '' = 'undefined' \n"},
      {"<? d = 2.5; d.dump(); ?>", "> '' = '2.500000' DOUBLE \n"},
      // The text before the call is still buffered: it follows the dump.
      {"before<? o = 7; o.dump(); ?>after", "> '' = '7' INTEGER \nbeforeafter"},
      {"<? print(1); o = 7; o.dump(); ?>", "1> '' = '7' INTEGER \n"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, TraceDumpsTheGlobalObject) {
  script_run run = run_script_text("text<? x = 5; trace(); ?>", 0,
                                   with_output_natives);
  ASSERT_TRUE(run.error.empty()) << run.error;
  const std::string body = run.body();
  EXPECT_EQ(0u, body.find("'' = '' OBJECT \n 'String' = '' OBJECT \n"))
      << body;
  EXPECT_NE(std::string::npos,
            body.find("\n 'print' = '' FUNCTION NATIVE \n  'text' = "
                      "'undefined' \n"))
      << body;
  // The variable is the root's last child, and the page text comes after.
  const std::string tail = "\n 'x' = '5' INTEGER \ntext";
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(tail, body.substr(body.size() - tail.size())) << body;
  EXPECT_EQ(std::string::npos, run.sent.find("HTTP/", 1));
}

TEST(OutputNatives, ExecRunsCodeAtTheGlobalLevel) {
  const Case cases[] = {
      {"<? exec(\"var g = 5;\"); print(g); ?>", "5"},
      {"<? function f() { exec(\"var h = 1;\"); } f(); print(h); ?>", "1"},
      {"<? function sq(n) { return n * n; } exec(\"print(sq(3));\"); ?>",
       "9"},
      {"a<? exec(\"?>b<?\"); ?>c", "abc"},
      {"<? print(exec(\"1;\")); ?>", "undefined"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, EvalReturnsTheLastValueItself) {
  const Case cases[] = {
      {"<? print(eval(\"1+2\")); print(eval(\"1+2\") === 3); ?>", "31"},
      {"<? print(eval(\"\")); ?>", "undefined"},
      {"<? print(eval(\"1; 'x'\")); ?>", "x"},
      {"<? o = {a: 1}; r = eval(\"o\"); r.a = 2; print(o.a); ?>", "2"},
      {"<? function f() { var x = 1; return eval(\"x\"); } x = 5; print(f()); ?>",
       "5"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, ScriptErrorsInExecAndEvalReachTheCaller) {
  for (const char* text : {"<? exec(\"x = ;\"); print(\"no\"); ?>",
                           "<? eval(\"nope()\"); print(\"no\"); ?>",
                           "<? exec(\"undefinedFunction();\"); ?>"}) {
    script_run run = run_script_text(text, 0, with_output_natives);
    EXPECT_NE("", run.error) << text;
    EXPECT_EQ(std::string::npos, run.sent.find("no")) << text;
  }
  script_run run = run_script_text("<? exec(\"nope();\"); ?>", 0,
                                   with_output_natives);
  EXPECT_NE(std::string::npos,
            run.error.find("Expecting 'nope' to be a function"))
      << run.error;
}

// Every run an error leaves adds a line per call of all the runs around
// it: from exec in exec without end, such a report would grow with the
// square of the depth, to a gigabyte that takes hours to write.
TEST(OutputNatives, AnErrorOutOfRunsNestedWithoutEndStaysShort) {
  for (const char* text : {"<? function f() { exec(\"f();\"); } f(); ?>",
                           "<? function g() { eval(\"g()\"); } g(); ?>"}) {
    script_run run = run_script_text(text, 0, with_output_natives);
    EXPECT_NE(std::string::npos, run.error.find("Script nested too deeply"))
        << text;
    EXPECT_LT(run.error.size(), 2u << 20) << text;
    EXPECT_EQ(0u, run.error.find("Error at (line: 1, col: ")) << text;
  }
}

TEST(OutputNatives, CloneCopiesDeeplyButSharesThePrototype) {
  const Case cases[] = {
      {"<? o = {a: {b: 1}}; c = o.clone(); c.a.b = 2; print(o.a.b); "
       "print(c.a.b); ?>",
       "12"},
      {"<? o = {p: 1}; o.prototype = {q: 1}; c = o.clone(); c.prototype.q = 5;"
       " print(o.prototype.q); c.p = 9; print(o.p); ?>",
       "51"},
      {"<? a = [1, [2, 3]]; c = a.clone(); c[1][0] = 7; print(a[1][0]); "
       "print(c.join(\"-\")); ?>",
       "21-"},
      {"<? i = 5; s = \"ab\"; d = 2.5; print(i.clone() === 5); "
       "print(s.clone()); print(d.clone()); ?>",
       "1ab2.500000"},
      {"<? f = Object.clone; print(f()); ?>", "undefined"},
      // A member that is the object itself ends the copy instead of recursing.
      {"<? o = {n: 1}; o.self = o; c = o.clone(); c.n = 2; print(o.n); "
       "print(c.self.n); ?>",
       "11"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, KeysListsMemberNamesInOrder) {
  const Case cases[] = {
      {"<? print(Object.keys({b: 1, a: 2}).join(\",\")); ?>", "b,a"},
      {"<? o = {}; o[\"x\\ny\"] = 1; o.z = 2; k = Object.keys(o); "
       "print(k[0] == \"x\\ny\"); print(k[1]); ?>",
       "1z"},
      {"<? k = Object.keys(5); k.dump(); k = Object.keys([\"p\", \"q\"]); "
       "k.dump(); ?>",
       "> '' = '' ARRAY \n"
       "> '' = '' ARRAY \n>  '0' = '0' STRING \n>  '1' = '1' STRING \n"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, StringifyWritesTheEngineJson) {
  const Case cases[] = {
      {"<? print(JSON.stringify({a: 1}, 0)); ?>", "{ \n  \"a\" : 1\n}"},
      {"<? print(JSON.stringify(\"q\\\"\", 0)); ?>", "\"q\\\"\""},
      {"<? print(JSON.stringify(nothing, 0)); ?>", "undefined"},
      {"<? print(JSON.stringify(1.5, \"ignored\")); ?>", "1.500000"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, ContainsComparesWithDoubleEquals) {
  const Case cases[] = {
      {"<? a = [1, \"2\"]; print(a.contains(2)); ?>", "1"},
      {"<? a = [1, 2]; e = []; print(a.contains(3)); print(e.contains(nothing));"
       " ?>",
       "00"},
      {"<? o = {a: 1}; a = [1, o]; print(a.contains(o)); b = [o]; "
       "print(b.contains({a: 1})); ?>",
       "10"},
      // Any member counts, whatever its name.
      {"<? o = {x: 5}; o.has = Array.contains; print(o.has(5)); "
       "print(o.has(6)); ?>",
       "10"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, RemoveDropsEveryMatchAndClosesTheGaps) {
  const Case cases[] = {
      {"<? a = [1, 2, 3, 2]; a.remove(2); print(Object.keys(a).join(\",\")); "
       "print(\"=\" + a.join(\",\")); ?>",
       "0,1=1,3"},
      {"<? a = [1, 2, 3]; a.remove(4); print(a.join(\",\")); ?>", "1,2,3"},
      // The member called through goes during the call.
      {"<? o = {}; o.f = Array.remove; o.f(o.f); print(o.f); ?>", "undefined"},
      {"<? a = [7, 7, 1, 7]; a.remove(7); print(a.join(\",\")); print(a[0]);"
       " print(a[1]); ?>",
       "11undefined"},
      {"<? a = [\"x\", 2]; a.remove(\"2\"); print(a.join(\",\")); ?>", "x"},
      // Holes before a removed element keep their distance.
      {"<? a = []; a[0] = 1; a[3] = 2; a[5] = 3; a.remove(2); "
       "print(Object.keys(a).join(\",\")); ?>",
       "0,4"},
      {"<? o = {k: 1}; a = [o, 1, o]; a.remove(o); print(a.join(\",\")); "
       "print(o.k); ?>",
       "11"},
      // Long arrays find members through a name index, which must follow
      // the renaming.
      {"<? a = []; for (i = 0; i < 40; i++) { a[i] = i % 10; } a.remove(3); "
       "print(a[3]); print(a[8]); print(a[35]); print(a[36]); "
       "print(a.contains(3)); ?>",
       "499undefined0"},
      {"<? a = []; for (i = 0; i < 30; i++) { a[i] = \"v\" + i; } "
       "a.remove(\"v0\"); print(a[0]); print(a[28]); print(a[29]); "
       "a[28] = \"new\"; print(a[28]); print(a.contains(\"v29\")); ?>",
       "v1v29undefinednew0"},
      // Members an expression holds while the call removes or renames
      // them stay readable until the statement ends; a store to one is
      // lost with it.
      {"<? a = [5, 6]; b = a[0] + a.remove(5); print(b); print(a.join(\",\")); ?>",
       "56"},
      {"<? d = [5, 6, 7]; e = d[2] + d.remove(5); print(e); print(d.join(\",\")); ?>",
       "76,7"},
      {"<? c = [5, 6]; c[1] = c.remove(6); print(c.join(\",\")); ?>", "5"},
      {"<? function f(a) { return a[0] + a.remove(a[0]); } g = [1, 2, 3]; "
       "print(f(g) + \"|\" + g.join(\",\")); ?>",
       "1|2,3"},
      {"<? n = []; for (i = 0; i < 1000; i++) { n[0] = i; n.remove(i); } "
       "print(n.length); ?>",
       "0"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, JoinWritesEveryIndexUpToTheCount) {
  const Case cases[] = {
      {"<? a = [1, \"x\", null]; print(a.join(\",\")); ?>", "1,x,null"},
      {"<? a = []; a[0] = \"a\"; a[2] = \"c\"; print(a.join(\",\")); ?>",
       "a,null,c"},
      {"<? o = {a: 1}; o.j = Array.join; print(o.j(\",\")); ?>|", "|"},
      {"<? a = [1, 2]; b = [1.5]; print(a.join(0)); print(b.join(\"\")); ?>",
       "1021.500000"},
      {"<? a = []; b = [\"solo\"]; print(a.join(\",\")); "
       "print(b.join(\", \")); ?>",
       "solo"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, AJoinTooLongForATextEndsThePageAtOnce) {
  // Two thousand million holes would each be "null": refused before any
  // of them is written.
  const Case cases[] = {
      {"<? a = []; a[2000000000] = 1; print(a.join(\",\")); ?>after",
       "|ERR|Error at (line: 1, col: 47): Text too long\n0: join from (line: 1, col: 47)"},
      {"<? a = [1, 2]; s = \"x\"; print(a.join(s)); ?>", "1x2"},
  };
  expect_pages(cases);
}

TEST(OutputNatives, AJsonTextTooLongForATextEndsThePage) {
  // big: a text one byte short of the longest, written only at its end;
  // quoted, it would pass the limit.
  auto with_big = [](CScriptEngine& e) {
    with_output_natives(e);
    CScriptValue* big = new CScriptValue();
    big->flags = STRING;
    big->text_value.reserve(TEXT_MAX_LEN);
    big->text_value.len = TEXT_MAX_LEN - 1;
    big->text_value.buf[big->text_value.len] = '\0';
    e.root->append_child("big", big);
  };
  // In an object, so that the call takes it as it is rather than a copy.
  script_run run = run_script_text(
      "<? o = {}; o.a = big; s = JSON.stringify(o, 0); ?>after", 0, with_big);
  EXPECT_NE(std::string::npos, run.error.find("): Text too long")) << run.error;
  EXPECT_EQ(std::string::npos, run.sent.find("after"));
}

// a: 131072 one-byte texts, and b as many members by name; w: a holder of
// a; o: a holder of a text of 4 MiB.
const char LONG_VALUES[] =
    "a = []; b = {}; for (i = 0; i < 256; i++) { for (j = 0; j < 512; j++) {"
    " a[i * 512 + j] = \"x\"; b[\"m\" + (i * 512 + j)] = 1; } } w = {a: a};"
    " s = \"\\x01abc\"; for (i = 0; i < 20; i++) { s = s + s; } o = {t: s};";

// Each native over a long array or text, with the stop time come as it
// starts (see stop_inside_native_fault): it ends the page itself, where
// without the stop it finishes and the page goes on.
TEST(OutputNativesStop, NativesWorkingThroughLongValuesEndAtTheStop) {
  struct Case {
    const char* signature;
    native_callback fn;
    bool gets_engine;
    const char* call;
  };
  static const Case cases[] = {
      {"function Array.join(separator)", native_Array_join, false,
       "r = a.join(\",\");"},
      {"function Array.contains(obj)", native_Array_contains, false,
       "r = a.contains(\"y\");"},
      {"function Array.remove(obj)", native_Array_remove, false,
       "a.remove(\"y\");"},
      {"function Object.keys(obj)", native_Object_keys, false,
       "r = Object.keys(a);"},
      {"function Object.clone()", native_Object_clone, false,
       "r = a.clone();"},
      {"function Object.clone()", native_Object_clone, false,
       "r = w.clone();"},  // the copy of a member's tree
      // JSON writes 10000 elements of an array but passes all its members;
      // every member of an object; a long text in pieces.
      {"function JSON.stringify(obj, replacer)", native_JSON_stringify, false,
       "r = JSON.stringify(a, 0);"},
      {"function JSON.stringify(obj, replacer)", native_JSON_stringify, false,
       "r = JSON.stringify(b, 0);"},
      {"function JSON.stringify(obj, replacer)", native_JSON_stringify, false,
       "r = JSON.stringify(o, 0);"},
      {"function Object.dump()", native_Object_dump, true, "o.dump();"},
  };
  for (const Case& c : cases) {
    const std::string page =
        std::string("<? ") + LONG_VALUES + " " + c.call + " ?>after";
    EXPECT_EQ("", stop_inside_native_fault(page, c.signature, c.fn,
                                           c.gets_engine))
        << c.call;
  }
}

}  // namespace
