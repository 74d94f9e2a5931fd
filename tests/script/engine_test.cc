// The engine run end to end on scripts: output order, statements, loops,
// functions, errors and their positions.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/header.h"
#include "platform/platform.h"
#include "script/engine.h"
#include "script/run_checks.h"
#include "tests/script/script_runner.h"

namespace {


void with_print(CScriptEngine& e) {
  e.register_native("function print(text)", test_print, &e);
}

std::string page(const std::string& text) {
  script_run run = run_script_text(text, 0, with_print);
  return run.error.empty() ? run.body() : run.body() + "|ERR|" + run.error;
}

// The header before the page's bytes: the default one of a second within
// [from, to], or "" when it is another.
std::string default_header_between(const script_run& run, uint32_t from,
                                   uint32_t to) {
  std::string head = run.sent.substr(0, run.sent.find("\r\n\r\n") + 2);
  for (uint32_t t = from; t <= to; t++) {
    CText want;
    set_default_header_at(&want, t);
    if (head == want.c_str()) return head;
  }
  return "";
}

TEST(Engine, SendsTheDefaultHeaderUnlessThePageSetAnother) {
  for (int round = 0; round < 2; round++) {
    uint32_t from = static_cast<uint32_t>(time(nullptr));
    script_run plain = run_script_text("a", 0);
    script_run own = run_script_text("b", 0, [](CScriptEngine& e) {
      *e.response_header = "HTTP/1.0 404 Not Found\r\n";
    });
    script_run again = run_script_text("c", 0);
    uint32_t to = static_cast<uint32_t>(time(nullptr));
    EXPECT_NE("", default_header_between(plain, from, to)) << plain.sent;
    EXPECT_EQ("HTTP/1.0 404 Not Found\r\n\r\nb", own.sent);
    EXPECT_NE("", default_header_between(again, from, to)) << again.sent;
    EXPECT_EQ("c", again.body());
  }
}

TEST(Engine, PrintsInPageOrder) {
  struct Case { const char* page; const char* out; };
  const Case cases[] = {
      {"hello", "hello"},
      {"", ""},
      {"a<? print(1); ?>b", "a1b"},
      {"<? for (i = 0; i < 3; i++) { ?>row<? } ?>after", "rowrowrowafter"},
      {"<? i = 0; while (i < 3) { i++; ?>[<? print(i); ?>]<? } ?>end",
       "[1][2][3]end"},
      {"<? for (i = 0; i < 2; i++) { print(i); } ?>after", "01after"},
      {"<? function f(x) { print(x); } for (i = 0; i < 3; i++) { f(i); } ?>x",
       "012x"},
      {"<? function f() { ?>in<? } f(); f(); ?>out", "inininout"},
      // Text a pass left behind its print goes out before the next pass
      // prints.
      {"<? for (i = 0; i < 3; i++) { print(i); ?>,<? } ?>end", "0,1,2,end"},
      {"<? i = 0; while (i < 3) { i++; print(i); ?>,<? } ?>end", "1,2,3,end"},
      // Text one call left waiting goes out before the next call prints.
      {"<? function f(i) { print(i); ?>T<? } f(1); f(2); ?>B", "T1T2TB"},
      {"<? function f(i) { print(i); ?>T<? } for (i = 0; i < 3; i++) { f(i); } ?>B",
       "T0T1T2TB"},
      // Text is copied wherever the tokens are read, also where nothing is
      // executed: untaken branches, blocks a break or continue skips, a
      // function body read at its definition, code after a return.
      {"a<? if (0) { ?>T<? } else { ?>F<? } ?>b", "aTFb"},
      {"<? for (i = 0; i < 3; i++) { if (i == 1) continue; ?>x<? print(i); } ?>B",
       "x0xx2B"},
      {"<? i = 0; while (i < 3) { i++; ?>a<? if (i == 2) break; ?>b<? } ?>B",
       "ababB"},
      {"<? function f() { ?>a<? return 1; ?>b<? } print(f()); ?>B", "abab1B"},
      {"<? for (i = 0; i < 2; i++) { if (1) { print(i); } else { ?>e<? } } ?>T",
       "0e1eT"},
      // Text read before a call runs (inside its arguments, or behind its
      // closing parenthesis) goes out before what the call prints.
      {"<? function f(a, b) { print(a + b); } for (i = 0; i < 2; i++) f(i ?>x<? , 2); ?>B",
       "x2x3B"},
      {"<? for (i = 0; i < 3; i++) print(i) ?>x<? ; ?>B", "x0x1x2B"},
      {"<? function f() { print(1); } f() ?>T<? ; ?>B", "T1B"},
      // Text behind a loop waits for passes that print through calls or a
      // nested loop.
      {"<? function f() { print(1); } for (i = 0; i < 3; f()) i++; ?>B", "111B"},
      {"<? for (i = 0; i < 2; i++) for (j = 0; j < 2; j++) print(j); ?>T<? print(8); ?>B",
       "0101T8B"},
      {"<? if (1) for (i = 0; i < 3; i++) print(i); ?>T<? else print(9); ?>B",
       "012TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, page(c.page)) << c.page;
}

TEST(Engine, EvaluatesExpressions) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"print(1 + 2 * 3);", "7"},
      {"print(7 / 2); print(','); print((0 - 7) / 2); print(','); print((0 - 7) % 2);",
       "3,-3,-1"},
      {"print(7.0 / 2);", "3.500000"},
      {"print(\"5\" == 5);", "1"},
      {"print(1.5 + \"x\");", "1.500000x"},
      {"a = 1; b = a; b++; print(a); print(b);", "12"},
      {"x = 5; y = x++; print(y); print(x);", "56"},
      {"print(0 && f()); print(\"x\" && 1); print(1 && 2); print(5 || f()); print(0 || \"a\");",
       "0x150"},
      {"print(!0); print(!\"0\"); print(!\"\"); print(!\"abc\");", "1100"},
      {"print(-1 >>> 28); print(1 << 33); a = 4; b = a << 2; print(a);", "1524"},
      {"print(1 ? \"y\" : \"n\"); print(0 ? \"y\" : \"n\");", "yn"},
      {"s = \"abc\"; print(s.length); a = [1, 2]; print(a.length);", "32"},
      {"o = {a: 1, \"b\": 2,}; print(o.a + o.b);", "3"},
      {"o = {}; o.k = 5; p = o; p.k = 6; print(o.k);", "6"},
      {"print(2147483647 + 1);", "-2147483648"},
      {"print(1 / 0);", "inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, page(std::string("<?") + c.code + "?>")) << c.code;
  }
}

TEST(Engine, RunsStatementsAndLoops) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"i = 0; n = 0; while (i < 3) { i++; } print(i);", "3"},
      {"for (i = 0; i < 5; i++) { if (i == 2) { continue; } } print(i);", "5"},
      {"i = 0; while (i < 5) { i++; if (i == 3) { break; } } print(i);", "3"},
      {"for (i = 0; i < 3; i++) { if (0) break; } print(i);", "3"},
      {"var a.b = 1; print(a.b);", "1"},
      {"var a, b = 2, c.d = 3; print(b); print(c.d);", "23"},
      {"x = 1; function f() { var x; x = 2; } f(); print(x);", "1"},
      {"function g() { var y = 1; f(); print(y); } function f() { y = 5; } g();", "5"},
      {"function f(a, b) { return a + b; } print(f(2, 3));", "5"},
      {"function f() { for (i = 0; i < 10; i++) { if (i == 4) { return i; } } } print(f());",
       "4"},
      {"function f() {} print(f());", "undefined"},
      {"function K() { this.v = 7; } o = new K(); print(o.v);", "7"},
      {"b = {}; b.x = 1; a = {}; a.prototype = b; print(a.x);", "1"},
      {"K = {}; K.m = 3; o = new K; print(o.m);", "3"},
      {"o = {}; o.o = o; print(1);", "1"},
      {"a = {}; a.prototype = a; print(a.zz);", "undefined"},
      // A long chain is searched to its end; a cycle far down it ends.
      {"c = {deep: 7}; for (i = 0; i < 200; i++) { n = {}; n.prototype = c; c = n; }"
       " print(c.deep); r = c; for (i = 0; i < 200; i++) { r = r.prototype; } r.prototype = c;"
       " print(c.zz);",
       "7undefined"},
      {"function f(o) { o.added = 1; } p = {k: 1}; f(p); print(p.added);", "1"},
      {"function f(o) { o.added = 1; } p = {}; f(p); print(p.added);", "undefined"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, page(std::string("<?") + c.code + "?>")) << c.code;
  }
}

