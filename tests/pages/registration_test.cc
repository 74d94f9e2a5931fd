// The natives every page engine gets: their places under the root, in the
// order trace() shows them, and their parameter names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pages/registration.h"
#include "script/engine.h"
#include "tests/script/script_runner.h"

namespace {

void both_sets(CScriptEngine& e) {
  register_builtin_natives(&e);
  register_math_natives(&e);
}

// The names at one depth of a dump: lines with exactly `depth` blanks in
// front, under the top-level name `under` (or the root when empty).
std::vector<std::string> names_at(const std::string& dump, int depth,
                                  const std::string& under = "") {
  std::vector<std::string> names;
  std::istringstream lines(dump);
  std::string line, current;
  while (std::getline(lines, line)) {
    size_t blanks = line.find('\'');
    if (blanks == std::string::npos) continue;
    std::string name = line.substr(blanks + 1, line.find('\'', blanks + 1) - blanks - 1);
    if (blanks == 1) current = name;
    if (static_cast<int>(blanks) == depth && (under.empty() || current == under))
      names.push_back(name);
  }
  return names;
}

TEST(Registration, PutsTheNativesInTheirOrder) {
  script_run run = run_script_text("<? trace(); ?>", 0, both_sets);
  std::string dump = run.body();
  const std::vector<std::string> root = {
      "String", "Array", "Object", "exec", "eval", "trace", "charToInt",
      "command", "header", "session_start", "setCookie", "Math", "Integer",
      "encodeURI", "dirname", "basename", "getLocalAddress", "Date", "DBConnect",
      "JSON",
      "print",
      "htmlspecialchars", "file_exists", "dir_exists", "scandir",
      "extractFileExt", "file_stat", "filedate", "loadFromFile", "loadFromCSV",
      "unlink", "touch", "rename", "mkdir", "rmdir", "saveToFile", "copy",
      "shutdown", "ssdp", "restful"};
  EXPECT_EQ(root, names_at(dump, 1));
  const std::vector<std::string> strings = {
      "indexOf", "substring", "substr", "charAt", "charCodeAt", "fromCharCode",
      "split", "replace", "preg_replace", "addSlashes", "toLowerCase",
      "toUpperCase", "toDateString", "jconv", "DBDisConnect", "SQL", "trim",
      "rtrim", "ltrim"};
  EXPECT_EQ(strings, names_at(dump, 2, "String"));
  std::vector<std::string> math = names_at(dump, 2, "Math");
  ASSERT_EQ(30u, math.size());
  EXPECT_EQ("rand", math[0]);
  EXPECT_EQ("randInt", math[1]);
  EXPECT_EQ("atanh", math[22]);
  EXPECT_EQ("sqrt", math[29]);
}

const native_row* every_row(const native_row& row) { return &row; }

TEST(Registration, InstallsWhatRegisteringEachSignatureWouldMake) {
  // trace() of a fresh page engine, the sets installed against each row
  // registered from its signature: the same bytes, values and counts
  // (after the header, whose date may differ).
  const char* page = "<? trace(); x = Object.dump(); ?>";
  script_run installed = run_script_text(page, 0, both_sets);
  script_run registered = run_script_text(page, 0, [](CScriptEngine& e) {
    register_picked_natives(&e, every_row);
  });
  EXPECT_EQ("", installed.error);
  EXPECT_NE(std::string::npos, installed.body().find("'sqrt'"));
  EXPECT_EQ(registered.body(), installed.body());
}

TEST(Registration, GivesEveryPageTheNativesBeforeItsFirstCode) {
  script_run calls = run_script_text(
      "<? s = \"hello\"; print(s.substr(1, 3) + Math.max(2, 5) + "
      "Integer.parseInt(\"0x10\")); ?>",
      0, both_sets);
  EXPECT_EQ("", calls.error);
  EXPECT_EQ("ell516", calls.body());
}

// Whether a native waits or only reads its arguments travels on its value,
// from the sets installed and from each row registered alike.
TEST(Registration, NativesCarryWhetherTheyWaitOrOnlyRead) {
  auto flags_of = [](CScriptEngine& e, const char* holder, const char* name) {
    CScriptValue* where = e.root;
    if (holder) where = where->find_child(holder)->value;
    const CValueExtra* x = where->find_child(name)->value->extra.record;
    return std::string(x && x->native_waits ? "w" : "-") +
           (x && x->native_reads ? "r" : "-");
  };
  struct Case { const char* holder; const char* name; const char* flags; };
  const Case cases[] = {
      {nullptr, "command", "w-"}, {"String", "preg_replace", "w-"},
      {nullptr, "loadFromFile", "w-"},
      {nullptr, "htmlspecialchars", "-r"}, {"Math", "max", "-r"},
      {nullptr, "trace", "--"}, {"String", "trim", "--"},
  };
  for (bool picked : {false, true}) {
    CScriptEngine e(PLAT_NO_SOCKET);
    if (picked) {
      register_picked_natives(&e, every_row);
    } else {
      both_sets(e);
    }
    for (const Case& c : cases) {
      // Rows registered one by one never wait: only the sets say so.
      std::string want = c.flags;
      if (picked) want[0] = '-';
      EXPECT_EQ(want, flags_of(e, c.holder, c.name)) << c.name << picked;
    }
  }
}

// The page natives run by the walker or the compiled form.
std::string run_both_sets(const char* page, bool compiled) {
  script_run run = run_script_text(page, 0, [&](CScriptEngine& e) {
    both_sets(e);
    e.compiled_form = compiled;
  });
  return run.body() + run.error;
}

TEST(Registration, NativesThatReadTheirArgumentsLeaveTheCallersValues) {
  // The compiled calls pass these natives the caller's values uncopied;
  // the walker passes copies.
  struct Case { const char* page; const char* out; };
  const Case cases[] = {
      {"<? n = 65; print(String.fromCharCode(n)); n = n + 1; print(n); ?>",
       "A66"},
      {"<? x = -1.5; print(Math.abs(x)); print(x); ?>", "1.500000-1.500000"},
      {"<? s = \"ab\"; print(s.indexOf(s)); s += \"c\"; print(s); ?>",
       "0abc"},
      {"<? t = \"<\"; for (i = 0; i < 2; i++) { t = t + htmlspecialchars(t); }"
       " print(t); ?>",
       "<&lt;&lt;&amp;lt;"},
      {"<? o = {}; print(htmlspecialchars(o)); o.a = 1; print(o.a); ?>", "1"},
      {"<? a = [4]; x = a[0]; print(Math.max(x, x)); x++; print(x + a[0]); ?>",
       "49"},
      {"<? v = 7; for (i = 0; i < 2; i++) { print(v); v = v + 1; } print(v); ?>",
       "789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::string walked = run_both_sets(c.page, false);
    EXPECT_EQ(c.out, walked);
    EXPECT_EQ(walked, run_both_sets(c.page, true));
  }
}

// What a page sees of the natives: the tree of names and the dump.
const char show_natives[] = "<? trace(); x = Object.dump(); ?>";

TEST(Registration, LendsEachPageTheNativesInstallingWouldGive) {
  const std::string installed = run_script_text(show_natives, 0, both_sets).body();
  // The first run makes the thread's natives; the next ones borrow them.
  for (int i = 0; i < 3; i++) {
    script_run lent = run_script_with_sets(show_natives, page_native_sets());
    EXPECT_EQ("", lent.error);
    EXPECT_EQ(installed, lent.body());
  }
}

TEST(Registration, APageThatChangesTheLentNativesLeavesTheNextOneFreshOnes) {
  const std::string installed = run_script_text(show_natives, 0, both_sets).body();
  const char* const changes[] = {
      "String.foo = 1;",                         // a holder gains a member
      "String.indexOf = 5;",                     // a member is rebound
      // A member rebound while a cycle holds it, and one kept by a name.
      "var o = {}; o.o = o; o.f = String.indexOf; String.indexOf = 5;",
      "var f = String.trim; String.trim = 1; f.x = {};",
      "String.prototype = {x: 1};",              // a prototype is set
      "print.text = 5;",                         // a parameter is rebound
      "Math.max.a.b = 1;",                       // a parameter's value grows
      "var o = {}; o.o = o; o.p = print;",       // a cycle holds a native
      "var o = {}; o.s = String; String.o = o;",  // a holder in a cycle
      "var h = Integer; h.n = {}; h.n.h = h;",   // by another name
      "String.z = 1; nosuch();",                 // the page fails
      // A parameter's number, text and real, however the store makes them.
      "Math.max.a++;",
      "Math.max.a += \"x\";",
      "Math.max.b = 0.5;",
      "Array.remove.obj = Array;",               // a holder held twice
      // Names of natives in the root bound to other values.
      "print = 5;",
      "var String = {}; Math = String;",
      "var o = {}; o.o = o; o.p = print; print = 1;",
      // A holder's members removed, and others put in their places.
      "Array.remove(\"\");",
      "var c = Array.contains; var r = Array.remove; var j = Array.join;"
      " Array.remove(\"\"); Array.x = c; Array.y = r; Array.z = j;",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    script_run changed = run_script_with_sets(
        std::string("<? ") + change + " trace(); x = Object.dump(); ?>",
        page_native_sets());
    EXPECT_NE(installed, changed.body());
    script_run next = run_script_with_sets(show_natives, page_native_sets());
    EXPECT_EQ("", next.error);
    EXPECT_EQ(installed, next.body());
  }
}

// A page of its own run by a native, with the page natives.
void inner_page(CScriptValue* scope, void*) {
  CScriptEngine inner(PLAT_NO_SOCKET, page_native_sets());
  scope->result_value()->set_text(
      inner.evaluate_text("htmlspecialchars(\"<\") + Math.max(1, 2)"));
}

TEST(Registration, APageRunInsideAnotherGetsNativesOfItsOwn) {
  auto with_inner = [](CScriptEngine& e) {
    e.register_native("function inner()", inner_page, nullptr);
  };
  const char page[] = "<? print(inner() + htmlspecialchars(\"&\")); ?>";
  // Inside a page with lent natives, and inside an engine without them
  // (the thread's natives are not made while it lives).
  script_run lent = run_script_with_sets(page, page_native_sets(), with_inner);
  EXPECT_EQ("", lent.error);
  EXPECT_EQ("&lt;2&amp;", lent.body());
  script_run own = run_script_text(
      page, 0, [&](CScriptEngine& e) {
        both_sets(e);
        with_inner(e);
      });
  EXPECT_EQ("", own.error);
  EXPECT_EQ("&lt;2&amp;", own.body());
  const std::string installed = run_script_text(show_natives, 0, both_sets).body();
  EXPECT_EQ(installed,
            run_script_with_sets(show_natives, page_native_sets()).body());
}

}  // namespace
