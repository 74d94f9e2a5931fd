// Pages run through the page runner: a kept page follows its file, and one
// page runs on several threads at once.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pages/page_runner.h"
#include "platform/platform.h"
#include "tests/support/platform_kind.h"
#include "tests/support/temp_dir.h"

namespace {

class PageRunnerTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = enter_fresh_temp_dir(); }
  void TearDown() override { leave_and_remove_temp_dir(); }

  // Writes the page with a modification time well in the past, plus
  // extra_ns: old enough for its reading to be kept.
  std::string put_page(const std::string& name, const std::string& text,
                       int extra_ns = 0) {
    std::string path = folder_ + "/" + name;
    write_file(path, text);
    auto then = std::filesystem::file_time_type::clock::now() -
                std::chrono::hours(1);
    std::filesystem::last_write_time(path, then + std::chrono::nanoseconds(extra_ns));
    return path;
  }

  std::string folder_;
};

// What the client receives of run_jss on path; *sends counts the engine's
// sends (one packet each on this socket). resolved: the request carries
// what the resolver's search saw of the file.
std::string answer_of_run(const std::string& path, int* sends = nullptr,
                          bool resolved = false) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds);
  std::string sent;
  int packets = 0;
  std::thread reader([&] {
    static char buf[1 << 20];
    ssize_t n;
    while ((n = recv(fds[1], buf, sizeof buf, 0)) > 0) {
      sent.append(buf, n);
      packets++;
    }
  });
  http_request req;
  memset(&req, 0, sizeof req);
  strcpy(req.raw_target, "/p.jss?x=1");
  req.method = METHOD_GET;
  if (resolved) plat_access_exists(path.c_str(), &req.send_file_id);
  run_jss(&req, fds[0], path.c_str(), "x=1");
  shutdown(fds[0], SHUT_RDWR);
  close(fds[0]);
  reader.join();
  close(fds[1]);
  if (sends) *sends = packets;
  return sent;
}

// The same after the header.
std::string body_of_run(const std::string& path, int* sends = nullptr,
                        bool resolved = false) {
  std::string sent = answer_of_run(path, sends, resolved);
  size_t end = sent.find("\r\n\r\n");
  return end == std::string::npos ? sent : sent.substr(end + 4);
}

TEST_F(PageRunnerTest, AKeptPageFollowsItsFile) {
  // With the file's times from a stat of its own, and from the resolver.
  for (bool resolved : {false, true}) {
    SCOPED_TRACE(resolved);
    const std::string name = resolved ? "r.jss" : "p.jss";
    auto body = [&](const std::string& path) {
      return body_of_run(path, nullptr, resolved);
    };
    std::string path = put_page(name, "A<? print(_GET.x); ?>");
    EXPECT_EQ("A1", body(path));
    EXPECT_EQ("A1", body(path));
    // Same size, one tick of the file times later: a nanosecond here, a
    // whole second through the Windows run-time library's stat.
    const int tick_ns = TEST_ON_WINDOWS ? 1000000000 : 1;
    put_page(name, "B<? print(_GET.x); ?>", tick_ns);
    EXPECT_EQ("B1", body(path));
    // Same time, another size.
    put_page(name, "CC<? print(_GET.x); ?>", 1);
    EXPECT_EQ("CC1", body(path));
    // Changed just now: read again at once, whatever its time says.
    write_file(path, "DD<? print(_GET.x); ?>");
    EXPECT_EQ("DD1", body(path));
    write_file(path, "EE<? print(_GET.x); ?>");
    EXPECT_EQ("EE1", body(path));
  }
}

TEST_F(PageRunnerTest, AKeptPageWithAnErrorReportsItEachTime) {
  std::string path = put_page("e.jss", "a<? x = ; ?>");
  std::string first = body_of_run(path);
  EXPECT_NE(std::string::npos, first.find("SCRIPT ERROR: Error at")) << first;
  EXPECT_EQ(first, body_of_run(path));
  // A loop's first pass remembers where its statements end; later runs of
  // the kept page start from there.
  path = put_page("l.jss",
                  "<? for (i = 0; i < 3; i++) { if (i > 0) { print(i); } ?>"
                  "[<? print(i); ?>]<? } ?>z");
  std::string fresh = body_of_run(path);
  EXPECT_NE(std::string::npos, fresh.find("[0]")) << fresh;
  EXPECT_EQ(fresh, body_of_run(path));
  EXPECT_EQ(fresh, body_of_run(path));
}

