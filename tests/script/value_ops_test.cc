// Tests of apply_operator: the order of the kind rules, integer and double
// arithmetic at their limits, text comparison and the error texts.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "script/exception.h"
#include "script/tokens.h"
#include "script/value.h"

namespace {

// A value from a short description: "u" undefined, "n" null, "o" object,
// "a" array, "i:N" integer, "d:X" double (strtod: "inf", "nan"),
// "s:text" string, "f:body" function, "F:body" native function.
CScriptValue* make(const std::string& desc) {
  CScriptValue* v = new CScriptValue();
  // This is the text after the two-byte prefix, e.g. "i:42" gives "42"; "s:" and one-letter
  // descriptions give "".
  const std::string rest = desc.size() > 2 ? desc.substr(2) : "";
  // 'u' and unknown letters fall to default and keep the value as constructed, which is how these
  // tests spell undefined.
  switch (desc[0]) {
    case 'n': v->flags = NULL_KIND; break;
    case 'o': v->flags = OBJECT; break;
    case 'a': v->flags = ARRAY; break;
    // strtol's long is narrowed to int; "i:-2147483648" is the smallest value that fits.
    case 'i': v->set_int(static_cast<int>(strtol(rest.c_str(), nullptr, 10))); break;
    case 'd': v->set_real(strtod(rest.c_str(), nullptr)); break;
    case 's': v->set_text(rest.c_str()); break;
    // A function keeps its body as text_value, which is what function comparisons look at in
    // TextsCompareAsUnsignedBytes.
    case 'f': v->flags = FUNCTION; v->text_value = rest.c_str(); break;
    case 'F': v->flags = FUNCTION | NATIVE; v->text_value = rest.c_str(); break;
    default: break;
  }
  return v;
}

// "kind:text" of a result, as make() spells it; doubles by value.
bool matches(CScriptValue* r, const std::string& desc) {
  CScriptValue* want = make(desc);
  // Flags must match exactly, so an int result never matches a double description: i:2 does not
  // match "d:2".
  bool same = r->flags == want->flags;
  if (same && (r->flags & DOUBLE)) {
    // NaN never equals itself, so a "d:nan" expectation accepts any NaN result; inf and other
    // doubles compare exactly.
    same = isnan(want->real_value) ? isnan(r->real_value)
                                   : r->real_value == want->real_value;
  } else if (same) {
    // Values that are not doubles must agree on both the integer and the text, so "s:5" and "i:5"
    // differ even apart from their flags.
    same = r->int_value == want->int_value &&
           strcmp(r->as_text().buf, want->as_text().buf) == 0;
  }
  delete want;
  return same;
}

// One row: left, op and right operands, and the expected result.
struct Case {
  const char* left;
  int op;
  const char* right;  // "=" is the left value itself
  const char* result;  // as make() reads it, or "!" and the error text
};

void run_cases(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const Case& c = cases[i];
    CScriptValue* a = make(c.left);
    // With "=", both operands are the same pointer, which tests identity; the cleanup at the end
    // then deletes it only once.
    CScriptValue* b = strcmp(c.right, "=") == 0 ? a : make(c.right);
    // The label names the case in failure output, e.g. "o <= =".
    const std::string label = std::string(c.left) + " " +
                              token_name(c.op).buf + " " + c.right;
    try {
      CScriptValue* r = a->apply_operator(b, c.op);
      // A row that expects an error ("!…") but gets a value fails here, and the value's flags and
      // text are printed.
      EXPECT_TRUE(c.result[0] != '!' && matches(r, c.result))
          << label << " gave " << r->flags << ":" << r->as_text().buf;
      // The result must come back holding no references, so the test owns it and deletes it.
      EXPECT_EQ(0, r->refs) << label;
      delete r;
    } catch (CScriptException* e) {
      // The caught message gets a "!" in front so it can be compared with the row, e.g.
      // "!Operation '-' not supported on the wString datatype".
      EXPECT_EQ(std::string(c.result), "!" + std::string(e->message.buf)) << label;
      delete e;
    }
    if (b != a) delete b;
    delete a;
  }
}

