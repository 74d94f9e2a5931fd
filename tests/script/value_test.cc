// Tests of values and slots: literals, reference counts, child lists,
// arrays, readers and setters, copies and the live-value list.
#include "script/value.h"

#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/exception.h"
#include "tests/support/text_bytes.h"

namespace {


int live_after(const CScriptValue* mark) {
  int n = 0;
  for (const CScriptValue* v = mark->live_next; v; v = v->live_next) n++;
  return n;
}

std::string child_names(const CScriptValue* v) {
  std::string names;
  for (const CScriptSlot* s = v->first_child; s; s = s->next) {
    if (!names.empty()) names += ",";
    names += s->name.buf;
  }
  return names;
}

CScriptValue* new_kind(int32_t flags) {
  CScriptValue* v = new CScriptValue();
  v->flags = flags;
  return v;
}

// A chain top -> "n" -> "n" -> ... of depth objects below top.
CScriptValue* nested_chain(int depth) {
  CScriptValue* top = new_kind(OBJECT);
  CScriptValue* cur = top;
  for (int i = 0; i < depth; i++) {
    CScriptValue* next = new_kind(OBJECT);
    cur->append_child("n", next);
    cur = next;
  }
  return top;
}

// Each test runs after a mark of the live values and frees what is left
// at its end, so a test may leave unbound temporaries and cycles behind.
// Tests of deletion count the live values after the mark.
class ValueTest : public testing::Test {
 protected:
  void SetUp() override { mark = live_values_mark(); }
  void TearDown() override { free_values_since(mark); }
  CScriptValue* mark = nullptr;
};

// ---- construction and reading ----------------------------------------------

TEST_F(ValueTest, IntegerLiteralsReadBaseZeroIn32Bits) {
  struct Case { const char* text; int value; };
  const Case cases[] = {
      {"0x1F", 31}, {"017", 15}, {"08", 0}, {"12abc", 12}, {"-0x10", -16},
      {"99999999999", 2147483647}, {"-2147483648", INT32_MIN}, {"abc", 0},
  };
  for (const Case& c : cases) {
    CScriptValue v(c.text, INTEGER);
    EXPECT_EQ(c.value, v.int_value) << c.text;
    EXPECT_EQ(INTEGER, v.flags) << c.text;
    EXPECT_EQ(0, v.text_value.len) << c.text;
  }
}

TEST_F(ValueTest, OtherLiteralsKeepTheirFlags) {
  CScriptValue d("2.5e1x", DOUBLE);
  EXPECT_EQ(25.0, d.real_value);
  EXPECT_EQ(0, d.text_value.len);
  CText with_nul;
  with_nul.append_bytes("a\0b", 3);
  CScriptValue s(with_nul, STRING | NATIVE);
  EXPECT_EQ(STRING | NATIVE, s.flags);
  EXPECT_EQ(std::string("a\0b", 3), bytes(s.text_value));
}

TEST_F(ValueTest, AsTextByKind) {
  struct Case { CScriptValue* v; const char* text; };
  CScriptValue* str = new CScriptValue(CText("hi"), STRING);
  CScriptValue* fn = new CScriptValue(CText("{ return 1; }"), FUNCTION);
  CScriptValue* obj = new_kind(OBJECT);
  obj->text_value = "kept";
  const Case cases[] = {
      {new CScriptValue(-3), "-3"},
      {new CScriptValue(INT32_MIN), "-2147483648"},
      {new CScriptValue(2.0), "2.000000"},
      {new CScriptValue(true), "1"},
      {new_kind(NULL_KIND), "null"},
      {new CScriptValue(), "undefined"},
      {new_kind(NATIVE), "undefined"},
      {str, "hi"},
      {fn, "{ return 1; }"},
      {obj, "kept"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.text, c.v->as_text().buf) << c.text;
  // Numbers leave their text behind in text_value.
  EXPECT_STREQ("-3", cases[0].v->text_value.buf);
}

TEST_F(ValueTest, AsIntTruncatesAndMarksDoublesOutOfRange) {
  struct Case { double d; int value; };
  const Case cases[] = {
      {-2.7, -2}, {2.7, 2}, {2147483647.9, 2147483647},
      {-2147483648.9, INT32_MIN}, {2147483648.0, INT32_MIN},
      {-3e9, INT32_MIN}, {NAN, INT32_MIN}, {INFINITY, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, CScriptValue(c.d).as_int()) << c.d;

  CScriptValue str(CText("5"), STRING);
  EXPECT_EQ(0, str.as_int());
  CScriptValue null_double(1.5);
  null_double.flags |= NULL_KIND;
  EXPECT_EQ(0, null_double.as_int());
  EXPECT_EQ(7.0, CScriptValue(7).as_real());
  EXPECT_EQ(0.0, str.as_real());
}

TEST_F(ValueTest, SettersMaskTheKindAndKeepNativeAndChildren) {
  struct Case { int32_t start; char setter; int32_t flags; };
  const Case cases[] = {
      {FUNCTION | NATIVE, 'i', INTEGER | NATIVE},
      {STRING | NULL_KIND, 'i', INTEGER},
      {OBJECT | ARRAY, 'r', DOUBLE},
      {INTEGER, 'r', DOUBLE},
      {DOUBLE | INTEGER, 't', STRING},
      {FUNCTION | NATIVE | 0x100, 't', STRING | NATIVE | 0x100},
  };
  for (const Case& c : cases) {
    CScriptValue v;
    v.flags = c.start;
    v.int_value = 9;
    v.real_value = 9.5;
    v.text_value = "old";
    v.append_child("kept", nullptr);
    v.flags = c.start;  // append_child may have set OBJECT
    switch (c.setter) {
      case 'i': v.set_int(4); break;
      case 'r': v.set_real(4.5); break;
      default: v.set_text("new"); break;
    }
    EXPECT_EQ(c.flags, v.flags) << c.start << c.setter;
    EXPECT_EQ(c.setter == 'i' ? 4 : 0, v.int_value);
    EXPECT_EQ(c.setter == 'r' ? 4.5 : 0.0, v.real_value);
    EXPECT_STREQ(c.setter == 't' ? "new" : "", v.text_value.buf);
    EXPECT_EQ("kept", child_names(&v));
  }
}

// A number read as text again after it changed writes over its old text,
// longer or shorter, and a text the value had before goes.
TEST_F(ValueTest, NumberTextFollowsEveryChange) {
  CScriptValue v(CText("a long text from before"), STRING);
  const int numbers[] = {7, INT32_MIN, 42, -1, 0, 1234567890};
  for (int n : numbers) {
    v.set_int(n);
    EXPECT_EQ(std::to_string(n), bytes(v.as_text()));
    EXPECT_EQ(std::to_string(n), bytes(v.as_text()));  // the second reading
  }
  // Without a text before: the digits outgrow their buffer at 8 and 16;
  // then each count of digits at its edges.
  CScriptValue w(0);
  const int growing[] = {5,  1234567,  12345678, -1234567, INT32_MIN, 3,
                         -12345678, 9, 10, 99, 100, -10, -99, 999999999,
                         1000000000, INT32_MAX, -1000000000};
  for (int n : growing) {
    w.set_int(n);
    EXPECT_EQ(std::to_string(n), bytes(w.as_text()));
  }
}

TEST_F(ValueTest, SetTextTakesATemporaryOver) {
  CScriptValue v(3);
  CText made("made for the result");
  v.set_text(std::move(made));
  EXPECT_EQ(STRING, v.flags);
  EXPECT_EQ(0, v.int_value);
  EXPECT_STREQ("made for the result", v.text_value.buf);
  EXPECT_EQ(0, made.len);
  EXPECT_EQ('\0', made.buf[0]);
}

// Elements are named as "%d" writes the index, negative ones too.
TEST_F(ValueTest, ElementNamesAreTheIndexInDecimal) {
  CScriptValue v;
  v.make_array();
  const int indices[] = {0, 9, 10, 123, -1, INT32_MIN, INT32_MAX - 1};
  for (int i : indices) v.set_element(i, new CScriptValue(i));
  EXPECT_EQ("0,9,10,123,-1,-2147483648,2147483646", child_names(&v));
  for (int i : indices) EXPECT_EQ(i, v.element_at(i)->int_value) << i;
}

TEST_F(ValueTest, SetTextFromItsOwnText) {
  CScriptValue v(12);
  v.set_text(v.as_text());
  EXPECT_EQ(STRING, v.flags);
  EXPECT_STREQ("12", v.text_value.buf);
}

// ---- children ----------------------------------------------------------------

TEST_F(ValueTest, AppendChildMakesAnUndefinedValueAnObject) {
  CScriptValue undefined_native;
  undefined_native.flags = NATIVE;
  CScriptSlot* s = undefined_native.append_child("a", nullptr);
  EXPECT_EQ(OBJECT, undefined_native.flags);
  EXPECT_TRUE(s->owned());
  EXPECT_TRUE(s->value->is_undefined());
  EXPECT_EQ(1, s->value->refs);

  CScriptValue str(CText("x"), STRING);
  str.append_child("a", nullptr);
  EXPECT_EQ(STRING, str.flags);
}

TEST_F(ValueTest, LookupsTakeTheFirstOfDuplicateNames) {
  CScriptValue v;
  CScriptSlot* first = v.append_child("a", new CScriptValue(1));
  v.append_child("a", new CScriptValue(2));
  EXPECT_EQ("a,a", child_names(&v));
  EXPECT_EQ(first, v.child_or_new("a"));
  EXPECT_EQ(first, v.find_child("a"));
  EXPECT_EQ(nullptr, v.find_child("b"));

  CScriptSlot* b = v.child_or_new("b");
  EXPECT_EQ(b, v.child_or_new("b"));
  EXPECT_TRUE(b->value->is_undefined());
  EXPECT_EQ("a,a,b", child_names(&v));

  v.result_value()->set_int(5);
  EXPECT_EQ(5, v.find_child("return")->value->int_value);

  // Names compare up to their first NUL.
  CText with_nul;
  with_nul.append_bytes("c\0d", 3);
  CScriptSlot* c = v.append_child(with_nul, nullptr);
  EXPECT_EQ(c, v.find_child("c"));
}

// child_or_new of a C string walks the list itself while there is no
// index: it must find the slot the search finds, names compared up to a
// NUL, or append one of that name.
TEST_F(ValueTest, CStringLookupsFindTheSlotTheSearchFinds) {
  struct Case {
    std::vector<std::string> names;  // the children, in order
    const char* name;
    int found;  // the index of the slot found, -1: appended
  };
  const Case cases[] = {
      {{"uri"}, "uri", 0},
      {{"this", "uri", "return"}, "uri", 1},
      {{"this", "uri", "return"}, "return", 2},
      {{"ur", "uris", "uri"}, "uri", 2},  // neither prefix nor extension
      {{"uri", "uri"}, "uri", 0},
      {{std::string("uri\0x", 5), "uri"}, "uri", 0},
      {{std::string("u\0i", 3)}, "uri", -1},
      {{std::string("", 0)}, "", 0},
      {{"a", "b"}, "c", -1},
      {{}, "text", -1},
      // Past a dozen children the index answers.
      {{"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10",
        "k11", "uri", "uri"},
       "uri", 12},
  };
  for (const Case& c : cases) {
    CScriptValue v;
    std::vector<CScriptSlot*> slots;
    for (const std::string& n : c.names)
      slots.push_back(v.append_child(text_of(n), nullptr));
    CScriptSlot* s = v.child_or_new(c.name);
    if (c.found >= 0) {
      EXPECT_EQ(slots[c.found], s) << c.name;
      EXPECT_EQ(s, v.find_child(c.name)) << c.name;
      EXPECT_EQ(slots.back(), v.last_child()) << c.name;  // nothing appended
    } else {
      EXPECT_EQ(v.last_child(), s) << c.name;
      EXPECT_STREQ(c.name, s->name.buf);
      EXPECT_TRUE(s->value->is_undefined());
      EXPECT_EQ(s, v.child_or_new(c.name)) << c.name;
    }
  }
}

TEST_F(ValueTest, PutChildRebindsTheFirstOrAppends) {
  CScriptValue v;
  CScriptValue* old_value = new CScriptValue(1);
  CScriptSlot* keep = new CScriptSlot(old_value, "keep");
  CScriptSlot* first = v.append_child("a", old_value);
  v.append_child("a", nullptr);
  EXPECT_EQ(2, old_value->refs);

  CScriptValue* fresh = new CScriptValue(2);
  EXPECT_EQ(first, v.put_child("a", fresh));
  EXPECT_EQ(fresh, first->value);
  EXPECT_EQ(1, fresh->refs);
  EXPECT_EQ(1, old_value->refs);

  // Binding the value a slot already holds keeps it alive.
  EXPECT_EQ(first, v.put_child("a", fresh));
  EXPECT_EQ(1, fresh->refs);

  CScriptSlot* b = v.put_child("b", nullptr);
  EXPECT_TRUE(b->value->is_undefined());
  EXPECT_EQ("a,a,b", child_names(&v));
  delete keep;
}

TEST_F(ValueTest, RemoveChildRelinksTheList) {
  CScriptValue v;
  for (const char* n : {"a", "b", "c", "d"}) v.append_child(n, nullptr);
  v.remove_child(v.find_child("b"));
  EXPECT_EQ("a,c,d", child_names(&v));
  // Back from the last child, prev reaches the first, whose prev is the last.
  std::string back;
  for (CScriptSlot* s = v.last_child(); s != v.first_child; s = s->prev)
    back += std::string(s->name.buf) + ",";
  EXPECT_EQ("d,c,", back);
  EXPECT_EQ(v.last_child(), v.first_child->prev);
  v.remove_child(v.first_child);
  v.remove_child(v.last_child());
  EXPECT_EQ("c", child_names(&v));
  EXPECT_EQ(v.first_child, v.last_child());
  EXPECT_EQ(v.first_child, v.first_child->prev);
  v.append_child("e", nullptr);
  EXPECT_EQ("e", std::string(v.first_child->prev->name.buf));
  v.remove_child(v.first_child);
  EXPECT_EQ(v.first_child, v.first_child->prev);
  v.remove_child(v.first_child);
  EXPECT_EQ(nullptr, v.first_child);
  EXPECT_EQ(nullptr, v.last_child());
  EXPECT_EQ(0, live_after(mark) - 1);  // only v itself is left
}

// Many slots detached at once leave the list searched by name as before:
// later slots of a removed name are found, and appends after it are found
// too, with many children left and with few.
TEST_F(ValueTest, DetachingManyKeepsEveryNameFound) {
  for (int keep : {30, 5}) {
    CScriptValue v;
    v.make_array();
    std::vector<CScriptSlot*> doomed;
    for (int i = 0; i < 40; i++) {
      CScriptSlot* s = v.append_child(std::to_string(i).c_str(), nullptr);
      if (i >= keep) doomed.push_back(s);
    }
    CScriptSlot* first_d = v.append_child("d", nullptr);
    CScriptSlot* second_d = v.append_child("d", nullptr);
    doomed.push_back(first_d);
    v.detach_children(doomed.data(), doomed.size());
    SCOPED_TRACE(keep);
    EXPECT_EQ(second_d, v.find_child("d"));
    for (int i = 0; i < 40; i++) {
      CScriptSlot* s = v.find_child(std::to_string(i).c_str());
      EXPECT_EQ(i < keep, s != nullptr) << i;
    }
    for (int i = 0; i < 20; i++) {
      const std::string name = "n" + std::to_string(i);
      CScriptSlot* s = v.append_child(name.c_str(), nullptr);
      EXPECT_EQ(s, v.find_child(name.c_str()));
    }
    EXPECT_EQ(keep, v.element_count());
    free_detached_slots();
  }
}

// ---- reference counts ----------------------------------------------------------

TEST_F(ValueTest, SlotsHoldOneReferenceEach) {
  CScriptValue* v = new CScriptValue(1);
  CScriptSlot* a = new CScriptSlot(v, "a");
  CScriptSlot copy(*a);
  EXPECT_EQ(2, v->refs);
  EXPECT_FALSE(copy.owned());
  EXPECT_STREQ("a", copy.name.buf);
  delete a;
  EXPECT_EQ(1, v->refs);
  CScriptValue* w = new CScriptValue(2);
  copy.rebind(w);
  EXPECT_EQ(1, w->refs);
  EXPECT_EQ(1, live_after(mark));  // v went with its last reference
}

TEST_F(ValueTest, ReleaseBelowOneWritesAndDeletesNothing) {
  CScriptValue* v = new CScriptValue(1);
  v->append_child("a", nullptr);
  testing::internal::CaptureStdout();
  v->release();
  EXPECT_EQ("reference count fell below zero\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(-1, v->refs);
  EXPECT_EQ(2, live_after(mark));
}

TEST_F(ValueTest, LastReleaseDeletesTheTreeOnce) {
  CScriptValue* shared = new CScriptValue(7);
  CScriptValue* root = new_kind(OBJECT);
  CScriptValue* left = new_kind(OBJECT);
  CScriptValue* right = new_kind(ARRAY);
  root->append_child("l", left);
  root->append_child("r", right);
  left->append_child("s", shared);
  right->set_element(0, shared);
  right->set_element(1, shared);
  EXPECT_EQ(3, shared->refs);
  CScriptSlot* holder = new CScriptSlot(root, "root");
  testing::internal::CaptureStdout();
  delete holder;
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(0, live_after(mark));
}

TEST_F(ValueTest, DeletingATemporaryReleasesItsChildren) {
  CScriptValue* kept = new CScriptValue(1);
  CScriptSlot holder(kept, "kept");
  CScriptValue* temp = new_kind(OBJECT);
  temp->append_child("k", kept);
  temp->append_child("self", temp);  // a temporary that holds itself
  EXPECT_EQ(2, kept->refs);
  delete temp;
  EXPECT_EQ(1, kept->refs);
  EXPECT_EQ(1, live_after(mark));
}

// Each level's children are taken apart before the siblings that follow,
// level after level; a value held by every leaf and by a slot outside
// loses exactly the leaves' references.
TEST_F(ValueTest, AWideTreeFreesEveryBranchAndSharedValueOnce) {
  CScriptValue* shared = new CScriptValue(7);
  CScriptSlot outside(shared, "outside");
  std::vector<CScriptValue*> level = {new_kind(OBJECT)};
  CScriptValue* top = level[0];
  for (int depth = 0; depth < 10; depth++) {
    std::vector<CScriptValue*> below;
    for (CScriptValue* v : level) {
      for (const char* name : {"a", "b", "c"}) {
        CScriptValue* child = new_kind(depth % 2 ? ARRAY : OBJECT);
        v->append_child(name, child);
        below.push_back(child);
      }
      v->append_child("s", shared);
    }
    level.swap(below);
  }
  for (CScriptValue* leaf : level) leaf->append_child("s", shared);
  const int held = shared->refs;
  EXPECT_EQ(1 + 29524 + 59049, held);  // outside, inner nodes, leaves
  CScriptSlot* holder = new CScriptSlot(top, "top");
  testing::internal::CaptureStdout();
  delete holder;
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, shared->refs);
  EXPECT_EQ(1, live_after(mark));
}

TEST_F(ValueTest, AMillionNestedObjectsAreFreedWithoutRecursion) {
  CScriptSlot* holder = new CScriptSlot(nested_chain(1000000), "top");
  delete holder;
  EXPECT_EQ(0, live_after(mark));
}

// ---- arrays --------------------------------------------------------------------

TEST_F(ValueTest, ElementCountIsOneAboveTheLargestDigitName) {
  struct Case { int32_t flags; std::vector<const char*> names; int count; };
  const Case cases[] = {
      {ARRAY, {"0", "2", "x"}, 3},
      {OBJECT, {"0", "1"}, 0},
      {ARRAY, {}, 0},
      {ARRAY, {"5", "0"}, 6},
      {ARRAY, {""}, 1},
      {ARRAY, {"007"}, 8},
      {ARRAY, {"-1", "1a", " 3", "x"}, 0},
      {ARRAY | NATIVE, {"4"}, 5},
      // Made an array around the child (the appends refuse it to arrays):
      // wraps, as 32-bit arithmetic.
      {ARRAY, {"2147483647"}, INT32_MIN},
  };
  for (const Case& c : cases) {
    CScriptValue v;
    for (const char* n : c.names) v.append_child(n, nullptr);
    v.flags = c.flags;
    EXPECT_EQ(c.count, v.element_count()) << child_names(&v);
  }
}

// An index that would take the length past INT32_MAX (the atoi of a name
// clamps there) is refused to an array by every way a child comes, with
// nothing appended; an object takes it.
TEST_F(ValueTest, AnArrayRefusesAnIndexItsLengthCouldNotCount) {
  struct Case {
    const char* what;
    void (*add)(CScriptValue* v);
  };
  const Case cases[] = {
      {"append_child", [](CScriptValue* v) { v->append_child("2147483647", nullptr); }},
      {"append_child, past 32 bits",
       [](CScriptValue* v) { v->append_child("99999999999", nullptr); }},
      {"append_child, leading zeros",
       [](CScriptValue* v) { v->append_child("002147483647", nullptr); }},
      {"child_or_new", [](CScriptValue* v) { v->child_or_new(CText("2147483647")); }},
      {"put_child", [](CScriptValue* v) { v->put_child("2147483647", nullptr); }},
      {"append_element", [](CScriptValue* v) { v->append_element(INT32_MAX, nullptr); }},
      {"element_or_new", [](CScriptValue* v) { v->element_or_new(INT32_MAX); }},
      {"set_element",
       [](CScriptValue* v) { v->set_element(INT32_MAX, new CScriptValue(1)); }},
      {"append_children", [](CScriptValue* v) {
         CScriptValue* values[] = {nullptr, nullptr};
         v->append_children(CChildNames({"1", "2147483647"}), values);
       }},
  };
  for (const Case& c : cases) {
    // The largest index known, and after it left (a recount pending).
    for (bool recount : {false, true}) {
      CScriptValue v;
      v.make_array();
      v.append_child("0", nullptr);
      if (recount) v.remove_child(v.append_child("5", nullptr));
      std::string error;
      try {
        c.add(&v);
      } catch (CScriptException* e) {
        error = e->message.c_str();
        delete e;
      }
      EXPECT_EQ("Array too long", error) << c.what;
      EXPECT_EQ("0", child_names(&v)) << c.what;
      EXPECT_EQ(1, v.element_count()) << c.what;
      CScriptValue o;
      o.flags = OBJECT;
      c.add(&o);
      EXPECT_TRUE(o.has_children()) << c.what;
    }
  }
  CScriptValue v;
  v.make_array();
  v.append_element(INT32_MAX - 1, nullptr);
  EXPECT_EQ(INT32_MAX, v.element_count());
}

TEST_F(ValueTest, ElementAtFindsTheFirstOrMakesAnUnboundNull) {
  CScriptValue v;
  v.make_array();
  CScriptValue* one = new CScriptValue(1);
  v.append_child("1", one);
  v.append_child("1", nullptr);
  v.append_child("01", nullptr);
  EXPECT_EQ(one, v.element_at(1));
  CScriptValue* hole = v.element_at(0);
  EXPECT_EQ(NULL_KIND, hole->flags);
  EXPECT_EQ(0, hole->refs);
  EXPECT_EQ("1,1,01", child_names(&v));
  delete hole;
}

TEST_F(ValueTest, SetElementReplacesRemovesOrAppends) {
  struct Case {
    int index;
    int32_t kind;
    const char* names;
    int count;
    const char* at_index;  // the text of the element afterwards, if bound
  };
  const Case cases[] = {
      {1, 0, "0,2", 3, nullptr},            // undefined removes
      {1, NULL_KIND, "0,1,2", 3, "null"},   // null is a kind: replaces
      {1, INTEGER, "0,1,2", 3, "99"},
      {5, 0, "0,1,2", 3, nullptr},          // undefined and missing: ignored
      {5, STRING, "0,1,2,5", 6, ""},
  };
  for (const Case& c : cases) {
    CScriptValue v;
    v.make_array();
    for (int i = 0; i < 3; i++) v.set_element(i, new CScriptValue(10 + i));
    CScriptValue* value = new_kind(c.kind);
    if (c.kind == INTEGER) value->int_value = 99;
    v.set_element(c.index, value);
    EXPECT_EQ(c.names, child_names(&v)) << c.index << " " << c.kind;
    EXPECT_EQ(c.count, v.element_count());
    if (c.at_index) {
      EXPECT_EQ(value, v.element_at(c.index));
      EXPECT_EQ(1, value->refs);
      EXPECT_STREQ(c.at_index, value->as_text().buf);
    } else {
      delete value;  // never bound: the caller's to delete
    }
  }
  EXPECT_EQ(0, live_after(mark));
}

TEST_F(ValueTest, MakeArrayKeepsNativeAndReleasesTheChildren) {
  CScriptValue* shared = new CScriptValue(1);
  CScriptSlot holder(shared, "h");
  CScriptValue v(CText("{}"), FUNCTION | NATIVE);
  v.int_value = 3;
  v.real_value = 1.5;
  v.append_child("a", shared);
  v.append_child("b", new_kind(OBJECT));
  v.make_array();
  EXPECT_EQ(ARRAY | NATIVE, v.flags);
  EXPECT_EQ(0, v.text_value.len);
  EXPECT_EQ(0, v.int_value);
  EXPECT_EQ(0.0, v.real_value);
  EXPECT_EQ(nullptr, v.first_child);
  EXPECT_EQ(nullptr, v.last_child());
  EXPECT_EQ(1, shared->refs);
  EXPECT_EQ(2, live_after(mark));  // shared and v
}

// ---- comparing and copying -------------------------------------------------------

TEST_F(ValueTest, EqualsValueDeletesItsTemporary) {
  CScriptValue two(2);
  CScriptValue text(CText("2"), STRING);
  CScriptValue three(3);
  const int before = live_after(mark);
  EXPECT_TRUE(two.equals_value(&text));
  EXPECT_FALSE(two.equals_value(&three));
  EXPECT_EQ(before, live_after(mark));
}

TEST_F(ValueTest, CloneCopiesFieldsButNotTheNativePart) {
  CScriptValue v(CText("{ body }"), FUNCTION | NATIVE);
  v.int_value = 3;
  v.real_value = 1.5;
  v.native_fn = [](CScriptValue*, void*) {};
  v.native_user = &v;
  // The code is only carried along, never read: any owner will do.
  auto owner = std::make_shared<int>(0);
  v.code = std::shared_ptr<CScriptCode>(
      owner, reinterpret_cast<CScriptCode*>(owner.get()));
  CScriptValue* c = v.clone_value();
  EXPECT_EQ(FUNCTION, c->flags);
  EXPECT_STREQ("{ body }", c->text_value.buf);
  EXPECT_EQ(3, c->int_value);
  EXPECT_EQ(1.5, c->real_value);
  EXPECT_EQ(nullptr, c->native_fn);
  EXPECT_EQ(nullptr, c->native_user);
  EXPECT_EQ(v.code.get(), c->code.get());
  EXPECT_EQ(0, c->refs);
  delete c;
}

TEST_F(ValueTest, CloneSharesPrototypeAndCopiesEverythingElse) {
  CScriptValue* cls = new_kind(OBJECT);
  CScriptValue* inner = new_kind(OBJECT);
  inner->append_child("x", new CScriptValue(CText("s"), STRING));
  CScriptValue* obj = new_kind(OBJECT);
  obj->append_child("prototype", cls);
  obj->append_child("a", inner);
  obj->append_child("b", inner);  // shared, but not a cycle: copied twice
  CScriptValue* c = obj->clone_value();
  EXPECT_EQ("prototype,a,b", child_names(c));
  EXPECT_EQ(cls, c->find_child("prototype")->value);
  EXPECT_EQ(2, cls->refs);
  CScriptValue* a = c->find_child("a")->value;
  CScriptValue* b = c->find_child("b")->value;
  EXPECT_NE(inner, a);
  EXPECT_NE(a, b);
  EXPECT_STREQ("s", a->find_child("x")->value->text_value.buf);
  EXPECT_NE(inner->first_child->value, a->first_child->value);
  delete c;
  delete obj;
  EXPECT_EQ(0, live_after(mark));
}

TEST_F(ValueTest, CloneSharesAValueOnItsOwnPath) {
  CScriptValue* a = new_kind(OBJECT);
  CScriptValue* b = new_kind(OBJECT);
  a->append_child("self", a);
  a->append_child("b", b);
  b->append_child("back", a);
  CScriptValue* c = a->clone_value();
  EXPECT_EQ(a, c->find_child("self")->value);
  CScriptValue* cb = c->find_child("b")->value;
  EXPECT_NE(b, cb);
  EXPECT_EQ(a, cb->find_child("back")->value);
}

TEST_F(ValueTest, CloneOfADeepChainCopiesEveryLevel) {
  const int depth = 100000;
  CScriptValue* top = nested_chain(depth);
  CScriptSlot* original = new CScriptSlot(top, "o");
  CScriptSlot* copy = new CScriptSlot(top->clone_value(), "c");
  EXPECT_EQ(2 * (depth + 1), live_after(mark));
  int levels = 0;
  for (CScriptValue* v = copy->value; v->first_child; v = v->first_child->value) {
    levels++;
  }
  EXPECT_EQ(depth, levels);
  delete copy;
  delete original;
  EXPECT_EQ(0, live_after(mark));
}

// ---- live values ------------------------------------------------------------------

TEST_F(ValueTest, FreeValuesSinceFreesCyclesSilently) {
  CScriptValue* older = new CScriptValue(1);
  CScriptValue* inner = live_values_mark();
  CScriptValue* a = new_kind(OBJECT);
  CScriptValue* b = new_kind(ARRAY);
  a->append_child("b", b);
  b->set_element(0, a);
  a->append_child("self", a);
  a->append_child("older", older);
  CScriptSlot* holder = new CScriptSlot(a, "a");
  delete holder;  // the cycle keeps a and b alive
  EXPECT_EQ(4, live_after(mark));  // older, inner, a, b
  testing::internal::CaptureStdout();
  free_values_since(inner);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, live_after(mark));
  EXPECT_EQ(older, mark->live_next);
  EXPECT_EQ(1, older->refs);  // slots are dropped, not released
}

TEST_F(ValueTest, MarksNest) {
  CScriptValue* outer = live_values_mark();
  CScriptValue* x = new CScriptValue(1);
  CScriptValue* inner = live_values_mark();
  new CScriptValue(2);
  new CScriptValue(3);
  free_values_since(inner);
  EXPECT_EQ(x, outer->live_next);
  EXPECT_EQ(nullptr, x->live_next);
  free_values_since(outer);
  EXPECT_EQ(0, live_after(mark));
}

}  // namespace

namespace {

// Values with many children find names through an index; it must agree
// with the list: the first slot of a name, the next one after a removal.
TEST(ManyChildren, FindTheFirstSlotOfANameAsTheListDoes) {
  CScriptValue* v = new CScriptValue();
  v->refs = 1;
  std::vector<CScriptSlot*> dup;
  for (int i = 0; i < 40; i++) {
    CText name;
    format(&name, "k%d", i);
    v->append_child(name, new CScriptValue(i));
    if (i == 5 || i == 30) dup.push_back(v->append_child("dup", new CScriptValue(i)));
  }
  EXPECT_EQ(dup[0], v->find_child("dup"));
  EXPECT_EQ(39, v->find_child("k39")->value->int_value);
  EXPECT_EQ(nullptr, v->find_child("k40"));
  v->remove_child(dup[0]);
  EXPECT_EQ(dup[1], v->find_child("dup"));
  v->remove_child(dup[1]);
  EXPECT_EQ(nullptr, v->find_child("dup"));
  CText with_nul;
  with_nul.append_bytes("k7\0x", 4);
  EXPECT_EQ(7, v->child_or_new(with_nul)->value->int_value);
  v->set_element(3, new CScriptValue(1));
  v->make_array();
  EXPECT_EQ(nullptr, v->find_child("k1"));
  v->release();
}

// The same run of numbers below 300 from the same state.
uint32_t next_below_300(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  return (*state >> 8) % 300;
}

// The first slot of the name as the list has it, for the index to match.
CScriptSlot* first_of_name(const CScriptValue* v, const char* name) {
  for (CScriptSlot* s = v->first_child; s; s = s->next)
    if (strcmp(s->name.buf, name) == 0) return s;
  return nullptr;
}

// Appends and removals in a mixed order, names repeating, past several
// growths of the index: every name finds the first slot the list has.
TEST(ManyChildren, TheIndexFollowsAppendsAndRemovals) {
  CScriptValue* v = new CScriptValue();
  v->refs = 1;
  uint32_t state = 12345;
  auto next = [&state] { return next_below_300(&state); };
  auto first_in_list = [&](const char* name) { return first_of_name(v, name); };
  CText name;
  for (int step = 0; step < 4000; step++) {
    format(&name, "n%u", next());
    if (next() % 3 == 0) {
      if (CScriptSlot* s = v->find_child(name.c_str())) v->remove_child(s);
    } else {
      v->append_child(name, nullptr);
    }
    if (step % 97 == 0) {
      for (int k = 0; k < 300; k++) {
        format(&name, "n%d", k);
        ASSERT_EQ(first_in_list(name.c_str()), v->find_child(name.c_str()))
            << step << " " << name.c_str();
      }
    }
  }
  v->release();
}

// The count as the whole list gives it, for comparison with the kept one.
int walked_count(const CScriptValue& v) {
  int64_t largest = -1;
  for (CScriptSlot* s = v.first_child; s; s = s->next) {
    bool digits = true;
    for (int i = 0; i < s->name.len && digits; i++)
      digits = s->name.buf[i] >= '0' && s->name.buf[i] <= '9';
    if (digits && plat_atoi(s->name.buf) > largest) largest = plat_atoi(s->name.buf);
  }
  return static_cast<int>(static_cast<uint32_t>(largest + 1));
}

// Names of numbers, which the index keeps by their number while they are
// dense, beside names that only look like numbers, in the same random mix;
// elements appended and found by their index agree with the list too.
TEST(ManyChildren, NumberNamesFindTheFirstSlotAsTheListDoes) {
  // Kinds of name: a number k, k far past the others, k past 32 bits, k with
  // a leading zero, negative, with a NUL and more behind it, and k written by
  // append_element.
  const char* const formats[] = {"%u", "%u000", "%u0000000", "0%u", "-%u", "%u\0x", "%u"};
  const int kinds = sizeof formats / sizeof formats[0];
  CScriptValue* v = new CScriptValue();
  v->refs = 1;
  v->make_array();
  uint32_t state = 777;
  auto next = [&state] { return next_below_300(&state); };
  auto first_in_list = [&](const char* name) { return first_of_name(v, name); };
  auto name_of = [&](int kind, uint32_t k) {
    char buf[32];
    int n = snprintf(buf, sizeof buf, formats[kind], k);
    if (kind == 5) n = static_cast<int>(strlen(buf)) + 2;  // "k\0x"
    CText name;
    name.append_bytes(buf, n);
    return name;
  };
  for (int step = 0; step < 6000; step++) {
    const int kind = static_cast<int>(next() % kinds);
    const uint32_t k = next();
    CText name = name_of(kind, k);
    const uint32_t what = next() % 6;
    if (what == 0) {
      if (CScriptSlot* s = v->find_child(name.c_str())) v->remove_child(s);
    } else if (what == 1) {
      // The last slot of the name, which the index need not hold.
      CScriptSlot* last = nullptr;
      for (CScriptSlot* s = first_in_list(name.c_str()); s; s = s->next)
        if (strcmp(s->name.buf, name.c_str()) == 0) last = s;
      if (last) v->remove_child(last);
    } else if (kind == kinds - 1) {
      v->append_element(static_cast<int>(k), nullptr);
    } else {
      // A name reading past the longest length is refused to an array.
      try {
        v->append_child(name, nullptr);
      } catch (CScriptException* e) {
        EXPECT_EQ(INT32_MAX, plat_atoi(name.buf)) << name.buf;
        delete e;
      }
    }
    if (step % 89 == 0) {
      for (int each = 0; each < kinds - 1; each++) {
        for (uint32_t j = 0; j < 300; j++) {
          CText probe = name_of(each, j);
          ASSERT_EQ(first_in_list(probe.c_str()), v->find_child(probe.c_str()))
              << step << " " << probe.c_str();
        }
      }
      for (int j = -3; j < 320; j++) {
        CText probe;
        format(&probe, "%d", j);
        ASSERT_EQ(first_in_list(probe.c_str()), v->find_element(j)) << step << " " << j;
      }
    }
  }
  EXPECT_EQ(walked_count(*v), v->element_count());
  v->release();
}

// The names of a case of append_children: "n<count>" for that many names
// k0, k1, ..., else the names themselves, split at blanks.
std::vector<CText> names_of_case(const char* names) {
  std::vector<CText> out;
  if (names[0] == 'n') {
    for (int i = 0; i < atoi(names + 1); i++) {
      CText name;
      format(&name, "k%d", i);
      out.push_back(name);
    }
    return out;
  }
  CText name;
  for (const char* p = names;; p++) {
    if (*p && *p != ' ') {
      name.append_char(*p);
      continue;
    }
    out.push_back(name);
    name = CText();
    if (!*p) break;
  }
  return out;
}

// append_children against append_child of each name: the same list, kind
// and element count, the same first slot for every name, and the index
// still agreeing with the list through appends and removals after it.
TEST(ManyChildren, AppendChildrenMakesWhatAppendingEachWould) {
  struct Case {
    bool array;  // else undefined, an object once it has children
    const char* before;  // children there already, or ""
    const char* names;
  };
  const Case cases[] = {
      {false, "", "a"},
      {false, "", "n11"},  // one short of an index
      {false, "", "n12"},
      {false, "", "n24"},
      {false, "", "n25"},  // past three quarters of the first table
      {false, "", "n100"},
      // Duplicates and digits, which the element count follows.
      {true, "", "a b a c 0 2 1 10 007 length x a 5 6 7 8 9 b"},
      // The longest length: an index past it is refused (see
      // AnArrayRefusesAnIndexItsLengthCouldNotCount).
      {true, "", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 40 2147483646"},
      {true, "", "1 0"},
      {true, "", "n20"},
      {false, "a", "n30"},  // the general path
      {true, "0 x", "b 3 x"},
  };
  const char* const probes[] = {"a", "b", "c", "x", "k0", "k11", "k99", "k100",
                                "0", "1", "2", "5", "7", "10", "40", "007",
                                "length", "zz", "", "2147483646"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + "|" + c.names);
    std::vector<CText> names = names_of_case(c.names);
    CChildNames prepared(names);
    CScriptValue* each = new CScriptValue();
    CScriptValue* at_once = new CScriptValue();
    each->refs = at_once->refs = 1;
    if (c.array) {
      each->make_array();
      at_once->make_array();
    }
    if (c.before[0]) {
      for (const CText& name : names_of_case(c.before)) {
        each->append_child(name, nullptr);
        at_once->append_child(name, nullptr);
      }
    }
    std::vector<CScriptValue*> values;
    for (size_t i = 0; i < names.size(); i++)
      values.push_back(i % 3 == 1 ? nullptr : new CScriptValue(static_cast<int>(i)));
    for (size_t i = 0; i < names.size(); i++) each->append_child(names[i], values[i]);
    at_once->append_children(prepared, values.data());
    auto same = [&](const char* when) {
      SCOPED_TRACE(when);
      ASSERT_EQ(child_names(each), child_names(at_once));
      EXPECT_EQ(each->flags, at_once->flags);
      EXPECT_EQ(each->element_count(), at_once->element_count());
      for (CScriptSlot *a = each->first_child, *b = at_once->first_child; a;
           a = a->next, b = b->next) {
        EXPECT_EQ(a->value->int_value, b->value->int_value);
        EXPECT_EQ(a->value == b->value, a->value->refs > 1) << a->name.buf;
      }
      for (const CText& name : names) {
        EXPECT_EQ(first_of_name(at_once, name.c_str()), at_once->find_child(name.c_str()));
      }
      for (const char* probe : probes) {
        EXPECT_EQ(first_of_name(at_once, probe), at_once->find_child(probe)) << probe;
        CScriptSlot* kept = each->find_child(probe);
        EXPECT_EQ(kept == nullptr, at_once->find_child(probe) == nullptr) << probe;
      }
    };
    same("made");
    // The same changes to both: the first of each name removed, new ones.
    for (size_t i = 0; i < names.size(); i += 2) {
      if (CScriptSlot* s = each->find_child(names[i].c_str())) each->remove_child(s);
      if (CScriptSlot* s = at_once->find_child(names[i].c_str())) at_once->remove_child(s);
    }
    for (const char* probe : probes) {
      each->append_child(probe, nullptr);
      at_once->append_child(probe, nullptr);
    }
    same("changed");
    each->release();
    at_once->release();
  }
}

// drop_children_after against remove_child of each slot from the end: the
// same list, element count and first slot of every name, the index still
// agreeing through appends after it, and every dropped value released.
TEST(ManyChildren, DropChildrenAfterLeavesWhatRemovingEachWould) {
  struct Case {
    const char* names;
    size_t kept;
  };
  const Case cases[] = {
      {"a b c", 1},
      {"a b c", 3},   // nothing after the last
      {"n11", 5},     // no index
      {"n40", 12},    // the index made at twelve, dropped to twelve
      {"n40", 20},
      {"a b a c b", 2},  // later slots of kept names dropped
      {"x 0 1 2 3 40 7 y z w v u t s r", 3},  // numbers past the kept ones
      {"0 1 2 3 4 5 6 7 8 9 10 11 12 13 14", 13},  // the largest index goes
      {"a b c d e f g h i j k l a m", 12},  // indexed, a kept name again
  };
  const char* const probes[] = {"a", "b", "c", "x", "k0", "k4", "k5", "k11",
                                "k12", "k19", "k20", "k39", "0", "1", "7",
                                "12", "13", "14", "40", "zz"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.names) + " " + std::to_string(c.kept));
    std::vector<CText> names = names_of_case(c.names);
    CScriptValue* each = new CScriptValue();
    CScriptValue* at_once = new CScriptValue();
    each->refs = at_once->refs = 1;
    each->make_array();
    at_once->make_array();
    std::vector<CScriptValue*> dropped;
    uint32_t bloom = 0;
    for (size_t i = 0; i < names.size(); i++) {
      CScriptValue* shared = new CScriptValue(static_cast<int>(i));
      each->append_child(names[i], shared);
      at_once->append_child(names[i], shared);
      if (i < c.kept) {
        bloom |= name_bit(names[i].buf);
      } else {
        shared->refs++;  // the test's, to see the lists' go
        dropped.push_back(shared);
      }
    }
    for (size_t i = c.kept; i < names.size(); i++)
      each->remove_child(each->last_child());
    CScriptSlot* last = at_once->first_child;
    for (size_t i = 1; i < c.kept; i++) last = last->next;
    at_once->drop_children_after(last, bloom);
    for (CScriptValue* v : dropped) EXPECT_EQ(1, v->refs);
    auto same = [&](const char* when) {
      SCOPED_TRACE(when);
      ASSERT_EQ(child_names(each), child_names(at_once));
      const CScriptSlot* end = at_once->first_child;
      while (end && end->next) end = end->next;
      EXPECT_EQ(end, at_once->last_child());
      EXPECT_EQ(each->element_count(), at_once->element_count());
      for (const char* probe : probes)
        EXPECT_EQ(first_of_name(at_once, probe), at_once->find_child(probe)) << probe;
    };
    same("dropped");
    for (const char* probe : probes) {
      each->append_child(probe, nullptr);
      at_once->append_child(probe, nullptr);
    }
    same("appended after");
    each->release();
    at_once->release();
    for (CScriptValue* v : dropped) v->release();
  }
}