TEST(Engine, ReportsErrorsWithPositions) {
  struct Case { const char* page; const char* out; };
  const Case cases[] = {
      {"<? x = ; ?>",
       "|ERR|Error at (line: 1, col: 6): Got ';' expected EOF at (line: 1, col: 8)(<? x = ; ?>)\n"},
      {"<? do x; ?>",
       "|ERR|Error at (line: 1, col: 1): Got do expected EOF at (line: 1, col: 4)(<? do x; ?>)\n"},
      {"<? break; ?>",
       "|ERR|Error at (line: 1, col: 9): Syntax error at (line: 1, col: 15): break"},
      {"<? while (1) { break; } ?>",
       "|ERR|Error at (line: 1, col: 23): Syntax error at (line: 1, col: 29): break"},
      {"<? y = x.a; ?>",
       "|ERR|Error at (line: 1, col: 9): Object variable not defined 'x' must be defined"},
      {"<? q(); ?>", "|ERR|Error at (line: 1, col: 4): Expecting 'q' to be a function"},
      {"<? o = {}; p = o + 1; ?>",
       "|ERR|Error at (line: 1, col: 20): Operation '+' not supported on the Object datatype"},
      {"<?\nfunction f() {\n  x = {} - 1;\n}\nfunction g() { f(); }\ng(); ?>",
       "|ERR|Error at (line: 6, col: 3): Operation '-' not supported on the Object datatype"
       "\n1: f from (line: 1, col: 5)\n0: g from (line: 6, col: 3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, page(c.page)) << c.page;
}

TEST(Engine, StopsLoopsAfterTheirPassLimit) {
  script_run run = run_script_text("<? n = 0; while (1) { n++; } ?>", 0, with_print);
  EXPECT_EQ(0u, run.sent.find("HTTP/1.0 200 OK\r\n")) << run.sent;
  EXPECT_EQ("'' = '' OBJECT \n 'String' = '' OBJECT \n 'Array' = '' OBJECT \n"
            " 'Object' = '' OBJECT \n 'print' = '' FUNCTION NATIVE \n  'text' = 'undefined' \n"
            " 'n' = '8193' INTEGER \n"
            "WHILE Loop exceeded 8192 iterations at (line: 1, col: 28)\n",
            run.body());
  EXPECT_EQ("Error at (line: 1, col: 28): LOOP_ERROR", run.error);

  script_run exact = run_script_text(
      "<? for (n = 0; n < 8192; n++) { } print(n); ?>", 0, with_print);
  EXPECT_EQ("", exact.error);
  EXPECT_EQ("8192", exact.body());
  // The pass after the last allowed one is refused before its test.
  script_run over = run_script_text(
      "<? for (n = 0; n < 8193; n++) { } ?>", 0, with_print);
  EXPECT_EQ("Error at (line: 1, col: 33): LOOP_ERROR", over.error);
}

// The report is the page's answer: the header goes out once, before it,
// as the page set it, whether the loop is the page's own or run by code
// inside it, walked or compiled.
TEST(Engine, SendsTheLoopLimitReportBehindThePageHeaderOnce) {
  const char* dump_start = "'' = '' OBJECT \n";
  struct Case { const char* text; int in_code; const char* before_dump; };
  const Case cases[] = {
      {"<? while (1) { } ?>after", 0, ""},
      {"<? for (i = 0; 1; i++) { } ?>", 0, ""},
      {"text<? print(1); while (1) { } ?>", 0, "text1"},
      {"before<? while (1) { } ?>", 0, "before"},
      {"while (1) { }", 1, ""},
  };
  for (bool compiled : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (compiled ? " compiled" : " walked"));
      script_run run = run_script_text(c.text, c.in_code, [&](CScriptEngine& e) {
        with_print(e);
        e.compiled_form = compiled;
        *e.response_header = "HTTP/1.0 200 OK\r\nX-Page: 1\r\n";
      });
      const std::string head = "HTTP/1.0 200 OK\r\nX-Page: 1\r\n\r\n";
      EXPECT_EQ(head + c.before_dump + dump_start,
                run.sent.substr(0, head.size() + strlen(c.before_dump) +
                                       strlen(dump_start)));
      EXPECT_EQ(run.sent.find("\r\n\r\n"), run.sent.rfind("\r\n\r\n"));
      EXPECT_EQ(std::string::npos, run.sent.find("after"));
      EXPECT_NE(std::string::npos, run.error.find("LOOP_ERROR"));
    }
  }
}