// These rows pin results of the rule order, such as "s:5" == "i:5" giving 1 while "i:5" == "s:5.0"
// gives 0, and "d:1.5" + "s:x" printing the double with six decimals.
TEST(ValueOperators, ConsequencesOfTheRuleOrder) {
  const Case cases[] = {
      {"u", TK_EQUAL, "n", "i:1"},
      {"n", TK_EQUAL, "i:0", "i:1"},
      {"s:5", TK_EQUAL, "i:5", "i:1"},
      {"i:5", TK_EQUAL, "s:5.0", "i:0"},
      {"d:1.5", '+', "s:x", "s:1.500000x"},
      {"s:x", '+', "o", "s:x"},
      {"o", '+', "s:x", "!Operation '+' not supported on the Object datatype"},
      {"o", TK_EQUAL, "=", "i:1"},
      {"o", TK_EQUAL, "o", "i:0"},
      {"a", TK_EQUAL, "a", "i:0"},
      {"s:abc", '<', "s:abd", "i:1"},
      {"s:ab", '<', "s:abc", "i:1"},
      {"i:1", TK_TYPEEQUAL, "d:1", "i:0"},
      {"u", TK_TYPEEQUAL, "u", "i:1"},
      {"u", '+', "u", "u"},
      {"i:0", '-', "s:abc", "!Operation '-' not supported on the wString datatype"},
      {"s:", TK_EQUAL, "i:0", "i:0"},
      {"i:7", '/', "i:2", "i:3"},
      {"i:-7", '/', "i:2", "i:-3"},
      {"i:-7", '%', "i:2", "i:-1"},
      {"d:7", '/', "i:2", "d:3.5"},
      {"i:5", '%', "d:2", "!Operation '%' not supported on the Double datatype"},
      {"i:2147483647", '+', "i:1", "i:-2147483648"},
  };
  run_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ValueOperators, StrictEqualityComparesKindsThenValues) {
  const Case cases[] = {
      {"i:1", TK_TYPEEQUAL, "i:1", "i:1"},
      {"i:1", TK_NTYPEEQUAL, "d:1", "i:1"},
      {"s:1", TK_TYPEEQUAL, "i:1", "i:0"},
      {"u", TK_TYPEEQUAL, "n", "i:0"},
      {"u", TK_NTYPEEQUAL, "u", "i:0"},
      {"o", TK_TYPEEQUAL, "o", "i:0"},
      {"o", TK_TYPEEQUAL, "=", "i:1"},
      {"F:{}", TK_TYPEEQUAL, "f:{}", "i:1"},  // NATIVE is not a kind here
      {"d:nan", TK_TYPEEQUAL, "=", "i:0"},
  };
  run_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ValueOperators, UndefinedSides) {
  const Case cases[] = {
      {"u", TK_EQUAL, "u", "i:1"},
      {"u", TK_NEQUAL, "u", "i:0"},
      {"u", '<', "u", "u"},
      {"u", '%', "u", "u"},
      {"u", '-', "i:3", "i:-3"},
      {"u", TK_EQUAL, "i:0", "i:1"},
      {"u", '+', "d:1.5", "d:1.5"},
      {"u", '+', "s:x", "s:undefinedx"},
      {"s:a", '+', "u", "s:aundefined"},
      {"s:a", '+', "n", "s:anull"},
      {"n", '+', "n", "i:0"},
  };
  run_cases(cases, sizeof cases / sizeof cases[0]);
}

// Two separately made objects or arrays are unequal even when both are empty; only the same
// pointer is equal.
TEST(ValueOperators, ObjectsAndArraysCompareByIdentityOnly) {
  const Case cases[] = {
      {"a", TK_EQUAL, "=", "i:1"},
      {"a", TK_NEQUAL, "=", "i:0"},
      {"a", TK_NEQUAL, "a", "i:1"},
      {"a", TK_EQUAL, "i:0", "i:0"},
      {"a", '+', "a", "!Operation '+' not supported on the Array datatype"},
      {"a", '<', "=", "!Operation '<' not supported on the Array datatype"},
      {"o", TK_NEQUAL, "o", "i:1"},
      {"o", TK_LEQUAL, "=", "!Operation <= not supported on the Object datatype"},
      // A number on the left turns an object on the right into its text.
      {"i:1", '+', "o", "s:1"},
      {"i:1", TK_EQUAL, "a", "i:0"},
  };
  run_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ValueOperators, TextsCompareAsUnsignedBytes) {
  const Case cases[] = {
      {"s:\xE3", '>', "s:a", "i:1"},
      {"s:abc", '>', "s:ab", "i:1"},
      {"s:a", TK_LEQUAL, "s:a", "i:1"},
      {"s:b", TK_GEQUAL, "s:a", "i:1"},
      {"s:a", TK_NEQUAL, "s:a", "i:0"},
      {"i:10", '<', "s:9", "i:1"},  // "10" against "9"
      {"f:{ return 1; }", TK_EQUAL, "f:{ return 1; }", "i:1"},
      {"f:{ return 1; }", TK_EQUAL, "f:{ return 2; }", "i:0"},
      {"s:a", '*', "s:b", "!Operation '*' not supported on the wString datatype"},
      {"s:a", TK_LSHIFT, "i:1", "!Operation << not supported on the wString datatype"},
  };
  run_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ValueOperators, TextsWithNulBytes) {
  // append_bytes with an explicit length keeps the NUL inside the text, where a C string would end
  // at it.
  CText x, y, shorter;
  x.append_bytes("a\0b", 3);
  y.append_bytes("a\0c", 3);
  shorter.append_bytes("a", 1);
  CScriptValue a(x, STRING), b(y, STRING), c(shorter, STRING);
  struct Row { CScriptValue* l; int op; CScriptValue* r; int truth; };
  const Row rows[] = {
      {&a, TK_EQUAL, &b, 1},  // the NUL ends the comparison
      {&a, TK_EQUAL, &c, 0},  // but the lengths differ
      {&a, '<', &b, 0},
  };
  for (const Row& row : rows) {
    CScriptValue* r = row.l->apply_operator(row.r, row.op);
    EXPECT_EQ(row.truth, r->int_value) << row.op;
    delete r;
  }
  CScriptValue* sum = a.apply_operator(&b, '+');
  // Concatenation keeps all six bytes, NULs included, so both the bytes and len are checked.
  EXPECT_EQ(std::string("a\0ba\0c", 6), std::string(sum->text_value.buf, 6));
  EXPECT_EQ(6, sum->text_value.len);
  delete sum;
}