TEST(Value, KeptElementCountFollowsEveryChange) {
  // Steps: "+name" appends a child, "-name" removes the first of that name,
  // "!name" is an append the array refuses (the name reads as INT32_MAX),
  // "=" empties the value through make_array.
  const char* const steps[] = {
      "+0", "+1", "+5", "-5", "+x", "+", "-1", "-0", "-", "+007", "+7",
      "-007", "-7", "+2147483646", "!2147483647", "!4294967296", "-2147483646",
      "+3", "!99999999999", "=", "+1", "+12", "+12", "-12", "-x",
      // Nine digits and ten, the longest names read without the limit and
      // the shortest read with it.
      "=", "+999999999", "+0000000042", "-999999999", "+1000000000", "="};
  CScriptValue v;
  v.make_array();
  for (const char* step : steps) {
    CText name(step + 1);
    if (step[0] == '+') {
      v.append_child(name, new CScriptValue(1));
    } else if (step[0] == '!') {
      bool refused = false;
      try {
        v.append_child(name, nullptr);
      } catch (CScriptException* e) {
        refused = true;
        delete e;
      }
      EXPECT_TRUE(refused) << step;
    } else if (step[0] == '-') {
      if (CScriptSlot* s = v.find_child(name.c_str())) v.remove_child(s);
    } else {
      v.make_array();
    }
    EXPECT_EQ(walked_count(v), v.element_count()) << step << ": " << child_names(&v);
  }
  // Elements set and unset through the array helpers, past the index's
  // threshold.
  for (int i = 0; i < 40; i += 3) v.set_element(i, new CScriptValue(i));
  EXPECT_EQ(40, v.element_count());
  v.set_element(39, nullptr);
  EXPECT_EQ(37, v.element_count());
  v.set_element(39, new CScriptValue(1));
  v.set_element(60, new CScriptValue(1));
  v.set_element(60, nullptr);
  EXPECT_EQ(walked_count(v), v.element_count());
}

}  // namespace
