// Sessions and response headers as pages see them: header, setCookie,
// session_start, the save at the end of a run and the byte-exact restore.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <string>

#include "http/config.h"
#include "pages/natives_output.h"
#include "pages/sessions.h"
#include "script/engine.h"
#include "tests/script/script_runner.h"
#include "tests/support/text_bytes.h"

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
  e.session_store = session_save;
}

// A page that calls pause() stops there until the test opens the gate.
struct page_gate {
  std::mutex lock;
  std::condition_variable changed;
  bool reached = false;
  bool open = false;

  void wait_reached() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return reached; });
  }
  void let_go() {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    changed.notify_all();
  }
};

void pause_at_gate(CScriptValue*, void* user) {
  page_gate* gate = static_cast<page_gate*>(user);
  std::unique_lock<std::mutex> hold(gate->lock);
  gate->reached = true;
  gate->changed.notify_all();
  gate->changed.wait(hold, [&] { return gate->open; });
}

void marks_in_use(CScriptValue* scope, void*) {
  scope->result_value()->set_int(static_cast<int>(session_marks_in_use()));
}

// The natives with exec and eval, pause() at the gate and marks(), the
// sessions held now.
std::function<void(CScriptEngine&)> natives_with(page_gate* gate) {
  return [gate](CScriptEngine& e) {
    natives(e);
    e.register_native("function exec(jsCode)", native_exec, &e);
    e.register_native("function eval(jsCode)", native_eval, &e);
    e.register_native("function pause()", pause_at_gate, gate);
    e.register_native("function marks()", marks_in_use, nullptr);
  };
}

std::future<script_run> run_aside(const std::string& page, page_gate* gate) {
  return std::async(std::launch::async,
                    [=] { return run_script_text(page, 0, natives_with(gate)); });
}