// Rows show int arithmetic wrapping (2147483647 + 1 gives -2147483648) and division or modulo by
// zero giving doubles instead of trapping.
TEST(ValueOperators, IntegersWrapAndNeverTrap) {
  const Case cases[] = {
      {"i:-2147483648", '-', "i:1", "i:2147483647"},
      {"i:65536", '*', "i:65536", "i:0"},
      {"i:-2147483648", '*', "i:-1", "i:-2147483648"},
      {"i:1", '/', "i:0", "d:inf"},
      {"i:-1", '/', "i:0", "d:-inf"},
      {"i:0", '/', "i:0", "d:nan"},
      {"n", '/', "n", "d:nan"},
      {"i:-2147483648", '/', "i:-1", "d:2147483648"},
      {"i:5", '%', "i:0", "d:nan"},
      {"i:-2147483648", '%', "i:-1", "i:0"},
      {"i:7", '%', "i:-2", "i:1"},
      {"i:12", '&', "i:10", "i:8"},
      {"i:12", '|', "i:10", "i:14"},
      {"i:12", '^', "i:10", "i:6"},
      {"i:-1", '<', "i:0", "i:1"},
      {"i:3", TK_GEQUAL, "i:3", "i:1"},
      {"i:3", TK_LEQUAL, "n", "i:0"},
      {"i:3", TK_NEQUAL, "i:4", "i:1"},
      {"i:1", TK_LSHIFT, "i:1", "!Operation << not supported on the Int datatype"},
      {"i:1", TK_ANDAND, "i:1", "!Operation && not supported on the Int datatype"},
  };
  run_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ValueOperators, DoublesFollowIeee) {
  const Case cases[] = {
      {"d:1", '/', "i:0", "d:inf"},
      {"i:1", '-', "d:0.5", "d:0.5"},
      {"d:1.5", '*', "n", "d:0"},
      {"d:nan", TK_EQUAL, "=", "i:0"},
      {"d:nan", TK_NEQUAL, "=", "i:1"},
      {"d:nan", '<', "i:1", "i:0"},
      {"d:nan", TK_GEQUAL, "i:1", "i:0"},
      {"d:2", TK_EQUAL, "i:2", "i:1"},
      {"i:2", '>', "d:1.5", "i:1"},
      {"d:1", '&', "i:1", "!Operation '&' not supported on the Double datatype"},
      {"i:1", '^', "d:1", "!Operation '^' not supported on the Double datatype"},
  };
  run_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ValueOperators, AnErrorLeavesTheOperandsAndMakesNoValue) {
  // The mark is taken first, so the count below walks only values made by this test, and
  // free_values_since(mark) releases them all.
  CScriptValue* mark = live_values_mark();
  CScriptValue* obj = make("o");
  obj->append_child("k", nullptr);
  CScriptValue* text = make("s:x");
  bool thrown = false;
  try {
    // The delete runs only if apply_operator returns a value; the expected throw skips it.
    delete obj->apply_operator(text, '-');
  } catch (CScriptException* e) {
    thrown = true;
    delete e;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(OBJECT, obj->flags);
  EXPECT_STREQ("x", text->text_value.buf);
  int live = 0;
  // Any value the failed operator made and left behind would raise this count above the three made
  // here.
  for (CScriptValue* v = mark->live_next; v; v = v->live_next) live++;
  EXPECT_EQ(3, live);  // obj, its child and text
  free_values_since(mark);
}

}  // namespace