TEST_F(PageRunnerTest, PrintedBytesGoOutInFewSendsAndBeforeReports) {
  struct Case { const char* page; const char* body; int most_sends; };
  const Case cases[] = {
      {"<? for (i = 0; i < 200; i++) { print(\"<tr>\" + i); } ?>end", nullptr, 2},
      {"<? for (i = 0; i < 3; i++) { ?>t<? print(i); } ?>e", "t0t1t2e", 2},
      {"a<? print(\"p\"); x = ; ?>b", nullptr, 3},
      {"a<? print(\"p\"); return; print(\"q\"); ?>b",
       "apRETURN statement, but not in a function.\nb", 4},
  };
  for (const Case& c : cases) {
    std::string path = put_page("s.jss", c.page);
    int sends = 0;
    std::string body = body_of_run(path, &sends);
    if (c.body) {
      EXPECT_EQ(c.body, body) << c.page;
    }
    EXPECT_LE(sends, c.most_sends) << c.page;
  }
  std::string path = put_page("s.jss", "<? for (i = 0; i < 200; i++) { print(i % 10); } ?>");
  std::string want;
  for (int i = 0; i < 200; i++) want += std::to_string(i % 10);
  EXPECT_EQ(want, body_of_run(path));
  path = put_page("e.jss", "a<? print(\"p\"); x = ; ?>b");
  std::string body = body_of_run(path);
  EXPECT_EQ(0u, body.find("apSCRIPT ERROR: Error at")) << body;
}

// A report that comes before any output is the whole answer's body: the
// page's header, as the page left it, goes first and once; the report's
// bytes are those it always was.
TEST_F(PageRunnerTest, AReportBeforeAnyOutputFollowsThePageHeader) {
  struct Case {
    const char* page;
    const char* header_line;  // a line the header must hold, or ""
    const char* body_start;
  };
  const Case cases[] = {
      {"<? x = ; ?>", "",
       "SCRIPT ERROR: Error at (line: 1, col: 6): Got ';' expected EOF at "
       "(line: 1, col: 8)(<? x = ; ?>)\n\n"},
      {"<? nothere(); ?>", "",
       "SCRIPT ERROR: Error at (line: 1, col: 10): Expecting 'nothere' to be a "
       "function\n"},
      {"<? exec(\"x = ;\"); ?>", "", "SCRIPT ERROR: Error at (line: 1, col: 16): "
       "Error at (line: 1, col: 3): Got ';'"},
      {"<? eval(\"nothere()\"); ?>", "", "SCRIPT ERROR: Error at (line: 1, col: 20): "
       "Error at (line: 1, col: 7): Expecting 'nothere'"},
      {"<? while (1) { } ?>", "", "'' = '' OBJECT \n"},
      {"<? header(\"X-Note: kept\"); x = ; ?>", "X-Note: kept\r\n",
       "SCRIPT ERROR: Error at "},
      {"<? setCookie(\"a\", \"b\", 60); x = ; ?>", "Set-Cookie: a=b; expires=",
       "SCRIPT ERROR: Error at "},
      {"<? session_start(); x = ; ?>", "Set-Cookie: sid=", "SCRIPT ERROR: Error at "},
      {"<? header(\"Location: /next\"); x = ; ?>", "Location: /next\r\n",
       "SCRIPT ERROR: Error at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::string answer = answer_of_run(put_page("r.jss", c.page));
    size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, end) << answer;
    std::string head = answer.substr(0, end + 2);
    std::string body = answer.substr(end + 4);
    const bool moved = strstr(c.page, "Location: ") != nullptr;
    EXPECT_EQ(0u, head.find(moved ? "HTTP/1.0 302 Found\r\n" : "HTTP/1.0 200 OK\r\n"))
        << head;
    EXPECT_NE(std::string::npos, head.find("\r\nContent-Type: text/html\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("\r\nDate: ")) << head;
    EXPECT_NE(std::string::npos, head.find(c.header_line)) << head;
    EXPECT_EQ(0u, body.find(c.body_start)) << body;
    EXPECT_EQ(std::string::npos, body.find("\r\n\r\n")) << body;
  }
  // Once output went out, the report follows it as before.
  std::string answer = answer_of_run(put_page("r.jss", "a<? print(1); x = ; ?>"));
  EXPECT_EQ(answer.find("\r\n\r\n"), answer.rfind("\r\n\r\n")) << answer;
  EXPECT_EQ(0u, body_of_run(put_page("r.jss", "a<? print(1); x = ; ?>"))
                    .find("a1SCRIPT ERROR: Error at (line: 1, col: 17): "))
      << answer;
}

TEST_F(PageRunnerTest, OnePageRunsOnThreeThreadsAtOnce) {
  std::string path = put_page(
      "t.jss",
      "<? s = \"\"; for (i = 0; i < 300; i++) { if (i % 2) { s += i; } } ?>"
      "<? print(s.length); function f(n) { return n < 2 ? n : f(n - 1) + 1; }"
      " print(f(50)); ?>");
  const std::string want = body_of_run(path);
  ASSERT_EQ(std::string::npos, want.find("ERROR")) << want;
  std::vector<std::string> got(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20 && got[t].empty(); k++) {
        std::string body = body_of_run(path);
        if (body != want) got[t] = body;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ("", g);
}

}  // namespace