TEST(Engine, WarnsAndGoesOn) {
  EXPECT_EQ("RETURN statement, but not in a function.\n",
            run_script_text("<? return; x = 1; ?>", 0).sent.substr(0, 41));
  script_run after = run_script_text("<? return; ?>tail", 0);
  EXPECT_EQ("tail", after.body());
}

}  // namespace

namespace {

TEST(EngineLimits, StopsEndlessRecursionWithAnError) {
  script_run run = run_script_text("<? function f(n) { f(n + 1); } f(0); ?>", 0);
  EXPECT_NE(std::string::npos, run.error.find("Script nested too deeply"))
      << run.error.substr(0, 200);
}

TEST(EngineLimits, StopsDeeplyNestedExpressionsWithAnError) {
  std::string deep = "<? x = " + std::string(200000, '(') + "1" +
                     std::string(200000, ')') + "; ?>";
  script_run run = run_script_text(deep, 0);
  EXPECT_NE(std::string::npos, run.error.find("Script nested too deeply"));
  std::string blocks = "<? " + std::string(1000000, '{') + " ?>";
  EXPECT_NE(std::string::npos,
            run_script_text(blocks, 0).error.find("Script nested too deeply"));
}

TEST(EngineLimits, FreesValuesThatHoldEachOther) {
  // Under the leak checker this fails when the cycle outlives the engine.
  script_run run = run_script_text(
      "<? a = {}; b = {}; a.b = b; b.a = a; a.self = a; l = [1]; l.x = l; ?>ok", 0);
  EXPECT_EQ("ok", run.body());
}

TEST(EngineLimits, BuildsAndFreesAMillionNestedObjects) {
  script_run run = run_script_text(
      "<? a = {}; for (i = 0; i < 1000; i++) { for (j = 0; j < 1000; j++) {"
      " b = {}; b.next = a; a = b; } } ?>done", 0);
  EXPECT_EQ("", run.error);
  EXPECT_EQ("done", run.body());
}

}  // namespace

