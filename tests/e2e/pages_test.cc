// The real binary running server pages: request variables, sessions over
// two requests and at once, script errors, bodies, and requests that try
// to slip script in through their data.
#include <gtest/gtest.h>
#include <string.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/server_fixture.h"

namespace {

// The answer without its header (the Date line changes).
std::string body_of(const std::string& answer) {
  // The body starts four bytes past the first CRLF CRLF. An answer without that blank line comes
  // back whole behind a "<no header>" marker, so it can never equal an expected body.
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "<no header>" + answer : answer.substr(end + 4);
}

std::string header_of(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? answer : answer.substr(0, end + 2);
}

// Each test gets a fresh server holding the six pages written below. If the server fails to start,
// the ASSERT in SetUp ends the test before its body runs, and TearDown still expects a clean stop.
class Pages : public testing::Test {
 protected:
  void SetUp() override {
    // Prints eight request values joined by "|", in a fixed order that the expected strings rely
    // on.
    server.put("htdocs/vars.jss",
               "<? print(_SERVER.REQUEST_METHOD + \"|\" + _SERVER.REQUEST_URI + \"|\" +"
               " _SERVER.QUERY_STRING + \"|\" + _GET.a + \"|\" + _GET.q + \"|\" +"
               " _COOKIE.c + \"|\" + _POST.p + \"|\" + _SERVER.SERVER_PROTOCOL); ?>");
    // Gives each session a count: the first visit sets it to 0 and then adds one, so the first
    // count printed is 1.
    server.put("htdocs/count.jss",
               "<? session_start(); if (_SESSION.n == undefined) { _SESSION.n = 0; }"
               " _SESSION.n = _SESSION.n + 1; print(_SESSION.n); ?>");
    // The test reads the body "126" as session_start's printed result "1" followed by a sid length
    // of 26.
    server.put("htdocs/start.jss", "<? print(session_start()); print(sid.length); ?>");
    // The parse error sits between two pieces of plain text, to show what happens to text around a
    // failing block.
    server.put("htdocs/broken.jss", "before<? x = ; ?>after");
    // Shows the same name v taken from the query, the cookie and the body, separated by "|".
    server.put("htdocs/echo.jss", "<? print(_GET.v); print(\"|\"); print(_COOKIE.v);"
                                  " print(\"|\"); print(_POST.v); ?>");
    // Lists every _SERVER key as "key=value" lines in key order. REMOTE_PORT is printed as "-"
    // because the client's port changes on every run.
    server.put("htdocs/server.jss",
               "<? k = Object.keys(_SERVER); s = \"\";"
               " for (i = 0; i < k.length; i++) { s = s + k[i] + \"=\" +"
               " (k[i] == \"REMOTE_PORT\" ? \"-\" : _SERVER[k[i]]) + \"\\n\"; }"
               " print(s); ?>");
    ASSERT_TRUE(server.start());
  }
  void TearDown() override { EXPECT_EQ(0, server.stop()); }
  CTestServer server;
};

// The test checks the start, the middle and the end of the list separately, because DOCUMENT_ROOT
// and SCRIPT_FILENAME hold the test's own temporary folder.
TEST_F(Pages, DescribeTheRequestInServerVariablesInTheirOrder) {
  std::string answer = server.request(
      "GET /server.jss?q=1 HTTP/1.0\r\nHost: h\r\nUser-Agent: u\r\n\r\n");
  std::string body = body_of(answer);
  std::string port = std::to_string(server.port());
  // For a GET without a body, CONTENT_TYPE and CONTENT_LENGTH are present but empty, and they come
  // before the HTTP_ headers.
  std::string want_start =
      "CONTENT_TYPE=\nCONTENT_LENGTH=\nHTTP_HOST=h\nHTTP_USER_AGENT=u\n"
      "PATH=/usr/bin:/bin:/usr/sbin:/usr/bin\n";
  EXPECT_EQ(want_start, body.substr(0, want_start.size())) << body;
  EXPECT_NE(std::string::npos,
            body.find("\nSERVER_ADDR=127.0.0.1\nSERVER_PORT=" + port +
                      "\nDOCUMENT_ROOT="))
      << body;
  // REMOTE_PORT shows as "-" here only because server.jss masks it.
  std::string want_end =
      "\nREMOTE_ADDR=127.0.0.1\nREMOTE_PORT=-\nSCRIPT_FILENAME=";
  EXPECT_NE(std::string::npos, body.find(want_end)) << body;
  // The tail begins partway into the SCRIPT_FILENAME value, so the folder in front of "server.jss"
  // does not matter. REQUEST_URI and SCRIPT_NAME carry no query string, while QUERY_STRING keeps
  // it raw.
  std::string tail =
      "server.jss\nGATEWAY_INTERFACE=CGI/1.1\nSERVER_PROTOCOL=HTTP/1.0\n"
      "REQUEST_METHOD=GET\nQUERY_STRING=q=1\nREQUEST_URI=/server.jss\n"
      "SCRIPT_NAME=/server.jss\n";
  // substr with a start past the size throws, so the length is checked before the tail is cut off.
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(tail, body.substr(body.size() - tail.size())) << body;
}

TEST_F(Pages, TurnTheRequestIntoVariables) {
  std::string answer = server.request(
      "POST /vars.jss?a=1&a=2&q=%41+b&x HTTP/1.0\r\nCookie: c=3; sid=zz\r\n"
      "Content-Length: 3\r\n\r\np=4");
  EXPECT_EQ(0u, answer.find("HTTP/1.0 200 OK\r\nConnection: Close\r\n"));
  // Traced: a=1&a=2 leaves _GET.a as "2", so the last value wins. q=%41+b decodes to "A b". The
  // bare "x" disturbs nothing, the cookie gives "3" despite the sid beside it, and the three body
  // bytes "p=4" give "4".
  EXPECT_EQ("POST|/vars.jss|a=1&a=2&q=%41+b&x|2|A b|3|4|HTTP/1.0", body_of(answer));
}

TEST_F(Pages, KeepASessionAcrossRequestsWithItsCookie) {
  std::string first = server.get("/start.jss");
  EXPECT_EQ("126", body_of(first));
  size_t at = header_of(first).find("Set-Cookie: sid=");
  ASSERT_NE(std::string::npos, at);
  // "Set-Cookie: sid=" is 16 characters long, so the 26-character id begins 16 past the match.
  std::string id = first.substr(at + 16, 26);
  std::string cookie = "Cookie: sid=" + id + "\r\n";
  // start.jss never sets n, so the first count.jss visit under this cookie prints 1, and each
  // later one adds one.
  for (const char* expected : {"1", "2", "3"}) {
    EXPECT_EQ(expected, body_of(server.request("GET /count.jss HTTP/1.0\r\n" +
                                               cookie + "\r\n")));
  }
  // Another visitor has a session of its own.
  EXPECT_EQ("1", body_of(server.request(
                     "GET /count.jss HTTP/1.0\r\nCookie: sid=other\r\n\r\n")));
}

TEST_F(Pages, ReportScriptErrorsBehindThePageHeader) {
  std::string answer = server.get("/broken.jss");
  EXPECT_EQ(0u, answer.find("HTTP/1.0 200 OK\r\nConnection: Close\r\n")) << answer;
  // The report comes with status 200, and the body holds only the report with the whole page
  // source in parentheses. Neither "before" nor "after" is printed.
  EXPECT_EQ("SCRIPT ERROR: Error at (line: 1, col: 12): Got ';' expected EOF at "
            "(line: 1, col: 14)(before<? x = ; ?>after)\n\n",
            body_of(answer));
}

TEST_F(Pages, StoreRequestDataAsDataNeverAsScript) {
  // Decoded, this becomes `");print("injected`, which would close a string and call print if it
  // were pasted into script.
  std::string code = "%22);print(%22injected";
  std::string answer = server.request(
      "POST /echo.jss?v=" + code + " HTTP/1.0\r\nCookie: v=\\\"x\r\n"
      "Content-Length: 24\r\n\r\nv=%3C%3F+print(1)%3B+%3F");
  // The query value comes back decoded, and the cookie value \"x comes back as sent.
  EXPECT_EQ("\");print(\"injected|\\\"x|<? print(1); ?", body_of(answer));
}

TEST_F(Pages, LeaveUnsentBodiesAndSlowClientsBehind) {
  // A body announced but never sent ends at the deadline with what came.
  int fd = server.connect_client();
  // The header announces 100 body bytes, but only the 4 bytes "v=ab" ever arrive.
  std::string head = "POST /echo.jss HTTP/1.0\r\nContent-Length: 100\r\n\r\nv=ab";
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // The socket is left open, so the answer can only come from the server giving up on the
  // remaining 96 bytes.
  std::string answer = read_all(fd, 15000);
  close(fd);
  EXPECT_EQ("undefined|undefined|ab", body_of(answer));
}

TEST_F(Pages, ReadTheBodyAsContentLengthAnnouncesIt) {
  // The body comes in the header's own packet: what Content-Length names
  // counts, and a piece is kept up to its first NUL.
  const struct {
    const char* length;
    std::string body;
    const char* printed;
  } cases[] = {
      {"4", "v=abEXTRA", "undefined|undefined|ab"},
      {"9", std::string("v=a\0b&w=c", 9), "undefined|undefined|a"},
      {"0", "v=ab", "undefined|undefined|undefined"},
  };
  for (const auto& c : cases) {
    std::string answer = server.request(
        std::string("POST /echo.jss HTTP/1.0\r\nContent-Length: ") + c.length +
        "\r\n\r\n" + c.body);
    EXPECT_EQ(c.printed, body_of(answer)) << c.length;
  }
}

TEST_F(Pages, KeepAtMostSixteenMebibytesOfABody) {
  server.put("htdocs/length.jss", "<? print(_POST.v.length); ?>");
  // 16 << 20 is 16777216 bytes.
  const size_t cap = 16u << 20;
  // The body is "v=" plus cap + 98 x's, 100 bytes over the cap in all. Keeping cap bytes leaves
  // "v=" followed by cap - 2 x's, so the page prints 16777214.
  std::string body = "v=" + std::string(cap + 98, 'x');
  std::string answer = server.request(
      "POST /length.jss HTTP/1.0\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(std::to_string(cap - 2), body_of(answer));
}

// A file that cannot be opened yields "", which the polling loops below read as "not written yet".
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The start-up page runs once, as code, from the program folder.
TEST(StartUpPage, RunsItsFirstThousandBytesOnceWhenAsked) {
  struct Case { std::string flag; std::string page; std::string written; };
  const std::string save = "saveToFile(\"ran.txt\", \"yes\");";
  // Four cases: flag on runs the page, and flag off does not. With the flag on, a save placed
  // after a comment of more than 1000 bytes does not run, and neither does a save behind a parse
  // error.
  const Case cases[] = {
      {"true", save, "yes"},
      {"false", save, ""},
      {"true", "/*" + std::string(1000, ' ') + "*/" + save, ""},
      {"true", "x = ; " + save, ""},
  };
  for (const Case& c : cases) {
    // Each case builds its own server, so one case's ran.txt or config never reaches the next.
    CTestServer server;
    server.write_config("server_port " + std::to_string(server.port()) +
                        "\ndocument_root /htdocs\nflag_auto_detect " + c.flag + "\n");
    server.put("htdocs/setip.jss", c.page);
    server.put("htdocs/a.txt", "a");
    ASSERT_TRUE(server.start());
    // Fetching a static file first shows the server is serving before the start-up page is
    // awaited.
    EXPECT_EQ(0u, server.get("/a.txt").find("HTTP/1.0 200 OK")) << c.page;
    // The page runs beside the serving, and not at all once the server
    // stops: a stop must not come before it on a busy machine.
    for (int waited = 0; !c.written.empty() && waited < 10000; waited += 10) {
      // This waits up to ten seconds in 10 ms steps, but only for the case that expects a write.
      // The others stop at once, and their empty file still counts.
      if (!file_text(server.dir() + "/ran.txt").empty()) break;
      usleep(10000);
    }
    EXPECT_EQ(0, server.stop());
    // ran.txt is read from the program folder, not from htdocs.
    EXPECT_EQ(c.written, file_text(server.dir() + "/ran.txt")) << c.page.substr(0, 40);
  }
}

TEST(SessionsAcrossRestarts, AreForgotten) {
  CTestServer server;
  server.put("htdocs/count.jss",
             "<? session_start(); if (_SESSION.n == undefined) { _SESSION.n = 0; }"
             " _SESSION.n = _SESSION.n + 1; print(_SESSION.n); ?>");
  // Holds a whole request. Its 26-letter sid is fixed, so the same session is named again after
  // the restart.
  std::string cookie = "GET /count.jss HTTP/1.0\r\nCookie: sid=abcdefghijklmnopqrstuvwxyz\r\n\r\n";
  ASSERT_TRUE(server.start());
  EXPECT_EQ("1", body_of(server.request(cookie)));
  EXPECT_EQ("2", body_of(server.request(cookie)));
  EXPECT_EQ(0, server.stop());
  ASSERT_TRUE(server.start());
  // Once the same object has restarted, the same sid counts from 1 again, so the session from
  // before the stop is gone.
  EXPECT_EQ("1", body_of(server.request(cookie)));
  EXPECT_EQ(0, server.stop());
}

// The shipped counter counts from the visit that gave the cookie.
TEST(ShippedPages, TheCounterCountsEveryVisitOfItsSession) {
  CTestServer server;
  // The site's own counter page is copied into the test server unchanged.
  std::ifstream in(VARNEL_SITE "/htdocs/counter.jss", std::ios::binary);
  std::ostringstream page;
  page << in.rdbuf();
  // An empty copy means the file was not found, so the test stops rather than serve an empty page.
  ASSERT_FALSE(page.str().empty());
  server.put("htdocs/counter.jss", page.str());
  ASSERT_TRUE(server.start());
  std::string first = server.get("/counter.jss");
  size_t at = header_of(first).find("Set-Cookie: sid=");
  ASSERT_NE(std::string::npos, at) << first;
  std::string again = "GET /counter.jss HTTP/1.0\r\nCookie: sid=" +
                      first.substr(at + 16, 26) + "\r\n\r\n";
  std::string seen[] = {first, server.request(again), server.request(again)};
  // The nth answer must report n visits, with the first visit that handed out the cookie counted
  // as 1.
  for (int n = 1; n <= 3; n++) {
    EXPECT_NE(std::string::npos,
              body_of(seen[n - 1]).find("seen this page " + std::to_string(n) +
                                        " time(s)"))
        << body_of(seen[n - 1]);
  }
  EXPECT_EQ(0, server.stop());
}

TEST(PageTargets, RunOnlyJssPagesWhateverTheCase) {
  CTestServer server;
  server.put("htdocs/docs/page.JSS", "<? print(_SERVER.REQUEST_METHOD); ?>");
  server.put("htdocs/docs/page.jssx", "<? print(1); ?>");
  ASSERT_TRUE(server.start());
  // An upper-case .JSS extension still runs as a page, and the query string does not prevent it.
  EXPECT_EQ("GET", body_of(server.get("/docs/page.JSS?x=1")));
  // A HEAD request runs the page too, and its printed output still comes back as the body.
  EXPECT_EQ("HEAD", body_of(server.request("HEAD /docs/page.JSS HTTP/1.0\r\n\r\n")));
  EXPECT_EQ(0, server.stop());
}

// A report that comes before any output is the body of a whole answer:
// the page's header first, exactly as its first output would have carried
// it, then the report's bytes as they always were. Skin pages answer alike.
TEST(ScriptReports, ComeBehindThePageHeaderWhenNothingWentOutYet) {
  CTestServer server;
  struct Case {
    const char* page;
    // An empty header_line is found at offset 0 of any header, so it adds no check.
    const char* header_line;  // a line the header holds besides the default ones
    std::string body;         // the whole body; with a loop, its end
  };
  const Case cases[] = {
      {"<? x = ; ?>", "",
       "SCRIPT ERROR: Error at (line: 1, col: 6): Got ';' expected EOF at "
       "(line: 1, col: 8)(<? x = ; ?>)\n\n"},
      {"<? nothere(1); ?>", "",
       "SCRIPT ERROR: Error at (line: 1, col: 10): Expecting 'nothere' to be a "
       "function\n"},
      {"<? exec(\"nothere();\"); ?>", "",
       "SCRIPT ERROR: Error at (line: 1, col: 21): Error at (line: 1, col: 7): "
       "Expecting 'nothere' to be a function\n0: exec from (line: 1, col: 21)\n"
       "0: exec from (line: 1, col: 21)\n"},
      {"<? n = 0; while (1) { n++; } ?>", "",
       " 'n' = '8193' INTEGER \n"
       "WHILE Loop exceeded 8192 iterations at (line: 1, col: 28)\n"
       "SCRIPT ERROR: Error at (line: 1, col: 28): LOOP_ERROR\n"},
      {"<? header(\"X-Note: kept\"); x = ; ?>", "X-Note: kept\r\n",
       "SCRIPT ERROR: Error at (line: 1, col: 30): Got ';' expected EOF at "
       "(line: 1, col: 32)(<? header(\"X-Note: kept\"); x = ; ?>)\n\n"},
      {"<? setCookie(\"a\", \"b\", 60); nothere(); ?>", "Set-Cookie: a=b; expires=",
       "SCRIPT ERROR: Error at (line: 1, col: 35): Expecting 'nothere' to be a "
       "function\n"},
      {"<? session_start(); nothere(); ?>", "Set-Cookie: sid=",
       "SCRIPT ERROR: Error at (line: 1, col: 27): Expecting 'nothere' to be a "
       "function\n"},
  };
  // The page files r0.jss, r1.jss and so on follow the order of the cases.
  const int count = sizeof cases / sizeof cases[0];
  for (int i = 0; i < count; i++)
    server.put("htdocs/r" + std::to_string(i) + ".jss", cases[i].page);
  // The expected reports below match these sources. "/?sort=1" is answered with menu.jss's report,
  // and "/a.txt?action=play.jss" with play.jss's.
  server.put("skin/default/menu.jss", "<? nothere(); ?>");
  server.put("skin/default/play.jss", "<? x = ; ?>");
  server.put("htdocs/a.txt", "a");
  server.put("htdocs/printed.jss", "a<? print(1); x = ; ?>");
  ASSERT_TRUE(server.start());
  // Checks that the header starts with the default lines in this order, that it contains
  // header_line somewhere, and that the body ends with the given text.
  auto expect_answer = [](const std::string& answer, const char* header_line,
                          const std::string& body) {
    const std::string head = header_of(answer);
    EXPECT_EQ(0u, head.find("HTTP/1.0 200 OK\r\nConnection: Close\r\n"
                            "Server: Varnel \r\nContent-Type: text/html\r\n"
                            "Date: "))
        << answer;
    EXPECT_NE(std::string::npos, head.find(header_line)) << head;
    const std::string got = body_of(answer);
    // In a lambda, this ASSERT leaves only the lambda, so the test goes on to its other cases.
    ASSERT_GE(got.size(), body.size()) << got;
    EXPECT_EQ(body, got.substr(got.size() - body.size()));
  };
  for (int i = 0; i < count; i++) {
    SCOPED_TRACE(cases[i].page);
    std::string answer = server.get("/r" + std::to_string(i) + ".jss");
    expect_answer(answer, cases[i].header_line, cases[i].body);
    // Only the loop case has a dump whose middle varies, so only its start is checked. Every other
    // case must match its body exactly.
    if (strstr(cases[i].page, "while")) {
      EXPECT_EQ(0u, body_of(answer).find("'' = '' OBJECT \n 'String' = '' OBJECT \n"));
    } else {
      EXPECT_EQ(cases[i].body, body_of(answer));
    }
  }
  expect_answer(server.get("/?sort=1"), "",
                "SCRIPT ERROR: Error at (line: 1, col: 10): Expecting 'nothere' "
                "to be a function\n");
  expect_answer(server.get("/a.txt?action=play.jss"), "",
                "SCRIPT ERROR: Error at (line: 1, col: 6): Got ';' expected EOF "
                "at (line: 1, col: 8)(<? x = ; ?>)\n\n");
  // A header that went out already is not sent again.
  std::string printed = server.get("/printed.jss");
  // One CRLF CRLF in the answer means the header went out once, with "a" and "1" already printed
  // before the error.
  EXPECT_EQ(printed.find("\r\n\r\n"), printed.rfind("\r\n\r\n")) << printed;
  EXPECT_EQ(0u, body_of(printed).find("a1SCRIPT ERROR: Error at (line: 1, col: 17): "))
      << printed;
  EXPECT_EQ(0, server.stop());
}

// Requests of one session that run at once each count: the next one waits
// until the one before has saved.
TEST_F(Pages, CountEveryRequestOfOneSessionSentAtOnce) {
  const std::string request =
      "GET /count.jss HTTP/1.0\r\nCookie: sid=abcdefghijklmnopqrstuvwxyz\r\n\r\n";
  // Three threads send 100 requests each, all under one sid.
  const int clients = 3, each = 100;
  std::vector<std::vector<int>> seen(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; c++) {
    // c is captured by value because the loop changes it. Each thread writes only its own vector,
    // so no lock is needed.
    threads.emplace_back([&, c] {
      for (int i = 0; i < each; i++)
        seen[c].push_back(atoi(body_of(server.request(request)).c_str()));
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<int> all;
  for (const std::vector<int>& s : seen) all.insert(all.end(), s.begin(), s.end());
  // After sorting, the counts must be exactly 1 to 300. Two requests reading the same saved count
  // would show as a repeat and a gap.
  std::sort(all.begin(), all.end());
  // Each count seen once: no request read what another had not saved yet.
  std::vector<int> want;
  for (int n = 1; n <= clients * each; n++) want.push_back(n);
  EXPECT_EQ(want, all);
  // The next request sees 301, so all 300 increments were saved.
  EXPECT_EQ(std::to_string(clients * each + 1), body_of(server.request(request)));
}

// A request waiting for its session gives up as the server stops, while
// the one holding the session runs on until the stop's grace has passed.
TEST(SessionHolds, EndAtTheStopAndNeverStopOtherSessions) {
  CTestServer server;
  server.put("htdocs/count.jss",
             "<? session_start(); if (_SESSION.n == undefined) { _SESSION.n = 0; }"
             " _SESSION.n = _SESSION.n + 1; print(_SESSION.n); ?>");
  // hold.jss takes the session, writes held.txt, and then loops until the server stops it.
  server.put("htdocs/hold.jss",
             "<? session_start(); saveToFile(\"held.txt\", \"1\");"
             " for (a = 0; a < 8000; a++) { for (b = 0; b < 8000; b++) {"
             " for (c = 0; c < 8000; c++) { } } } ?>");
  ASSERT_TRUE(server.start());
  const std::string cookie = "Cookie: sid=abcdefghijklmnopqrstuvwxyz\r\n\r\n";
  auto send_request = [&](const std::string& target) {
    int fd = server.connect_client();
    std::string bytes = "GET " + target + " HTTP/1.0\r\n" + cookie;
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
  };
  int holder = send_request("/hold.jss");
  for (int waited = 0; waited < 10000; waited += 10) {
    // held.txt turns up under htdocs, so the holder has the session before the waiter is sent.
    if (!file_text(server.dir() + "/htdocs/held.txt").empty()) break;
    usleep(10000);
  }
  ASSERT_EQ("1", file_text(server.dir() + "/htdocs/held.txt"));
  int waiter = send_request("/count.jss");
  // A different sid is answered at once while the first session is held, and no answer reaches the
  // waiter within 300.
  EXPECT_EQ("1", body_of(server.request(
                     "GET /count.jss HTTP/1.0\r\nCookie: sid=zyxwvutsrqponmlkjihgfedcba"
                     "\r\n\r\n")));
  EXPECT_FALSE(readable_within(waiter, 300));

  server.signal(SIGTERM);
  bool waiter_done = false, holder_done = false;
  // The loop polls both sockets until either one becomes readable or 30 seconds pass. The waiter
  // must answer first.
  for (int64_t until = steady_ms() + 30000;
       !waiter_done && !holder_done && steady_ms() < until;) {
    waiter_done = readable_within(waiter, 20);
    holder_done = readable_within(holder, 0);
  }
  EXPECT_TRUE(waiter_done);
  EXPECT_FALSE(holder_done);
  std::string gave_up = read_all(waiter);
  // The waiter gets a report saying the server stopped. The holder gets one too, later, after the
  // grace.
  EXPECT_EQ(0u, body_of(gave_up).find("SCRIPT ERROR: ")) << gave_up;
  EXPECT_NE(std::string::npos, gave_up.find("Server stopped")) << gave_up;
  std::string stopped = read_all(holder);
  EXPECT_NE(std::string::npos, stopped.find("Server stopped")) << stopped;
  close(waiter);
  close(holder);
  EXPECT_EQ(0, server.wait_exit(30000));
}

// A page that asks the server for a page of its own session waits no longer
// than the HTTP client waits for a silent answer; the session serves on.
TEST(SessionHolds, APageWaitingOnItsOwnSessionEnds) {
  CTestServer server;
  // Sets the HTTP client's wait for a silent answer to 1000, much shorter than the 10000 bound
  // below.
  server.set_env("VARNEL_UPSTREAM_SILENCE_MS", "1000");
  // Setting JSSESSID from ?s= before session_start picks the session. The outer page then fetches
  // inner.jss under that same session and waits for it.
  server.put("htdocs/outer.jss",
             "<? JSSESSID = _GET.s; session_start(); _SESSION.outer = 1;"
             " t = loadFromFile(\"http://127.0.0.1:\" + _SERVER.SERVER_PORT +"
             " \"/inner.jss?s=\" + JSSESSID); print(\"outer\"); ?>");
  server.put("htdocs/inner.jss",
             "<? JSSESSID = _GET.s; session_start(); _SESSION.inner = 1; ?>");
  server.put("htdocs/check.jss",
             "<? JSSESSID = _GET.s; session_start(); print(_SESSION.outer); ?>");
  ASSERT_TRUE(server.start());
  const std::string id = "abcdefghijklmnopqrstuvwxyz";
  int64_t began = steady_ms();
  EXPECT_EQ("outer", body_of(server.get("/outer.jss?s=" + id)));
  // loadFromFile gives up on the silent inner page, and the outer page still prints and ends
  // within ten seconds.
  EXPECT_LT(steady_ms() - began, 10000);
  // The session is usable again afterwards, and it holds the outer page's value 1.
  EXPECT_EQ("1", body_of(server.get("/check.jss?s=" + id)));
  EXPECT_EQ(0, server.stop());
}

}  // namespace
