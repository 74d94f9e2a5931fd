// Sessions and response headers as pages see them: header, setCookie,
// session_start, the save at the end of a run and the byte-exact restore.
#include <gtest/gtest.h>

#include <string>

#include "pages/sessions.h"
#include "script/engine.h"
#include "tests/script/script_runner.h"

namespace {

// JSON.stringify for the session save.
void stringify(CScriptValue* scope, void*) {
  CText out;
  scope->child_or_new("obj")->value->write_json(&out, CText());
  scope->result_value()->set_text(out);
}

void natives(CScriptEngine& e) {
  e.register_native("function header(str)", native_header, &e);
  e.register_native("function session_start()", native_session_start, &e);
  e.register_native("function setCookie(name,value,expire)", native_setCookie, &e);
  e.register_native("function print(text)", test_print, &e);
  e.register_native("function JSON.stringify(obj, replacer)", stringify, nullptr);
}

std::string header_of(const script_run& run) {
  size_t end = run.sent.find("\r\n\r\n");
  return end == std::string::npos ? "" : run.sent.substr(0, end + 2);
}

class Sessions : public testing::Test {
 protected:
  void SetUp() override { session_table_create(); }
  void TearDown() override { session_table_free(); }
};

TEST_F(Sessions, HeaderLinesAreAddedReplacedOrRefused) {
  script_run run = run_script_text(
      "<? a = header(\"X-Note:value\"); b = header(\"Location: /next\");"
      " c = header(\"Content-Type: text/plain\"); print(a); print(b); print(c); ?>",
      0, natives);
  EXPECT_EQ("011", run.body());
  std::string h = header_of(run);
  EXPECT_EQ(0u, h.find("HTTP/1.0 302 Found\r\n"));
  EXPECT_NE(std::string::npos, h.find("Content-Type: text/plain\r\n"));
  EXPECT_NE(std::string::npos, h.find("Location: /next\r\n"));
  EXPECT_EQ(std::string::npos, h.find("X-Note"));

  // After the header went out, a new line is stored but never sent.
  script_run late = run_script_text("<? print(1); print(header(\"X-Late: 1\")); ?>",
                                    0, natives);
  EXPECT_EQ("11", late.body());
  EXPECT_EQ(std::string::npos, late.sent.find("X-Late"));
}

TEST_F(Sessions, CookiesCarryAnHttpDateAndOnlyTheLastOneStays) {
  script_run run = run_script_text(
      "<? setCookie(\"a\", \"b\", 3600); setCookie(\"c\", \"d\", -60); ?>", 0, natives);
  std::string h = header_of(run);
  size_t at = h.find("Set-Cookie: c=d; expires=");
  ASSERT_NE(std::string::npos, at) << h;
  EXPECT_EQ(std::string::npos, h.find("Set-Cookie: a=b"));
  std::string date = h.substr(at + 25, h.find("\r\n", at) - at - 25);
  // "Mon, 14 Dec 2026 16:02:08 GMT": the day of the month without a zero.
  EXPECT_TRUE(date.size() >= 28 && date.size() <= 29) << date;
  EXPECT_EQ(" GMT", date.substr(date.size() - 4));
  EXPECT_NE('0', date[5]);
}

TEST_F(Sessions, StartRestoreAndSaveByTheCookie) {
  script_run first = run_script_text(
      "<? print(session_start()); print(\"|\" + sid); ?>", 0, natives);
  ASSERT_EQ(28u, first.body().size());
  std::string id = first.body().substr(2);
  EXPECT_NE(std::string::npos, header_of(first).find("Set-Cookie: sid=" + id + ";\r\n"));
  for (char c : id) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  CText stored;
  EXPECT_FALSE(session_lookup(CText(id.c_str()), &stored));  // nothing saved yet

  std::string set_id = "<? JSSESSID = \"" + id + "\"; ";
  script_run second = run_script_text(
      set_id + "print(session_start()); _SESSION.t = \"\\xE3\\x81\\x82\\\"\\\\\"; ?>",
      0, natives);
  EXPECT_EQ("0", second.body());
  ASSERT_TRUE(session_lookup(CText(id.c_str()), &stored));

  script_run third =
      run_script_text(set_id + "session_start(); print(_SESSION.t); ?>", 0, natives);
  EXPECT_EQ("\xE3\x81\x82\"\\", third.body());

  // A run that never gives _SESSION a value leaves the stored text.
  run_script_text(set_id + "x = 1; ?>", 0, natives);
  CText again;
  ASSERT_TRUE(session_lookup(CText(id.c_str()), &again));
  EXPECT_STREQ(stored.c_str(), again.c_str());
}

TEST_F(Sessions, DrawDifferentIdsEachTime) {
  script_run run = run_script_text(
      "<? session_start(); a = sid; session_start(); print(a == sid); ?>", 0, natives);
  EXPECT_EQ("0", run.body());
}

}  // namespace