namespace {

// A member of a temporary lives in the temporary's child list; the result
// must keep the temporary alive for as long as it is used.
TEST(EngineTemporaries, KeepTheOwnerOfAMemberAlive) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"rows[i] = row; print(\"ok\");", "ok"},
      {"function f() { return {a: {b: 5}}; } print(f().a.b);", "5"},
      {"function f() { return g; } g = {}; f().x = 3; print(g.x);", "3"},
      {"x[0] = 1; print(x);", "undefined"},
      {"function f() { return [7, 8]; } y = f()[1]; print(y);", "8"},
      {"function f() { return {n: 1}; } f().n++; print(\"done\");", "done"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, page(std::string("<?") + c.code + "?>")) << c.code;
}

}  // namespace

namespace {

// Test natives that enter the engine again, as eval and exec do.
void test_eval(CScriptValue* scope, void* user) {
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  CScriptSlot result =
      engine->evaluate_slot(scope->child_or_new("code")->value->as_text());
  scope->child_or_new("return")->rebind(result.value);
}

void test_exec(CScriptValue* scope, void* user) {
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  engine->run_script(scope->child_or_new("code")->value->as_text(), 1);
}

void with_entry_natives(CScriptEngine& e) {
  with_print(e);
  e.register_native("function eval(code)", test_eval, &e);
  e.register_native("function exec(code)", test_exec, &e);
}

std::string entry_page(const std::string& text) {
  script_run run = run_script_text(text, 0, with_entry_natives);
  return run.error.empty() ? run.body() : run.body() + "|ERR|" + run.error;
}

TEST(EngineEntryPoints, NestAndRunAtTheGlobalLevel) {
  struct Case { const char* page; const char* out; };
  const Case cases[] = {
      {"<? print(eval(\"1;2\")); print(eval(\"1;2;\")); print(eval(\"\")); ?>",
       "22undefined"},
      {"<? x = 5; function f() { var x = 1; return eval(\"x\"); } print(f()); ?>",
       "5"},
      {"<? exec(\"y = 3;\"); print(y); ?>", "3"},
      {"<? exec(\"?>text<?\"); print(\"|\"); ?>", "text|"},
      // Text a finished run left waiting goes out before a later run prints.
      {"<? exec(\"                                        ?>E<?\"); exec(\"print(1);\");"
       " print(2); ?>B",
       "E12B"},
      {"<? print(eval(\"var a = 1\")); ?>",
       // Each entry point lists the calls it finds, so outer calls show twice.
       "|ERR|Error at (line: 1, col: 26): Error at (line: 1, col: 1): Got var "
       "expected EOF at (line: 1, col: 1)(var a = 1)\n\n0: eval from (line: 1, col: 26)"
       "\n0: eval from (line: 1, col: 26)"},
      {"<? function g() { eval(\"q()\"); }\ng(); ?>",
       "|ERR|Error at (line: 2, col: 3): Error at (line: 1, col: 1): Expecting 'q' to "
       "be a function\n1: eval from (line: 1, col: 13)\n0: g from (line: 2, col: 3)"
       "\n1: eval from (line: 1, col: 13)\n0: g from (line: 2, col: 3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, entry_page(c.page)) << c.page;
}

// An error under n runs nested through exec: every run adds its prefix and
// lists the whole stack again.
std::string nested_error(int n) {
  std::string page = "<? function f(n) { if (n < " + std::to_string(n) +
                     ") { exec(\"f(\" + (n + 1) + \");\"); } else { q.r = 1; } } f(0); ?>";
  return entry_page(page);
}

TEST(EngineEntryPoints, ErrorsOfNestedRunsListEveryCallUpToALimit) {
  EXPECT_EQ(
      "|ERR|Error at (line: 1, col: 87): Error at (line: 1, col: 4): Error at "
      "(line: 1, col: 4): Object variable not defined 'q' must be defined"
      "\n4: f from (line: 1, col: 4)\n3: exec from (line: 1, col: 42)"
      "\n2: f from (line: 1, col: 4)\n1: exec from (line: 1, col: 42)"
      "\n0: f from (line: 1, col: 87)"
      "\n3: exec from (line: 1, col: 42)\n2: f from (line: 1, col: 4)"
      "\n1: exec from (line: 1, col: 42)\n0: f from (line: 1, col: 87)"
      "\n1: exec from (line: 1, col: 42)\n0: f from (line: 1, col: 87)",
      nested_error(2));
  // In full the lists would grow with the square of the depth (about 2 MB
  // here); past 1 MiB a report takes no more lines, but every prefix.
  std::string deep = nested_error(250);
  EXPECT_LT(deep.size(), (1u << 20) + 64 * 1024);
  size_t prefixes = 0;
  for (size_t at = deep.find("Error at "); at != std::string::npos;
       at = deep.find("Error at ", at + 1))
    prefixes++;
  EXPECT_EQ(251u, prefixes);
  const std::string innermost =
      "Object variable not defined 'q' must be defined\n500: f from (line: 1, col: 6)"
      "\n499: exec from (line: 1, col: 44)\n";
  EXPECT_NE(std::string::npos, deep.find(innermost));
}

void noop(CScriptValue*, void*) {}

TEST(EngineNatives, LandUnderTheirDottedPathsInOrder) {
  script_run run = run_script_text(
      "<? n = 0; while (n < 9000) { n++; } ?>", 0, [](CScriptEngine& e) {
        e.register_native("function A.b.c(x)", noop, nullptr);
        e.register_native("function A.b.c(y)", noop, nullptr);
        e.register_native("function String.indexOf(search)", noop, nullptr);
      });
  EXPECT_EQ(0u, run.body().find("'' = '' OBJECT \n 'String' = '' OBJECT \n"
                                "  'indexOf' = '' FUNCTION NATIVE \n"
                                "   'search' = 'undefined' \n"
                                " 'Array' = '' OBJECT \n 'Object' = '' OBJECT \n"
                                " 'A' = '' OBJECT \n  'b' = '' OBJECT \n"
                                "   'c' = '' FUNCTION NATIVE \n    'x' = 'undefined' \n"
                                "   'c' = '' FUNCTION NATIVE \n    'y' = 'undefined' \n"))
      << run.sent.substr(0, 400);
}

TEST(EngineNatives, TakeArgumentsAsCopiesOrSharedObjects) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"function f(a) { a = 2; } b = 1; f(b); print(b);", "1"},
      {"function f() {} f(1);",
       "|ERR|Error at (line: 1, col: 20): Got INT expected ')' at (line: 1, col: 21)"
       "(<?function f() {} f(1);?>)\n"},
      {"function f(a, b) {} f(1);",
       "|ERR|Error at (line: 1, col: 25): Got ')' expected EOF at (line: 1, col: 26)"
       "(<?function f(a, b) {} f(1);?>)\n"},
      {"o = {v: 1}; o.m = function () { this.v = 9; }; o.m(); print(o.v);", "9"},
      {"f = print; f(\"via copy\");", "via copy"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, page(std::string("<?") + c.code + "?>")) << c.code;
}

// The first child of the name, by the plain search of the list.
CScriptSlot* searched(CScriptValue* scope, const char* name) {
  for (CScriptSlot* s = scope->first_child; s; s = s->next)
    if (strcmp(s->name.buf, name) == 0) return s;
  return nullptr;
}

// probe(v, code) runs code, if any, then gives v's text, or "MISMATCH"
// when its "return" slot or parameter, as a native finds them at once,
// is not the one the search finds.
void probe(CScriptValue* scope, void* user) {
  const CText code = scope->child_or_new("code")->value->as_text();
  if (code.len > 0) static_cast<CScriptEngine*>(user)->run_script(code, 1);
  CScriptSlot* v = scope->child_or_new("v");
  CScriptSlot* result = searched(scope, "return");
  const bool same = v == searched(scope, "v") && result &&
                    scope->result_value() == result->value;
  scope->result_value()->set_text(same ? v->value->as_text()
                                       : CText("MISMATCH"));
}

// rd(v) only reads: v's text in brackets.
void rd(CScriptValue* scope, void*) {
  scope->result_value()->set_text(
      "[" + scope->child_or_new("v")->value->as_text() + "]");
}

// maybe(v) only reads, and gives "set" for "set", else nothing.
void maybe(CScriptValue* scope, void*) {
  const CText& v = scope->child_or_new("v")->value->as_text();
  if (v.len == 3 && memcmp(v.buf, "set", 3) == 0)
    scope->result_value()->set_text("set");
}

// fails(v) only reads, and fails with v's text, or meets a refused text
// for "refuse".
void fails(CScriptValue* scope, void*) {
  const CText v = scope->child_or_new("v")->value->as_text();
  if (v.len == 6 && memcmp(v.buf, "refuse", 6) == 0) {
    mark_text_refused();
    return;
  }
  throw_script_error("failed " + v);
}

std::string probed(const std::string& code, bool compiled) {
  script_run run = run_script_text(
      "<?" + code + "?>", 0, [&](CScriptEngine& e) {
        e.compiled_form = compiled;
        with_print(e);
        e.register_native("function probe(v, code)", probe, &e);
        e.register_native("function rd(v)", rd, nullptr, true);
        e.register_native("function fails(v)", fails, nullptr, true);
        e.register_native("function maybe(v)", maybe, nullptr, true);
      });
  return run.error.empty() ? run.body() : run.body() + "|ERR|" + run.error;
}

// Natives take their "return" slot and parameters at once where the call
// made them; wherever that could differ from what the search finds (code
// run meanwhile, a parameter named "return", calls nested through natives)
// they must get the same, compiled or walked.
TEST(EngineNatives, FindTheSlotsTheSearchFinds) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"print(probe(\"a\", \"\"));", "a"},
      // The first "return" is a parameter now: it takes the result.
      {"probe[\"return\"] = 1; print(probe(\"b\", \"\", 9));"
       " print(probe[\"return\"]);",
       "undefined1"},
      {"none = \"\"; print(probe(\"c\", \"print(probe(7, none));\"));", "7c"},
      {"in = \"print(probe(\\\"i\\\", \\\"w = 1;\\\"));\";"
       " mid = \"print(probe(\\\"h\\\", in));\"; print(probe(\"g\", mid));"
       " print(w);",
       "ihg1"},
      {"none = \"\"; g = probe; probe = 2;"
       " print(g(\"f\", \"print(g(\\\"e\\\", none));\"));",
       "ef"},
      {"for (i = 0; i < 3; i++) { print(probe(i, \"\") + rd(i)); }",
       "0[0]1[1]2[2]"},
      // Around natives that only read, names keep their meaning.
      {"x = \"g\"; function f(x) { var y = rd(x); return y + x; }"
       " print(f(\"l\")); print(rd(x)); function h(a) { return a + x; }"
       " for (i = 0; i < 2; i++) { print(h(rd(i)) + rd(x)); }",
       "[l]l[g][0]g[g][1]g[g]"},
      {"print(probe(\"j\", \"nope();\"));",
       "|ERR|Error at (line: 1, col: 29): Error at (line: 1, col: 4): "
       "Expecting 'nope' to be a function\n0: probe from (line: 1, col: 29)"
       "\n0: probe from (line: 1, col: 29)"},
      // A native that only reads keeps its scope from call to call: a
      // parameter named "return" that comes meanwhile takes the result.
      {"for (i = 0; i < 4; i++) { if (i == 2) rd[\"return\"] = 5;"
       " if (i < 2) print(rd(i)); else print(rd(i, 7)); }"
       " print(rd[\"return\"]);",
       "[0][1]undefinedundefined5"},
      // Its failures report its call as any other call's.
      {"function f(a) { return rd(a) + fails(a); }"
       " for (i = 0; i < 3; i++) { if (i == 2) print(f(i)); print(rd(i)); }",
       "[0][1]|ERR|Error at (line: 1, col: 93): failed 2\n"
       "1: fails from (line: 1, col: 25)\n0: f from (line: 1, col: 93)"},
      // Members read in place, their object's name rebound meanwhile.
      {"o = {v: \"q\", w: 2}; for (i = 0; i < 2; i++) {"
       " print(rd(o.v) + rd(o.w)); p = o; o = 0; print(rd(p.v)); o = p;"
       " o.v = i; }",
       "[q][2][q][0][2][0]"},
      // Results that a statement drops, between results that are read.
      {"for (i = 0; i < 3; i++) { maybe(i); print(maybe(i)); maybe(\"set\");"
       " print(maybe(\"set\")); maybe(i); }"
       " x = maybe(1); maybe(2); y = maybe(3); x.a = 1; print(y.a);"
       " z = maybe(4); x.b = maybe(5); print(z);",
       "undefinedsetundefinedsetundefinedsetundefinedundefined"},
      {"function f(a) { fails(a); } for (i = 0; i < 2; i++) { maybe(i); }"
       " f(3);",
       "|ERR|Error at (line: 1, col: 72): failed 3\n"
       "1: fails from (line: 1, col: 10)\n0: f from (line: 1, col: 72)"},
      {"function f(a) { return fails(a); } print(rd(1)); f(\"refuse\");",
       "[1]|ERR|Error at (line: 1, col: 62): Text too long\n"
       "1: fails from (line: 1, col: 17)\n0: f from (line: 1, col: 62)"},
  };
  for (const Case& c : cases) {
    std::string walked = probed(c.code, false);
    EXPECT_EQ(c.out, walked) << c.code;
    EXPECT_EQ(walked, probed(c.code, true)) << c.code;
  }
}

}  // namespace