bool ends_within(const std::future<script_run>& run, int ms) {
  return run.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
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

  // An expiry before 1970 (until 2038) is a date of its own year, as any
  // other.
  time_t now = time(nullptr);
  script_run early = run_script_text(
      "<? setCookie(\"e\", \"f\", -2147483647); ?>", 0, natives);
  std::smatch m;
  std::string line = header_of(early);
  ASSERT_TRUE(std::regex_search(
      line, m,
      std::regex("Set-Cookie: e=f; expires=(Sun|Mon|Tue|Wed|Thu|Fri|Sat), "
                 "[1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                 "(19[0-9][0-9]) [0-2][0-9]:[0-5][0-9]:[0-5][0-9] GMT\r\n")))
      << line;
  // 68 years and 18 days before now.
  struct tm today;
  gmtime_r(&now, &today);
  int years_back = today.tm_year + 1900 - std::stoi(m[3]);
  EXPECT_TRUE(years_back == 68 || years_back == 69) << m[3];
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

TEST_F(Sessions, IdsNotOfTheDrawnFormNameNoSession) {
  const char* ids[] = {
      "zz",
      "undefined",
      "abcdefghijklmnopqrstuvwxy",    // 25
      "abcdefghijklmnopqrstuvwxyz0",  // 27
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
      "abcdefghijklm-opqrstuvwxyz",
  };
  for (const char* id : ids) {
    std::string set_id = std::string("<? JSSESSID = \"") + id + "\"; ";
    script_run first = run_script_text(
        set_id + "print(session_start()); _SESSION.n = 5; ?>", 0, natives);
    EXPECT_EQ("1", first.body()) << id;
    EXPECT_NE(std::string::npos, header_of(first).find("Set-Cookie: sid=")) << id;
    script_run again = run_script_text(
        set_id + "print(session_start()); print(_SESSION.n); ?>", 0, natives);
    EXPECT_EQ("1undefined", again.body()) << id;
    CText stored;
    EXPECT_FALSE(session_lookup(CText(id), &stored)) << id;
  }
}

// Ids of the drawn form: "s" and the number, padded with "a".
CText session_id(int i) {
  std::string id = "s" + std::to_string(i);
  id.resize(26, 'a');
  return CText(id.c_str());
}

// The stored text of a session without its blanks and line ends ("" when
// none is stored).
std::string stored_compact(const CText& id) {
  CText stored;
  std::string out;
  if (!session_lookup(id, &stored)) return out;
  for (char c : std::string(stored.c_str())) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

// What a page says to use the session id.
std::string with_id(const CText& id) {
  return std::string("JSSESSID = \"") + id.c_str() + "\"; ";
}

TEST_F(Sessions, ARunOfASessionWaitsUntilTheOneHoldingItHasSaved) {
  page_gate gate;
  std::string id = with_id(session_id(1));
  std::future<script_run> first = run_aside(
      "<? " + id + "session_start(); _SESSION.n = 1; pause(); _SESSION.n = 2; ?>",
      &gate);
  gate.wait_reached();
  std::future<script_run> second = run_aside(
      "<? " + id + "session_start(); print(_SESSION.n);"
      " _SESSION.n = _SESSION.n + 1; ?>", &gate);
  // Other sessions, and runs without one, never wait.
  std::future<script_run> other = run_aside(
      "<? " + with_id(session_id(2)) + "session_start(); print(marks()); ?>", &gate);
  std::future<script_run> none = run_aside("<? print(\"free\"); ?>", &gate);
  ASSERT_TRUE(ends_within(other, 10000));
  ASSERT_TRUE(ends_within(none, 10000));
  EXPECT_EQ("2", other.get().body());  // its own and the held one
  EXPECT_EQ("free", none.get().body());
  EXPECT_FALSE(ends_within(second, 200));

  gate.let_go();
  EXPECT_EQ("", first.get().error);
  script_run after = second.get();
  EXPECT_EQ("", after.error);
  EXPECT_EQ("2", after.body());
  EXPECT_EQ("{\"n\":3}", stored_compact(session_id(1)));
  EXPECT_EQ(0u, session_marks_in_use());
}

TEST_F(Sessions, AWaitingRunGivesUpAtTheStopHoldingNothing) {
  page_gate gate;
  std::string id = with_id(session_id(1));
  std::future<script_run> first = run_aside(
      "<? " + id + "session_start(); _SESSION.n = 1; pause(); ?>", &gate);
  gate.wait_reached();
  std::future<script_run> second = run_aside(
      "<? " + id + "print(\"before\"); session_start(); print(\"after\");"
      " _SESSION.n = 5; ?>", &gate);
  EXPECT_FALSE(ends_within(second, 200));
  server_running.store(0);
  bool ended = ends_within(second, 10000);
  server_running.store(1);
  gate.let_go();
  ASSERT_TRUE(ended);
  script_run stopped = second.get();
  EXPECT_NE(std::string::npos, stopped.error.find("Server stopped")) << stopped.error;
  EXPECT_EQ("before", stopped.body());  // printed before it began to wait
  EXPECT_EQ("", first.get().error);
  EXPECT_EQ("{\"n\":1}", stored_compact(session_id(1)));
  EXPECT_EQ(0u, session_marks_in_use());
}

// However a run ends, it holds no session afterwards; while it runs it
// holds one at most, the last it started.
TEST_F(Sessions, EveryEndingOfARunGivesItsSessionBack) {
  std::string id = with_id(session_id(1));
  std::string id2 = with_id(session_id(2));
  struct Case { std::string page; int in_code; const char* printed; };
  const Case cases[] = {
      {"<? " + id + "session_start(); print(marks()); _SESSION.n = 1; ?>", 0, "1"},
      {"<? " + id + "session_start(); print(marks()); eval(\"x = ;\"); ?>", 0, "1"},
      {"<? " + id + "session_start(); session_start(); print(marks()); ?>", 0, "1"},
      {"<? " + id + "session_start(); " + id2 + "session_start(); print(marks()); ?>",
       0, "1"},
      {"<? " + id + "session_start(); JSSESSID = undefined; session_start();"
       " print(marks()); ?>", 0, "1"},
      {"<? s = \"" + std::string(session_id(1).c_str()) +
       "\"; exec(\"JSSESSID = s; session_start();\"); print(marks()); ?>", 0, "1"},
      {id + "session_start(); _SESSION.n = 1;", 1, ""},
  };
  page_gate gate;
  for (const Case& c : cases) {
    script_run run = run_script_text(c.page, c.in_code, natives_with(&gate));
    EXPECT_EQ(c.printed, run.body()) << c.page << run.error;
    ASSERT_EQ(0u, session_marks_in_use()) << c.page;
  }
  // The page in code mode saved nothing; the first one did.
  EXPECT_EQ("{\"n\":1}", stored_compact(session_id(1)));
}

TEST_F(Sessions, TheTableDropsTheLeastRecentlyUsedPastItsBudget) {
  // 63 sessions of 1 MiB fit in 64 MiB with their bookkeeping; 64 do not.
  CText json = text_of(std::string(1 << 20, 'x'));
  for (int i = 0; i < 63; i++) session_save(session_id(i), json);
  CText stored;
  ASSERT_TRUE(session_lookup(session_id(0), &stored));  // 0 is used again
  session_save(session_id(63), json);
  EXPECT_TRUE(session_lookup(session_id(0), &stored));
  EXPECT_FALSE(session_lookup(session_id(1), &stored));
  for (int i = 2; i <= 63; i++) EXPECT_TRUE(session_lookup(session_id(i), &stored)) << i;

  // Saving again replaces, and counts the new size only.
  session_save(session_id(5), CText("{}"));
  session_save(session_id(64), json);
  session_save(session_id(65), json);
  EXPECT_TRUE(session_lookup(session_id(2), &stored));
  EXPECT_STREQ("{}", session_lookup(session_id(5), &stored) ? stored.c_str() : "");

  // A session larger than the whole table is not kept, not even its old text.
  CText huge = text_of(std::string((64 << 20) + 1, 'x'));
  session_save(session_id(5), huge);
  EXPECT_FALSE(session_lookup(session_id(5), &stored));
  EXPECT_TRUE(session_lookup(session_id(2), &stored));
}

}  // namespace
