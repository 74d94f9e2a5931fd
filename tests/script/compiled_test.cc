// The compiled form against the token walker: the same scripts run both
// ways must send the same bytes and fail with the same texts, where names
// change their meaning between runs of one tree, and where one tree is run
// by several engines and threads.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "script/engine.h"
#include "tests/script/script_runner.h"

namespace {

// "name=text," for each child of v, in list order.
std::string members_of(CScriptValue* v) {
  std::string out;
  for (CScriptSlot* s = v->first_child; s; s = s->next)
    out += std::string(s->name.c_str()) + "=" + s->value->as_text().c_str() + ",";
  return out;
}

std::string run_as(const std::string& text, int in_code, bool compiled) {
  script_run run = run_script_text(text, in_code, [&](CScriptEngine& e) {
    e.compiled_form = compiled;
    *e.response_header = "H";  // the default one carries the time
    e.register_native("function print(text)", test_print, &e);
    // The members of v in their order, as a text.
    e.register_native("function members(v)", [](CScriptValue* scope, void*) {
      std::string m = members_of(scope->child_or_new("v")->value);
      scope->child_or_new("return")->value->set_text(CText(m.c_str()));
    }, nullptr);
    e.register_native("function eval(code)", [](CScriptValue* scope, void* user) {
      CScriptEngine* engine = static_cast<CScriptEngine*>(user);
      const CText& code = scope->child_or_new("code")->value->as_text();
      CScriptSlot result = engine->evaluate_slot(code);
      scope->child_or_new("return")->rebind(result.value);
    }, &e);
  });
  // Everything sent: warnings and reports go out ahead of the header.
  return run.error.empty() ? run.sent : run.sent + "|ERR|" + run.error;
}

// Both ways, with the walker's result as the one expected.
void expect_same(const char* text, const char* expected, int in_code = 1) {
  std::string walked = run_as(text, in_code, false);
  EXPECT_EQ(expected, walked) << text;
  if (getenv("SHOW_WALKED")) printf("%s\n[[%s]]\n", text, walked.c_str());
  EXPECT_EQ(walked, run_as(text, in_code, true)) << text;
}

TEST(Compiled, NamesThatChangeBetweenRunsOfOneTree) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      // eval defines a name the compiled loop reads next.
      {"for (i = 0; i < 3; i++) { eval(\"v = \" + i * 2 + \";\"); print(v); }",
       "H\r\n024"},
      // A declaration run again in new calls, and after eval adds names.
      {"function f(n) { var t = n; for (var j = 0; j < 2; j++) { var u = t + j; print(u); }"
       " return u; } print(f(1)); print(f(5)); for (i = 0; i < 3; i++) { var v = i;"
       " eval(\"w\" + i + \" = v + 1\"); print(v); } print(w2);",
       "H\r\n1225660123"},
      // A name given a value in one branch only.
      {"for (i = 0; i < 4; i++) { if (i == 2) { var w = 7; } print(w); }",
       "H\r\nundefinedundefined77"},
      // A global, then a local of the same name in the same body.
      {"x = 1; function f(a) { print(x); var x = a; print(x); }"
       " for (i = 2; i < 4; i++) { f(i); } print(x);",
       "H\r\n12131"},
      // A member found through a prototype only once it is added there.
      {"b = {}; a = {}; a.prototype = b;"
       " for (i = 0; i < 3; i++) { if (i == 1) { b.m = i; } print(b.m); print(a.n); }",
       "H\r\nundefinedundefined1undefined1undefined"},
      // A member read through the prototype as the prototype changes.
      {"b = {}; a = {}; a.prototype = b; b.m = 0;"
       " for (i = 0; i < 3; i++) { b.m = i * 5; print(a.m); }",
       "H\r\n0510"},
      // One site, two bindings: scopes are dynamic, so f sees g's x.
      {"x = 1; function f() { print(x); } function g() { var x = 2; f(); }"
       " for (i = 0; i < 2; i++) { f(); g(); }",
       "H\r\n1212"},
      // this in a method, and this of the caller when called plainly.
      {"function getx() { return this.x; } function outer() { return getx(); }"
       " o = {x: 3}; o.g = getx; o.h = outer; p = {x: 4}; p.g = getx;"
       " for (i = 0; i < 2; i++) { print(o.g()); print(p.g()); print(o.h()); }",
       "H\r\n343343"},
      // A variable that a call makes and the caller then reads.
      {"function mk() { made = 9; } for (i = 0; i < 2; i++) { print(made); mk(); }",
       "H\r\nundefined9"},
      // s = s + ... growing in place, and a copy that must not see it.
      {"s = \"\"; t = s; for (i = 0; i < 3; i++) { s = s + i + \",\"; } print(s); print(t.length);",
       "H\r\n0,1,2,0"},
      {"s = \"\"; t = s; for (i = 0; i < 3; i++) { s = s + (i * 2) + (s.length) + \",\"; }"
       " print(s); print(t.length);",
       "H\r\n00,23,46,0"},
      {"s = \"\"; for (i = 0; i < 3; i++) { s = s + \"<\" + (i % 2 == 0 ? i : -i) + \">\"; }"
       " print(s);",
       "H\r\n<0><-1><2>"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

// Calls made again and again: a call's scope is used again by the next
// call of its function, and names found once are found again without a
// search while nothing that could change them has happened.
TEST(Compiled, CallsMadeAgainSeeTheirOwnNames) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      // eval reads root, not the parameter of the call it is made in.
      {"a = 5; function f(a) { return eval(\"a + 1\"); }"
       " for (i = 0; i < 2; i++) { print(f(i)); }",
       "H\r\n66"},
      // A global that eval makes after the first call.
      {"function f() { return y; } for (i = 0; i < 3; i++) { print(f());"
       " if (i == 0) { eval(\"y = 7;\"); } }",
       "H\r\nundefined77"},
      // Locals of a recursion hide the global of their name.
      {"x = 100; function g(n) { var x = n; if (n > 0) { g(n - 1); } print(x); }"
       " g(3); print(x);",
       "H\r\n0123100"},
      // A global read between calls whose parameter has its name.
      {"n = 5; function f(n) { return n * 2; }"
       " for (i = 0; i < 3; i++) { print(n); print(f(i)); }",
       "H\r\n505254"},
      // A local made in one call only is not there in the next.
      {"t = 9; function f(a) { if (a) { var t = 1; } return t; }"
       " print(f(1)); print(f(0)); print(f(1));",
       "H\r\n191"},
      // One site under scopes of two shapes: names are dynamic.
      {"function show() { print(v); } function a(v) { show(); }"
       " function b(w, v) { show(); } for (i = 0; i < 2; i++) { a(i); b(2, 3); }",
       "H\r\n0313"},
      // A parameter added between calls, and the calls that then lack it.
      {"function f(a) { return a; } print(f(1)); f.b = 2; print(f(3, 4)); print(f(5));",
       "H\r\n13|ERR|Error at (line: 1, col: 75): Got ')' expected EOF at (line: 1, col: 76)"
       "(function f(a) { return a; } print(f(1)); f.b = 2; print(f(3, 4)); print(f(5));)\n"},
      // A parameter named "return" takes what return stores.
      {"function f(a) { return a + 1; } f[\"return\"] = 0;"
       " for (i = 0; i < 2; i++) { print(f(i, 9)); }",
       "H\r\nundefinedundefined"},
      // Method and plain calls of one function, one after the other.
      {"o = {v: 1}; function m(a) { return a + 1; } o.m = m;"
       " for (i = 0; i < 2; i++) { print(o.m(i)); print(m(i)); }",
       "H\r\n1122"},
      // Numbers passed and returned stay the caller's own.
      {"function id(a) { return a; } function keep(a) { k = a; return 0; }"
       " x = id(5); y = id(6); keep(1); d = k; keep(2);"
       " print(x); print(y); print(d); print(k);",
       "H\r\n5612"},
      // A call inside the argument of a call of the same function.
      {"function f(n) { if (n < 2) { return n; } return f(n - 1) + f(f(n - 2)); }"
       " print(f(5));",
       "H\r\n4"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

TEST(Compiled, MembersPassedAsArguments) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      // A number member arrives as a copy, an object member as itself.
      {"p = {a: 1, b: {c: 2}}; function f(x, y) { x = 5; y.c = 7; p = 0;"
       " return x; } q = p; for (i = 0; i < 2; i++) { print(f(q.a, q.b));"
       " print(q.a); print(q.b.c); p = q; }",
       "H\r\n517517"},
      // A later argument rebinds the name of the first one's object.
      {"o = {a: \"x\"}; function g(u, v) { return u + v; }"
       " print(g(o.a, o = 3)); print(o);",
       "H\r\nx33"},
      // Members that are not own: missing, or the length of a text.
      {"o = {}; s = \"abc\"; function g(u, v) { return u + v; }"
       " print(g(o.nope, 1)); print(g(s.length, 1)); print(members(o));",
       "H\r\n14nope=undefined,"},
      {"function g(u, v) { return u; } print(g(nosuch.a, 1));",
       "|ERR|Error at (line: 1, col: 46): Object variable not defined 'nosuch' "
       "must be defined"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

TEST(Compiled, BodiesAndBranchesRunAgain) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      // Branches of one return or one expression, beside ones that report.
      {"function f(n) { if (n < 2) { return n; } else { n = n - 1; } return f(n) + 1; }"
       " print(f(4));",
       "H\r\n4"},
      {"for (i = 0; i < 5; i++) { if (i == 3) { break; } print(i); }"
       " i = 0; while (i < 4) { i++; if (i == 2) { continue; } else { print(i); } }",
       "H\r\n012134"},
      // A body that moves its reader on (a loop), then others at its depth.
      {"function s(n) { var t = 0; for (var j = 0; j < n; j++) { t = t + j; } return t; }"
       " function d(n) { return n * 2; }"
       " for (i = 0; i < 3; i++) { print(s(i + 2)); print(d(i)); print(s(1)); }",
       "H\r\n100320640"},
      // A body the walker reads (a function literal in it) between compiled ones.
      {"function w(a) { var g = function(x) { return x + a; }; return g(1); }"
       " function c(a) { return a; } for (i = 0; i < 2; i++) { print(w(i)); print(c(i)); }",
       "H\r\n1021"},
      // One-operator tests and arguments on values that are not integers.
      {"a = \"3\"; b = 2.5; function f(x) { return x; }"
       " print(a < 5); print(b < 3); print(c < 1); print(f(b - 1)); print(f(a + 1));"
       " print(f(7 / 2)); print(f(8 % 3)); if (b < 3) { print(\"y\"); }",
       "H\r\n1111.5000003132y"},
      {"function f(x) { return x; } print(f(7 / 0));", "H\r\ninf"},
      {"function f(x) { return x; } print(f(7 % 0));", "H\r\nnan"},
      {"function f(x) { return x; } m = -2147483647 - 1; d = 0 - 1;"
       " print(f(m / d)); print(m / d < 0);",
       "H\r\n2147483648.0000000"},
      // Returns of names found nowhere and of members; a parameter named this.
      {"function u() { return nosuch; } function m(o) { return o.v; }"
       " function t(this) { return this; } o = {v: 4}; o.t = t;"
       " for (i = 0; i < 2; i++) { print(u()); print(m(o)); print(t(i)); print(o.t(i) == o); }",
       "H\r\nundefined401undefined411"},
      // A call of a name found nowhere, inside a sum and alone.
      {"x = 1 + nope(2);",
       "|ERR|Error at (line: 1, col: 12): Expecting 'nope' to be a function"},
      {"function f(a) { return 1 + a; } print(f(1)); print(2 + f(2) + nope(3));",
       "H\r\n2|ERR|Error at (line: 1, col: 66): Expecting 'nope' to be a function"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

TEST(Compiled, LengthsAndTextPiecesReadWithoutValues) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      // Lengths of arrays (holes, the empty name) and texts in tests and sums.
      {"a = [1, 2, 3]; s = \"abcd\"; for (k = 0; k < a.length; k++) { print(k); }"
       " print(s.length > 3); a[9] = 0; print(a.length - 1); a[\"\"] = 1; print(a.length);"
       " function f(x) { return x; } print(f(a.length + 1)); print(f(a.length));"
       " while (s.length < 7) { s = s + \"x\"; } print(s);",
       "H\r\n01219101110abcdxxx"},
      // A member or an inherited one named length; values without a length,
      // where the reading adds the member.
      {"a = [1, 2]; a.length = 7; print(a.length + 1); b = [5]; b.prototype = {length: 3};"
       " print(b.length * 2); o = {}; print(o.length < 1); print(o.length); n = 5;"
       " print(n.length == 0); n.length = 2; print(n.length + n);",
       "Trying to assign to an un-named type\nH\r\n361undefined17"},
      // A length that a class holds: the classes' own members come first.
      {"a = [1, 2]; s = \"abc\"; for (k = 0; k < a.length; k++) { print(k); }"
       " Array.length = 1; for (k = 0; k < a.length; k++) { print(k); }"
       " print(s.length * 2); Object.length = 7; print(s.length * 2);"
       " String.length = 4; print(s.length * 2); print(a.length * 2);",
       "H\r\n01061482"},
      {"print(nosuch.length < 1);",
       "|ERR|Error at (line: 1, col: 13): Object variable not defined 'nosuch' must be defined"},
      {"x = 1;\nif (x.length.y < 2) { print(1); }", "H\r\n1"},
      // Text pieces onto numbers, texts shared or alone, objects.
      {"x = 1 + \"a\" + 2; print(x); print(\"a\" + \"b\" < \"b\"); s = \"q\";"
       " t = s + \"r\" + \"s\"; print(s); print(t); u = s; for (i = 0; i < 3; i++)"
       " { s = s + \"-\" + \"+\"; } print(s); print(u); o = {}; print(o == \"x\");"
       " print(nosuch + \"x\"); print(\"\" + \"\" + 1.5);",
       "H\r\n1a21qqrsq-+-+-+q0undefinedx1.500000"},
      {"o = {};\np = o - \"x\";",
       "|ERR|Error at (line: 2, col: 11): Operation '-' not supported on the Object datatype"},
      {"x = 2;\ny = x * \"3\";",
       "|ERR|Error at (line: 2, col: 11): Operation '*' not supported on the wString datatype"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

// A sum that starts with a text literal makes its text with room for the
// pieces: pieces past that room, operands that change what comes after,
// sums that stop being texts, and many such texts kept.
TEST(Compiled, SumsStartedByATextLiteral) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"s = \"ab\"; n = 0 - 1234567; t = \"<\" + s + \">\" + n + \"x\" + s + s + s + s"
       " + s + s + s + s + s + \"end\"; print(t); print(t.length);",
       "H\r\n<ab>-1234567xabababababababababend34"},
      {"a = \"x\"; t = \"[\" + (a = \"yy\") + a + \"]\"; print(t); print(a);",
       "H\r\n[yyyy]yy"},
      {"v = \"\" + \"\"; print(v.length); w = \"\" + 7; print(w + 1);", "H\r\n071"},
      {"t = \"a\" + 1;\nu = \"5\" + 2 - 1;",
       "|ERR|Error at (line: 2, col: 15): Operation '-' not supported on the wString datatype"},
      {"o = {a: 1}; t = \"o\" + o + [1, 2] + nosuch + 1.5 + null; print(t);",
       "H\r\noundefined1.500000null"},
      {"function g(a) { return a; } n = null; d = 2.5; t = \"g\" + g + n + d + \"|\";"
       " print(t);",
       "H\r\ng{ return a; }null2.500000|"},
      {"function f(x) { return x + x; } r = []; for (i = 0; i < 40; i++)"
       " { r[i] = \"k\" + i + f(\"<\" + i) + \"|\"; } print(r[0] + r[39]); print(r[39].length);",
       "H\r\nk0<0<0|k39<39<39|10"},
      // Calls giving texts shorter and longer than the room counted for them.
      {"function f(x) { return x; } b = \"0123456789\"; t = \"(\" + f(\"\") + f(b) +"
       " f(b + b + b + b) + \")\"; print(t); print(t.length);",
       "H\r\n(01234567890123456789012345678901234567890123456789)52"},
      {"b = \"0123456789\"; b = b + b + b + b; t = \"\" + b + b + \"\"; print(t.length);"
       " t = \"-\" + t + t; print(t.length);",
       "H\r\n80161"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

// A sum whose first "+" adds a text literal to another operand: a text or
// a number there starts a text made with room for the pieces; members of
// plain names are read as pieces while they are own members of something
// other than the text being built.
TEST(Compiled, SumsOfAnOperandAndATextLiteral) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"names = [\"a&b\", \"<c>\"]; rows = []; for (i = 0; i < 3; i++) { row = {};"
       " row.id = i; row.name = names[i % 2] + \" #\" + i; rows[i] = row; }"
       " for (k = 0; k < rows.length; k++) { r = rows[k];"
       " print(\"<\" + r.id + \"|\" + r.name + \"|\" + r.nosuch + \">\"); }"
       " print(members(rows[2]));",
       "H\r\n<0|a&b #0|undefined><1|<c> #1|undefined><2|a&b #2|undefined>"
       "id=2,name=a&b #2,nosuch=undefined,"},
      {"n = 0 - 5; t = n + \"x\" + n + n; print(t); print(n + 1); u = -7 + \"a\";"
       " print(u); print(u.length); s = \"q\"; v = s + \"r\"; print(s + v);",
       "H\r\n-5x-5-5-4-7a3qqr"},
      {"d = 1.5; print(d + \"x\"); z = null; print(z + \"x\"); print(nosuch + \"x\");"
       " function g(a) { return a; } print(g + \"|\"); function h() { return 4; }"
       " print(h() + \"x\" + h());",
       "H\r\n1.500000xnullxundefinedx{ return a; }|4x4"},
      {"o = {a: 1};\nt = o + \"x\";",
       "|ERR|Error at (line: 2, col: 11): Operation '+' not supported on the Object datatype"},
      {"a = [1];\nt = a + \"x\";",
       "|ERR|Error at (line: 2, col: 11): Operation '+' not supported on the Array datatype"},
      // Members that are inherited, lengths, members of the text itself and
      // texts held by members.
      {"p = {m: \"P\"}; o = {}; o.prototype = p; s = \"ab\"; print(s + \"-\" + o.m +"
       " s.length + p.m); s = s + \"-\" + s.x; print(s); print(members(s));"
       " h = {}; h.t = s; s = s + \"+\" + h.t; print(s); print(h.t);",
       "H\r\nab-P2Pab-undefinedab-undefined+ab-undefinedab-undefined"},
      {"s = \"a\";\nt = s + \"b\" + nosuch.x;",
       "|ERR|Error at (line: 2, col: 21): Object variable not defined 'nosuch' must be defined"},
      {"b = \"0123456789\"; b = b + b + b + b; t = b + \"\" + b + b + 1; print(t.length);"
       " for (i = 0; i < 30; i++) { t = b + \"\" + b + t; } print(t.length);",
       "H\r\n1212521"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

// Numbers that steps, compound assignments and arithmetic overwrite where
// only their variable holds them; everything else still gets a new value.
TEST(Compiled, NumbersChangedInPlaceOnlyWhereNoOneElseSeesThem) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      // A number shared by two names, or with a member, or passed on.
      {"x = 5; y = x; x++; print(y); y += 2; print(x); print(y); z = y;"
       " y = y * 2; print(z); y -= 1; z = y; y--; print(z); print(y);",
       "H\r\n56771312"},
      // A counter that a member shares at every pass, wrapping at 32 bits.
      {"o = {}; for (i = 2147483646; i != 0 - 2147483647; i++) { o.a = i; }"
       " print(o.a); print(i); o.b = i; i--; i--; print(i); print(o.b);",
       "H\r\n-2147483648-21474836472147483647-2147483647"},
      {"n = 5; n.m = 1; n++; print(n.m); k = 3; k.m = 2; k += 1; print(k.m);"
       " j = 1; j.m = 3; j = j * 4; print(j.m); print(n + k + j);",
       "H\r\nundefinedundefinedundefined14"},
      {"function f(a) { a++; a += 2; return a; } x = 3; print(f(x)); print(x);"
       " function g() { var t = 7; return t; } v = g(); w = v; v++; print(w); print(v);",
       "H\r\n6378"},
      // Sharing by "=" of a name stays; a new number is the variable's own.
      {"a = 1; b = a; b.m = 4; print(a.m); c = 2 + 0; d = c; d.m = 5; print(c.m);"
       " e = 3; f = (e); f.m = 6; print(e.m); o = {v: 1}; p = o; o = 2 * 3;"
       " print(p.v); print(o);",
       "H\r\n45616"},
      // Wrapping at 32 bits; right sides and variables that are not integers.
      {"i = 2147483647; i++; print(i); i--; print(i); i += 1; print(i); i -= 1;"
       " print(i); d = 1.5; d++; print(d); s = \"3\"; s++; print(s); s += 1;"
       " print(s); u++; print(u); q = 1; q += \"a\"; print(q); r = 2; r += 0.5;"
       " print(r); r = 4; r -= nosuch; print(r);",
       "H\r\n-21474836482147483647-21474836482147483647"
       "2.50000031311undefined1a2.5000004"},
      // Elements and members step in place too, when alone.
      {"a = [1, 2]; a[0] += 5; a[1]++; b = a[0]; a[0] -= 1; print(b); print(a[0]);"
       " o = {n: 1}; o.n += 2; o.n++; print(o.n);",
       "H\r\n654"},
      // Declarations run again, over shared and plain values.
      {"for (i = 0; i < 3; i++) { var t = i * 2; keep = t; var t = i + 10; print(keep); }"
       " print(t); var o = {v: 2}; p = o; var o = 1 + 1; print(p.v); print(o);",
       "H\r\n0241222"},
      // A number read as text keeps no stale digits once it changes.
      {"s = \"\"; for (i = 8; i < 12; i++) { s = s + i + (i * i) + \",\"; i.m = 0;"
       " i = i - 0; } print(s); n = 99; t = \"\" + n; n++; print(t + n); n += 900;"
       " print(\"\" + n);",
       "H\r\n864,981,10100,11121,991001000"},
      // "&", "|" and "^" on numbers and on what is not a number.
      {"print(5 & 3); print(5 | 3 ^ 1); x = 6; print((x ^ 3) % 4); print(2 && 4);"
       " print(0 || x); print(nosuch ^ 1);"
       " for (i = 0; i < 3; i++) { if (i & 1) { print(i); } }",
       "H\r\n1611111"},
      // "s = s + ..." on numbers, texts, shared texts, with members.
      {"n = 1; n = n + 2; print(n); n = n + 2 + \"a\"; print(n); s = \"a\"; s = s + 2;"
       " print(s); o = {v: 7}; for (i = 0; i < 2; i++) { s = s + o.v + \"x\" + (i * 3); }"
       " print(s); t = s; s = s + \"!\"; print(t); print(s);",
       "H\r\n35aa2a27x07x3a27x07x3a27x07x3!"},
      {"o = {};\no++;",
       "|ERR|Error at (line: 2, col: 3): Operation '+' not supported on the Object datatype"},
      {"s = \"3\";\nx = s & 1;",
       "|ERR|Error at (line: 2, col: 9): Operation '&' not supported on the wString datatype"},
      {"d = 2.5;\nx = 1 + (d | 1);",
       "|ERR|Error at (line: 2, col: 14): Operation '|' not supported on the Double datatype"},
      // Pieces that are new numbers, in sums, comparisons and products.
      {"s = \"a\" + (2 * 3) + \"b\"; print(s); o = {}; print(o == (1 + 1));"
       " print(3 < (1 + 1)); print(4 * (1 + 1)); x = \"q\"; print(x + (x * 1));",
       "H\r\na6b008|ERR|Error at (line: 1, col: 129): Operation '*' not supported"
       " on the wString datatype"},
      // Pieces taken by a text that grows in place, up to one that is not
      // only read: the text itself, a call, a step.
      {"s = \"\"; n = -2147483647 - 1; m = 0 - 3; d = 1.5; o = {}; for (i = 0; i < 2; i++)"
       " { s = s + i + m + n + d + o + nosuch + (i - 7) + \"|\"; } print(s);"
       " s = \"ab\"; s = s + \"-\" + s + \"-\" + s; print(s); t = \"x\"; u = t;"
       " t = t + u + t; print(t); print(u); x = 5; y = \"a\" + x + (x * 2) + x;"
       " print(y); print(x); a = [\"p\"]; s = \"q\"; s = s + a[0] + a.length + s;"
       " print(s); function f() { s = \"z\"; return 1; } s = \"a\"; s = s + \"b\" + f()"
       " + \"c\" + s; print(s);",
       "H\r\n0-3-21474836481.500000undefined-7|1-3-21474836481.500000undefined-6|"
       "ab-ab-abxxxxa51055qp1qab1cz"},
      {"x = \"a\";\ny = x - (1 + 1);",
       "|ERR|Error at (line: 2, col: 15): Operation '-' not supported on the wString datatype"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

// Stores to members and elements taken at once, and element names formed
// from their INTEGERs, against the walker's undefined member made first.
TEST(Compiled, MemberAndElementStores) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      // New members from numbers, texts, names and pure expressions.
      {"for (i = 0; i < 3; i++) { o = {}; o.a = i; o.b = \"t\" ; o.c = 2.5; o.d = i * 3 % 4;"
       " o.e = nothing; print(o.a + o.b + o.c + o.d + o.e + \";\"); }",
       "H\r\n0t2.5000000undefined;1t2.5000003undefined;2t2.5000002undefined;"},
      // A member of that name already there, and one the prototype has:
      // the store goes to the prototype's slot, as it always has.
      {"b = {m: 1}; a = {}; a.prototype = b; for (i = 0; i < 2; i++) { a.m = i + 5; a.n = i; }"
       " print(b.m); print(a.m); print(a.n); print(b.n);",
       "H\r\n661undefined"},
      // A shared value: a later store to the name leaves the member as it was.
      {"o = {}; v = 5; o.x = v; o.y = o; v = 6; print(o.x); print(o.y.x); o.x = o; print(o.x.y.x.y === o);",
       "H\r\n551"},
      // Elements: existing, new, past the end, negative, at the longest
      // length, and on a value that was not an array.
      {"a = [1, 2]; for (i = 0; i < 4; i++) { a[i] = i * 10; } print(a.length); print(a[3]);"
       " a[-1] = 7; print(a.length); print(a[-1]); k = 6; a[k] = k; print(a.length);"
       " b = []; b[2147483646] = 1; print(b.length); o = {}; o[2] = \"t\"; print(o[2]);",
       "H\r\n4304772147483647t"},
      // A length read on the right counts the element the walker made first.
      {"a = [1, 2]; a[4] = a.length + 0; print(a[4]); a[7] = a.length; print(a[7]);",
       "H\r\n58"},
      // Reads by INTEGERs, by texts of digits, by other texts, and a missing
      // element, which a read appends.
      {"a = [\"x\", \"y\", \"z\"]; k = \"1\"; n = 1; for (i = 0; i < 3; i++) { print(a[i] + a[2 - i]); }"
       " print(a[k]); print(a[n * 2]); print(a[\"01\"]); x = a[9]; print(a.length);"
       " print(a[1.0]); u = undefined; print(a[u]);",
       "H\r\nxzyyzxyzundefined10undefinedundefined"},
      // A name of no scope as the object: the error, or a temporary object.
      {"q.x = 1;", "|ERR|Error at (line: 1, col: 2): Object variable not defined 'q' must be defined"},
      {"r[3] = 1; print(r[3]);", "H\r\nundefined"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

// An element whose index would take the length past 2147483647 ends the
// run, read or stored, before a right side is evaluated; objects take it.
TEST(Compiled, AnIndexPastTheLongestArrayIsRefused) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"a = []; a[2147483647] = 2; print(a.length);",
       "|ERR|Error at (line: 1, col: 21): Array too long"},
      {"a = []; a[\"2147483647\"] = 2;",
       "|ERR|Error at (line: 1, col: 23): Array too long"},
      {"a = []; a[\"99999999999\"] = 2;",
       "|ERR|Error at (line: 1, col: 24): Array too long"},
      {"a = []; x = a[2147483647];",
       "|ERR|Error at (line: 1, col: 25): Array too long"},
      {"function f() { print(\"f\"); return 1; }\na = []; a[2147483647] = f();",
       "|ERR|Error at (line: 2, col: 21): Array too long"},
      {"a = []; i = 2147483646; while (1) { a[i] = 1; print(a.length); i++; }",
       "H\r\n2147483647|ERR|Error at (line: 1, col: 40): Array too long"},
      {"a = []; a[2147483646] = 1; print(a.length);"
       " o = {}; o[2147483647] = 1; print(o[2147483647]);",
       "H\r\n21474836471"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

// A member in use while the rest of the expression takes its object from
// the last name that held it: the member lives on until the expression is
// done, and a store to it is lost with the object.
TEST(Compiled, MembersOutliveAStoreToTheNameOfTheirObject) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"x = {}; x.k = x = 0; print(x); x = {}; x.k = (x = 1); print(x);", "H\r\n01"},
      {"x = [1]; x[0] = x = 2; print(x); o = {a: {}}; o.a.b = o.a = 3; print(o.a);",
       "H\r\n23"},
      {"x = {}; x.k += (x = 0); x = {k: {}}; x.k.m = (x = 4); print(x);", "H\r\n4"},
      {"x = {k: 1}; y = x.k + (x = 0); print(y); x = {k: 1}; print(x.k < (x = 0));"
       " x = {k: \"a\"}; print(x.k + \"b\" + (x = 5));",
       "H\r\n10ab5"},
      {"x = {}; x.k[x = 0] = 1; a = 1; print(a[\"m\"] = a-- != \"x\"); print(a);",
       "H\r\n10"},
      {"function f(v, w) { return v; } x = {k: 6}; print(f(x.k, x = 0)); x = {k: 7};"
       " print(x.k == (x = 7) ? x : 8);",
       "H\r\n67"},
      {"o = {}; var o.k = (o = 0); print(o); var a.b.c = (a = 5), d.e = (d = 6);"
       " print(a + d); function f() { var p.q = (p = 8); return p; } print(f());",
       "H\r\n0118"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

// Stores whose right side must be evaluated: made after it only where the
// right side cannot reach the object; elsewhere the walker's order, where
// the undefined member is made first, shows in the order of the members.
TEST(Compiled, StoresWithEvaluatedRightSides) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      // The page's rows: the right side reads other values only, one of
      // them growing by the element a read appends.
      {"names = [\"x\", \"y\"]; rows = []; for (i = 0; i < 3; i++) { row = {}; row.id = i;"
       " row.name = names[i % 2] + \" #\" + i; row.t = [i, names[3]]; row.o = {};"
       " row.n = -i * 2 + names.length; rows[i] = row; print(members(row)); }"
       " print(rows[2].name); print(names.length); print(members(rows[1].t));",
       "H\r\nid=0,name=x #0,t=,o=,n=4,id=1,name=y #1,t=,o=,n=2,id=2,name=x #2,t=,o=,n=0,"
       "x #240=1,1=undefined,"},
      // The right side reads the member itself, or others of the object.
      {"o = {}; o.a = \"x\"; o.b = o.a + o.c; o.a = o.a + o.d; print(members(o));",
       "H\r\na=xundefined,b=xundefined,c=undefined,d=undefined,"},
      // The object under a second name, as an element, as a prototype.
      {"o = {}; p = o; o.b = p.c + \"t\"; print(members(o));",
       "H\r\nb=undefinedt,c=undefined,"},
      {"o = {}; list = [o]; o.n = list[0].m + \"t\"; print(members(o));",
       "H\r\nn=undefinedt,m=undefined,"},
      {"b = {}; a = {}; a.prototype = b; b.y = a.y + \"t\"; print(members(a)); print(members(b));",
       "H\r\nprototype=,y=undefinedt,"},
      {"a = []; p = a; a[0] = p[1] + \"t\"; print(members(a));",
       "H\r\n0=undefinedt,1=undefined,"},
      // A call that looks at the object while the right side runs.
      {"function f() { return members(row); } row = {}; row.a = 1; row.b = f() + \"!\";"
       " print(members(row));",
       "H\r\na=1,b=a=1,b=undefined,!,"},
      // Members of the classes take the stores, at once or after the right side.
      {"Object.m = 1; String.k = 5; o = {}; o.m = 2; s = \"t\"; s.k = 7; print(Object.m);"
       " print(String.k); print(members(o)); o.m = \"a\" + 1; s.k = \"b\" + 2; o.n = 3;"
       " print(Object.m); print(String.k); print(members(o));",
       "H\r\n27a1b2n=3,"},
      // An object that is not new: members there and in a prototype.
      {"b = {m: 1}; a = {}; a.prototype = b; a.x = 1; a.x = a.prototype.m + \"t\";"
       " a.m = b.m + \"u\"; print(members(a)); print(members(b));",
       "H\r\nprototype=,x=1t,m=1u,"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

// The members of o after code failed, and the error's text.
std::string members_after_error(const char* code, bool compiled) {
  std::string out;
  run_script_text("", 0, [&](CScriptEngine& e) {
    e.compiled_form = compiled;
    try {
      e.run_script(CText(code), 1);
    } catch (CScriptException* x) {
      out = std::string(x->message.c_str()) + "|";
      delete x;
    }
    out += members_of(e.root->find_child("o")->value);
  });
  return out;
}

// A right side that fails leaves the member made, as the walker makes it
// before it reads the right side.
TEST(Compiled, AFailedStoreLeavesTheMemberMade) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"o = {}; o.a = 1; o.b = \"x\" - 1;",
       "Error at (line: 1, col: 30): Operation '-' not supported on the wString datatype|"
       "a=1,b=undefined,"},
      {"o = {}; o.a = 1; o.b = 2 + q.r;",
       "Error at (line: 1, col: 29): Object variable not defined 'q' must be defined|"
       "a=1,b=undefined,"},
      {"o = []; o[0] = 1; o[1] = \"x\" - 1;",
       "Error at (line: 1, col: 32): Operation '-' not supported on the wString datatype|"
       "0=1,1=undefined,"},
  };
  for (const Case& c : cases) {
    std::string walked = members_after_error(c.code, false);
    EXPECT_EQ(c.out, walked) << c.code;
    EXPECT_EQ(walked, members_after_error(c.code, true)) << c.code;
  }
}

TEST(Compiled, ErrorsKeepTheirTextsAndPositions) {
  struct Case { const char* code; const char* out; };
  const Case cases[] = {
      {"x = {};\ny = x.a.b(2);",
       "|ERR|Error at (line: 2, col: 9): Expecting 'b' to be a function"},
      {"i = 0;\nwhile (i < 3) { i++; if (i == 2) { q.r = 1; } }",
       "|ERR|Error at (line: 2, col: 37): Object variable not defined 'q' must be defined"},
      {"x = \"a\" -\n 1;",
       "|ERR|Error at (line: 2, col: 2): Operation '-' not supported on the wString datatype"},
      {"function f(a) { print(a); }\nf(1, 2);",
       "|ERR|Error at (line: 2, col: 4): Got INT expected ')' at (line: 2, col: 6)(f(1, 2);)\n"},
      {"function f(a, b) { print(a); }\nf(1);",
       "|ERR|Error at (line: 2, col: 3): Got ')' expected EOF at (line: 2, col: 4)(f(1);)\n"},
      {"function f(n) { return n.x.y(); }\nfor (i = 0; i < 2; i++) {\n  f(i);\n}",
       "|ERR|Error at (line: 3, col: 6): Expecting 'y' to be a function\n"
       "0: f from (line: 3, col: 6)"},
      {"while (1) { break; }", "|ERR|Error at (line: 1, col: 20): Syntax error at (line: 1, col: 21): break"},
      {"for (i = 0; i < 3; i++) { continue; }",
       "|ERR|Error at (line: 1, col: 37): Syntax error at (line: 1, col: 38): "
       "continue "},
      {"i = 0; while (i < 5) { i++; if (i == 3) { break; } } print(i);", "H\r\n3"},
      {"for (i = 0; i < 5; i++) { if (i == 2) { continue; } print(i); }", "H\r\n0134"},
      {"function f() { for (i = 0; i < 9; i++) { if (i == 2) { return i; } } }"
       " print(f());",
       "H\r\n2"},
      {"return 1; print(2);", "RETURN statement, but not in a function.\n"},
      {"5 = 3; print(1);", "Trying to assign to an un-named type\nH\r\n1"},
  };
  for (const Case& c : cases) expect_same(c.code, c.out);
}

TEST(Compiled, LoopLimitAndTemplateTextAroundLoops) {
  const char* endless = "<? x = 1; while (x) { x = 1; } ?>after";
  std::string walked = run_as(endless, 0, false);
  EXPECT_NE(std::string::npos,
            walked.find(" 'x' = '1' INTEGER \n"
                        "WHILE Loop exceeded 8192 iterations at (line: 1, col: 30)\n"
                        "|ERR|Error at (line: 1, col: 30): LOOP_ERROR"))
      << walked;
  EXPECT_EQ(walked, run_as(endless, 0, true));
  // A loop stopped in a later pass of the loop around it reports its own
  // end, not the end of the outer loop.
  const char* inner = "<? for (j = 0; j < 2; j++) { if (j == 1) { while (1) {} } } ?>";
  walked = run_as(inner, 0, false);
  EXPECT_NE(std::string::npos,
            walked.find("WHILE Loop exceeded 8192 iterations at (line: 1, col: 55)\n"
                        "|ERR|Error at (line: 1, col: 55): LOOP_ERROR"))
      << walked;
  EXPECT_EQ(walked, run_as(inner, 0, true));
  expect_same("a<? for (i = 0; i < 3; i++) { print(i); } ?>b<? print(\"c\"); ?>d",
              "H\r\na012bcd", 0);
  expect_same("<? for (i = 0; i < 2; i++) { for (j = 0; j < 2; j++) { print(j); } } ?>t",
              "H\r\n0101t", 0);
  expect_same("<? for (i = 0; i < 3; i++) { print(i); ?>,<? } ?>t", "H\r\n0,1,2,t", 0);
  expect_same("<? function f(i) { print(i); ?>T<? } for (i = 0; i < 3; i++) { f(i); } ?>B",
              "H\r\nT0T1T2TB", 0);
}

// What a page sends when run by an engine of its own from a shared reading.
std::string run_shared(const std::shared_ptr<CScriptCode>& code) {
  std::string body;
  script_run run = run_script_text("", 0, [&](CScriptEngine& e) {
    e.register_native("function print(text)", test_print, &e);
    e.run_script(code, 0);
  });
  return run.body();
}

TEST(Compiled, OneReadingRunByThreeThreadsAtOnce) {
  CText text(
      "<? function f(n) { if (n < 2) { return n; } return f(n - 1) + f(n - 2); }"
      " s = \"\"; for (i = 0; i < 300; i++) { s = s + f(i % 12) + \",\"; }"
      " print(s.length); ?>end");
  std::shared_ptr<CScriptCode> code = read_script_code(text, 0);
  std::string expected = run_shared(code);
  ASSERT_NE(std::string::npos, expected.find("end"));
  std::vector<std::string> got(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++)
    threads.emplace_back([&, t] { got[t] = run_shared(code); });
  for (std::thread& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(expected, g);
}

TEST(Compiled, AnEditedPageRunsItsNewText) {
  // Same token positions, other names and numbers: nothing of the first
  // tree may stay with the second reading.
  std::shared_ptr<CScriptCode> first =
      read_script_code(CText("<? a = 1; for (i = 0; i < 3; i++) { a = a + i; } print(a); ?>"), 0);
  std::shared_ptr<CScriptCode> second =
      read_script_code(CText("<? b = 5; for (k = 0; k < 4; k++) { b = b * k; } print(b); ?>"), 0);
  EXPECT_EQ("4", run_shared(first));
  EXPECT_EQ("0", run_shared(second));
  EXPECT_EQ("4", run_shared(first));
}

}  // namespace