namespace {

TEST(EngineWarnings, GoStraightToTheClientAndTheRunGoesOn) {
  struct Case { const char* page; const char* sent_start; };
  const Case cases[] = {
      {"<? 1 = 2; ?>", "Trying to assign to an un-named type\n"},
      {"<? x = new Nope(); ?>",
       "Nope is not a valid class name"},
      {"<? f = function g() {}; ?>",
       "Functions not defined at statement-level are not meant to have a name"},
      {"<? if (0) f = function g() {}; ?>",
       "Functions not defined at statement-level are not meant to have a name"},
      {"<? function () {} ?>",
       "Functions defined at statement-level are meant to have a name\n"},
  };
  for (const Case& c : cases) {
    std::string sent = run_script_text(c.page, 0).sent;
    EXPECT_EQ(0u, sent.find(c.sent_start)) << c.page << "\n" << sent;
  }
  // Messages are cut to 1027 bytes; the name is then an unexpected token.
  std::string name(2000, 'N');
  script_run cut = run_script_text("<? x = new " + name + "; ?>", 0);
  EXPECT_EQ(std::string(1027, 'N'), cut.sent);
  EXPECT_NE(std::string::npos, cut.error.find("Got ID expected ';'"));
}

std::vector<std::string> stored;

void remember(const CText& id, const CText& json) {
  stored.push_back(std::string(id.c_str()) + "=" + json.c_str());
}

// JSON.stringify for the session save: "undefined" for an undefined value.
void test_stringify(CScriptValue* scope, void*) {
  CScriptValue* v = scope->child_or_new("value")->value;
  CText out;
  v->write_json(&out, CText());
  scope->result_value()->set_text(out);
}

TEST(EngineSessions, SaveTheSessionOfAPageWithAnId) {
  struct Case { const char* page; const char* saved; };
  const Case cases[] = {
      {"<? JSSESSID = \"abc\"; _SESSION = {n: 1}; ?>", "abc={ \n  \"n\" : 1\n}"},
      {"<? _SESSION = 1; ?>", ""},
      {"<? JSSESSID = \"abc\"; ?>", ""},
      {"<? JSSESSID = \"undefined\"; _SESSION = 1; ?>", ""},
      {"<? JSSESSID = 42; _SESSION = \"x\"; ?>", "42=\"x\""},
      {"<? JSSESSID = \"abc\"; _SESSION = 1; x = {} - 1; ?>", ""},
  };
  for (const Case& c : cases) {
    stored.clear();
    run_script_text(c.page, 0, [](CScriptEngine& e) {
      e.register_native("function JSON.stringify(value, indent)",
                        test_stringify, nullptr);
      e.session_store = remember;
    });
    EXPECT_EQ(c.saved, stored.empty() ? "" : stored[0]) << c.page;
  }
}

}  // namespace

namespace {

// Runs text with a global "big" holding a text a few bytes short of the
// longest one; its buffer is written only at its end.
script_run run_with_big_text(const std::string& text) {
  return run_script_text(text, 0, [](CScriptEngine& e) {
    with_print(e);
    e.register_native(
        "function refuse()", [](CScriptValue*, void*) { mark_text_refused(); },
        nullptr);
    CScriptValue* big = new CScriptValue();
    big->flags = STRING;
    big->text_value.reserve(TEXT_MAX_LEN);
    big->text_value.len = TEXT_MAX_LEN - 5;
    big->text_value.buf[big->text_value.len] = '\0';
    e.root->append_child("big", big);
  });
}

TEST(EngineTextLimit, ATextThatCannotGrowEndsThePage) {
  const char* pages[] = {
      "<? s = big + \"abcdef\"; ?>after",
      "<? s = \"abcdef\" + big; ?>after",
      "<? s = (\"ab\" + \"cdef\") + big; ?>after",  // appends to a temporary
      "<? s = \"abcdef\"; s += big; ?>after",
      "<? refuse(); ?>after",  // a native that met a refusal
      "<? i = 0; while (i < 2) { i++; refuse(); } ?>after",
  };
  for (const char* p : pages) {
    script_run run = run_with_big_text(p);
    EXPECT_NE(std::string::npos, run.error.find("): Text too long")) << p;
    EXPECT_EQ(std::string::npos, run.sent.find("after")) << p;
  }
  // The refusal is not carried over into the next page of the thread.
  EXPECT_EQ("ab", run_with_big_text("<? print(\"a\" + \"b\"); ?>").body());
}

// The stop time is process-wide: each test puts it back.
class EngineStop : public testing::Test {
 protected:
  void TearDown() override { set_script_stop_time(0); }
};

TEST_F(EngineStop, OnceTheStopTimeHasComeRunsEndAtTheNextLoopPassOrCall) {
  set_script_stop_time(plat_monotonic_ms());
  struct Case {
    const char* page;
    const char* error;  // the end of the error text; "" for none
  };
  const Case cases[] = {
      {"<? while (1) { } ?>", "): Server stopped"},
      {"<? for (i = 0; i < 3; i++) { } ?>", "): Server stopped"},
      {"<? function f() { } f(); ?>", "): Server stopped"},
      // Neither a loop pass nor a call: the page ends as usual.
      {"<? x = 1; while (0) { } ?>done", ""},
  };
  for (const Case& c : cases) {
    script_run run = run_script_text(c.page, 0);
    std::string end = run.error.substr(
        run.error.size() - std::min(run.error.size(), strlen(c.error)));
    EXPECT_EQ(c.error, end) << c.page << ": " << run.error;
  }
}

TEST_F(EngineStop, APageStillRunningWhenTheStopTimeComesEnds) {
  // Within the pass limits, but 5 * 10^11 passes.
  set_script_stop_time(plat_monotonic_ms() + 200);
  script_run run = run_script_text(
      "<? for (a = 0; a < 8000; a++) { for (b = 0; b < 8000; b++) {"
      " for (c = 0; c < 8000; c++) { } } } ?>",
      0);
  EXPECT_NE(std::string::npos, run.error.find("): Server stopped"))
      << run.error;
}

void native_a(CScriptValue*, void*) {}
void native_b(CScriptValue*, void*) {}

// Names, kinds, handlers and user pointers (the engine's own shown as "E")
// of every value under v, in list order.
std::string shape(CScriptValue* v, CScriptEngine* engine) {
  std::string out;
  for (CScriptSlot* s = v->first_child; s; s = s->next) {
    CScriptValue* c = s->value;
    out += std::string(s->name.c_str()) + ":" + std::to_string(c->flags);
    if (c->native_fn) out += c->native_fn == native_a ? "a" : "b";
    if (c->native_user) out += c->native_user == engine ? "E" : "?";
    out += "(" + shape(c, engine) + ")";
  }
  return out;
}

TEST(Engine, InstalledNativesMatchRegisteredOnes) {
  struct Row { const char* signature; native_callback fn; bool gets_engine; };
  const Row rows[] = {
      {"function f(a,b)", native_a, true},
      {"function String.x()", native_b, false},
      {"function Deep.er.g(p)", native_a, false},
      {"function Deep.h(q, r)", native_b, true},
      {"function f(c)", native_b, false},  // a second f, after the first
      // A parameter named twice is one child.
      {"function String.y(t, t, u)", native_a, true},
      // Holders met again after others, and holders that are natives.
      {"function Deep.er.k()", native_b, false},
      {"function N.w()", native_a, false},
      {"function N()", native_b, false},
      {"function N.v(n)", native_a, false},
      {"function M()", native_b, false},
      {"function M.z(m)", native_a, false},
  };
  CNativeSet set;
  for (const Row& r : rows) set.add(r.signature, r.fn, r.gets_engine);
  std::string want;
  {
    // One engine at a time: each frees at its end what its thread made.
    CScriptEngine registered(PLAT_NO_SOCKET);
    for (const Row& r : rows)
      registered.register_native(r.signature, r.fn,
                                 r.gets_engine ? &registered : nullptr);
    want = shape(registered.root, &registered);
  }
  EXPECT_NE(std::string::npos, want.find("f:129aE(a:0()b:0())")) << want;
  for (int pass = 0; pass < 2; pass++) {
    CScriptEngine installed(PLAT_NO_SOCKET);
    installed.install_natives(set);
    EXPECT_EQ(want, shape(installed.root, &installed)) << pass;
  }
}

TEST(Engine, TextsGrowingByPlusKeepWhatOthersSee) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"s = \"a\"; for (i = 0; i < 5; i++) { s = s + i + \"-\"; } print(s);",
       "a0-1-2-3-4-"},
      {"s = \"a\"; for (i = 0; i < 3; i++) { s += i; } print(s);", "a012"},
      // Another holder of the text sees it unchanged.
      {"s = \"a\"; t = s; s = s + \"b\"; s += \"c\"; print(t + \",\" + s);",
       "a,abc"},
      {"s = \"a\"; o = {k: s}; s = s + \"b\"; print(o.k + s);", "aab"},
      {"s = \"a\"; a = [s]; s += \"b\"; print(a[0] + s);", "aab"},
      // The variable itself among the pieces, or seen by a call.
      {"s = \"ab\"; s = s + s + s; print(s);", "ababab"},
      {"s = \"ab\"; s += s; print(s);", "abab"},
      {"s = \"a\"; function f() { return s; } s = s + \"b\" + f(); print(s);",
       "aba"},
      {"s = \"a\"; o = {v: \"x\"}; s = s + o.v + 1.5 + 2; print(s);",
       "ax1.5000002"},
      {"s = \"a\"; s = s + \"b\" == \"ab\"; print(s);", "1"},
      {"s = 1; s = s + \"b\" + 2; print(s);", "1b2"},
      {"s = \"\"; for (i = 0; i < 300; i++) { s = s + \"<tr>\" + i + \"</tr>\"; }"
       " print(s.length);",
       "3490"},
      // Parenthesised pieces that read other names only, and those that
      // could see the variable (itself, a call, this, an assignment).
      {"s = \"a\"; for (i = 1; i < 4; i++) { s = s + (i * i) + (i > 1 ? \"+\" : \"-\"); }"
       " print(s);",
       "a1-4+9+"},
      {"s = \"ab\"; s = s + (s + \"c\"); print(s);", "ababc"},
      {"s = \"ab\"; s = s + ((s)); print(s);", "abab"},
      {"s = \"a\"; function f() { return s; } s = s + \"b\" + (f()); print(s);",
       "aba"},
      {"s = \"a\"; o = {s: \"x\"}; s = s + (o.s) + (o[\"s\"]); print(s);", "axx"},
      {"s = \"a\"; i = 1; s = s + \"b\" + (i = 5) + i; print(s);", "ab55"},
      {"s = \"a\"; t = s; s = s + (1 + 2); print(t + \",\" + s);", "a,a3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, page(std::string("<?") + c.code + "?>")) << c.code;
  }
}

}  // namespace
